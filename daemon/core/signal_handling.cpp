#include "core/signal_handling.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "core/daemon_exit.h"
#include "engine/firewall_engine.h"
#include "shared/debug_log.h"

namespace {

// How long a faulting thread waits for networking to be restored.
constexpr int kSafeTerminationWaitMs = 10000;

int gnSignalFd = -1;
int gnFaultPipe[2] = {-1, -1};  // faulting thread -> signal thread
int gnDonePipe[2] = {-1, -1};   // signal thread -> faulting threads
std::atomic<pid_t> gnSignalThreadTid{-1};
std::atomic<bool> gbFaultReported{false};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
              "used from a signal handler");

sigset_t TerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// Async-signal-safe only.
void OnFatalSignal(int signo) {
    pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    if (self != gnSignalThreadTid) {
        if (!gbFaultReported.exchange(true)) {
            ssize_t ignored = write(gnFaultPipe[1], &signo, sizeof signo);
            (void)ignored;
        }
        pollfd done = {gnDonePipe[0], POLLIN, 0};
        poll(&done, 1, kSafeTerminationWaitMs);
    }
    // Never return into the faulting code: die of the signal, with a core.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signo, &fallback, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signo);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signo);
    _exit(128 + signo);
}

void* SignalThread(void* argument) {
    DaemonParts& parts = *static_cast<DaemonParts*>(argument);
    gnSignalThreadTid = static_cast<pid_t>(syscall(SYS_gettid));
    for (;;) {
        pollfd fds[2] = {{gnSignalFd, POLLIN, 0}, {gnFaultPipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            continue;
        }
        if (fds[1].revents & POLLIN) {
            int signo = 0;
            if (read(gnFaultPipe[0], &signo, sizeof signo) == sizeof signo) {
                SigFunc(signo, parts);
                ssize_t ignored = write(gnDonePipe[1], "x", 1);
                (void)ignored;
            }
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info;
            if (read(gnSignalFd, &info, sizeof info) == sizeof info) {
                SigFunc(static_cast<int>(info.ssi_signo), parts);
            }
        }
    }
    return nullptr;
}

}  // namespace

void BlockTerminationSignals() {
    sigset_t set = TerminationSignals();
    // No thread acts on SIGUSR1 (the listener child, which unblocks its own
    // signals, takes it as its parent-death signal): none must ever take its
    // default action, which ends the process.
    sigaddset(&set, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool InstallSignalHandling(DaemonParts& parts) {
    sigset_t set = TerminationSignals();
    gnSignalFd = signalfd(-1, &set, SFD_CLOEXEC);
    if (gnSignalFd < 0 || pipe2(gnFaultPipe, O_CLOEXEC) != 0 || pipe2(gnDonePipe, O_CLOEXEC) != 0) {
        return false;
    }

    // The main thread gets a stack of its own for the handler, so that a stack
    // overflow still reaches it.
    static char alternateStack[64 * 1024];
    stack_t stack = {};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);

    struct sigaction fault = {};
    fault.sa_handler = OnFatalSignal;
    fault.sa_flags = SA_ONSTACK;
    sigemptyset(&fault.sa_mask);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    if (sigaction(SIGSEGV, &fault, nullptr) != 0 || sigaction(SIGPIPE, &ignore, nullptr) != 0) {
        return false;
    }

    pthread_t thread;
    if (pthread_create(&thread, nullptr, SignalThread, &parts) != 0) {
        return false;
    }
    pthread_detach(thread);
    return true;
}

void SigFunc(int signo, DaemonParts& parts) {
    VESK_DEBUG(DEBUG_INFO, "We received signal %d \n", signo);
    switch (signo) {
        case SIGTERM:
            VESK_DEBUG(DEBUG_INFO, "SIGTERM signal received in FW AGENT\n");
            ExitFireWall(parts);
            break;
        case SIGINT:
            VESK_DEBUG(DEBUG_INFO, "SIGINT signal received in FW AGENT\n");
            sleep(1);
            ExitFireWall(parts);
            break;
        case SIGSEGV:
            VESK_DEBUG(DEBUG_INFO, "SIGSEGV signal received in FW AGENT\n");
            parts.engine.Stop();
            break;
        default:
            break;
    }
}
