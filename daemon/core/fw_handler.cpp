/*
 * Loads the access policy. A fresh copy is downloaded, with retries, into a temporary file beside
 * the installed one and then parsed. If the download cannot be read, the installed copy is parsed
 * instead. The resulting allowed-URL list is published under gFWHandler_Mutex. A download that
 * parses is renamed over the installed copy.
 */
#include "fw_handler.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "config_store.h"
#include "daemon_globals.h"
#include "debug_log.h"
#include "fw_util.h"
#include "policy_download.h"
#include "policy_file.h"

namespace {

constexpr int kDownloadAttempts = 4;
constexpr unsigned kRetryDelaySeconds = 5;

}  // namespace

// The file name is appended directly to GetInstallDir(); no separator is added here.
std::string FWHandler::installedPolicyPath() {
    return GetInstallDir() + "ConfigFile/starter_ply_linux.html";
}

std::list<std::string> FWHandler::allowedUrls() const {
    // Returns a copy taken under the lock, so callers can iterate it while readAuthFile replaces
    // the member.
    std::lock_guard<std::mutex> guard(gFWHandler_Mutex);
    return m_allowedUrls;
}

bool FWHandler::readAuthFile() {
    const std::string installed = installedPolicyPath();
    // The download goes to a fresh file beside the installed copy, in the
    // installation's root-only directory, so it can replace it by a rename.
    std::string download = installed + ".XXXXXX";
    // mkostemp rewrites the six X characters in place and creates the file exclusively. The
    // resulting name is reused below for the rename and the cleanup.
    int fd = mkostemp(download.data(), O_CLOEXEC);
    if (fd < 0) {
        VESK_DEBUG(DEBUG_ERROR, "Unable to create a file for the policy download: %s \n",
                   strerror(errno));
        return false;
    }
    close(fd);

    const std::string url = FWUtil::getPolicyURL();
    // Starts as the installed copy, so when every download fails the last kept policy is parsed.
    std::string chosen = installed;
    // Four attempts with no delay after the last: a server that never answers costs three 5-second
    // sleeps plus the download times.
    for (int attempt = 1; attempt <= kDownloadAttempts; ++attempt) {
        if (DownloadAuthFile(url, download) == 0) {
            VESK_DEBUG(DEBUG_INFO, "Download Authentication file Succeeded for:%s\n", url.c_str());
            chosen = download;
            break;
        }
        VESK_DEBUG(DEBUG_ERROR, "Download Authentication file Failed for:%s\n", url.c_str());
        if (attempt < kDownloadAttempts) {
            sleep(kRetryDelaySeconds);
            VESK_DEBUG(DEBUG_INFO, "Download Authentication file Retry Count %d\n", attempt);
        }
    }

    RuleList programs;
    std::list<_S_PROGRAM_RULE*> firewalls;
    std::list<std::string> urls;
    int result = GetAuthData(chosen, programs, firewalls, urls, m_helpURL);
    if (result < 0 && chosen == download) {
        // A download that arrived but cannot be read is no policy: the last good
        // copy serves instead.
        VESK_DEBUG(DEBUG_ERROR, "Downloaded policy cannot be read, using %s \n", installed.c_str());
        chosen = installed;
        result = GetAuthData(chosen, programs, firewalls, urls, m_helpURL);
    }
    // The program and firewall lists are parsed only to be freed. Here only the URL list and
    // m_helpURL, which GetAuthData fills, are kept.
    FreeRuleList(programs);
    FreeProgramList(firewalls);
    {
        std::lock_guard<std::mutex> guard(gFWHandler_Mutex);
        // The list is published whatever the parse returned.
        m_allowedUrls = urls;
    }

    if (result >= 0 && chosen == download) {
        // The last good policy survives the next unreachable server.
        if (rename(download.c_str(), installed.c_str()) == 0) {
            VESK_DEBUG(DEBUG_INFO, "Policy file kept as %s \n", installed.c_str());
        } else {
            VESK_DEBUG(DEBUG_ERROR, "Keeping the policy file failed: %s \n", strerror(errno));
        }
    }
    // After a successful rename the temporary name is gone and nothing is unlinked. Otherwise the
    // leftover download is removed.
    if (access(download.c_str(), F_OK) == 0 && unlink(download.c_str()) != 0) {
        VESK_DEBUG(DEBUG_ERROR, "Removing %s failed \n", download.c_str());
    }
    if (result < 0) {
        VESK_DEBUG(DEBUG_ERROR, "Reading the policy file %s failed \n", chosen.c_str());
        return false;
    }
    for (const std::string& allowed : urls) {
        VESK_DEBUG(DEBUG_INFO, "allowedURL : %s", allowed.c_str());
    }
    return true;
}
