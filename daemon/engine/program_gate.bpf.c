// Refuses, in the call itself, connect() and sendmsg() of a process whose
// program a block rule names: the program's file (by its device and inode),
// a folder holding that file (walked up from the file itself, so a path that a
// bind mount or a namespace makes up is not taken for one), or its name alone.
// Attached to a cgroup v2; returning 0 makes the call fail with EPERM.
//
// Inbound: a server's socket keeps its program's identity from the moment it
// binds its port, and the packets that reach a blocked program's listening TCP
// socket or bound UDP socket are dropped, so no connection to it is accepted
// and no datagram read. Connections it accepted before its block keep the
// engine's per-connection DROP.
#include "vmlinux.h"

#include <bpf/bpf_core_read.h>
#include <bpf/bpf_helpers.h>

#include "engine/internal/program_gate_maps.h"

char LICENSE[] SEC("license") = "GPL";

struct {
    __uint(type, BPF_MAP_TYPE_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, struct gate_settings);
} settings SEC(".maps");

// A blocked program's file: its name does not matter (a link or a copy
// shown under another name is the same file).
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, kGateRules);
    __type(key, struct gate_file);
    __type(value, __u8);
} blockedFiles SEC(".maps");

// A folder whose programs of one name are blocked: the value is the name.
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, kGateRules);
    __type(key, struct gate_file);
    __type(value, struct gate_name);
} blockedFolders SEC(".maps");

// Names blocked wherever the program lies.
struct {
    __uint(type, BPF_MAP_TYPE_HASH);
    __uint(max_entries, kGateRules);
    __type(key, struct gate_name);
    __type(value, __u8);
} blockedNames SEC(".maps");

// The identity of each server socket's program (see gate_identity).
struct {
    __uint(type, BPF_MAP_TYPE_SK_STORAGE);
    __uint(map_flags, BPF_F_NO_PREALLOC);
    __type(key, int);
    __type(value, struct gate_identity);
} servers SEC(".maps");

// Room for one identity while a call is weighed (too large for the stack).
struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, struct gate_identity);
} scratch SEC(".maps");

// Verdicts already reached: the walk is done once per program and rule set.
struct {
    __uint(type, BPF_MAP_TYPE_LRU_HASH);
    __uint(max_entries, kGateVerdicts);
    __type(key, struct gate_seen);
    __type(value, __u8);
} verdicts SEC(".maps");

static __always_inline void FileOf(struct dentry* dentry, __u32 generation,
                                   struct gate_file* key) {
    struct inode* inode = BPF_CORE_READ(dentry, d_inode);
    key->inode = BPF_CORE_READ(inode, i_ino);
    key->device = BPF_CORE_READ(inode, i_sb, s_dev);
    key->generation = generation;
}

static __always_inline int SameName(const char* a, const char* b) {
    for (int i = 0; i < kGateNameSize; ++i) {
        if (a[i] != b[i]) {
            return 0;
        }
        if (a[i] == 0) {
            return 1;
        }
    }
    return 1;
}

