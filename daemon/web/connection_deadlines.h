// One deadline for each web connection, for its handshake, request and answer
// together: a client that trickles bytes cannot hold a connection (or, sixteen
// at once, the service) past it. A connection whose deadline passes is shut
// down both ways, which ends whatever read or write its thread waits in, and
// its client slot is given back at once (onCut), before the client sees it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <thread>
#include <utility>

#include "os/thread_annotations.h"

class ConnectionDeadlines {
  public:
    using Clock = std::chrono::steady_clock;

    explicit ConnectionDeadlines(std::function<void()> onCut) : onCut_(std::move(onCut)) {}
    // Ends the watching thread; the connections still watched are left as
    // they are.
    ~ConnectionDeadlines();
    ConnectionDeadlines(const ConnectionDeadlines&) = delete;
    ConnectionDeadlines& operator=(const ConnectionDeadlines&) = delete;

    // Watches the connection; the handle to forget it with. The watching
    // thread starts with the first connection.
    uint64_t Watch(int fd, Clock::time_point deadline);
    // Stops watching; call before the descriptor is closed, so a number the
    // system gives out again is never shut down. False when the deadline had
    // cut the connection (its slot was given back then).
    bool Forget(uint64_t handle);
    // Brings every watched deadline forward to at most limit from now.
    void Shorten(Clock::duration limit);

  private:
    struct Watched {
        int fd;
        Clock::time_point deadline;
    };
    void Run();

    const std::function<void()> onCut_;
    Mutex mutex_;
    std::condition_variable_any changed_;
    std::map<uint64_t, Watched> watched_ GUARDED_BY(mutex_);
    uint64_t next_ GUARDED_BY(mutex_) = 0;
    // The deadline the watcher waits for (max: none).
    Clock::time_point waitingUntil_ GUARDED_BY(mutex_) = Clock::time_point::max();
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::thread thread_ GUARDED_BY(mutex_);
};
