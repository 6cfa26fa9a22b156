// The records of the program gate: its kernel side and the daemon read them
// alike.
#pragma once

#ifndef __VMLINUX_H__
#include <linux/types.h>
#endif

enum {
    kGateRules = 4096,     // entries of each kind, the new rules beside those in force
    kGateNameSize = 64,    // bytes of a program's name, with its terminating zero
    kGateFolderDepth = 24, // folders walked up from a program, across mounts
    kGateVerdicts = 16384, // programs whose verdict is remembered
};

// What the gate does now: nothing unless enabled; with loopbackOnly, only
// calls to this host's loopback addresses are weighed (the engine looks at no
// other connection the host opens while the outbound exception is on). The
// entries of the generation named here are the ones in force.
// Eight bytes, written and read whole, so a call never sees half of a change.
struct gate_settings {
    __u32 generation;
    __u16 enabled;
    __u16 loopbackOnly;
};

// A file or folder as the kernel knows it: its superblock's device (major <<
// 20 | minor) and inode number.
struct gate_file {
    __u64 inode;
    __u32 device;
    __u32 generation;
};

struct gate_name {
    char name[kGateNameSize];
    __u32 generation;
};

// A verdict remembered for a running program's file (the kernel's open file
// of it, and its identity) under one generation of the rules.
struct gate_seen {
    __u64 file;
    __u64 inode;
    __u32 device;
    __u32 generation;
};

// A program as the rules are judged: its file, its own name and the name its
// path shows (empty when none other), the folders that hold it (depth of
// them, generation 0 in each), and the verdict reached under generation. Kept
// with a server's socket (a TCP socket bound to any port, a UDP socket bound
// to a port of its choosing) when it binds, so the packets that reach it can
// be weighed where no process is at hand.
struct gate_identity {
    struct gate_file file;
    char own[kGateNameSize];
    char shown[kGateNameSize];
    struct gate_file folders[kGateFolderDepth];
    __u32 depth;
    __u32 generation;
    __u32 blocked;
    __u32 unused;
};