// The identity of the program of exe: its file, its own name and the name its
// path shows (a file mounted over another shows the other's), and the folders
// that hold it, from its own parent up: within the file's file system first,
// then across the mounts above it.
static __always_inline void Identify(struct file* exe, struct gate_identity* id) {
    struct dentry* dentry = BPF_CORE_READ(exe, f_path.dentry);
    struct vfsmount* vfs = BPF_CORE_READ(exe, f_path.mnt);
    struct mount* mount = container_of(vfs, struct mount, mnt);
    FileOf(dentry, 0, &id->file);
    // Names are map keys whole: no byte of an earlier name may stay behind.
    __builtin_memset(id->own, 0, sizeof id->own);
    __builtin_memset(id->shown, 0, sizeof id->shown);
    bpf_probe_read_kernel_str(id->own, sizeof id->own, BPF_CORE_READ(dentry, d_name.name));
    if (dentry == BPF_CORE_READ(mount, mnt.mnt_root)) {
        bpf_probe_read_kernel_str(id->shown, sizeof id->shown,
                                  BPF_CORE_READ(mount, mnt_mountpoint, d_name.name));
    }
    id->depth = 0;
    struct dentry* folder = BPF_CORE_READ(dentry, d_parent);
    for (int step = 0; step < kGateFolderDepth; ++step) {
        FileOf(folder, 0, &id->folders[step]);
        id->depth = step + 1;
        struct dentry* parent = BPF_CORE_READ(folder, d_parent);
        if (folder == BPF_CORE_READ(mount, mnt.mnt_root)) {
            struct mount* up = BPF_CORE_READ(mount, mnt_parent);
            if (up == mount) {
                return;
            }
            folder = BPF_CORE_READ(mount, mnt_mountpoint);
            mount = up;
            continue;
        }
        if (parent == folder) {
            return;
        }
        folder = parent;
    }
}

// 1 when the rules of generation block the program of id.
static __always_inline int Judge(const struct gate_identity* id, __u32 generation) {
    struct gate_file file = id->file;
    file.generation = generation;
    if (bpf_map_lookup_elem(&blockedFiles, &file)) {
        return 1;
    }
    struct gate_name name = {};
    __builtin_memcpy(name.name, id->own, sizeof name.name);
    name.generation = generation;
    if (bpf_map_lookup_elem(&blockedNames, &name)) {
        return 1;
    }
    if (id->shown[0] != 0) {
        struct gate_name shown = {};
        __builtin_memcpy(shown.name, id->shown, sizeof shown.name);
        shown.generation = generation;
        if (bpf_map_lookup_elem(&blockedNames, &shown)) {
            return 1;
        }
    }
    for (int step = 0; step < kGateFolderDepth; ++step) {
        if (step >= id->depth) {
            return 0;
        }
        struct gate_file folder = id->folders[step];
        folder.generation = generation;
        struct gate_name* named = bpf_map_lookup_elem(&blockedFolders, &folder);
        if (named && SameName(named->name, id->own)) {
            return 1;
        }
    }
    return 0;
}

// 1 when the program of the file exe is blocked under generation.
static __always_inline int Blocked(struct file* exe, __u32 generation) {
    __u32 zero = 0;
    struct gate_identity* id = bpf_map_lookup_elem(&scratch, &zero);
    if (id == 0) {
        return 0;
    }
    Identify(exe, id);
    return Judge(id, generation);
}

// The settings in force, read with one load of all eight bytes; false when
// there are none.
static __always_inline int Settings(struct gate_settings* now) {
    __u32 zero = 0;
    struct gate_settings* settled = bpf_map_lookup_elem(&settings, &zero);
    if (settled == 0) {
        return 0;
    }
    __u64 word = *(volatile __u64*)settled;
    __builtin_memcpy(now, &word, sizeof *now);
    return 1;
}

static __always_inline int Verdict(int loopback) {
    struct gate_settings copy;
    if (!Settings(&copy)) {
        return 1;
    }
    const struct gate_settings* now = &copy;
    if (!now->enabled || (now->loopbackOnly && !loopback)) {
        return 1;
    }
    struct task_struct* task = (struct task_struct*)bpf_get_current_task();
    struct file* exe = BPF_CORE_READ(task, mm, exe_file);
    if (exe == 0) {
        return 1;  // a kernel thread
    }
    struct gate_seen seen = {};
    struct inode* inode = BPF_CORE_READ(exe, f_inode);
    seen.file = (__u64)exe;
    seen.inode = BPF_CORE_READ(inode, i_ino);
    seen.device = BPF_CORE_READ(inode, i_sb, s_dev);
    seen.generation = now->generation;
    __u8* known = bpf_map_lookup_elem(&verdicts, &seen);
    if (known) {
        return *known ? 0 : 1;
    }
    __u8 blocked = Blocked(exe, now->generation) ? 1 : 0;
    bpf_map_update_elem(&verdicts, &seen, &blocked, BPF_ANY);
    return blocked ? 0 : 1;
}

