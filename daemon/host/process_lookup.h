// Whether other security programs run: looked up in /proc.
#pragma once

#include <list>
#include <string>

#include "host_root.h"
#include "rule_records.h"

// 1 when a process of the list runs, else 0.
int CheckProcessRun(const std::list<_S_PROGRAM_RULE*>& programs, const HostRoot& host = HostRoot());
// 1 when a process running as root is the program of that name: its
// executable's file name is the name exactly, or, for an interpreter (python,
// perl, sh, ...), the file name of the script it runs is; else 0.
int IsProcessRun(const std::string& name, const HostRoot& host = HostRoot());
