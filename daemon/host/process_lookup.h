// Whether other security programs run: looked up by command line in /proc.
#pragma once

#include <list>
#include <string>

#include "host_root.h"
#include "rule_records.h"

// 1 when a process of the list runs, else 0.
int CheckProcessRun(const std::list<_S_PROGRAM_RULE*>& programs, const HostRoot& host = HostRoot());
// 1 when the command line of a running process (other than a grep) contains
// the name, else 0.
int IsProcessRun(const std::string& name, const HostRoot& host = HostRoot());
