/*
 * Turns fixed tables of program names and folder patterns into host paths found by glob under the
 * host's root. CreateWhiteList adds one multimap entry per SWhiteList row, holding that row's
 * sorted matches. Separately, IsInstalledBrowser accepts an executable only when it is a
 * root-owned regular file that no group or other user can write, directly under a folder that
 * InstalledBrowserFolders matched for its name and that passes the same owner and mode check.
 */
#include "engine/white_list.h"

#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "shared/debug_log.h"

// Each row pairs an executable's file name with a folder pattern that may hold glob wildcards. A
// name can appear in several rows.
const WhiteListRow SWhiteList[20] = {
    {"firefox", "/usr/lib/firefox*"},
    {"firefox", "/usr/lib64/firefox*"},
    {"firefox-bin", "/usr/lib/firefox*"},
    {"chrome", "/opt/google/chrome"},
    {"korvelfwdaemon", "/opt/KorVel/ZRT/Firewall"},
    {"korvel-ui", "/opt/KorVel/ZRT/Firewall"},
    {"korvelfwdaemon", "/opt/Korvel/ZRT/Firewall"},
    {"korvel-ui", "/opt/Korvel/ZRT/Firewall"},
    {"veskdaemon", "/opt/Korvel/Vesk"},
    {"vesk-ui", "/opt/Korvel/Vesk"},
    {"opera", "/usr/lib/opera"},
    {"opera", "/usr/lib64/opera"},
    {"nmbd", "/usr/sbin"},
    {"xtables-multi", "/sbin"},
    {"xtables-multi", "/usr/sbin"},
    {"NetworkManager", "/usr/sbin"},
    {"avahi-daemon", "/usr/sbin"},
    {"dnsmasq", "/usr/sbin"},
    {"systemd-run", "/usr/bin"},
    {"http", "/usr/lib/apt/methods"},
};

namespace {

// The host paths that pattern matches under the host's root (glob(3), no
// shell), sorted as ls lists them. False when the pattern cannot be
// expanded; none matching is no error.
bool MatchingPaths(const HostRoot& host, const char* pattern, std::vector<std::string>& paths) {
    // Example: if Path("/") is "/srv/root/", prefix becomes "/srv/root" and a match
    // "/srv/root/usr/lib/opera" is returned as "/usr/lib/opera". When the root is "/" the prefix
    // is empty and matches are kept as they are.
    std::string prefix = host.Path("/");  // the root, without its last slash
    prefix.pop_back();
    paths.clear();
    glob_t matches = {};
    const int result = glob(host.Path(pattern).c_str(), GLOB_NOSORT, nullptr, &matches);
    if (result == 0) {
        for (size_t i = 0; i < matches.gl_pathc; ++i) {
            const std::string path = matches.gl_pathv[i];
            paths.push_back(prefix.empty() ? path : path.substr(prefix.size()));
        }
    }
    // glob may have allocated memory even when it failed, and the zeroed glob_t makes freeing safe
    // when it did not.
    globfree(&matches);
    std::sort(paths.begin(), paths.end());  // as ls lists them
    // GLOB_NOMATCH counts as success with an empty list, so a program that is not installed still
    // gets its row.
    return result == 0 || result == GLOB_NOMATCH;
}

}  // namespace

Status CreateWhiteList(std::multimap<std::string, std::list<std::string>>& paths,
                       const HostRoot& host) {
    for (const WhiteListRow& row : SWhiteList) {
        std::vector<std::string> found;
        // The first pattern that fails stops the loop. Rows already added stay in paths, which is
        // never cleared here.
        if (!MatchingPaths(host, row.directoryPattern, found)) {
            VESK_DEBUG(DEBUG_ERROR, "Expanding %s failed \n", row.directoryPattern);
            return Status::Failed(std::string("Expanding ") + row.directoryPattern + " failed");
        }
        // Every row gets an entry, even with no match, and a multimap keeps one entry per row, so
        // "firefox" gets two entries.
        paths.emplace(row.program, std::list<std::string>(found.begin(), found.end()));
    }
    return Status::Ok();
}

namespace {

struct BrowserLocation {
    const char* name;
    const char* folderPattern;
};

// Where Debian's packages and the browsers' own packages install them.
constexpr BrowserLocation kBrowserLocations[] = {
    {"firefox", "/usr/lib/firefox*"},
    {"firefox", "/usr/lib64/firefox*"},
    {"firefox-esr", "/usr/lib/firefox-esr"},
    {"firefox-bin", "/usr/lib/firefox*"},
    {"chrome", "/opt/google/chrome"},
    {"chromium", "/usr/lib/chromium"},
    {"chromium", "/usr/lib/chromium-browser"},
    {"opera", "/usr/lib/opera"},
    {"opera", "/usr/lib64/opera"},
    {"opera", "/usr/lib/x86_64-linux-gnu/opera"},
};

}  // namespace

std::vector<std::string> InstalledBrowserFolders(const std::string& name, const HostRoot& host) {
    std::vector<std::string> folders;
    for (const BrowserLocation& location : kBrowserLocations) {
        std::vector<std::string> found;
        // Only rows whose name equals the executable's file name exactly are expanded.
        if (name != location.name || !MatchingPaths(host, location.folderPattern, found)) {
            continue;
        }
        for (const std::string& folder : found) {
            struct stat info;
            // lstat does not follow links, so a symbolic link in place of the folder fails S_ISDIR
            // and is skipped.
            if (lstat(host.Path(folder).c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
                info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
                folders.push_back(folder);
            }
        }
    }
    return folders;
}

bool IsInstalledBrowser(const std::string& path, const HostRoot& host) {
    // Only an absolute path without "/./" or "/../" segments is checked, so the folder prefix test
    // below cannot be walked out of.
    if (path.empty() || path[0] != '/' || path.find("/./") != std::string::npos ||
        path.find("/../") != std::string::npos) {
        return false;
    }
    const std::string name = path.substr(path.rfind('/') + 1);
    for (const std::string& folder : InstalledBrowserFolders(name, host)) {
        // Comparing with folder + "/" requires a whole path segment: "/usr/lib/opera2/x" does not
        // match the folder "/usr/lib/opera".
        if (path.compare(0, folder.size() + 1, folder + "/") != 0) {
            continue;
        }
        struct stat info;
        // The first folder that contains the path decides the result, and later folders are not
        // tried. lstat rejects a symbolic link at the executable's path.
        return lstat(host.Path(path).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
               info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    }
    return false;
}