static __always_inline int Loopback4(__u32 address) {
    return (address & 0xff) == 127;  // network order: the first byte
}

static __always_inline int Loopback6(const __u32* address) {
    if (address[0] == 0 && address[1] == 0 && address[2] == 0 &&
        address[3] == __builtin_bswap32(1)) {
        return 1;  // ::1
    }
    return address[0] == 0 && address[1] == 0 && address[2] == __builtin_bswap32(0xffff) &&
           Loopback4(address[3]);  // ::ffff:127.x.y.z
}

SEC("cgroup/connect4")
int gate_connect4(struct bpf_sock_addr* ctx) {
    return Verdict(Loopback4(ctx->user_ip4));
}

SEC("cgroup/sendmsg4")
int gate_sendmsg4(struct bpf_sock_addr* ctx) {
    return Verdict(Loopback4(ctx->user_ip4));
}

SEC("cgroup/connect6")
int gate_connect6(struct bpf_sock_addr* ctx) {
    __u32 address[4] = {ctx->user_ip6[0], ctx->user_ip6[1], ctx->user_ip6[2], ctx->user_ip6[3]};
    return Verdict(Loopback6(address));
}

SEC("cgroup/sendmsg6")
int gate_sendmsg6(struct bpf_sock_addr* ctx) {
    __u32 address[4] = {ctx->user_ip6[0], ctx->user_ip6[1], ctx->user_ip6[2], ctx->user_ip6[3]};
    return Verdict(Loopback6(address));
}

// A server binds its port: its program's identity goes with the socket.
// Binding is never refused here.
static __always_inline int KeepServer(struct bpf_sock_addr* ctx) {
    // A TCP socket is weighed only once it listens, so every TCP bind is kept;
    // a UDP socket on a port the kernel picks is a client's.
    if (ctx->sk == 0 || (ctx->user_port == 0 && ctx->protocol != IPPROTO_TCP)) {
        return 1;
    }
    struct task_struct* task = (struct task_struct*)bpf_get_current_task();
    struct file* exe = BPF_CORE_READ(task, mm, exe_file);
    if (exe == 0) {
        return 1;
    }
    struct gate_identity* id =
        bpf_sk_storage_get(&servers, ctx->sk, 0, BPF_SK_STORAGE_GET_F_CREATE);
    if (id == 0) {
        return 1;
    }
    Identify(exe, id);
    id->generation = 0;  // no verdict yet: generations start at 1
    return 1;
}

SEC("cgroup/bind4")
int gate_bind4(struct bpf_sock_addr* ctx) {
    return KeepServer(ctx);
}

SEC("cgroup/bind6")
int gate_bind6(struct bpf_sock_addr* ctx) {
    return KeepServer(ctx);
}

#define TCP_LISTEN 10

// Packets reaching a blocked server: dropped (0) at its listening TCP socket
// (no connection is accepted) or its bound UDP socket.
SEC("cgroup_skb/ingress")
int gate_ingress(struct __sk_buff* skb) {
    struct gate_settings now;
    if (!Settings(&now) || !now.enabled) {
        return 1;
    }
    struct bpf_sock* sk = skb->sk;
    if (sk == 0) {
        return 1;
    }
    sk = bpf_sk_fullsock(sk);
    if (sk == 0 || (sk->protocol == IPPROTO_TCP && sk->state != TCP_LISTEN)) {
        return 1;
    }
    struct gate_identity* id = bpf_sk_storage_get(&servers, sk, 0, 0);
    if (id == 0) {
        return 1;
    }
    if (id->generation != now.generation) {
        id->blocked = Judge(id, now.generation);
        id->generation = now.generation;
    }
    return id->blocked ? 0 : 1;
}
