/*
 * Fetches the remote policy and version files, keeps the last good policy, and registers or
 * removes the certificate authority in every user's browser stores. readAuthFile downloads into a
 * fresh file beside the installed policy, reads the allowed URLs from whichever copy is usable,
 * publishes them under mutex_, keeps or drops the download, and then writes the browser policies.
 * setInstallerVer stores the version that readVersion fetched, and mustUpdate compares it with the
 * built-in version. registerCert and deleteCert run certutil as each store's owner. showTray asks
 * the GUI over its pipe to show itself.
 */
#include "integration/fw_handler.h"

#include <fcntl.h>
#include <unistd.h>

#include <syslog.h>
#include <cerrno>
#include <cstring>

#include <chrono>
#include <vector>

#include <sys/stat.h>

#include "engine/chains.h"
#include "guilink/gui_link.h"
#include "guilink/gui_pipe.h"
#include "host/browser_util.h"
#include "host/cert_file.h"
#include "host/fw_util.h"
#include "host/policy_download.h"
#include "host/url_origin.h"
#include "integration/browser_policies.h"
#include "integration/browser_watch.h"
#include "integration/user_session.h"
#include "os/unique_fd.h"
#include "shared/config_store.h"
#include "shared/debug_log.h"
#include "shared/policy_file.h"

namespace {

// The worst case for a failing server is four download attempts and three 5-second pauses, 15
// seconds of sleep, because no pause follows the last attempt.
constexpr int kDownloadAttempts = 4;
constexpr unsigned kRetryDelaySeconds = 5;

}  // namespace

std::string FWHandler::certificateAuthorityPath() {
    return GetInstallDir() + "ConfigFile/ca-certificate2.crt";
}

std::string FWHandler::installedPolicyPath() {
    return GetInstallDir() + "ConfigFile/starter_ply_linux.html";
}

std::list<std::string> FWHandler::allowedUrls() const {
    MutexLock guard(mutex_);
    // Returns a copy made under the lock, so callers can walk the list without holding mutex_
    // while readAuthFile replaces it.
    return m_allowedUrls;
}

namespace {

// Up to four attempts, 5 seconds apart; true once one succeeded.
bool DownloadPolicy(const std::string& url, const std::string& path) {
    // The retry count is logged after the pause, so attempt 1 failing logs "Retry Count 1" just
    // before attempt 2 runs.
    for (int attempt = 1; attempt <= kDownloadAttempts; ++attempt) {
        if (DownloadAuthFile(url, path).ok()) {
            VESK_DEBUG(DEBUG_INFO, "Download Authentication file Succeeded for:%s\n", url.c_str());
            return true;
        }
        VESK_DEBUG(DEBUG_ERROR, "Download Authentication file Failed for:%s\n", url.c_str());
        if (attempt < kDownloadAttempts) {
            sleep(kRetryDelaySeconds);
            VESK_DEBUG(DEBUG_INFO, "Download Authentication file Retry Count %d\n", attempt);
        }
    }
    return false;
}

// The allowed URLs (and the help URL) of the policy file at path; fails when
// the file cannot be read as a policy.
Status ReadPolicyUrls(const std::string& path, std::list<std::string>& urls, std::string& helpUrl) {
    // GetAuthData also fills program and firewall rules; only the URLs are wanted, so both lists
    // are freed at once.
    RuleList programs;
    std::list<_S_PROGRAM_RULE*> firewalls;
    urls.clear();
    const int unreadable = GetAuthData(path, programs, firewalls, urls, helpUrl);
    FreeRuleList(programs);
    FreeProgramList(firewalls);
    // An allowed URL lets pages command the agent and the browsers reach it
    // without asking: one that would allow more than a site goes.
    urls.remove_if([](const std::string& url) {
        std::string why;
        if (IsSoundAllowedUrl(url, &why)) {
            return false;
        }
        VESK_DEBUG(DEBUG_ERROR, "The allowed URL %s is refused: %s \n", url.c_str(), why.c_str());
        return true;
    });
    // The URL filter runs whatever the outcome, so a failed read still returns only URLs that
    // passed IsSoundAllowedUrl; the outcome rests only on GetAuthData's negative result.
    return unreadable < 0 ? Status::Invalid("The policy file cannot be read") : Status::Ok();
}

// A good download replaces the installed copy, so the last good policy survives
// the next unreachable server; whatever is left of the download goes.
void KeepDownload(const std::string& download, const std::string& installed, bool good) {
    if (good) {
        // After a successful rename the download path no longer exists, so the access check below
        // finds nothing to unlink; after a failed rename or a bad download the file is removed.
        if (rename(download.c_str(), installed.c_str()) == 0) {
            VESK_DEBUG(DEBUG_INFO, "Policy file kept as %s \n", installed.c_str());
        } else {
            VESK_DEBUG(DEBUG_ERROR, "Keeping the policy file failed: %s \n", strerror(errno));
        }
    }
    if (access(download.c_str(), F_OK) == 0 && unlink(download.c_str()) != 0) {
        VESK_DEBUG(DEBUG_ERROR, "Removing %s failed \n", download.c_str());
    }
}

}  // namespace

