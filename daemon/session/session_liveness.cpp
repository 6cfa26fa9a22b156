/*
 * Keeps a protected session tied to the browsers that started it, on one background thread.
 * WatchSessionBrowser registers a pidfd for each browser and wakes the thread through an eventfd.
 * monitorAlive loops: LivenessStep runs the 12-hour refresh when it is due and then
 * CheckSessionBrowsers, and WaitForStep blocks on the eventfd and all pidfds for up to one step.
 * CheckSessionBrowsers takes the handler's lock before gLiveness_Mutex. StopFirewallAgent sets the
 * stop flag, wakes the thread and joins it.
 */
#include "session/session_liveness.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/firewall_engine.h"
#include "host/daemon_state.h"
#include "host/host_util.h"
#include "integration/fw_handler.h"
#include "os/thread_annotations.h"
#include "session/session_rules.h"
#include "shared/debug_log.h"

namespace {

// The longest a wait lasts, so a pass runs at least every 3 seconds even when no descriptor fires.
constexpr std::chrono::seconds kStep{3};
constexpr int kRefreshSeconds = 43200;  // 12 hours of uptime

// The pidfds of the session's browsers, by pid; the wake descriptor.
Mutex gLiveness_Mutex;  // after the handler's lock
std::map<pid_t, int> gBrowserFds GUARDED_BY(gLiveness_Mutex);
bool gStopLiveness GUARDED_BY(gLiveness_Mutex) = false;
// Atomic because WakeLiveness and WaitForStep read it without a lock; while it is -1, before
// InitMonitorAliveSignal, a wake does nothing.
std::atomic<int> gWakeFd{-1};
// The thread object: started on the main thread, joined by the exit, which
// may run on the signal thread.
Mutex gLivenessThread_Mutex;
std::thread gLiveness GUARDED_BY(gLivenessThread_Mutex);

// Adds 1 to the eventfd counter, which makes the descriptor readable and ends the thread's current
// poll early.
void WakeLiveness() {
    uint64_t one = 1;
    const int fd = gWakeFd;
    if (fd >= 0) {
        (void)!write(fd, &one, sizeof one);
    }
}

// Whether a browser still runs: its pidfd has not reported its end (a
// browser that ended but was not yet reaped counts as ended); without a pidfd,
// its /proc entry.
bool BrowserAlive(pid_t pid) REQUIRES(gLiveness_Mutex) {
    auto found = gBrowserFds.find(pid);
    if (found == gBrowserFds.end()) {
        return CUtil::isAlivePid(pid);
    }
    pollfd fd = {found->second, POLLIN, 0};
    // A pidfd turns readable when its process exits, so a zero-timeout poll with no event means
    // the browser still runs; a poll error also counts as ended.
    return poll(&fd, 1, 0) == 0;
}

// Closing the pidfd here keeps descriptors from piling up as browsers come and go; an unknown pid
// is a no-op.
void ForgetBrowser(pid_t pid) REQUIRES(gLiveness_Mutex) {
    auto found = gBrowserFds.find(pid);
    if (found != gBrowserFds.end()) {
        close(found->second);
        gBrowserFds.erase(found);
    }
}

// Waits up to one step, or until a browser ends or the thread is woken.
void WaitForStep() {
    // The descriptors are copied under the lock and polled without it, so WatchSessionBrowser and
    // CheckSessionBrowsers can change the map during the wait.
    const int wakeFd = gWakeFd;
    std::vector<pollfd> fds = {{wakeFd, POLLIN, 0}};
    {
        MutexLock guard(gLiveness_Mutex);
        for (const auto& [pid, fd] : gBrowserFds) {
            fds.push_back({fd, POLLIN, 0});
        }
    }
    const int waited =
        poll(fds.data(), fds.size(), static_cast<int>(std::chrono::milliseconds(kStep).count()));
    // Reading resets the eventfd counter; without it the descriptor stays readable and every later
    // wait returns at once.
    if (waited > 0 && (fds[0].revents & POLLIN)) {
        uint64_t count;
        (void)!read(wakeFd, &count, sizeof count);
    }
}

// Each loop checks the stop flag before doing any work, so a StopFirewallAgent call during a wait
// ends the thread right after that wait.
void monitorAlive(FWHandler* handler, FirewallEngine* engine) {
    LivenessClock clock(LivenessClock::Clock::now());
    for (;;) {
        {
            MutexLock guard(gLiveness_Mutex);
            if (gStopLiveness) {
                return;
            }
        }
        LivenessStep(*handler, *engine, clock, LivenessClock::Clock::now(), [handler] {
            if (!handler->readAuthFile()) {
                VESK_DEBUG(DEBUG_ERROR, "Reading the policy file again failed \n");
            }
            handler->setInstallerVer();
        });
        WaitForStep();
    }
}

}  // namespace

