// Refuses, in the call itself, connect() and sendmsg() of a process whose
// program a block rule names: the program's file (by its device and inode),
// a folder holding that file (walked up from the file itself, so a path that a
// bind mount or a namespace makes up is not taken for one), or its name alone.
// Attached to a cgroup v2; returning 0 makes the call fail with EPERM.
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

// 1 when the program of the file exe is blocked.
static __always_inline int Blocked(struct file* exe, __u32 generation) {
    struct dentry* dentry = BPF_CORE_READ(exe, f_path.dentry);
    struct vfsmount* vfs = BPF_CORE_READ(exe, f_path.mnt);
    struct mount* mount = container_of(vfs, struct mount, mnt);

    struct gate_file file = {};
    FileOf(dentry, generation, &file);
    if (bpf_map_lookup_elem(&blockedFiles, &file)) {
        return 1;
    }
    // The file's own name, and the name its path shows (a file mounted over
    // another shows the other's): a block by name takes either.
    struct gate_name own = {};
    bpf_probe_read_kernel_str(own.name, sizeof own.name, BPF_CORE_READ(dentry, d_name.name));
    own.generation = generation;
    if (bpf_map_lookup_elem(&blockedNames, &own)) {
        return 1;
    }
    if (dentry == BPF_CORE_READ(mount, mnt.mnt_root)) {
        struct gate_name shown = {};
        bpf_probe_read_kernel_str(shown.name, sizeof shown.name,
                                  BPF_CORE_READ(mount, mnt_mountpoint, d_name.name));
        shown.generation = generation;
        if (bpf_map_lookup_elem(&blockedNames, &shown)) {
            return 1;
        }
    }
    // The folders that hold the file, from its own parent up: within the
    // file's file system first, then across the mounts above it.
    struct dentry* folder = BPF_CORE_READ(dentry, d_parent);
    for (int step = 0; step < kGateFolderDepth; ++step) {
        struct gate_file key = {};
        FileOf(folder, generation, &key);
        struct gate_name* name = bpf_map_lookup_elem(&blockedFolders, &key);
        if (name && SameName(name->name, own.name)) {
            return 1;
        }
        struct dentry* parent = BPF_CORE_READ(folder, d_parent);
        if (folder == BPF_CORE_READ(mount, mnt.mnt_root)) {
            struct mount* up = BPF_CORE_READ(mount, mnt_parent);
            if (up == mount) {
                return 0;  // the top of the namespace
            }
            folder = BPF_CORE_READ(mount, mnt_mountpoint);
            mount = up;
            continue;
        }
        if (parent == folder) {
            return 0;  // the root of a file system no mount leads up from
        }
        folder = parent;
    }
    return 0;
}

static __always_inline int Verdict(int loopback) {
    __u32 zero = 0;
    struct gate_settings* settled = bpf_map_lookup_elem(&settings, &zero);
    if (settled == 0) {
        return 1;
    }
    // One load of all eight bytes.
    __u64 word = *(volatile __u64*)settled;
    struct gate_settings copy;
    __builtin_memcpy(&copy, &word, sizeof copy);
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
