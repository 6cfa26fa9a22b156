// The host's IPv4 and IPv6 sockets and their owners, read from /proc (no netstat).
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

#include "os/host_root.h"

struct SocketEntry {
    std::string protocol;  // "tcp" or "udp", whatever the family
    // Text as inet_ntop writes it; an IPv6 socket's IPv4-mapped address as
    // the IPv4 address it stands for (its packets are IPv4).
    std::string localAddress;
    int localPort = 0;
    std::string remoteAddress;
    int remotePort = 0;
    int state = 0;  // the kernel's TCP state number (10 is LISTEN)
    unsigned long inode = 0;
};

constexpr int kTcpListen = 10;

// Every TCP and UDP socket of /proc/net/tcp, udp, tcp6 and udp6.
std::vector<SocketEntry> ReadSocketTable(const HostRoot& host);
// One line of those files; false for the header or a damaged line.
bool ParseSocketLine(const std::string& line, const std::string& protocol, SocketEntry& entry);
// "0.0.0.0" or "::": a socket bound to every address, or not connected.
bool IsAnyAddress(const std::string& address);

// Processes whose executable's file name is exactly name.
std::vector<pid_t> ProcessesByExecutableName(const HostRoot& host, const std::string& name);
// The socket inodes a process holds open.
std::set<unsigned long> SocketInodesOf(const HostRoot& host, pid_t pid);
