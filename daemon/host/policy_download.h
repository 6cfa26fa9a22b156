// Downloading the policy and version files.
#pragma once

#include <string>

#include "os/status.h"

// Downloads url into the file at path (created or truncated, never through a
// link). The server's certificate is verified against the system's trust store;
// connecting may take 10 s and the whole transfer 60 s (the limits); only http, https and
// file URLs are followed; an HTTP error status is a failure; at most 4 MiB.
// A transfer error fails with libcurl's error code as its detail; libcurl or
// the file that cannot be opened, without one.
struct DownloadLimits {
    long connectSeconds = 10;
    long transferSeconds = 60;
};
Status DownloadAuthFile(const std::string& url, const std::string& path,
                        const DownloadLimits& limits = DownloadLimits());
