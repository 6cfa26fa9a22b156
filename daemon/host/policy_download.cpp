/*
 * Downloads a URL into a file with libcurl, writing through a FILE stream opened on a descriptor
 * created with O_NOFOLLOW. The write callback counts bytes in a Sink and stops the transfer at 4
 * MiB; libcurl's own size limit catches servers that announce a larger length up front. libcurl's
 * global initialisation runs once per process, before any handle is made.
 */
#include "host/policy_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

#include "os/unique_fd.h"
#include "shared/debug_log.h"

namespace {

constexpr curl_off_t kMaxDownloadBytes = 4 * 1024 * 1024;

struct CurlFree {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct FileClose {
    void operator()(FILE* file) const { fclose(file); }
};

// Carries the output stream and the running byte count across the WriteBlock calls of one
// transfer.
struct Sink {
    FILE* file;
    curl_off_t written = 0;
};

size_t WriteBlock(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t bytes = size * count;
    // Also bounds a file:// or chunked transfer that announces no size.
    if (sink->written + static_cast<curl_off_t>(bytes) > kMaxDownloadBytes) {
        // Returning fewer bytes than were offered makes libcurl abort with a write error. For
        // example, with 4 MiB less 10 bytes already written, a 16 KiB block is refused whole
        // rather than written in part.
        return 0;
    }
    sink->written += static_cast<curl_off_t>(bytes);
    return fwrite(data, 1, bytes, sink->file);
}

}  // namespace

Status DownloadAuthFile(const std::string& url, const std::string& path,
                        const DownloadLimits& limits) {
    static std::once_flag curlReady;
    std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    // fdopen takes over the descriptor only when it succeeds. Until then UniqueFd still owns it,
    // so a failed fdopen closes the descriptor exactly once.
    std::unique_ptr<FILE, FileClose> file(fd ? fdopen(fd.get(), "wb") : nullptr);
    if (file) {
        fd.release();  // the stream owns it now
    }
    if (!curl || !file) {
        VESK_DEBUG(DEBUG_ERROR, "Unable to start the download of %s \n", url.c_str());
        return Status::Unavailable("Unable to start the download");
    }
    char error[CURL_ERROR_SIZE] = {};
    Sink sink{file.get()};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, WriteBlock);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, limits.transferSeconds);
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https,file");
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE, kMaxDownloadBytes);
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 2L);

    CURLcode result = curl_easy_perform(curl.get());
    if (result != CURLE_OK) {
        VESK_DEBUG(DEBUG_ERROR, "Curl error: %d \n", static_cast<int>(result));
        VESK_DEBUG(DEBUG_ERROR, "Curl error: %s \n", error[0] ? error : curl_easy_strerror(result));
        return Status::Failed(error[0] ? error : curl_easy_strerror(result),
                              static_cast<int>(result));
    }
    // FileClose ignores the result of fclose, so buffered data is flushed here. This makes a
    // failed write surface as an error before success is returned.
    if (fflush(file.get()) != 0) {
        return Status::Failed("Writing the download failed", errno);
    }
    return Status::Ok();
}
