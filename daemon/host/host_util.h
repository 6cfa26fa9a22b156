// Small stateless services that look at the host.
#pragma once

#include <string>
#include <vector>

#include "os/host_root.h"
#include "shared/text_util.h"

class CUtil {
  public:
    // Runs the program with its arguments (no shell) and returns its output
    // lines without their line feeds, a line longer than 255 bytes as pieces of
    // at most 255. A program that cannot be started logs "fp is null" and gives
    // no lines.
    static std::vector<std::string> RunCommand(const std::vector<std::string>& argv);

    // The text helpers of text_util.h, under the names the host code uses.
    static std::string Trim(const std::string& text) { return TrimText(text); }
    static std::string Remove(const std::string& text, char c) { return RemoveChar(text, c); }
    static std::string ReplaceAll(const std::string& text, const std::string& from,
                                  const std::string& to) {
        return ReplaceAllText(text, from, to);
    }

    // uname's version field names Ubuntu; anything else counts as Fedora.
    static bool isUbuntu();
    static bool isFedora();

    // The processes (in process-id order) whose executable name (argv[0]'s
    // file name) contains chrome, firefox or opera.
    static std::vector<pid_t> browserProcesses(const HostRoot& host = HostRoot());
    // The owner of the first of them; empty when none.
    static std::string getUserName(const HostRoot& host = HostRoot());

    // A directory /proc/PID exists.
    static bool isAlivePid(int pid, const HostRoot& host = HostRoot());
};
