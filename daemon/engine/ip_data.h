// One monitored connection, as the connection-tracking events describe it.
#pragma once

#include <netinet/in.h>

#include <cstddef>

// Addresses are IPv4 or IPv6 text, so each holds the longest IPv6 text (the
// 16 bytes of dotted IPv4 alone would cut IPv6 addresses off); the record never
// leaves the daemon.
struct _S_IP_DATA {
    char szSrcAddr[INET6_ADDRSTRLEN];  // the side that opened the connection
    char szDstAddr[INET6_ADDRSTRLEN];
    char szSrcPort[7];  // decimal
    char szDstPort[7];
    char szProtocol[23];  // "tcp" or "udp"
};
