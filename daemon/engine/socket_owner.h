// Which program owns the socket of a connection event: the socket whose
// endpoints equal the event's tuple exactly, then its owner through the socket
// inode in /proc/PID/fd, then the executable from /proc/PID/exe.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/connect_trace.h"
#include "engine/ip_data.h"
#include "engine/socket_table.h"
#include "os/host_root.h"
#include "os/thread_annotations.h"

// The socket of this host that a connection event is about: opened here (local
// = source), accepted here (local = destination), or reaching a socket that
// listens on the destination port on that address or on every address. UDP sockets
// match unconnected too.
std::optional<SocketEntry> FindEventSocket(const std::vector<SocketEntry>& sockets,
                                           const _S_IP_DATA& event);

struct SocketOwnerInfo {
    pid_t pid = 0;
    std::string path;  // the executable ("[inode N on M:m] PATH": not the file at PATH)
    std::string name;  // its file name
};

class SocketOwners {
  public:
    explicit SocketOwners(HostRoot host = HostRoot(),
                          std::shared_ptr<const ConnectTrace> trace = nullptr)
        : host_(std::move(host)), onMachine_(host_.Path("/") == "/"), trace_(std::move(trace)) {}

    // The owner of the event's socket, if it can be found: for a connection
    // this host opened, the process the connect tracer saw make it, with the
    // program it ran then (or, when the socket came from a parent, the
    // originator among its holders); else through /proc.
    std::optional<SocketOwnerInfo> Find(const _S_IP_DATA& event);
    // The owner of a socket inode: the process that opened it, the topmost
    // holder (under the same descriptor number, as fork leaves it) in the line
    // of parents of the first holder found. A miss of the inode -> process
    // cache reads the processes started since the last look, then those that
    // owned sockets before, then the others, each only until it is found, so
    // a new program costs the same whatever the machine holds.
    std::optional<pid_t> OwnerOf(unsigned long inode);

  private:
    struct Holder {
        pid_t pid;
        std::string fd;  // the descriptor's name in /proc/PID/fd
    };
    // Sockets remembered at most; past that the cache starts again.
    static constexpr size_t kRememberedSockets = 65536;

    std::optional<SocketOwnerInfo> TracedOwner(const _S_IP_DATA& event);
    // The owner by the socket tables and the processes' descriptors.
    std::optional<SocketOwnerInfo> ListedOwner(const _S_IP_DATA& event);
    // The program the tracer saw, its path checked as ProgramAt checks it.
    std::string TracedProgram(const ConnectTrace::Connection& traced) const;
    // A process's program, by /proc, its path checked as ProgramAt checks it.
    std::optional<SocketOwnerInfo> ProcessProgram(pid_t pid) const;
    // path when the file there (in the daemon's own view of the files) is the
    // one at device and inode; else a text that names that file and starts
    // with "[inode ", so no rule of a path matches it.
    std::string ProgramAt(const std::string& path, dev_t device, ino_t inode) const;
    // The text for a file at device and inode that is not the one at path.
    static std::string Unlike(const std::string& path, dev_t device, ino_t inode);
    std::optional<std::string> DescriptorOf(pid_t pid, unsigned long inode) const;
    bool StillHeld(unsigned long inode, const Holder& holder) const;
    Holder Originator(unsigned long inode, Holder holder) const;
    void Remember(unsigned long inode, const Holder& holder) REQUIRES(mutex_);

    HostRoot host_;
    const bool onMachine_;  // the machine itself, not a fixture tree
    std::shared_ptr<const ConnectTrace> trace_;
    Mutex mutex_;
    // inode -> process and descriptor
    std::map<unsigned long, Holder> owners_ GUARDED_BY(mutex_);
    std::set<pid_t> recent_ GUARDED_BY(mutex_);       // processes that owned sockets
    std::vector<pid_t> lastSeen_ GUARDED_BY(mutex_);  // the processes at the last look, ascending
};
