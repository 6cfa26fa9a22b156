// One monitored connection, as the connection-tracking events describe it.
#pragma once

#include <cstddef>

struct _S_IP_DATA {
    char szSrcAddr[16];  // dotted IPv4 of the side that opened the connection
    char szDstAddr[16];
    char szSrcPort[7];  // decimal
    char szDstPort[7];
    char szProtocol[23];  // "tcp" or "udp"
};
static_assert(sizeof(_S_IP_DATA) == 69, "one connection record is 69 bytes");
