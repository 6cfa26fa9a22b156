// The host's network interfaces, as the kernel lists them.
#pragma once

#include <string>
#include <utility>
#include <vector>

// (interface name, dotted IPv4 address) of every IPv4 address, in the kernel's
// order; empty when they cannot be read.
std::vector<std::pair<std::string, std::string>> Ipv4InterfaceAddresses();
// (interface name, IPv6 text) of every IPv6 address, in the kernel's order.
std::vector<std::pair<std::string, std::string>> Ipv6InterfaceAddresses();

// A socket that becomes readable when an interface, an address or a route
// changes (the kernel's routing netlink groups); -1 when it cannot be had.
// Non-blocking and close-on-exec; the caller closes it.
int OpenNetworkChangeWatch();
// Reads and drops what waits on it; true when anything did.
bool DrainNetworkChanges(int fd);