// Steps of 3 seconds reach exactly 43200 seconds at step 14400, which is not yet over the limit;
// step 14401 reaches 43203, returns true and resets the count to zero.
bool LivenessClock::RefreshDue(Clock::time_point now) {
    uptime_ += now - last_;
    last_ = now;
    if (uptime_ > std::chrono::seconds(kRefreshSeconds)) {
        uptime_ = Clock::duration{};
        return true;
    }
    return false;
}

// The refresh runs before the check, and this function holds no lock while it runs.
bool LivenessStep(FWHandler& handler, FirewallEngine& engine, LivenessClock& clock,
                  LivenessClock::Clock::time_point now, const std::function<void()>& refresh) {
    if (clock.RefreshDue(now)) {
        refresh();
    }
    return CheckSessionBrowsers(handler, engine);
}

// The handler's lock is held across the whole pass, so a concurrent Start cannot add a browser
// between the sweep and the session's end.
bool CheckSessionBrowsers(FWHandler& handler, FirewallEngine& engine) {
    MutexLock handlerGuard(handler.mutex());
    bool anyAlive = false;
    {
        MutexLock guard(gLiveness_Mutex);
        for (auto it = handler.m_browserPids.begin(); it != handler.m_browserPids.end();) {
            if (BrowserAlive(*it)) {
                anyAlive = true;
                ++it;
            } else {
                VESK_DEBUG(DEBUG_INFO, "Browser %d has ended \n", *it);
                ForgetBrowser(*it);
                it = handler.m_browserPids.erase(it);
            }
        }
    }
    // An active session whose set is already empty also ends here. Because the flag is then
    // cleared, a second call returns false, so each session ends only once.
    if (anyAlive || !handler.m_sessionActive) {
        return false;
    }
    CleanProcessData(engine, kSessionKey);
    handler.m_browserPids.clear();
    handler.m_sessionActive = false;
    return true;
}

// When pidfd_open fails, for example because the process is already gone, no descriptor is kept
// and BrowserAlive falls back to /proc. For a pid that is already watched, the first descriptor
// stays and the new one is closed.
void WatchSessionBrowser(pid_t pid) {
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    {
        MutexLock guard(gLiveness_Mutex);
        if (fd < 0 || gBrowserFds.count(pid) != 0) {
            if (fd >= 0) {
                close(fd);
            }
            return;
        }
        gBrowserFds[pid] = fd;
    }
    // The wake makes WaitForStep rebuild its poll list so that it includes the new pidfd.
    WakeLiveness();
}

Status InitMonitorAliveSignal(FWHandler& handler, FirewallEngine& engine) {
    MutexLock guard(gLivenessThread_Mutex);
    // A second call while the thread exists changes nothing and reports success.
    if (gLiveness.joinable()) {
        return Status::Ok();
    }
    // Non-blocking, so the drain read in WaitForStep never hangs; close-on-exec, so programs the
    // daemon launches do not inherit it.
    gWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    try {
        // std::thread reports a failure to start by throwing std::system_error, which becomes an
        // Unavailable status here.
        gLiveness = std::thread(monitorAlive, &handler, &engine);
    } catch (const std::system_error& error) {
        VESK_DEBUG(DEBUG_ERROR, "InitMonitorAliveSignal pthread_create() failed : %s \n",
                   error.what());
        return Status::Unavailable(kThreadCreationFailedText);
    }
    return Status::Ok();
}

Status InitFirewallAgent(FWHandler& handler, FirewallEngine& engine) {
    Status status = InitMonitorAliveSignal(handler, engine);
    if (!status.ok()) {
        VESK_DEBUG(DEBUG_ERROR, "InitMonitorAliveSignal Failed \n");
    }
    return status;
}

void StopFirewallAgent() {
    {
        MutexLock guard(gLiveness_Mutex);
        gStopLiveness = true;
    }
    // Without the wake, the thread would only see the flag when its current wait of up to 3
    // seconds ends.
    WakeLiveness();
    std::thread liveness;
    {
        MutexLock guard(gLivenessThread_Mutex);
        // Moving the thread out under the lock leaves gLiveness unjoinable, so a second call joins
        // nothing. The join itself happens without the lock held.
        liveness = std::move(gLiveness);
    }
    if (liveness.joinable()) {
        liveness.join();
    }
}
