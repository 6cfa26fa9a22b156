/*
 * Carries the kernel's connection events from a forked listener child to a pool of workers, and
 * parses event text and rule paths for those workers. Start makes an owner-only Unix socket and an
 * eventfd, forks the listener, then starts one socket-monitor thread and kWorkerCount workers. The
 * socket monitor accepts only root peers, splits their bytes into lines, and queues the lines that
 * the filter accepts. Workers take lines from the queue under queueMutex_ and call the handler
 * outside the lock. Start and Stop are serialised by lifecycleMutex_, and stopping wakes both
 * kinds of thread before joining them.
 */
#include "engine/connection_monitor.h"

#include "engine/iptables_rules.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>
#include <utility>

#include "engine/iptables_rules.h"
#include "shared/debug_log.h"

namespace {

// Every worker shares one owners cache per run, so several handlers may use it at the same time.
constexpr int kWorkerCount = 4;

// Copies value with its terminator, or returns false and leaves field unchanged; for N = 16, a
// 15-character value fits (15 + 1 bytes) and a 16-character one is refused, as is an empty one.
template <size_t N>
bool CopyField(char (&field)[N], const std::string& value) {
    if (value.empty() || value.size() >= N) {
        return false;
    }
    memcpy(field, value.c_str(), value.size() + 1);
    return true;
}

// Only root (the listener child) may feed events.
bool FromRoot(int fd) {
    // SO_PEERCRED reports the credentials the peer had when it connected, so a client that later
    // drops privileges still counts as root.
    ucred peer = {};
    socklen_t length = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == 0;
}

// Returns an empty UniqueFd on any failure, and the descriptor already made is closed with it; the
// backlog of one is enough for a single listener child.
UniqueFd ListenOnSocket() {
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        VESK_DEBUG(DEBUG_ERROR, "nServ_sock creation failed : %s", strerror(errno));
        return UniqueFd();
    }
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", kMonitorSocket);
    // bind fails on an existing path, so a socket file left by an earlier run is removed first.
    unlink(kMonitorSocket);
    // With umask 0077 the socket file is created without group or other permissions; the old mask
    // is restored straight after bind so other files are unaffected.
    mode_t old = umask(0077);
    int bound = bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    umask(old);
    if (bound != 0 || listen(fd.get(), 1) != 0) {
        VESK_DEBUG(DEBUG_ERROR, "binding server socket failed: %s", strerror(errno));
        return UniqueFd();
    }
    return fd;
}

pid_t StartListener(const std::string& program) {
    // Read before fork so the child can tell whether this process is still its parent.
    const pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls until exec: this process has one thread.
        prctl(PR_SET_PDEATHSIG, SIGUSR1);
        // If the parent died between fork and prctl, the death signal was never armed and the
        // child has been reparented, so it leaves at once instead of running orphaned.
        if (getppid() != parent) {
            _exit(0);
        }
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        // Reached only when exec fails; _exit skips the parent's atexit handlers and stdio buffers
        // copied by fork.
        _exit(127);
    }
    if (child < 0) {
        VESK_DEBUG(DEBUG_ERROR, "Error in creating child");
    }
    return child;
}

}  // namespace

// Zeroing first lets each field's first byte serve as its "not yet set" mark. Trace for "tcp 6
// SYN_SENT src=A dst=B sport=1 dport=2 ...": "tcp" becomes the protocol, "6" and "SYN_SENT" have
// no '=' and are skipped, src, dst and sport fill once each, and dport ends the loop with complete
// true.
bool ExtractIPData(const std::string& text, _S_IP_DATA& data) {
    memset(&data, 0, sizeof data);
    std::istringstream words(text);
    std::string word;
    if (!(words >> word) || !CopyField(data.szProtocol, word)) {
        return false;
    }
    bool complete = false;
    while (words >> word) {
        size_t equals = word.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = word.substr(0, equals);
        const std::string value = word.substr(equals + 1);
        if (key == "src" && data.szSrcAddr[0] == '\0') {
            // A value that does not fit leaves the field empty, which fails the checks below.
            CopyField(data.szSrcAddr, value);
        } else if (key == "dst" && data.szDstAddr[0] == '\0') {
            CopyField(data.szDstAddr, value);
        } else if (key == "sport" && data.szSrcPort[0] == '\0') {
            CopyField(data.szSrcPort, value);
        } else if (key == "dport") {
            complete = CopyField(data.szDstPort, value);
            break;  // the reply direction follows and is never read
        }
    }
    // Two addresses of one family: anything else is no connection of ours.
    const std::optional<Family> family = AddressFamily(data.szSrcAddr);
    // The source must have a family and the destination the same one, so an IPv4 address paired
    // with an IPv6 one, or anything that is not an address, is refused.
    return complete && family && AddressFamily(data.szDstAddr) == family &&
           data.szSrcPort[0] != '\0';
}

