/*
 * Loads the kernel program that refuses network calls of blocked programs, attaches it to a cgroup
 * v2, and keeps its rule maps in step with the daemon's block rules. Attach first tries a load
 * that includes the inbound programs and falls back to the call hooks alone. It then writes
 * settings that leave the gate off. Update turns each rule into a map key of the next generation,
 * switches the settings to that generation in one write and deletes the previous generation's
 * keys. Without VESK_PROGRAM_GATE the gate never attaches and every Update is Unavailable.
 */
#include "engine/program_gate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>

#include "os/unique_fd.h"

// Returns the mount point of the cgroup v2 tree's own root in this process's mountinfo. It returns
// an empty string when the file cannot be read or no line matches, and the first matching line
// wins.
std::string CgroupV2Root(const HostRoot& host) {
    std::vector<std::string> lines;
    if (!host.ReadLines("/proc/self/mountinfo", lines)) {
        return "";
    }
    for (const std::string& line : lines) {
        // ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS... - TYPE SOURCE SUPER
        const size_t separator = line.find(" - ");
        // The file system type follows the " - " separator. Comparing "cgroup2 " with its trailing
        // space takes that exact type and no longer one.
        if (separator == std::string::npos || line.compare(separator + 3, 8, "cgroup2 ") != 0) {
            continue;
        }
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        fields >> id >> parent >> device >> root >> mountPoint;
        // A cgroup2 mount whose root is a sub-cgroup shows only part of the tree and is passed
        // over.
        if (root == "/") {
            return mountPoint;
        }
    }
    return "";
}

#ifdef VESK_PROGRAM_GATE
#include <bpf/bpf.h>
#include <bpf/libbpf.h>

#include "engine/internal/program_gate_maps.h"
#include "program_gate.skel.h"

// Shared by Attach, Update and the destructor. generation is the one the maps are in force under:
// it is 0 until the first Update, which writes 1.
struct ProgramGateObjects {
    program_gate* skeleton = nullptr;
    std::vector<bpf_link*> links;
    __u32 generation = 0;
    bool inbound = false;  // servers' packets weighed too
};

namespace {

// Silences every libbpf message; failures reach the caller through why and errno instead.
int QuietLibbpf(enum libbpf_print_level, const char*, va_list) {
    return 0;
}

// The superblock devices of this process's mounts by mount id, in the
// kernel's form (major << 20 | minor): what the gate reads of a file's inode.
std::map<unsigned long, __u32> MountDevices() {
    std::map<unsigned long, __u32> devices;
    std::vector<std::string> lines;
    if (!HostRoot().ReadLines("/proc/self/mountinfo", lines)) {
        return devices;
    }
    for (const std::string& line : lines) {
        unsigned long id = 0, parent = 0;
        unsigned major = 0, minor = 0;
        // For example, a line with 8:1 gives 8 << 20 | 1 = 8388609. Lines that do not begin with
        // the four numbers in this shape are left out.
        if (sscanf(line.c_str(), "%lu %lu %u:%u", &id, &parent, &major, &minor) == 4) {
            devices[id] = (major << 20) | minor;
        }
    }
    return devices;
}

// The file or folder at path (links followed, as exec follows them) as the
// kernel knows it, and whether it is a folder; false when there is none.
bool KernelFile(const std::string& path, const std::map<unsigned long, __u32>& devices,
                gate_file& file, bool& folder) {
    struct statx info = {};
    // Flags 0 follow links. If the kernel does not report the mount id, STATX_MNT_ID is missing
    // from stx_mask and the path is taken as absent.
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_TYPE | STATX_MNT_ID, &info) != 0 ||
        !(info.stx_mask & STATX_MNT_ID)) {
        return false;
    }
    // The device comes from the mountinfo line of the mount the path lies on, in the form the
    // kernel program reads from an inode's superblock, and not from statx's own device fields.
    auto device = devices.find(static_cast<unsigned long>(info.stx_mnt_id));
    if (device == devices.end()) {
        return false;
    }
    file.inode = info.stx_ino;
    file.device = device->second;
    folder = S_ISDIR(info.stx_mode);
    // Anything other than a folder or a regular file is no rule target. folder is set even then.
    return S_ISDIR(info.stx_mode) || S_ISREG(info.stx_mode);
}

