/*
 * Serves three lookups. The policy and version URLs of the decoded application configuration are
 * kept in mutex-guarded file-local strings: readAppConfig fills them through the buffer INI
 * reader's callback, and the getters copy them out. A user's X display is read from login records
 * on Fedora only and checked against a strict pattern. The logged-in user names are joined with
 * the password database to find their existing homes.
 */
#include "host/fw_util.h"

#include <sys/stat.h>

#include <cstring>
#include <mutex>
#include <regex>

#include "host/host_util.h"
#include "host/ini_reader.h"
#include "os/thread_annotations.h"
#include "os/user_database.h"
#include "shared/debug_log.h"
#include "shared/policy_file.h"

namespace {

// The server URLs of the application INI file.
Mutex gURL_Mutex;
std::string m_policyURL GUARDED_BY(gURL_Mutex);
std::string m_verURL GUARDED_BY(gURL_Mutex);

}  // namespace

bool FWUtil::readAppConfig() {
    std::string content;
    if (!GetDownloadURL(content)) {
        VESK_DEBUG(DEBUG_ERROR, "Unable to decode the application configuration \n");
        return false;
    }
    // Returns true even if neither key appears; a missing key leaves its URL unchanged, and a
    // repeated key keeps its last value.
    ini_parse_buf(content.data(), content.size(), matchPolicyAndVerURL, nullptr);
    return true;
}

void FWUtil::matchPolicyAndVerURL(const char* section, const char* name, const char* value,
                                  void* /*user*/) {
    // Section headers arrive with a null name and value and are dropped here.
    if (section == nullptr || name == nullptr || value == nullptr) {
        return;
    }
    MutexLock guard(gURL_Mutex);
    if (strcmp(section, "SECTION_PLYURL") == 0 && strcmp(name, "StarterPolicyURL") == 0) {
        m_policyURL = value;
        VESK_DEBUG(DEBUG_INFO, "policy : %s\n", value);
    } else if (strcmp(section, "SECTION_VERURL") == 0 && strcmp(name, "VersionURL") == 0) {
        m_verURL = value;
        VESK_DEBUG(DEBUG_INFO, "ver: %s\n", value);
    }
}

std::string FWUtil::getPolicyURL() {
    MutexLock guard(gURL_Mutex);
    return m_policyURL;
}

std::string FWUtil::getVerURL() {
    MutexLock guard(gURL_Mutex);
    return m_verURL;
}

bool IsValidDisplay(const std::string& display) {
    // Built once on first use; the length bound is tested first, so the regex sees at most 31
    // bytes. ":1.2" passes, while ":0;id" and "host:0" fail.
    static const std::regex pattern("^:[0-9]+(\\.[0-9]+)?$");
    return display.size() < 32 && std::regex_match(display, pattern);
}

std::string FWUtil::getDisplayEnv(const std::string& user, const HostRoot& host) {
    std::string display = ":0";
    if (CUtil::isFedora()) {
        std::string found;
        // Only the first record with exactly this user name counts, so a remote login listed first
        // yields ":0" even if a later record names a local display.
        for (const LoginRecord& record : ReadLoginRecords(host)) {
            if (record.user == user) {
                found = CUtil::Trim(record.host);
                break;
            }
        }
        if (IsValidDisplay(found)) {
            display = found;
            VESK_DEBUG(DEBUG_INFO, "getDISPLAY :%s = %s\n", user.c_str(), display.c_str());
        } else {
            VESK_DEBUG(DEBUG_WARNING, "failed to get $DISPLAY environment:%s\n", user.c_str());
        }
    }
    VESK_DEBUG(DEBUG_INFO, "DISPLAY  = %s\n", display.c_str());
    return display;
}

std::vector<std::string> FWUtil::getHomeDirectories(const HostRoot& host) {
    std::vector<std::string> homes;
    const std::vector<PasswordEntry> entries = ReadPasswordDatabase(host);
    for (const std::string& name : getLoginNames(host)) {
        for (const PasswordEntry& entry : entries) {
            struct stat info;
            // The existence test resolves the home under the host root, but the unresolved home
            // text is what gets returned.
            if (entry.name == name && stat(host.Path(entry.home).c_str(), &info) == 0 &&
                S_ISDIR(info.st_mode)) {
                VESK_DEBUG(DEBUG_INFO, "home dir:%s\n", entry.home.c_str());
                homes.push_back(entry.home);
                break;
            }
        }
    }
    return homes;
}

std::set<std::string> FWUtil::getLoginNames(const HostRoot& host) {
    std::set<std::string> names;
    for (const LoginRecord& record : ReadLoginRecords(host)) {
        std::string name = CUtil::Trim(record.user);
        if (!name.empty()) {
            names.insert(name);
        }
    }
    return names;
}