bool FWHandler::readAuthFile() {
    const std::string installed = installedPolicyPath();
    // The download goes to a fresh file beside the installed copy, in the
    // installation's root-only directory, so it can replace it by a rename.
    std::string download = installed + ".XXXXXX";
    // mkostemp replaces the six X's with a unique suffix and creates the file exclusively, so an
    // existing file can never be reused or followed; O_CLOEXEC keeps the descriptor out of
    // programs this daemon starts.
    UniqueFd created(mkostemp(download.data(), O_CLOEXEC));
    if (!created) {
        VESK_DEBUG(DEBUG_ERROR, "Unable to create a file for the policy download: %s \n",
                   strerror(errno));
        return false;
    }
    // Renamed over the installed copy once good: it keeps that copy's mode.
    fchmod(created.get(), 0644);
    // Only the name is needed from here on: DownloadAuthFile writes to the path, so the descriptor
    // is closed at once.
    created.reset();

    // When every attempt fails, the installed copy is read instead and the empty download file is
    // left for KeepDownload to remove.
    std::string chosen = DownloadPolicy(FWUtil::getPolicyURL(), download) ? download : installed;
    std::list<std::string> urls;
    Status result = ReadPolicyUrls(chosen, urls, m_helpURL);
    if (!result.ok() && chosen == download) {
        // A download that arrived but cannot be read is no policy: the last good
        // copy serves instead.
        VESK_DEBUG(DEBUG_ERROR, "Downloaded policy cannot be read, using %s \n", installed.c_str());
        chosen = installed;
        result = ReadPolicyUrls(chosen, urls, m_helpURL);
    }
    {
        MutexLock guard(mutex_);
        // The list is published before the download is kept or dropped, and it is the result of
        // the last read attempted, whether that read succeeded or not.
        m_allowedUrls = urls;
    }
    // Renaming happens only after reading, since reading used the download's path; only a download
    // that was actually read and found readable replaces the installed copy.
    KeepDownload(download, installed, result.ok() && chosen == download);
    if (!result.ok()) {
        VESK_DEBUG(DEBUG_ERROR, "Reading the policy file %s failed \n", chosen.c_str());
        return false;
    }
    for (const std::string& allowed : urls) {
        VESK_DEBUG(DEBUG_INFO, "allowedURL : %s", allowed.c_str());
    }
    // The browsers let exactly these sites reach the service without a prompt.
    WriteBrowserPolicies(urls, certificateAuthorityPath(), BrowserPolicyFiles::OfSystem());
    return true;
}

// Example: "a=b=c\nd" has its first "=" at 1 and a line feed at 5, so the substring runs from 2
// with length 5-1-1=3, giving "b=c". Without a line feed, npos takes the rest of the text.
std::string PublishedVersionOf(const std::string& decoded) {
    if (decoded.size() >= 257) {
        VESK_DEBUG(DEBUG_ERROR, "The version file exceeds the buffer \n");
        return FWHandler::kNoVersion;
    }
    size_t equals = decoded.find('=');
    if (equals == std::string::npos) {
        return FWHandler::kNoVersion;
    }
    size_t end = decoded.find('\n', equals + 1);
    return decoded.substr(equals + 1, end == std::string::npos ? end : end - equals - 1);
}

