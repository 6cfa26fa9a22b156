#include "program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

class FdHolder {
  public:
    explicit FdHolder(int fd = -1) : fd_(fd) {}
    ~FdHolder() { Reset(); }
    FdHolder(const FdHolder&) = delete;
    FdHolder& operator=(const FdHolder&) = delete;
    int Get() const { return fd_; }
    void Reset(int fd = -1) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_;
};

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
    FdHolder readEnd(pipeFds[0]);
    FdHolder writeEnd(pipeFds[1]);

    FdHolder inputRead;
    FdHolder inputWrite;
    if (!options.input.empty()) {
        int inputFds[2];
        if (pipe2(inputFds, O_CLOEXEC) != 0) {
            return result;
        }
        inputRead.Reset(inputFds[0]);
        inputWrite.Reset(inputFds[1]);
    }

    SpawnSetup setup;
    if (options.input.empty()) {
        posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&setup.actions, inputRead.Get(), STDIN_FILENO);
    }
    posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.Get(), STDOUT_FILENO);
    if (options.captureStderr) {
        posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.Get(), STDERR_FILENO);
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

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    pid_t pid = -1;
    bool searchPath = argv[0].find('/') == std::string::npos;
    int spawnError =
        searchPath
            ? posix_spawnp(&pid, args[0], &setup.actions, &setup.attributes, args.data(), environ)
            : posix_spawn(&pid, args[0], &setup.actions, &setup.attributes, args.data(), environ);
    writeEnd.Reset();
    inputRead.Reset();
    if (spawnError != 0) {
        return result;
    }
    result.started = true;

    FdHolder processFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    fcntl(readEnd.Get(), F_SETFL, fcntl(readEnd.Get(), F_GETFL) | O_NONBLOCK);
    size_t inputWritten = 0;
    if (inputWrite.Get() >= 0) {
        fcntl(inputWrite.Get(), F_SETFL, fcntl(inputWrite.Get(), F_GETFL) | O_NONBLOCK);
    }

    const Clock::time_point deadline = Clock::now() + timeout;
    std::string output;
    bool pipeOpen = true;
    bool exited = false;
    int status = 0;
    while (!exited) {
        if (processFd.Get() < 0 && !pipeOpen) {
            // No pidfd (kernels before 5.3): wait for the exit without a limit.
            break;
        }
        pollfd fds[3] = {{processFd.Get(), POLLIN, 0},
                         {pipeOpen ? readEnd.Get() : -1, POLLIN, 0},
                         {inputWrite.Get(), POLLOUT, 0}};
        int ready = poll(fds, 3, RemainingMs(deadline));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready == 0) {
            result.timedOut = true;
            kill(-pid, SIGKILL);
            break;
        }
        if (inputWrite.Get() >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t count =
                WriteWithoutSigpipe(inputWrite.Get(), options.input.data() + inputWritten,
                                    options.input.size() - inputWritten);
            if (count > 0) {
                inputWritten += static_cast<size_t>(count);
            }
            // All written, or the program stopped reading: it sees end of file.
            if (inputWritten == options.input.size() || (count < 0 && errno != EAGAIN)) {
                inputWrite.Reset();
            }
        }
        if (pipeOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
            pipeOpen = DrainPipe(readEnd.Get(), output, options, result);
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
        DrainPipe(readEnd.Get(), output, options, result);
    }
    if (!result.timedOut) {
        RecordStatus(status, result);
    }
    SplitLines(output, result.lines);
    return result;
}
