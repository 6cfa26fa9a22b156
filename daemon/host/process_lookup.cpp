#include "process_lookup.h"

#include <vector>

#include "debug_log.h"

int IsProcessRun(const std::string& name, const HostRoot& host) {
    for (pid_t pid : host.ListProcesses()) {
        std::vector<std::string> arguments;
        if (!host.ReadCommandLine(pid, arguments)) {
            continue;
        }
        std::string commandLine;  // as ps prints it
        for (const std::string& argument : arguments) {
            commandLine += argument + " ";
        }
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
