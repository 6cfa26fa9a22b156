// The built-in white list of programs that are always allowed (the rule store
// loads it beside the configured rules).
#pragma once

#include <list>
#include <map>
#include <string>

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
