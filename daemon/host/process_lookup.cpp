#include "process_lookup.h"

#include <algorithm>

#include "debug_log.h"

int IsProcessRun(const std::string& name, const HostRoot& host) {
    for (pid_t pid : host.ListProcesses()) {
        std::string commandLine;
        if (!host.ReadFile("/proc/" + std::to_string(pid) + "/cmdline", commandLine) ||
            commandLine.empty()) {
            continue;
        }
        std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
        if (commandLine.find(name) != std::string::npos &&
            commandLine.find("grep") == std::string::npos) {
            return 1;
        }
    }
    return 0;
}

int CheckProcessRun(const std::list<_S_PROGRAM_RULE*>& programs, const HostRoot& host) {
    if (programs.empty()) {
        VESK_DEBUG(DEBUG_INFO, "Given Process list is empty\n");
        return 0;
    }
    for (const _S_PROGRAM_RULE* program : programs) {
        if (program == nullptr || program->pchAppName == nullptr || *program->pchAppName == '\0') {
            VESK_DEBUG(DEBUG_WARNING, "Process Name is NULL in Process list\n");
            continue;
        }
        if (IsProcessRun(program->pchAppName, host)) {
            return 1;
        }
    }
    return 0;
}
