// Starting host programs. A program is started with an argument vector, never
// through a shell, so data passed as an argument is never parsed as a command.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct ProgramResult {
    bool started = false;            // false: the program could not be started
    bool timedOut = false;           // killed when the time limit ran out
    int exitStatus = -1;             // exit code when it ended normally, else -1
    int termSignal = 0;              // the signal that ended it, else 0
    bool outputCut = false;          // output beyond the size limit was discarded
    std::vector<std::string> lines;  // standard output, each line without its line feed

    bool Succeeded() const { return started && !timedOut && exitStatus == 0; }
};

// Who a program started on a user's behalf runs as.
struct UserIdentity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups
};

struct RunOptions {
    bool captureStderr = false;            // merge standard error into the lines
    size_t outputLimit = 8 * 1024 * 1024;  // bytes of output kept at most
    std::string input;                     // written to standard input (else /dev/null)
    // Run as a user: the child takes these groups, group and user id before it
    // starts the program (fork and exec, no shell, no su); a child that cannot
    // take them does not start the program (exit status 126).
    std::optional<UserIdentity> runAs;
    // The program's whole environment ("NAME=value" each); without it, the
    // caller's. A program run as a user is always given one (empty if unset).
    std::optional<std::vector<std::string>> environment;
    // StartProgram only: the program's standard output and error go to this
    // descriptor when it is given (else /dev/null).
    int outputFd = -1;
};

// Runs argv[0] (looked up in PATH when it has no slash) with the arguments as
// given. Standard input is options.input, or /dev/null. The child starts with an empty signal mask
// and default dispositions, in a process group of its own that is killed as a
// whole when the time limit runs out.
ProgramResult RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                         const RunOptions& options = RunOptions());

// Starts a program that outlives the caller (a GUI in a user's session): in a
// session of its own, its standard input on /dev/null and its output and error
// on options.outputFd (or /dev/null), as options.runAs when
// given, with options.environment; it is not waited for and never becomes the
// caller's child. The program's pid, or -1 when it could not be started (the
// ids could not be taken or exec failed).
pid_t StartProgram(const std::vector<std::string>& argv, const RunOptions& options);
