// Notes, as each connect() returns (a TCP connection already as its first
// packet leaves), which process made the connection, its socket's inode and
// the path of the program it runs, keyed by the connection's tuple; the
// engine reads them when the connection's first packet is reported, even if
// the program has ended in between.
#include "vmlinux.h"

#include <bpf/bpf_core_read.h>
#include <bpf/bpf_helpers.h>
#include <bpf/bpf_tracing.h>

#include "engine/internal/connect_trace_maps.h"

char LICENSE[] SEC("license") = "GPL";

#define CONNECT_SYSCALL 42 /* x86-64 */
#define IN_PROGRESS (-115)
#define S_IFMT 0170000
#define S_IFSOCK 0140000
#define AF_INET6 10
#define MAPPED_WORD 0xffff0000 /* the third word of ::ffff:a.b.c.d, read little-endian */

// The network namespace (its inode number) whose connections are noted; set
// before the program is loaded.
const volatile __u32 watchedNetns = 0;
// The daemon's pid namespace (its inode number): process ids are noted as the
// daemon sees them, in a container as on the machine itself.
const volatile __u32 daemonPidns = 0;

struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, kTraceConnections);
    __type(key, struct trace_tuple);
    __type(value, struct trace_connect);
} connects SEC(".maps");

struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, struct trace_connect);
} scratch SEC(".maps");

// The names from the file up to the process's root, across mounts (as the
// kernel writes the path of /proc/PID/exe); false when the path is deeper than
// the record holds.
static __always_inline int ProgramPath(struct task_struct* task, struct trace_connect* record) {
    struct file* exe = BPF_CORE_READ(task, mm, exe_file);
    if (exe == 0) {
        return 0;
    }
    record->programInode = BPF_CORE_READ(exe, f_inode, i_ino);
    record->programDevice = BPF_CORE_READ(exe, f_inode, i_sb, s_dev);
    struct dentry* top = BPF_CORE_READ(task, fs, root.dentry);
    struct vfsmount* topMount = BPF_CORE_READ(task, fs, root.mnt);
    struct dentry* dentry = BPF_CORE_READ(exe, f_path.dentry);
    struct vfsmount* vfs = BPF_CORE_READ(exe, f_path.mnt);
    struct mount* mount = container_of(vfs, struct mount, mnt);
    __u32 depth = 0;
    for (int step = 0; step < kTraceDepth + 8; ++step) {
        if (dentry == top && &mount->mnt == topMount) {
            record->depth = depth;
            return 1;
        }
        struct dentry* root = BPF_CORE_READ(mount, mnt.mnt_root);
        struct dentry* parent = BPF_CORE_READ(dentry, d_parent);
        if (dentry == root || dentry == parent) {
            struct mount* up = BPF_CORE_READ(mount, mnt_parent);
            if (up == mount) {
                record->depth = depth;
                return 1;  // the root of the namespace, outside the process's root
            }
            dentry = BPF_CORE_READ(mount, mnt_mountpoint);
            mount = up;
            continue;
        }
        if (depth >= kTraceDepth) {
            return 0;
        }
        const unsigned char* name = BPF_CORE_READ(dentry, d_name.name);
        if (bpf_probe_read_kernel_str(record->names[depth], kTraceNameSize, name) >=
            kTraceNameSize) {
            return 0;
        }
        ++depth;
        dentry = parent;
    }
    return 0;
}

// The id of task's process in the daemon's pid namespace; 0 when the process
// is not seen there (it runs in a namespace beside or above the daemon's).
static __always_inline __u32 DaemonPid(struct task_struct* task) {
    struct pid* pid = BPF_CORE_READ(task, group_leader, thread_pid);
    if (pid == 0) {
        return 0;
    }
    const __u32 level = BPF_CORE_READ(pid, level);
    const unsigned long numbers = (unsigned long)pid + bpf_core_field_offset(struct pid, numbers);
    const unsigned long size = bpf_core_type_size(struct upid);
    // A namespace is at most 32 levels deep.
    for (__u32 at = 0; at < 33 && at <= level; ++at) {
        const unsigned long upid = numbers + at * size;
        struct pid_namespace* ns = 0;
        int nr = 0;
        bpf_probe_read_kernel(&ns, sizeof ns,
                              (void*)(upid + bpf_core_field_offset(struct upid, ns)));
        if (ns != 0 && BPF_CORE_READ(ns, ns.inum) == daemonPidns) {
            bpf_probe_read_kernel(&nr, sizeof nr,
                                  (void*)(upid + bpf_core_field_offset(struct upid, nr)));
            return nr > 0 ? (__u32)nr : 0;
        }
    }
    return 0;
}

