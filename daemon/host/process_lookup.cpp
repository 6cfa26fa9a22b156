/*
 * Searches the host's process list for a root process whose executable has a given file name, or,
 * for an interpreter, whose script has it. CheckProcessRun runs that search for each named rule of
 * a list and stops at the first hit. Processes of other users, and those whose uid cannot be read,
 * are skipped.
 */
#include "host/process_lookup.h"

#include <cstring>
#include <vector>

#include "shared/debug_log.h"

namespace {

std::string BaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Programs that run a script named on their command line.
bool IsInterpreter(const std::string& name) {
    // Matching on prefixes covers versioned names, so "python3.11" and "perl5.36" both count as
    // interpreters.
    for (const char* prefix : {"python", "perl", "ruby", "lua"}) {
        if (name.compare(0, strlen(prefix), prefix) == 0) {
            return true;
        }
    }
    return name == "sh" || name == "bash" || name == "dash" || name == "node";
}

// The script an interpreter runs: its first argument that is not an option.
std::string ScriptOf(const std::vector<std::string>& arguments) {
    // Starting at 1 skips the interpreter itself. For "python3 -s /usr/sbin/firewalld --nofork"
    // this returns "/usr/sbin/firewalld", whose base name is "firewalld".
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (!arguments[i].empty() && arguments[i][0] != '-') {
            return arguments[i];
        }
    }
    return std::string();
}

}  // namespace

bool IsProcessRun(const std::string& name, const HostRoot& host) {
    for (pid_t pid : host.ListProcesses()) {
        uid_t uid = 0;
        if (!EffectiveUidOf(host, pid, uid) || uid != 0) {
            continue;  // a firewall runs as root; a user's process proves nothing
        }
        // Only the base name is compared, and it must match whole: "ufw" does not match
        // "ufw-helper".
        const std::string program = BaseName(ExecutableOf(host, pid));
        if (program == name) {
            return true;
        }
        std::vector<std::string> arguments;
        if (IsInterpreter(program) && host.ReadCommandLine(pid, arguments) &&
            BaseName(ScriptOf(arguments)) == name) {
            return true;
        }
    }
    return false;
}

bool CheckProcessRun(const std::list<_S_PROGRAM_RULE*>& programs, const HostRoot& host) {
    if (programs.empty()) {
        VESK_DEBUG(DEBUG_INFO, "Given Process list is empty\n");
        return false;
    }
    for (const _S_PROGRAM_RULE* program : programs) {
        // A null rule or an empty name is skipped and the search goes on with the rest of the
        // list.
        if (program == nullptr || program->pchAppName == nullptr || *program->pchAppName == '\0') {
            VESK_DEBUG(DEBUG_WARNING, "Process Name is NULL in Process list\n");
            continue;
        }
        if (IsProcessRun(program->pchAppName, host)) {
            return true;
        }
    }
    return false;
}
