#include "engine/white_list.h"

#include <glob.h>
#include <sys/stat.h>

#include <cstring>

#include "shared/debug_log.h"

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

Status CreateWhiteList(std::multimap<std::string, std::list<std::string>>& paths,
                       const HostRoot& host) {
    std::string prefix = host.Path("/");  // the root, without its last slash
    prefix.pop_back();
    for (const WhiteListRow& row : SWhiteList) {
        std::list<std::string> found;
        glob_t matches = {};
        int result = glob(host.Path(row.directoryPattern).c_str(), GLOB_NOSORT, nullptr, &matches);
        if (result == 0) {
            for (size_t i = 0; i < matches.gl_pathc; ++i) {
                std::string path = matches.gl_pathv[i];
                found.push_back(prefix.empty() ? path : path.substr(prefix.size()));
            }
            found.sort();  // as ls lists them
        } else if (result != GLOB_NOMATCH) {
            globfree(&matches);
            VESK_DEBUG(DEBUG_ERROR, "Expanding %s failed \n", row.directoryPattern);
            return Status::Failed(std::string("Expanding ") + row.directoryPattern + " failed");
        }
        globfree(&matches);
        paths.emplace(row.program, std::move(found));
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
    std::string prefix = host.Path("/");
    prefix.pop_back();
    std::vector<std::string> folders;
    for (const BrowserLocation& location : kBrowserLocations) {
        if (name != location.name) {
            continue;
        }
        glob_t matches = {};
        if (glob(host.Path(location.folderPattern).c_str(), 0, nullptr, &matches) == 0) {
            for (size_t i = 0; i < matches.gl_pathc; ++i) {
                struct stat info;
                if (lstat(matches.gl_pathv[i], &info) != 0 || !S_ISDIR(info.st_mode) ||
                    info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
                    continue;
                }
                const std::string path = matches.gl_pathv[i];
                folders.push_back(prefix.empty() ? path : path.substr(prefix.size()));
            }
        }
        globfree(&matches);
    }
    return folders;
}