// The whole key is zeroed because the struct is a map key. At most size - 1 bytes are copied, so
// the name always ends in a zero and a longer name is cut.
gate_name NameKey(const std::string& name, __u32 generation) {
    gate_name key = {};
    memcpy(key.name, name.data(), std::min(name.size(), sizeof key.name - 1));
    key.generation = generation;
    return key;
}

// Deletes every entry of a map whose key's generation is the one given.
template <typename Key>
void DeleteGeneration(bpf_map* map, __u32 generation) {
    // Keys are gathered in one pass and deleted after it, since deleting during the walk would
    // change the order bpf_map_get_next_key follows. The first call passes no key so the walk
    // starts at the beginning.
    const int fd = bpf_map__fd(map);
    Key key = {};
    Key next = {};
    bool first = true;
    std::vector<Key> stale;
    while (bpf_map_get_next_key(fd, first ? nullptr : &key, &next) == 0) {
        first = false;
        if (next.generation == generation) {
            stale.push_back(next);
        }
        key = next;
    }
    for (const Key& old : stale) {
        bpf_map_delete_elem(fd, &old);
    }
}

}  // namespace

// Returns nullptr with why set when any step fails. The gate already owns objects, so an early
// return destroys the skeleton and every link attached so far.
std::unique_ptr<ProgramGate> ProgramGate::Attach(const std::string& cgroup, std::string& why) {
    libbpf_set_print(QuietLibbpf);
    UniqueFd folder(open(cgroup.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        why = "the cgroup " + cgroup + " cannot be opened: " + strerror(errno);
        return nullptr;
    }
    auto* objects = new ProgramGateObjects();
    std::unique_ptr<ProgramGate> gate(new ProgramGate(objects));
    // With the inbound programs if the kernel takes them (socket storage in
    // bind hooks), else with the calls' programs alone.
    for (bool inbound : {true, false}) {
        objects->skeleton = program_gate__open();
        if (objects->skeleton == nullptr) {
            why = std::string("the kernel program cannot be opened: ") + strerror(errno);
            return nullptr;
        }
        for (bpf_program* program :
             {objects->skeleton->progs.gate_bind4, objects->skeleton->progs.gate_bind6,
              objects->skeleton->progs.gate_ingress}) {
            bpf_program__set_autoload(program, inbound);
        }
        if (program_gate__load(objects->skeleton) == 0) {
            objects->inbound = inbound;
            break;
        }
        why = std::string("the kernel program cannot be loaded: ") + strerror(errno);
        program_gate__destroy(objects->skeleton);
        objects->skeleton = nullptr;
    }
    if (objects->skeleton == nullptr) {
        return nullptr;
    }
    // Clears the error a failed first pass left behind.
    why.clear();
    // All-zero settings have enabled at 0, so every call passes until the first Update.
    gate_settings off = {};
    const __u32 zero = 0;
    if (bpf_map_update_elem(bpf_map__fd(objects->skeleton->maps.settings), &zero, &off,
                            BPF_ANY) != 0) {
        why = std::string("its settings cannot be written: ") + strerror(errno);
        return nullptr;
    }
    std::vector<bpf_program*> programs = {
        objects->skeleton->progs.gate_connect4, objects->skeleton->progs.gate_connect6,
        objects->skeleton->progs.gate_sendmsg4, objects->skeleton->progs.gate_sendmsg6};
    // bind and ingress are attached only when the load that included them succeeded.
    if (objects->inbound) {
        programs.insert(programs.end(),
                        {objects->skeleton->progs.gate_bind4, objects->skeleton->progs.gate_bind6,
                         objects->skeleton->progs.gate_ingress});
    }
    for (bpf_program* program : programs) {
        bpf_link* link = bpf_program__attach_cgroup(program, folder.get());
        if (link == nullptr) {
            why = "it cannot be attached to " + cgroup + ": " + strerror(errno);
            return nullptr;
        }
        objects->links.push_back(link);
    }
    return gate;
}

bool ProgramGate::WeighsInbound() const {
    return objects_->inbound;
}

// Links are destroyed before the skeleton whose programs they attach.
ProgramGate::~ProgramGate() {
    for (bpf_link* link : objects_->links) {
        bpf_link__destroy(link);
    }
    if (objects_->skeleton != nullptr) {
        program_gate__destroy(objects_->skeleton);
    }
    delete objects_;
}

Status ProgramGate::Update(const std::vector<GateRule>& blocks, bool enabled, bool loopbackOnly) {
    program_gate* skeleton = objects_->skeleton;
    // Generations only grow: a verdict the kernel remembered under an earlier
    // one is never taken for the new rules.
    const __u32 next = objects_->generation + 1;
    const std::map<unsigned long, __u32> devices = MountDevices();
    const __u8 yes = 1;
    // The new generation beside the one in force, then the switch, then the
    // old one goes.
    for (const GateRule& rule : blocks) {
        int written = 0;
        // A path of NONE makes a rule by name alone, blocking the program wherever its file lies.
        if (rule.path == "NONE") {
            const gate_name key = NameKey(rule.name, next);
            written = bpf_map_update_elem(bpf_map__fd(skeleton->maps.blockedNames), &key, &yes,
                                          BPF_ANY);
        } else {
            gate_file file = {};
            bool folder = false;
            if (!KernelFile(rule.path, devices, file, folder)) {
                // A rule whose path resolves to nothing, or to no folder or regular file, is left
                // out without failing the update.
                continue;  // nothing there: nothing to refuse
            }
            file.generation = next;
            // A folder rule blocks only programs of the rule's name beneath that folder, so the
            // name is the map value.
            if (folder) {
                const gate_name name = NameKey(rule.name, next);
                written = bpf_map_update_elem(bpf_map__fd(skeleton->maps.blockedFolders), &file,
                                              &name, BPF_ANY);
            } else {
                written = bpf_map_update_elem(bpf_map__fd(skeleton->maps.blockedFiles), &file,
                                              &yes, BPF_ANY);
            }
        }
        // On a failed write the keys of next are removed again and the settings are left alone.
        // The rules in force stay whole, and the next call reuses the same number.
        if (written != 0) {
            const int error = errno;
            DeleteGeneration<gate_file>(skeleton->maps.blockedFiles, next);
            DeleteGeneration<gate_file>(skeleton->maps.blockedFolders, next);
            DeleteGeneration<gate_name>(skeleton->maps.blockedNames, next);
            return Status::Failed("The program gate cannot hold the rules", error);
        }
    }
    gate_settings now = {};
    now.enabled = enabled ? 1 : 0;
    now.loopbackOnly = loopbackOnly ? 1 : 0;
    now.generation = next;
    const __u32 zero = 0;
    // One write switches enabled, loopbackOnly and the generation together, and the kernel program
    // reads them in a single load.
    if (bpf_map_update_elem(bpf_map__fd(skeleton->maps.settings), &zero, &now, BPF_ANY) != 0) {
        return Status::Failed("The program gate's settings cannot be written", errno);
    }
    // On the first Update the old generation is 0, which no key holds, so nothing is deleted.
    DeleteGeneration<gate_file>(skeleton->maps.blockedFiles, objects_->generation);
    DeleteGeneration<gate_file>(skeleton->maps.blockedFolders, objects_->generation);
    DeleteGeneration<gate_name>(skeleton->maps.blockedNames, objects_->generation);
    objects_->generation = next;
    return Status::Ok();
}

#else

struct ProgramGateObjects {};

// Always fails with a reason, so the caller must go on without the gate.
std::unique_ptr<ProgramGate> ProgramGate::Attach(const std::string&, std::string& why) {
    why = "the daemon was built without it";
    return nullptr;
}

ProgramGate::~ProgramGate() = default;

bool ProgramGate::WeighsInbound() const {
    return false;
}

Status ProgramGate::Update(const std::vector<GateRule>&, bool, bool) {
    return Status::Unavailable("The program gate is not built");
}

#endif
