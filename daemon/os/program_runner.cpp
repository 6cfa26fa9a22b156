#include "os/program_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "os/unique_fd.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kCloseRangeCloexec = 1U << 2;  // CLOSE_RANGE_CLOEXEC

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

void SplitLines(const std::string& output, std::vector<std::string>& lines) {
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(output.substr(start));
            break;
        }
        lines.push_back(output.substr(start, end - start));
        start = end + 1;
    }
}

int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads what the pipe holds now; false at end of file.
bool DrainPipe(int fd, std::string& output, const RunOptions& options, ProgramResult& result) {
    char buffer[4096];
    for (;;) {
        ssize_t count = read(fd, buffer, sizeof buffer);
        if (count > 0) {
            size_t room =
                options.outputLimit > output.size() ? options.outputLimit - output.size() : 0;
            size_t keep = static_cast<size_t>(count) < room ? static_cast<size_t>(count) : room;
            output.append(buffer, keep);
            if (keep < static_cast<size_t>(count)) {
                result.outputCut = true;
            }
            continue;
        }
        if (count == 0) {
            return false;
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN;
    }
}

// A write to a pipe whose reader has gone must not raise SIGPIPE in the caller.
ssize_t WriteWithoutSigpipe(int fd, const char* data, size_t size) {
    sigset_t pipeSignal, old;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
    ssize_t count = write(fd, data, size);
    int saved = errno;
    if (count < 0 && errno == EPIPE) {
        timespec none = {0, 0};
        sigtimedwait(&pipeSignal, nullptr, &none);  // the pending one, if any
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return count;
}

void RecordStatus(int status, ProgramResult& result) {
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.termSignal = WTERMSIG(status);
    }
}

// The child's standard streams: input (-1: /dev/null), output, and whether
// standard error joins the output (else /dev/null).
struct ChildStdio {
    int input;
    int output;
    bool captureStderr;
};

// A program started the fast way, with the caller's ids.
int Spawn(const std::vector<char*>& args, char** envp, const ChildStdio& stdio, pid_t& pid) {
    SpawnSetup setup;
    if (stdio.input < 0) {
        posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&setup.actions, stdio.input, STDIN_FILENO);
    }
    posix_spawn_file_actions_adddup2(&setup.actions, stdio.output, STDOUT_FILENO);
    if (stdio.captureStderr) {
        posix_spawn_file_actions_adddup2(&setup.actions, stdio.output, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

    // The daemon blocks its termination signals and ignores SIGPIPE; a child
    // must not inherit either.
    sigset_t emptyMask;
    sigset_t allSignals;
    sigemptyset(&emptyMask);
    sigfillset(&allSignals);
    posix_spawnattr_setsigmask(&setup.attributes, &emptyMask);
    posix_spawnattr_setsigdefault(&setup.attributes, &allSignals);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(
        &setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    bool searchPath = strchr(args[0], '/') == nullptr;
    return searchPath
               ? posix_spawnp(&pid, args[0], &setup.actions, &setup.attributes, args.data(), envp)
               : posix_spawn(&pid, args[0], &setup.actions, &setup.attributes, args.data(), envp);
}

// The program's path: as given when it has a slash, else the first match in
// the caller's PATH; empty when none is executable.
std::string ResolveProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return std::string();
}

// In a forked child (only async-signal-safe calls): the streams, default
// signals, the user's groups, group and user id when given, and exec. Exit
// status 126 when the ids cannot be taken, 127 when exec fails; either failure
// also writes a byte to failureReport when it is given.
[[noreturn]] void BecomeProgram(const UserIdentity* user, const std::string& program,
                                const std::vector<char*>& args, char** envp,
                                const ChildStdio& stdio, int failureReport = -1) {
    const char failed = 1;
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    dup2(stdio.input >= 0 ? stdio.input : null, STDIN_FILENO);
    dup2(stdio.output >= 0 ? stdio.output : null, STDOUT_FILENO);
    dup2(stdio.captureStderr ? stdio.output : null, STDERR_FILENO);
    // Every other descriptor closes at exec (the failure report stays open
    // until then).
    syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, kCloseRangeCloexec);
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    for (int signo = 1; signo < NSIG; ++signo) {
        sigaction(signo, &standard, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (user != nullptr &&
        (setgroups(user->groups.size(), user->groups.data()) != 0 || setgid(user->gid) != 0 ||
         setuid(user->uid) != 0 || (user->uid != 0 && setuid(0) == 0))) {
        (void)!write(failureReport, &failed, 1);
        _exit(126);
    }
    execve(program.c_str(), args.data(), envp);
    (void)!write(failureReport, &failed, 1);
    _exit(127);
}

// A program started as another user: fork, then in the child a process group
// of its own and BecomeProgram.
int ForkAsUser(const UserIdentity& user, const std::vector<char*>& args, char** envp,
               const ChildStdio& stdio, pid_t& pid) {
    const std::string program = ResolveProgram(args[0]);
    if (program.empty()) {
        return ENOENT;
    }
    pid = fork();
    if (pid < 0) {
        return errno;
    }
    if (pid == 0) {
        setpgid(0, 0);
        BecomeProgram(&user, program, args, envp, stdio);
    }
    return 0;
}

// The argument vector and environment of a program as execve takes them; the
// strings stay owned by the caller's vectors.
struct ExecVectors {
    std::vector<char*> args;
    std::vector<char*> environment;
    char** envp = environ;

    ExecVectors(const std::vector<std::string>& argv, const RunOptions& options) {
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        static const std::vector<std::string> noEnvironment;
        const std::vector<std::string>* given = options.environment ? &*options.environment
                                                : options.runAs     ? &noEnvironment
                                                                    : nullptr;
        if (given != nullptr) {
            for (const std::string& variable : *given) {
                environment.push_back(const_cast<char*>(variable.c_str()));
            }
            environment.push_back(nullptr);
            envp = environment.data();
        }
    }
};

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                         const RunOptions& options) {
    ProgramResult result;
    if (argv.empty() || argv[0].empty()) {
        return result;
    }
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return result;
    }
    UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);

    UniqueFd inputRead;
    UniqueFd inputWrite;
    if (!options.input.empty()) {
        int inputFds[2];
        if (pipe2(inputFds, O_CLOEXEC) != 0) {
            return result;
        }
        inputRead.reset(inputFds[0]);
        inputWrite.reset(inputFds[1]);
    }

    ExecVectors vectors(argv, options);
    const std::vector<char*>& args = vectors.args;
    char** envp = vectors.envp;
    const ChildStdio stdio = {options.input.empty() ? -1 : inputRead.get(), writeEnd.get(),
                              options.captureStderr};

    pid_t pid = -1;
    int spawnError = options.runAs ? ForkAsUser(*options.runAs, args, envp, stdio, pid)
                                   : Spawn(args, envp, stdio, pid);
    writeEnd.reset();
    inputRead.reset();
    if (spawnError != 0) {
        return result;
    }
    result.started = true;

    UniqueFd processFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    fcntl(readEnd.get(), F_SETFL, fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);
    size_t inputWritten = 0;
    if (inputWrite.get() >= 0) {
        fcntl(inputWrite.get(), F_SETFL, fcntl(inputWrite.get(), F_GETFL) | O_NONBLOCK);
    }

    const Clock::time_point deadline = Clock::now() + timeout;
    std::string output;
    bool pipeOpen = true;
    bool exited = false;
    int status = 0;
    while (!exited) {
        if (processFd.get() < 0 && !pipeOpen) {
            // No pidfd (kernels before 5.3): wait for the exit without a limit.
            break;
        }
        pollfd fds[3] = {{processFd.get(), POLLIN, 0},
                         {pipeOpen ? readEnd.get() : -1, POLLIN, 0},
                         {inputWrite.get(), POLLOUT, 0}};
        int ready = poll(fds, 3, RemainingMs(deadline));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready == 0) {
            result.timedOut = true;
            kill(-pid, SIGKILL);
            break;
        }
        if (inputWrite.get() >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t count =
                WriteWithoutSigpipe(inputWrite.get(), options.input.data() + inputWritten,
                                    options.input.size() - inputWritten);
            if (count > 0) {
                inputWritten += static_cast<size_t>(count);
            }
            // All written, or the program stopped reading: it sees end of file.
            if (inputWritten == options.input.size() || (count < 0 && errno != EAGAIN)) {
                inputWrite.reset();
            }
        }
        if (pipeOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
            pipeOpen = DrainPipe(readEnd.get(), output, options, result);
        }
        if (fds[0].revents & POLLIN) {
            exited = waitpid(pid, &status, WNOHANG) == pid;
        }
    }
    if (!exited) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // What the program wrote before it ended; a descendant that still holds the
    // pipe is not waited for.
    if (pipeOpen) {
        DrainPipe(readEnd.get(), output, options, result);
    }
    if (!result.timedOut) {
        RecordStatus(status, result);
    }
    SplitLines(output, result.lines);
    return result;
}

