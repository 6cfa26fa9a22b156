// Whether other security programs run: looked up in /proc.
#pragma once

#include <list>
#include <string>

#include "os/host_root.h"
#include "shared/rule_records.h"

// Whether a process of the list runs.
bool CheckProcessRun(const std::list<_S_PROGRAM_RULE*>& programs,
                     const HostRoot& host = HostRoot());
// Whether a process running as root is the program of that name: its
// executable's file name is the name exactly, or, for an interpreter (python,
// perl, sh, ...), the file name of the script it runs is.
bool IsProcessRun(const std::string& name, const HostRoot& host = HostRoot());
