// Downloading the policy and version files.
#pragma once

#include <string>

// Downloads url into the file at path (created or truncated, never through a
// link). The server's certificate is verified against the system's trust store;
// connecting may take 10 s and the whole transfer 60 s (the limits); only http, https and
// file URLs are followed; an HTTP error status is a failure; at most 4 MiB.
// 0 on success, libcurl's error code on a transfer error, -1 when libcurl or
// the file cannot be opened.
struct DownloadLimits {
    long connectSeconds = 10;
    long transferSeconds = 60;
};
int DownloadAuthFile(const std::string& url, const std::string& path,
                     const DownloadLimits& limits = DownloadLimits());
