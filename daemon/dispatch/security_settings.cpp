#include "security_settings.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "config_store.h"
#include "daemon_globals.h"
#include "debug_log.h"

namespace {

bool ReadSetting(_E_DATA_TYPE type, long& value) {
    std::string text;
    if (!GetData(type, text) || text.empty()) {
        return false;
    }
    char* end = nullptr;
    value = strtol(text.c_str(), &end, 10);
    return *end == '\0';
}

}  // namespace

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

void initSecurityLevel() {
    long level = SEC_MEDIUM;
    if (!ReadSetting(DATA_SEC_LEVEL, level)) {
        VESK_DEBUG(DEBUG_ERROR, "Error in getting security level");
        level = SEC_MEDIUM;
    }
    if (level == SEC_MEDIUM && CheckProcessRun(LProgList)) {
        VESK_DEBUG(DEBUG_WARNING, "Another firewall runs: security level is kept low \n");
        geSec_Level = SEC_LOW;
    } else if (level == SEC_LOW || level == SEC_MEDIUM) {
        geSec_Level = static_cast<_E_SEC_LEVEL>(level);
    }
    long outbound = 0;
    if (ReadSetting(DATA_OUTBOUND, outbound)) {
        geIO_Check = outbound != 0 ? OUTBOUND_EXCEPTION_OFF : OUTBOUND_EXCEPTION_ON;
    } else {
        VESK_DEBUG(DEBUG_ERROR, "Error in getting outbound exception");
    }
}
