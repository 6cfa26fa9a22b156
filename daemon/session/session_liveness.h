// The session-liveness thread: a protected session lives as long as a browser
// that started or refreshed it. The thread waits on the browsers' pidfds, so a
// closed browser ends the session at once (and at the latest at the next
// 3-second step); every 12 hours of daemon uptime, counted in its own steps, it
// reads the policy and the published version again.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "os/status.h"

class FirewallEngine;
class FWHandler;

// Starts the liveness thread for the handler and the engine (which both
// outlive it); fails when the thread cannot start ("Thread Creation Failed").
Status InitFirewallAgent(FWHandler& handler, FirewallEngine& engine);
Status InitMonitorAliveSignal(FWHandler& handler, FirewallEngine& engine);
// Ends it without cancelling it (the daemon's exit).
void StopFirewallAgent();

// Follows a browser of the session from now on: its end wakes the thread. The
// caller adds the pid to the handler's browser set.
void WatchSessionBrowser(pid_t pid);

// The thread's uptime, counted in its own steps (a suspended machine's sleep
// does not count): the policy is read again after 12 hours of it.
class LivenessClock {
  public:
    using Clock = std::chrono::steady_clock;
    explicit LivenessClock(Clock::time_point start) : last_(start) {}
    // Counts the time up to now; true, and the count starts again, once it
    // exceeds 12 hours.
    bool RefreshDue(Clock::time_point now);

  private:
    Clock::duration uptime_{};
    Clock::time_point last_;
};

// One step of the thread at the time now: refresh when the clock says so,
// then CheckSessionBrowsers; whether a session was ended.
bool LivenessStep(FWHandler& handler, FirewallEngine& engine, LivenessClock& clock,
                  LivenessClock::Clock::time_point now, const std::function<void()>& refresh);

// One pass of the liveness check (the thread runs it every step): drops the
// browsers that have ended, and ends an active session when none is left.
// Whether a session was ended.
bool CheckSessionBrowsers(FWHandler& handler, FirewallEngine& engine);
