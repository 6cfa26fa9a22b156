#include "session_liveness.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fw_handler.h"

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
    const pid_t first = StartBrowserStandIn();
    const pid_t second = StartBrowserStandIn();
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    {
        MutexLock guard(gFWHandler_Mutex);
        handler.m_sessionActive = true;
        handler.m_browserPids = {first, second};
    }
    WatchSessionBrowser(first);
    WatchSessionBrowser(second);
    EXPECT_FALSE(CheckSessionBrowsers(handler));

    kill(first, SIGKILL);
    usleep(100000);  // ended, not reaped: a zombie with its /proc entry
    EXPECT_EQ(access(("/proc/" + std::to_string(first)).c_str(), F_OK), 0);
    EXPECT_FALSE(CheckSessionBrowsers(handler));
    {
        MutexLock guard(gFWHandler_Mutex);
        EXPECT_EQ(handler.m_browserPids, std::set<int>{second});
        EXPECT_TRUE(handler.m_sessionActive);
    }

    kill(second, SIGKILL);
    usleep(100000);
    EXPECT_TRUE(CheckSessionBrowsers(handler));
    {
        MutexLock guard(gFWHandler_Mutex);
        EXPECT_TRUE(handler.m_browserPids.empty());
        EXPECT_FALSE(handler.m_sessionActive);
    }
    EXPECT_FALSE(CheckSessionBrowsers(handler));  // ended once
    waitpid(first, nullptr, 0);
    waitpid(second, nullptr, 0);
}

}  // namespace