bool RulePathMatches(const std::string& rulePath, const std::string& path) {
    if (rulePath == "NONE" || rulePath == path) {
        return true;
    }
    // A folder holds the path: the rule's path, then a "/" (its own or the next
    // character of the path), begins it. Checked for every rule of every event:
    // no copy is made.
    const size_t length = rulePath.size();
    // path.size() > length keeps path[length] in range. Example: rule "/usr/sbin" against
    // "/usr/sbin/x" matches because path[9] is '/', while "/usr/sbinx/x" fails because path[9] is
    // 'x'; an empty rule never matches.
    return length > 0 && path.size() > length && path.compare(0, length, rulePath) == 0 &&
           (rulePath.back() == '/' || path[length] == '/');
}

void ConnectionMonitor::Queue(std::string line) {
    MutexLock guard(queueMutex_);
    // Only a newly queued event wakes a worker; a coalesced one is already waiting for a worker
    // that was woken earlier.
    switch (events_.Push(std::move(line))) {
        case EventQueue::Outcome::kQueued:
            wake_.notify_one();
            break;
        case EventQueue::Outcome::kCoalesced:
            break;  // its socket's event waits already
        case EventQueue::Outcome::kDropped:
            // Logs on the 1st, 101st, 201st… drop so that overload does not flood the log.
            if (events_.dropped() % 100 == 1) {
                VESK_DEBUG(DEBUG_WARNING, "%lu connection events dropped under load",
                           events_.dropped());
            }
            break;
    }
}

