// The records the connect tracer keeps for the engine: its kernel side and
// the daemon read them alike.
#pragma once

#ifndef __VMLINUX_H__
#include <linux/types.h>
#endif

enum {
    kTraceConnections = 8192,
    kTraceDepth = 12,     // path components kept, from the file up
    kTraceNameSize = 64,  // bytes kept of each, with its terminating zero
};

// A connection a program made with connect(), in a network namespace (its
// inode number): the protocol's number, addresses as the network orders them
// (an IPv4 address as IPv6 maps it, ::ffff:a.b.c.d, whatever the socket's
// family), ports in host order.
struct trace_tuple {
    __u32 netns;
    __u32 protocol;
    __u8 source[16];
    __u8 destination[16];
    __u16 sourcePort;
    __u16 destinationPort;
};

// The process that connected, its socket's inode, its executable's path as
// the names of the path's components from the file up to the root (depth is
// 0 when the path did not fit), the executable file itself: the device (the
// kernel's form, major << 20 | minor) and inode number it lives at, and the
// descriptor connect() was called with, plus one (0: not known, as when TCP's
// first packet is noted).
struct trace_connect {
    __u32 pid;
    __u32 depth;
    __u64 inode;
    __u64 programInode;
    __u32 programDevice;
    __u32 descriptor;
    char names[kTraceDepth][kTraceNameSize];
};