// Notes the connection of sk, which task made through the socket file, at
// descriptor fd (-1: not known).
static __always_inline int Note(struct task_struct* task, struct file* file, struct sock* sk,
                                int fd) {
    if (sk == 0 || file == 0) {
        return 0;
    }
    struct trace_tuple key = {};
    key.netns = BPF_CORE_READ(sk, __sk_common.skc_net.net, ns.inum);
    if (key.netns != watchedNetns) {
        return 0;
    }
    key.sourcePort = BPF_CORE_READ(sk, __sk_common.skc_num);
    key.destinationPort = __builtin_bswap16(BPF_CORE_READ(sk, __sk_common.skc_dport));
    key.protocol = BPF_CORE_READ(sk, sk_protocol);
    if (key.protocol != 6 && key.protocol != 17) {
        return 0;  // not TCP or UDP
    }
    const __u32 pid = DaemonPid(task);
    if (pid == 0) {
        return 0;
    }
    __u32 zero = 0;
    struct trace_connect* record = bpf_map_lookup_elem(&scratch, &zero);
    if (record == 0) {
        return 0;
    }
    record->pid = pid;
    record->inode = BPF_CORE_READ(file, f_inode, i_ino);
    record->depth = 0;
    record->programInode = 0;
    record->programDevice = 0;
    record->descriptor = (__u32)(fd + 1);
    ProgramPath(task, record);
    // The addresses last: their two forms would have the path walk above
    // verified once for each.
    const int ipv6 = BPF_CORE_READ(sk, __sk_common.skc_family) == AF_INET6;
    struct in6_addr destination = {};
    if (ipv6) {
        BPF_CORE_READ_INTO(&destination, sk, __sk_common.skc_v6_daddr);
    }
    if (ipv6 && !(destination.in6_u.u6_addr32[0] == 0 && destination.in6_u.u6_addr32[1] == 0 &&
                  destination.in6_u.u6_addr32[2] == MAPPED_WORD)) {
        struct in6_addr source = {};
        BPF_CORE_READ_INTO(&source, sk, __sk_common.skc_v6_rcv_saddr);
        __builtin_memcpy(key.source, &source, 16);
        __builtin_memcpy(key.destination, &destination, 16);
        if ((destination.in6_u.u6_addr32[0] | destination.in6_u.u6_addr32[1] |
             destination.in6_u.u6_addr32[2] | destination.in6_u.u6_addr32[3]) == 0) {
            return 0;
        }
    } else {
        // IPv4, or an IPv6 socket reaching an IPv4 address: the IPv4 fields.
        __u32 source4 = BPF_CORE_READ(sk, __sk_common.skc_rcv_saddr);
        __u32 destination4 = BPF_CORE_READ(sk, __sk_common.skc_daddr);
        if (destination4 == 0) {
            return 0;
        }
        __u32 mapped[4] = {0, 0, MAPPED_WORD, source4};
        __builtin_memcpy(key.source, mapped, 16);
        mapped[3] = destination4;
        __builtin_memcpy(key.destination, mapped, 16);
    }
    bpf_map_update_elem(&connects, &key, record, BPF_ANY);
    return 0;
}

SEC("raw_tracepoint/sys_exit")
int connect_return(struct bpf_raw_tracepoint_args* ctx) {
    struct pt_regs* regs = (struct pt_regs*)ctx->args[0];
    long result = (long)ctx->args[1];
    if (BPF_CORE_READ(regs, orig_ax) != CONNECT_SYSCALL || (result != 0 && result != IN_PROGRESS)) {
        return 0;
    }
    unsigned int fd = (unsigned int)BPF_CORE_READ(regs, di);
    struct task_struct* task = (struct task_struct*)bpf_get_current_task();
    struct fdtable* table = BPF_CORE_READ(task, files, fdt);
    if (fd >= BPF_CORE_READ(table, max_fds)) {
        return 0;
    }
    struct file** files = BPF_CORE_READ(table, fd);
    struct file* file = 0;
    bpf_probe_read_kernel(&file, sizeof file, &files[fd]);
    // Still the socket that connected (another thread may have replaced the
    // descriptor since).
    if (file == 0 || (BPF_CORE_READ(file, f_inode, i_mode) & S_IFMT) != S_IFSOCK) {
        return 0;
    }
    struct socket* socket = BPF_CORE_READ(file, private_data);
    return Note(task, file, BPF_CORE_READ(socket, sk), (int)fd);
}

// A TCP connection is noted as its first packet is about to leave, before a
// blocking connect() returns (after the peer's answer, when the connection's
// event may have been handled already): its event finds it at once. The
// return above notes it again, and every other connection.
SEC("kprobe/tcp_connect")
int BPF_KPROBE(tcp_connect_entry, struct sock* sk) {
    struct task_struct* task = (struct task_struct*)bpf_get_current_task();
    return Note(task, BPF_CORE_READ(sk, sk_socket, file), sk, -1);
}