void ConnectionMonitor::SocketMonitor(int listenFd, int stopFd) {
    VESK_DEBUG(DEBUG_INFO, "SocketMonitor Thread created");
    // The listener's connections by descriptor, each with the bytes of an
    // unfinished line.
    struct Client {
        UniqueFd fd;
        std::string pending;
    };
    std::map<int, Client> clients;
    for (;;) {
        // The poll set is rebuilt on every round because clients come and go. Slot 0 is the stop
        // eventfd, slot 1 the listening socket, and the rest are clients in map order.
        std::vector<pollfd> fds = {{stopFd, POLLIN, 0}, {listenFd, POLLIN, 0}};
        for (const auto& client : clients) {
            fds.push_back({client.first, POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            // An interrupted or failed poll is simply retried.
            continue;
        }
        if (fds[0].revents & POLLIN) {
            // The stop check comes first, so once it is signalled, unread client data is
            // abandoned.
            break;
        }
        if (fds[1].revents & POLLIN) {
            UniqueFd client(accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC));
            // A peer that is not root is closed when client goes out of scope.
            if (client && FromRoot(client.get())) {
                // The key is read before the move hands the descriptor to the map.
                const int key = client.get();
                clients[key].fd = std::move(client);
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            char buffer[4096];
            // One read per ready client per round; 0 (the peer closed) or an error drops the
            // client along with its unfinished line.
            ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
            if (count <= 0) {
                clients.erase(fds[i].fd);
                continue;
            }
            std::string& pending = clients[fds[i].fd].pending;
            pending.append(buffer, static_cast<size_t>(count));
            size_t end;
            // Emits every complete line; bytes after the last newline stay in pending for the next
            // read.
            while ((end = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (line == kListeningLine) {
                    VESK_DEBUG(DEBUG_INFO, "The connection-tracking listener is subscribed");
                    continue;
                }
                if (line == kLostEventsLine) {
                    // lost_ is touched only by this thread, so it needs no lock.
                    if (++lost_ % 100 == 1) {
                        VESK_DEBUG(DEBUG_WARNING,
                                   "The kernel dropped connection events: the listener fell "
                                   "behind %lu times",
                                   lost_);
                    }
                    continue;
                }
                // Overlong lines are dropped before the filter runs, and the filter runs here, on
                // the socket monitor's thread.
                if (line.size() <= kMaxEventText && filter_(line)) {
                    Queue(std::move(line));
                }
            }
            // Keeps a client that never sends a newline from growing pending without bound.
            if (pending.size() > kMaxEventText) {
                pending.clear();  // no event is this long
            }
        }
    }
    VESK_DEBUG(DEBUG_INFO, "Socket Monitor thread exit ---");
}

// stopping_ outranks queued events: a stop leaves the rest of the queue unhandled. The loop
// guarantees Pop has an event to return, and the handler runs without queueMutex_, so workers
// proceed in parallel.
void ConnectionMonitor::Worker(std::shared_ptr<SocketOwners> owners) {
    for (;;) {
        std::string event;
        {
            MutexLock guard(queueMutex_);
            while (!stopping_ && events_.Empty()) {
                WaitOn(wake_, queueMutex_);
            }
            if (stopping_) {
                return;
            }
            event = std::move(*events_.Pop());
        }
        handler_(event, *owners);
    }
}

void ConnectionMonitor::StopLocked() {
    // The child is killed and reaped first, so no more lines arrive while the threads are winding
    // down.
    if (child_ > 0) {
        kill(child_, SIGTERM);
        // waitpid is retried on EINTR so that the child is always reaped rather than left as a
        // zombie.
        while (waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
        }
        VESK_DEBUG(DEBUG_INFO, "child process is killed");
        child_ = -1;
    }
    {
        MutexLock guard(queueMutex_);
        // Set under queueMutex_ so a worker cannot check stopping_ and then miss the notify_all
        // below.
        stopping_ = true;
        events_.Clear();
    }
    wake_.notify_all();
    if (stopFd_) {
        uint64_t one = 1;
        (void)!write(stopFd_.get(), &one, sizeof one);
    }
    // A worker may be the one stopping the engine: it cannot wait for itself.
    auto finish = [](std::thread& thread) {
        // Start may call this after only some threads were created; threads that were never
        // started are not joinable and are skipped.
        if (!thread.joinable()) {
            return;
        }
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    };
    VESK_DEBUG(DEBUG_INFO, "Cancel Socket Monitor thread");
    finish(socketMonitor_);
    VESK_DEBUG(DEBUG_INFO, "Cancel Socket Process thread");
    for (std::thread& worker : workers_) {
        finish(worker);
    }
    // Emptied so the next Start adds a fresh set instead of appending to finished threads.
    workers_.clear();
    listenFd_.reset();
    stopFd_.reset();
    unlink(kMonitorSocket);
}

void ConnectionMonitor::Stop() {
    MutexLock lifecycle(lifecycleMutex_);
    if (running_) {
        // Cleared before StopLocked so that a repeated Stop, including the one in the destructor,
        // does nothing.
        running_ = false;
        StopLocked();
    }
}

Status ConnectionMonitor::Start(const std::string& listenerPath, const HostRoot& host,
                                std::shared_ptr<const ConnectTrace> trace) {
    MutexLock lifecycle(lifecycleMutex_);
    // Calling Start while already running is a no-op that reports success.
    if (running_) {
        return Status::Ok();
    }
    // The socket exists before the child is started, so it is there for the listener to connect
    // to.
    listenFd_ = ListenOnSocket();
    stopFd_.reset(eventfd(0, EFD_CLOEXEC));
    if (!listenFd_ || !stopFd_) {
        StopLocked();
        return Status::Unavailable("The monitor's socket cannot be made");
    }
    {
        MutexLock guard(queueMutex_);
        // Reset from the previous run, whose Stop left it true.
        stopping_ = false;
        events_.Clear();
    }
    child_ = StartListener(listenerPath);
    // The workers' owner cache is new for every run, so nothing a run learnt
    // about processes outlives it; a worker that stops the engine (and so cannot
    // be joined) keeps its share.
    auto owners = std::make_shared<SocketOwners>(host, std::move(trace));
    try {
        socketMonitor_ =
            std::thread(&ConnectionMonitor::SocketMonitor, this, listenFd_.get(), stopFd_.get());
        for (int i = 0; i < kWorkerCount; ++i) {
            workers_.emplace_back(&ConnectionMonitor::Worker, this, owners);
        }
    } catch (const std::system_error& error) {
        VESK_DEBUG(DEBUG_ERROR, "SocketMonitor Thread Creation Failed : %s", error.what());
        StopLocked();
        return Status::Unavailable(kThreadCreationFailedText);
    }
    running_ = true;
    // A failed fork still leaves the threads running and running_ true, so a later Stop tears them
    // down.
    if (child_ <= 0) {
        return Status::Unavailable("The listener cannot be started");
    }
    return Status::Ok();
}
