/*
 * Host probes built on process listings, uname and the password database. RunCommand runs a
 * program with a time limit and splits its lines into bounded pieces. browserProcesses matches
 * executable names from process command lines, and getUserName turns the first match's effective
 * uid into a name. isAlivePid checks /proc under the given host root.
 */
#include "host/host_util.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "os/program_runner.h"
#include "os/user_database.h"
#include "shared/debug_log.h"

namespace {

constexpr size_t kPieceLimit = 255;
constexpr std::chrono::seconds kCommandTimeLimit(30);

// Matches only the file name after the last slash, by substring:
// "/usr/lib/firefox-esr/firefox-esr" matches, but "/home/opera-fan/bin/tool" does not.
bool IsBrowserExecutable(const std::string& argv0) {
    size_t slash = argv0.rfind('/');
    std::string name = slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
    for (const char* word : {"chrome", "firefox", "opera"}) {
        if (name.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The effective user id from /proc/PID/status ("Uid: real effective ...").
}  // namespace

std::vector<std::string> CUtil::RunCommand(const std::vector<std::string>& argv) {
    std::vector<std::string> pieces;
    ProgramResult result = RunProgram(argv, kCommandTimeLimit);
    if (!result.started) {
        VESK_DEBUG(DEBUG_ERROR, "fp is null");
        return pieces;
    }
    for (const std::string& line : result.lines) {
        // The loop below gives no piece for an empty line, so an empty line is kept as one empty
        // piece. A 600-byte line gives pieces of 255, 255 and 90 bytes.
        if (line.empty()) {
            pieces.push_back(line);
        }
        for (size_t start = 0; start < line.size(); start += kPieceLimit) {
            pieces.push_back(line.substr(start, kPieceLimit));
        }
    }
    return pieces;
}

bool CUtil::isUbuntu() {
    utsname names;
    bool ubuntu = uname(&names) == 0 && strstr(names.version, "Ubuntu") != nullptr;
    VESK_DEBUG(DEBUG_INFO,
               ubuntu ? "Linux Distribution is Ubuntu" : "Linux Distribution is Fedora");
    return ubuntu;
}

bool CUtil::isFedora() {
    return !isUbuntu();
}

std::vector<pid_t> CUtil::browserProcesses(const HostRoot& host) {
    std::vector<pid_t> browsers;
    for (pid_t pid : host.ListProcesses()) {
        std::vector<std::string> arguments;
        if (!host.ReadCommandLine(pid, arguments)) {
            continue;  // gone, or a kernel thread
        }
        if (IsBrowserExecutable(arguments[0])) {
            browsers.push_back(pid);
        }
    }
    return browsers;
}

std::string CUtil::getUserName(const HostRoot& host) {
    for (pid_t pid : browserProcesses(host)) {
        uid_t uid = 0;
        // A process whose effective uid cannot be read is skipped, and the next browser process is
        // tried.
        if (!EffectiveUidOf(host, pid, uid)) {
            continue;
        }
        std::string name = UserNameOf(host, uid);
        if (name.empty()) {
            name = std::to_string(uid);  // as ps shows a user without a name
        }
        VESK_DEBUG(DEBUG_INFO, "User Name : %s\n", name.c_str());
        return name;
    }
    VESK_DEBUG(DEBUG_ERROR, "failed to get user name is null \n");
    return std::string();
}

bool CUtil::isAlivePid(int pid, const HostRoot& host) {
    struct stat info;
    // A pid of 0 or a negative pid is refused before any stat.
    return pid > 0 && stat(host.Path("/proc/" + std::to_string(pid)).c_str(), &info) == 0 &&
           S_ISDIR(info.st_mode);
}
