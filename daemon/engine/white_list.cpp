#include "white_list.h"

#include <glob.h>

#include <cstring>

#include "config_store.h"
#include "debug_log.h"
#include "engine_globals.h"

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

int CreateWhiteList(std::multimap<std::string, std::list<std::string>>& paths,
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
            return -1;
        }
        globfree(&matches);
        paths.emplace(row.program, std::move(found));
    }
    return 0;
}

int UpdateConfigurationList(const HostRoot& host) {
    if (gbConfigurationLoaded) {
        return 0;
    }
    int unreadable = GetConfigData(GConfStList);
    if (unreadable > 0) {
        VESK_DEBUG(DEBUG_WARNING,
                   "%d entries cannot be read from \t\t\t\t\t\tthe configuration file \n",
                   unreadable);
    }
    gbConfigurationLoaded = true;
    gmPid_List_Pair.emplace(kConfigListKey, &GConfStList);

    std::multimap<std::string, std::list<std::string>> paths;
    if (CreateWhiteList(paths, host) != 0) {
        VESK_DEBUG(DEBUG_ERROR, "Creating the white list failed \n");
        return -1;
    }
    auto* whiteList = new RuleList();
    for (const auto& entry : paths) {
        for (const std::string& path : entry.second) {
            whiteList->push_back(
                new _S_FIREWALL_RULE(PROGRAM_RULE, entry.first.c_str(), path.c_str()));
        }
    }
    gmPid_List_Pair.emplace(kWhiteListKey, whiteList);
    return 0;
}
