// Connection monitoring: the kernel's new-connection events, as the listener
// child prints them, handed to a pool of workers.
//
//   vesk-conntrack (child) --"myvesksocket", one event a line--> socket monitor
//   socket monitor --bounded queue--> workers --> the owner's handler
//
// What an event means (whose it is, which rule applies) is the owner's: the
// monitor only carries the lines. It stops through one eventfd (the socket
// monitor) and one condition (the workers).
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/connect_trace.h"
#include "engine/ip_data.h"
#include "engine/event_queue.h"
#include "engine/socket_owner.h"
#include "os/status.h"
#include "os/thread_annotations.h"
#include "os/unique_fd.h"
#include "shared/rule_records.h"

// Fills a connection record from event text: the first word is the protocol,
// then src, dst, sport of the opening direction up to the first dport. False
// when a field is missing or does not fit.
bool ExtractIPData(const std::string& text, _S_IP_DATA& data);

// A program rule as the workers see it: a copy made at the last rebuild.
struct ProgramRuleCopy {
    std::string name;
    std::string path;  // "NONE": any path
    _E_INTERNET_ACT action;
};

// Whether an executable's path is the rule's: "NONE" matches any path; else the
// path equals the rule's, or the rule's path names a folder that holds it.
bool RulePathMatches(const std::string& rulePath, const std::string& path);

// The listener program and the socket, in the installation directory.
constexpr const char* kListenerProgram = "vesk-conntrack";
constexpr const char* kMonitorSocket = "myvesksocket";
constexpr size_t kMaxEventText = 511;  // a longer event is dropped
// What the listener sends when the kernel dropped events it had no room for.
constexpr const char* kLostEventsLine = "lost";
// What the listener sends once it is subscribed: connections from then on are seen.
constexpr const char* kListeningLine = "listening";

class ConnectionMonitor {
  public:
    // Whether a line is passed on at all (read on the socket monitor's thread).
    using Filter = std::function<bool(const std::string& line)>;
    // One event, on a worker; owners is the run's cache of socket owners.
    using Handler = std::function<void(const std::string& event, SocketOwners& owners)>;

    ConnectionMonitor(Filter filter, Handler handler)
        : filter_(std::move(filter)), handler_(std::move(handler)) {}
    ~ConnectionMonitor() { Stop(); }
    ConnectionMonitor(const ConnectionMonitor&) = delete;
    ConnectionMonitor& operator=(const ConnectionMonitor&) = delete;

    // Starts the listener child (listenerPath), the socket monitor and the
    // workers, whose owner cache asks trace first. Fails when one cannot start.
    Status Start(const std::string& listenerPath, const HostRoot& host,
                 std::shared_ptr<const ConnectTrace> trace) EXCLUDES(lifecycleMutex_, queueMutex_);
    // Ends them all; from any thread, also a worker (which is then left to end
    // by itself).
    void Stop() EXCLUDES(lifecycleMutex_, queueMutex_);

  private:
    void SocketMonitor(int listenFd, int stopFd);
    void Worker(std::shared_ptr<SocketOwners> owners);
    void Queue(std::string line) EXCLUDES(queueMutex_);
    void StopLocked() REQUIRES(lifecycleMutex_) EXCLUDES(queueMutex_);

    const Filter filter_;
    const Handler handler_;

    Mutex lifecycleMutex_;  // serialises start and stop
    bool running_ GUARDED_BY(lifecycleMutex_) = false;
    std::thread socketMonitor_ GUARDED_BY(lifecycleMutex_);
    std::vector<std::thread> workers_ GUARDED_BY(lifecycleMutex_);
    UniqueFd stopFd_ GUARDED_BY(lifecycleMutex_);
    UniqueFd listenFd_ GUARDED_BY(lifecycleMutex_);
    pid_t child_ GUARDED_BY(lifecycleMutex_) = -1;

    // gProcessSocket_Mutex: the events between the socket monitor and the
    // workers.
    Mutex queueMutex_ ACQUIRED_AFTER(lifecycleMutex_);
    std::condition_variable wake_;  // with queueMutex_
    EventQueue events_ GUARDED_BY(queueMutex_);
    bool stopping_ GUARDED_BY(queueMutex_) = false;
    unsigned long lost_ = 0;  // the listener's reports of lost events; the socket monitor's only
};
