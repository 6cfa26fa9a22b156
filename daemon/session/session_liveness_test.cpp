#include "session/session_liveness.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "engine/firewall_engine.h"
#include "integration/fw_handler.h"

namespace {

pid_t StartBrowserStandIn() {
    pid_t pid = fork();
    if (pid == 0) {
        pause();
        _exit(0);
    }
    return pid;
}

// A session lives while one of its browsers runs; a browser that has ended
// counts as ended even before anyone reaped it (its /proc entry remains).
TEST(SessionLiveness, TheSessionEndsWithItsLastBrowser) {
    FWHandler handler;
    FirewallEngine engine;  // idle: the session's end releases its rules there
    const pid_t first = StartBrowserStandIn();
    const pid_t second = StartBrowserStandIn();
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    {
        MutexLock guard(handler.mutex());
        handler.m_sessionActive = true;
        handler.m_browserPids = {first, second};
    }
    WatchSessionBrowser(first);
    WatchSessionBrowser(second);
    EXPECT_FALSE(CheckSessionBrowsers(handler, engine));

    kill(first, SIGKILL);
    usleep(100000);  // ended, not reaped: a zombie with its /proc entry
    EXPECT_EQ(access(("/proc/" + std::to_string(first)).c_str(), F_OK), 0);
    EXPECT_FALSE(CheckSessionBrowsers(handler, engine));
    {
        MutexLock guard(handler.mutex());
        EXPECT_EQ(handler.m_browserPids, std::set<int>{second});
        EXPECT_TRUE(handler.m_sessionActive);
    }

    kill(second, SIGKILL);
    usleep(100000);
    EXPECT_TRUE(CheckSessionBrowsers(handler, engine));
    {
        MutexLock guard(handler.mutex());
        EXPECT_TRUE(handler.m_browserPids.empty());
        EXPECT_FALSE(handler.m_sessionActive);
    }
    EXPECT_FALSE(CheckSessionBrowsers(handler, engine));  // ended once
    waitpid(first, nullptr, 0);
    waitpid(second, nullptr, 0);
}

int OpenDescriptors() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// An hour of the thread's 3-second steps on an injected clock, the page calling
// "alive" at each and the browser restarting every ten minutes: the session
// never ends, no descriptor is left behind, and the 12-hour refresh stays away
// until 12 hours have passed.
TEST(SessionLiveness, AnHourOfStepsKeepsTheSessionAndNoDescriptor) {
    using Clock = LivenessClock::Clock;
    FWHandler handler;
    FirewallEngine engine;
    Clock::time_point now{};
    LivenessClock clock(now);
    int refreshes = 0;
    auto refresh = [&refreshes] { ++refreshes; };
    pid_t browser = StartBrowserStandIn();
    {
        MutexLock guard(handler.mutex());
        handler.m_sessionActive = true;
        handler.m_browserPids = {browser};
    }
    WatchSessionBrowser(browser);
    const int descriptors = OpenDescriptors();

    for (int step = 1; step <= 1200; ++step) {
        now += std::chrono::seconds(3);
        if (step % 200 == 0) {  // the person restarts the browser; its page starts again
            const pid_t next = StartBrowserStandIn();
            {
                MutexLock guard(handler.mutex());
                handler.m_browserPids.insert(next);
            }
            WatchSessionBrowser(next);
            kill(browser, SIGKILL);
            waitpid(browser, nullptr, 0);
            browser = next;
        }
        {
            MutexLock guard(handler.mutex());
            handler.m_sessionActive = true;  // the page's "alive"
        }
        ASSERT_FALSE(LivenessStep(handler, engine, clock, now, refresh)) << "step " << step;
    }
    EXPECT_EQ(refreshes, 0);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    {
        MutexLock guard(handler.mutex());
        EXPECT_EQ(handler.m_browserPids, std::set<int>{browser});
    }
    // Eleven more hours: the refresh comes once.
    for (int step = 0; step < 11 * 1200 + 1; ++step) {
        now += std::chrono::seconds(3);
        LivenessStep(handler, engine, clock, now, refresh);
    }
    EXPECT_EQ(refreshes, 1);

    kill(browser, SIGKILL);
    waitpid(browser, nullptr, 0);
    EXPECT_TRUE(LivenessStep(handler, engine, clock, now, refresh));
    EXPECT_EQ(OpenDescriptors(), descriptors - 1);
}

}  // namespace