pid_t StartProgram(const std::vector<std::string>& argv, const RunOptions& options) {
    if (argv.empty() || argv[0].empty()) {
        return -1;
    }
    const std::string program = ResolveProgram(argv[0]);
    int report[2];
    if (program.empty() || pipe2(report, O_CLOEXEC) != 0) {
        return -1;
    }
    UniqueFd reportRead(report[0]);
    UniqueFd reportWrite(report[1]);
    ExecVectors vectors(argv, options);
    const ChildStdio stdio = {-1, options.outputFd, options.outputFd >= 0};
    const UserIdentity* user = options.runAs ? &*options.runAs : nullptr;
    // The middle child starts a session of its own, forks the program and
    // reports its pid once exec has happened (the exec pipe closed), then ends:
    // the program belongs to init, never to the daemon.
    pid_t middle = fork();
    if (middle < 0) {
        return -1;
    }
    if (middle == 0) {
        setsid();
        int exec[2];
        pid_t started = -1;
        if (pipe2(exec, O_CLOEXEC) == 0) {
            started = fork();
            if (started == 0) {
                close(exec[0]);
                BecomeProgram(user, program, vectors.args, vectors.envp, stdio, exec[1]);
            }
            close(exec[1]);
            char failed;
            if (started > 0 && read(exec[0], &failed, 1) == 1) {
                started = -1;
            }
        }
        (void)!write(reportWrite.get(), &started, sizeof started);
        _exit(0);
    }
    reportWrite.reset();
    pid_t started = -1;
    if (read(reportRead.get(), &started, sizeof started) != sizeof started) {
        started = -1;
    }
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    return started;
}
