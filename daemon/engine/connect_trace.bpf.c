// Notes, as each connect() returns, which process made the connection, its
// socket's inode and the path of the program it runs, keyed by the
// connection's tuple; the engine reads them when the connection's first packet
// is reported, even if the program has ended in between.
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

// The network namespace (its inode number) whose connections are noted; set
// before the program is loaded.
const volatile __u32 watchedNetns = 0;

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
    struct sock* sk = BPF_CORE_READ(socket, sk);
    if (sk == 0) {
        return 0;
    }
    struct trace_tuple key = {};
    key.netns = BPF_CORE_READ(sk, __sk_common.skc_net.net, ns.inum);
    if (key.netns != watchedNetns) {
        return 0;
    }
    key.source = BPF_CORE_READ(sk, __sk_common.skc_rcv_saddr);
    key.destination = BPF_CORE_READ(sk, __sk_common.skc_daddr);
    key.sourcePort = BPF_CORE_READ(sk, __sk_common.skc_num);
    key.destinationPort = __builtin_bswap16(BPF_CORE_READ(sk, __sk_common.skc_dport));
    key.protocol = BPF_CORE_READ(sk, sk_protocol);
    if (key.destination == 0 || (key.protocol != 6 && key.protocol != 17)) {
        return 0;  // not IPv4 (nor IPv4 mapped into IPv6), or not TCP or UDP
    }
    __u32 zero = 0;
    struct trace_connect* record = bpf_map_lookup_elem(&scratch, &zero);
    if (record == 0) {
        return 0;
    }
    record->pid = bpf_get_current_pid_tgid() >> 32;
    record->inode = BPF_CORE_READ(file, f_inode, i_ino);
    record->depth = 0;
    record->programInode = 0;
    record->programDevice = 0;
    ProgramPath(task, record);
    bpf_map_update_elem(&connects, &key, record, BPF_ANY);
    return 0;
}
