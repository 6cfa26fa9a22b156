// The connect tracer: a kernel program that notes, as each connect() of a TCP
// or UDP socket returns (IPv4 or IPv6), the process that made the connection, its socket and
// the path of the program it runs. The engine asks it first and falls back to
// reading /proc when it is not loaded (no BPF in the kernel, no rights, or a
// daemon built without it) or knows nothing of the connection.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

struct ConnectTraceObjects;

class ConnectTrace {
  public:
    struct Connection {
        pid_t pid;
        unsigned long inode;
        std::string program;  // empty when its path was too deep to keep
        dev_t programDevice;  // where the executable file is (0, 0: not known)
        ino_t programInode;
        int descriptor;  // the one connect() was called with; -1: not known
    };

    // The loaded and attached tracer, or nullptr (the reason is logged).
    static std::unique_ptr<ConnectTrace> Load();
    ~ConnectTrace();
    ConnectTrace(const ConnectTrace&) = delete;
    ConnectTrace& operator=(const ConnectTrace&) = delete;

    // The process that connected the socket of this tuple ("tcp" or "udp"),
    // local end first, addresses in dotted form.
    std::optional<Connection> Find(const std::string& protocol, const std::string& source,
                                   int sourcePort, const std::string& destination,
                                   int destinationPort) const;

    // Whether TCP connections are noted as their first packet leaves (the
    // kernel has the probe point), not only as connect() returns.
    bool NotesTcpEarly() const;

  private:
    explicit ConnectTrace(ConnectTraceObjects* objects) : objects_(objects) {}
    // Owned: the loaded program and its maps (none in a build without the
    // tracer).
    [[maybe_unused]] ConnectTraceObjects* objects_;
};
