#include "host/install_manifest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <tuple>
#include <utility>

#include "os/host_root.h"
#include "os/thread_annotations.h"
#include "os/unique_fd.h"
#include "shared/debug_log.h"

namespace {

// Longer than a tick of the clock of file times on any kernel (HZ 100: 10 ms).
constexpr long long kSettledNs = 50LL * 1000 * 1000;

// What identifies a file's contents without reading them.
using FileStamp = std::tuple<dev_t, ino_t, off_t, long, long, long, long>;

FileStamp StampOf(const struct stat& info) {
    return {info.st_dev,          info.st_ino,         info.st_size,        info.st_mtim.tv_sec,
            info.st_mtim.tv_nsec, info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
}

// How long until a change to the file from now on must show in its stamp; 0
// when it must already, negative when no wait is short enough. A file's times
// come from a clock that moves in ticks (a few milliseconds; whole seconds on
// file systems that keep no more): a change within the tick of the last one
// could leave the stamp as it is.
long long NsUntilSettled(const struct stat& info) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (info.st_ctim.tv_nsec == 0 && info.st_mtim.tv_nsec == 0) {  // whole seconds
        return now.tv_sec - info.st_ctim.tv_sec > 1 ? 0 : -1;
    }
    const long long sinceChange =
        (static_cast<long long>(now.tv_sec) - info.st_ctim.tv_sec) * 1000000000LL +
        (now.tv_nsec - info.st_ctim.tv_nsec);
    if (sinceChange < 0) {
        return -1;  // the clock was set back
    }
    return sinceChange > kSettledNs ? 0 : kSettledNs - sinceChange + 1;
}

Mutex gHashCache_Mutex;
std::map<std::string, std::pair<FileStamp, std::string>> gHashCache GUARDED_BY(gHashCache_Mutex);

// The file's hash, from the cache while its stamp is unchanged.
std::string CachedSha256(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::string();
    }
    {
        MutexLock guard(gHashCache_Mutex);
        auto found = gHashCache.find(path);
        if (found != gHashCache.end() && found->second.first == StampOf(info)) {
            return found->second.second;
        }
    }
    // A program that has just been written (an installation, then the daemon's
    // start or a page's first "hello") is hashed once its tick has passed, and
    // remembered: it is not hashed again for every request.
    const long long wait = NsUntilSettled(info);
    if (wait > 0) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
        if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            return std::string();
        }
    }
    std::string hash = FileSha256(path);
    if (NsUntilSettled(info) == 0) {
        MutexLock guard(gHashCache_Mutex);
        gHashCache[path] = {StampOf(info), hash};
    }
    return hash;
}

}  // namespace

std::string FileSha256(const std::string& path) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info;
    if (!fd || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::string();
    }
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
        return std::string();
    }
    char buffer[65536];
    for (;;) {
        ssize_t count = read(fd.get(), buffer, sizeof buffer);
        if (count < 0) {
            return std::string();
        }
        if (count == 0) {
            break;
        }
        EVP_DigestUpdate(digest.get(), buffer, static_cast<size_t>(count));
    }
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest.get(), sum, &length);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[sum[i] >> 4];
        hex += digits[sum[i] & 15];
    }
    return hex;
}

bool CheckInstallManifest(const std::string& installDir) {
    const std::string manifest = installDir + kManifestName;
    struct stat info;
    std::string text;
    if (stat(manifest.c_str(), &info) != 0 || info.st_uid != 0 || (info.st_mode & 022) != 0 ||
        !ReadWholeFile(manifest, text, 64 * 1024)) {
        VESK_DEBUG(DEBUG_ERROR, "The manifest %s is missing or not root's alone \n",
                   manifest.c_str());
        return false;
    }
    std::istringstream lines(text);
    std::string line;
    int checked = 0;
    bool intact = true;
    while (std::getline(lines, line)) {
        if (line.empty()) {
            continue;
        }
        const size_t gap = line.find("  ");
        const std::string expected = line.substr(0, gap);
        const std::string name = gap == std::string::npos ? std::string() : line.substr(gap + 2);
        if (expected.size() != 64 || name.empty() || name.find('/') != std::string::npos) {
            VESK_DEBUG(DEBUG_ERROR, "A damaged manifest line: %s \n", line.c_str());
            intact = false;
            continue;
        }
        ++checked;
        if (CachedSha256(installDir + name) != expected) {
            VESK_DEBUG(DEBUG_ERROR, "%s differs from its manifest \n", name.c_str());
            intact = false;
        }
    }
    return intact && checked > 0;
}