std::string FWHandler::readVersion() {
    const std::string url = FWUtil::getVerURL();
    VESK_DEBUG(DEBUG_INFO, "We are in readVersion with %s \n", url.c_str());
    // A private file in the installation's root-only folder, never a name in /tmp.
    std::string download = GetInstallDir() + "ConfigFile/version.XXXXXX";
    UniqueFd created(mkostemp(download.data(), O_CLOEXEC));
    if (!created) {
        VESK_DEBUG(DEBUG_ERROR, "Unable to create a file for the version download: %s \n",
                   strerror(errno));
        return kNoVersion;
    }
    // The file only reserves a private name; DownloadAuthFile writes to the path, and the unlink
    // below removes it on every path after creation.
    created.reset();
    std::string version = kNoVersion;
    std::string decoded;
    if (!DownloadAuthFile(url, download).ok()) {
        VESK_DEBUG(DEBUG_ERROR, "Downloading version file %s Failed \n", url.c_str());
    } else if (!GetAuthContent(download, decoded)) {
        VESK_DEBUG(DEBUG_ERROR, "Decoding the version file failed \n");
    } else {
        version = PublishedVersionOf(decoded);
    }
    unlink(download.c_str());
    VESK_DEBUG(DEBUG_INFO, "version:%s\n", version.c_str());
    return version;
}

void FWHandler::setInstallerVer() {
    const std::string version = readVersion();
    // The lock is taken only after readVersion returns, so mutex_ is never held during the network
    // download.
    MutexLock guard(mutex_);
    m_installerVersion = version;
    VESK_DEBUG(DEBUG_INFO, "Install Version:%s\n", version.c_str());
}

bool FWHandler::mustUpdate() {
    const std::string local = readLocalVersion();
    std::string published;
    {
        MutexLock guard(mutex_);
        published = m_installerVersion;
    }
    if (published == kNoVersion) {
        return false;
    }
    if ((_S_Version(local.c_str()) < _S_Version(published.c_str())) == 1) {
        VESK_DEBUG(DEBUG_INFO, "Update: version:%s, local version:%s", published.c_str(),
                   local.c_str());
        return true;
    }
    VESK_DEBUG(DEBUG_INFO, "version:%s, local version:%s", published.c_str(), local.c_str());
    return false;
}

bool FWHandler::canRunUI() {
    return CanRunGuiOn();
}

namespace {

constexpr const char* kCertNickname = "VeskRoot2";
constexpr std::chrono::seconds kCertutilLimit{30};

// Runs certutil on a store as the store's owner, who must be the home's owner
// (a store that leads elsewhere is left alone).
ProgramResult RunCertutil(const UserHome& home, const BrowserStore& store,
                          std::vector<std::string> arguments) {
    struct stat info;
    // The store must belong to the home's user; a store that is missing, or whose folder stat
    // follows to something owned by someone else, returns a default result without certutil ever
    // running.
    if (stat(store.folder.c_str(), &info) != 0 || info.st_uid != home.uid) {
        VESK_DEBUG(DEBUG_WARNING, "%s does not belong to %s \n", store.folder.c_str(),
                   home.user.c_str());
        return ProgramResult();
    }
    RunOptions options;
    options.captureStderr = true;
    options.runAs = IdentityOfUid(home.uid);
    options.environment = UserEnvironment(home.user, home.home);
    // The store directory goes first as "-d sql:<folder>", so the caller's arguments follow it;
    // stderr is captured, so warnings show up in result.lines.
    arguments.insert(arguments.begin(), {"certutil", "-d", "sql:" + store.folder});
    return RunProgram(arguments, kCertutilLimit, options);
}

std::string FirstLine(const ProgramResult& result) {
    // Falls back from the first output line to the exit status and then to "not run"; for example,
    // a certutil that printed nothing and exited with 255 gives "exit status 255".
    return result.lines.empty()
               ? (result.started ? "exit status " + std::to_string(result.exitStatus) : "not run")
               : result.lines.front();
}

// The popup in the session of the running Firefox's user, and a watch on that
// Firefox: when it closes, the registration runs again.
void AfterFirefoxRegistration() {
    pid_t firefox = BrowserUtil::getPIDofBrowser(BROWSER_FIREFOX);
    if (firefox <= 0) {
        return;
    }
    // The watch and the popup target the browser's main process rather than whichever process
    // getPIDofBrowser found.
    firefox = BrowserMainProcess(firefox);
    // The close-watch thread starts only once, with registerCert as its callback, so a Firefox
    // closing reruns the registration; when it cannot be started, neither popup nor watch follows.
    if (gtBrowserCloseThreadID == kNoThread && !WatchBrowserClose(FWHandler::registerCert).ok()) {
        return;
    }
    // The popup starts in the Firefox user's session without the product group (false), as that
    // user.
    LaunchInSession(GetInstallDir() + "vesk-popup", firefox, false);
    if (AddBrowserWatch(firefox) < 0) {
        VESK_DEBUG(DEBUG_ERROR, "Adding PID(%d) for Browser close failed \n",
                   static_cast<int>(firefox));
    }
}

}  // namespace

