#include "ip_monitor.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "connection_monitor.h"
#include "debug_log.h"
#include "engine_globals.h"
#include "gui_link.h"
#include "install_paths.h"
#include "rule_enforcement.h"
#include "unique_fd.h"

namespace {

// Stops the current monitor: an eventfd per started thread, published here.
Mutex gMonitorStop_Mutex;
int gnMonitorStopFd GUARDED_BY(gMonitorStop_Mutex) = -1;

void* IPMonitorThread(void* argument) {
    const int stopFd = static_cast<int>(reinterpret_cast<intptr_t>(argument));
    VESK_DEBUG(DEBUG_INFO, "IP Monitor thread created %ld", static_cast<long>(pthread_self()));
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &wake, nullptr);
    // Reads the SIGUSR1 sent to this thread.
    UniqueFd signalFd(signalfd(-1, &wake, SFD_CLOEXEC));

    SetUpChains();
    // Without connection events the rules are still enforced: go on.
    if (!StartConnectionMonitor(GetInstallDir() + kListenerProgram)) {
        VESK_DEBUG(DEBUG_ERROR, "Connection monitoring could not start \n");
    }
    gSync_Mutex.unlock();
    // The GUI is told on a thread of its own: a GUI launched a moment ago may
    // not have made its pipe yet, and its five attempts, a second apart, must
    // hold back neither the session's rules nor the page that asked for them.
    try {
        std::thread(readyForIPMonitorRun).detach();
    } catch (const std::system_error& error) {
        VESK_DEBUG(DEBUG_ERROR, "The GUI could not be told that the engine runs: %s \n",
                   error.what());
    }

    while (signalFd) {
        pollfd fds[2] = {{signalFd.get(), POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            continue;  // EINTR
        }
        if (fds[1].revents & POLLIN) {
            break;
        }
        signalfd_siginfo info;
        if (read(signalFd.get(), &info, sizeof info) != sizeof info) {
            continue;
        }
        VESK_DEBUG(DEBUG_INFO, "IP Monitor received signal : %d", static_cast<int>(info.ssi_signo));
        VESK_DEBUG(DEBUG_INFO, "SIGUSR1 signal received");
        BackUpDataStruct();
    }
    {
        MutexLock guard(gMonitorStop_Mutex);
        if (gnMonitorStopFd == stopFd) {
            gnMonitorStopFd = -1;
        }
        close(stopFd);
    }
    VESK_DEBUG(DEBUG_INFO, "IP Monitor thread ends");
    return nullptr;
}

}  // namespace

pthread_t StartIPMonitor() {
    BeginEngineRun();
    int stopFd = eventfd(0, EFD_CLOEXEC);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int error = stopFd < 0 ? errno
                           : pthread_create(&thread, &attributes, IPMonitorThread,
                                            reinterpret_cast<void*>(static_cast<intptr_t>(stopFd)));
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        if (stopFd >= 0) {
            close(stopFd);
        }
        VESK_DEBUG(DEBUG_ERROR, "StartIPMonitor thread creation failed : %s \n", strerror(error));
        SetErrorMessage("Thread Creation Failed");
        return kNoThread;
    }
    MutexLock guard(gMonitorStop_Mutex);
    gnMonitorStopFd = stopFd;
    return thread;
}

void StopIPMonitorThread() {
    MutexLock guard(gMonitorStop_Mutex);
    if (gnMonitorStopFd >= 0) {
        uint64_t one = 1;
        ssize_t ignored = write(gnMonitorStopFd, &one, sizeof one);
        (void)ignored;
        gnMonitorStopFd = -1;  // the thread closes it
    }
}

void WakeIPMonitor(const char* why) {
    std::lock_guard<BinarySemaphore> guard(gSync_Mutex);
    pthread_t monitor = gtIPMgrThreadID;
    if (monitor != kNoThread) {
        VESK_DEBUG(DEBUG_INFO, "%s", why);
        pthread_kill(monitor, SIGUSR1);
    }
}

void StopFirewallEngine() {
    ExitIPMonitor(nullptr);
    StopIPMonitorThread();
}

void HandleSafeTermination() {
    VESK_DEBUG(DEBUG_INFO, "We are in %s \n", __func__);
    StopFirewallEngine();
    VESK_DEBUG(DEBUG_INFO, "Exit %s with %d \n", __func__, 0);
}

bool StartOrWakeIPMonitor(const char* why) {
    if (!gbIsIPMonitorRunning) {
        gSync_Mutex.lock();
        pthread_t monitor = StartIPMonitor();
        if (monitor == kNoThread) {
            gSync_Mutex.unlock();
            VESK_DEBUG(DEBUG_ERROR, "The IP monitor could not be started \n");
            return false;
        }
        gtIPMgrThreadID = monitor;
        gbIsIPMonitorRunning = true;
    }
    // Waits for a new monitor's readiness, then asks for the rebuild.
    WakeIPMonitor(why);
    return true;
}
