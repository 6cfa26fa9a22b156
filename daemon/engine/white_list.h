// The built-in white list of programs that are always allowed (the rule store
// loads it beside the configured rules).
#pragma once

#include <list>
#include <map>
#include <string>
#include <vector>

#include "os/host_root.h"
#include "os/status.h"

struct WhiteListRow {
    const char* program;
    const char* directoryPattern;
};
extern const WhiteListRow SWhiteList[20];

// For each row, the directories its pattern matches (glob(3), no shell), as a
// new list under the row's program name; a pattern that matches nothing gives
// an empty list. Fails when a pattern cannot be expanded.
Status CreateWhiteList(std::multimap<std::string, std::list<std::string>>& paths,
                       const HostRoot& host = HostRoot());

// The installed folders of a browser that a policy allows by its process name
// ("chromium", "firefox-esr", "chrome", "opera", ...): those of its known
// install locations that exist as real folders that root owns and only root
// may change. Empty for a name with no known location.
std::vector<std::string> InstalledBrowserFolders(const std::string& name,
                                                 const HostRoot& host = HostRoot());

// Whether path (as /proc/PID/exe names it) is an installed browser's own
// program: a root-owned file that only root may change, named as the browser,
// inside one of that browser's installed folders. A path with "." or ".."
// components is not.
bool IsInstalledBrowser(const std::string& path, const HostRoot& host = HostRoot());