void FWHandler::registerCert() {
    const std::string authority = FWHandler::certificateAuthorityPath();
    // Nothing is added to any store unless the file at the authority path passes
    // IsSelfSignedCertFile for the nickname.
    if (!IsSelfSignedCertFile(authority, kCertNickname)) {
        VESK_DEBUG(DEBUG_ERROR, "The certificate authority %s is not valid \n", authority.c_str());
        return;
    }
    bool firefoxUpdated = false;
    for (const UserHome& home : UserHomes()) {
        for (const BrowserStore& store : BrowserStoresOf(home.home)) {
            ProgramResult result =
                RunCertutil(home, store, {"-A", "-t", "C,,", "-n", kCertNickname, "-i", authority});
            if (!store.firefox) {
                if (result.Succeeded()) {
                    VESK_DEBUG(DEBUG_INFO, "3. add a certificate for chrome : %s\n",
                               store.folder.c_str());
                } else {
                    VESK_DEBUG(DEBUG_ERROR, "3. failed to add certificate : %s, %s\n",
                               store.folder.c_str(), FirstLine(result).c_str());
                }
            } else if (result.Succeeded() && result.lines.empty()) {
                VESK_DEBUG(DEBUG_INFO, "5. add a certificate for firefox : %s\n",
                           store.folder.c_str());
                firefoxUpdated = true;
            } else {
                VESK_DEBUG(DEBUG_ERROR, "5. failed to add certificate : %s, %s\n",
                           store.folder.c_str(), FirstLine(result).c_str());
            }
        }
    }
    // One popup and one watch follow for the whole run, however many Firefox stores were updated.
    if (firefoxUpdated) {
        AfterFirefoxRegistration();
    }
}

void FWHandler::deleteCert() {
    for (const UserHome& home : UserHomes()) {
        for (const BrowserStore& store : BrowserStoresOf(home.home)) {
            // Each store is handled on its own; a failure is logged with certutil's first line and
            // the loop goes on to the next store.
            ProgramResult result = RunCertutil(home, store, {"-D", "-n", kCertNickname});
            if (!result.Succeeded()) {
                VESK_DEBUG(DEBUG_ERROR, "failed to delete certificate : %s, %s\n",
                           store.folder.c_str(), FirstLine(result).c_str());
            }
        }
    }
}

void FWHandler::deleteIPTablesChain(Chains& chains) {
    if (!chains.Delete()) {
        VESK_DEBUG(DEBUG_ERROR, "failed to delete iptables chain : %s\n", "iptables refused");
    }
}

bool FWHandler::isRunTray() {
    return IsTrayRunning();
}

bool showTray(FWHandler* handler) {
    syslog(LOG_INFO, "showTray----------\n");
    _S_IPC_MSG msg = ZeroedIpcMsg();
    msg.lMsgQType = kMsgQTypeDaemonCommand;
    msg.eMsgType = MSG_SHOW_GUI;
    const std::string help =
        handler != nullptr && !handler->m_helpURL.empty() ? handler->m_helpURL : kDefaultHelpURL;
    // The URL is cut to one byte less than the field, leaving room for the terminating NUL; a
    // longer URL is truncated, not refused.
    SetIpcFieldText(msg.szHelpUrl, help.substr(0, sizeof msg.szHelpUrl - 1).c_str());
    // Three writes with one-second pauses between them, so at most two seconds of sleep pass
    // before false is returned.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (WriteRecordToPipe(GuiPipePath().c_str(), msg)) {
            return true;
        }
        VESK_DEBUG(DEBUG_WARNING, "Show command not delivered, attempt %d \n", attempt);
        if (attempt < 3) {
            sleep(1);
        }
    }
    syslog(LOG_INFO, "ter3");
    VESK_DEBUG(DEBUG_ERROR, "The GUI cannot be shown: the firewall stops \n");
    return false;
}
