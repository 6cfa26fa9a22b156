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
