/*
 * Keeps one deadline per connection in a mutex-guarded map keyed by ever-increasing handles. A
 * single watcher thread sleeps on a condition variable until the earliest deadline, and Watch
 * starts that thread the first time it is called. Watch and Shorten wake the watcher only when
 * they move waitingUntil_ earlier. When a deadline passes, Run calls onCut_, shuts the descriptor
 * down and drops the entry, so a later Forget for it returns false. The destructor sets stopping_,
 * wakes the watcher and joins it.
 */
#include "web/connection_deadlines.h"

#include <sys/socket.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "shared/debug_log.h"

uint64_t ConnectionDeadlines::Watch(int fd, Clock::time_point deadline) {
    MutexLock guard(mutex_);
    // If the thread cannot start, the entry is still recorded, and the next Watch tries to start
    // the thread again because thread_ is still not joinable.
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread(&ConnectionDeadlines::Run, this);
        } catch (const std::system_error& error) {
            VESK_DEBUG(DEBUG_ERROR, "The connection deadline thread cannot start: %s",
                       error.what());
        }
    }
    const uint64_t handle = ++next_;
    watched_[handle] = {fd, deadline};
    // The watcher is woken only for a deadline before the one it waits for:
    // not once for every connection.
    if (deadline < waitingUntil_) {
        waitingUntil_ = deadline;
        changed_.notify_one();
    }
    return handle;
}

ConnectionDeadlines::~ConnectionDeadlines() {
    std::thread thread;
    {
        MutexLock guard(mutex_);
        stopping_ = true;
        changed_.notify_one();
        // The thread is moved out under the lock and joined after the lock is released. Run needs
        // mutex_ to wake and see stopping_, so joining while holding the lock would never return.
        thread = std::move(thread_);
    }
    if (thread.joinable()) {
        thread.join();
    }
}

bool ConnectionDeadlines::Forget(uint64_t handle) {
    MutexLock guard(mutex_);
    return watched_.erase(handle) == 1;
}

void ConnectionDeadlines::Shorten(Clock::duration limit) {
    MutexLock guard(mutex_);
    const Clock::time_point latest = Clock::now() + limit;
    for (auto& entry : watched_) {
        if (entry.second.deadline > latest) {
            entry.second.deadline = latest;
        }
    }
    if (latest < waitingUntil_) {
        waitingUntil_ = latest;
        changed_.notify_one();
    }
}

void ConnectionDeadlines::Run() {
    MutexLock guard(mutex_);
    while (!stopping_) {
        Clock::time_point earliest = Clock::time_point::max();
        const Clock::time_point now = Clock::now();
        for (auto it = watched_.begin(); it != watched_.end();) {
            if (it->second.deadline <= now) {
                VESK_DEBUG(DEBUG_WARNING, "Web connection past its time limit, closed");
                // onCut_ runs with mutex_ held, so it must not call Watch, Forget or Shorten on
                // this object.
                onCut_();
                shutdown(it->second.fd, SHUT_RDWR);
                it = watched_.erase(it);
                continue;
            }
            earliest = std::min(earliest, it->second.deadline);
            ++it;
        }
        waitingUntil_ = earliest;
        if (earliest == Clock::time_point::max()) {
            // Both waits release mutex_ while asleep, which lets Watch, Forget and Shorten run.
            // Every wake-up rescans the whole map, whether it came from a notify, a timeout or a
            // spurious wake.
            changed_.wait(mutex_);
        } else {
            changed_.wait_until(mutex_, earliest);
        }
    }
}
