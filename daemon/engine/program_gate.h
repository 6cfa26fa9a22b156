// The program gate: block rules enforced by the kernel at the moment of the
// call. A kernel program attached to a cgroup v2 folder (by default the root
// of the hierarchy: every process of the machine) refuses connect() and
// sendmsg() (EPERM) of a process whose program a block rule names, over IPv4
// and IPv6, before a packet leaves, and drops what reaches the ports such a
// program serves (its listening or bound sockets). Identity is the program's file as the
// kernel runs it: a rule's file or folder by device and inode, or a name
// alone ("NONE"). Where the kernel, the rights or the build do not allow it,
// the engine's per-connection DROP is the only enforcement.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "os/host_root.h"
#include "os/status.h"

struct GateRule {
    std::string name;
    std::string path;  // a file, a folder holding the program, or "NONE"
};

struct ProgramGateObjects;

class ProgramGate {
  public:
    // Loads the gate and attaches it to the cgroup v2 folder; nullptr, with the
    // reason in why, when it cannot.
    static std::unique_ptr<ProgramGate> Attach(const std::string& cgroup, std::string& why);
    // Detaches the gate and frees its maps.
    ~ProgramGate();
    ProgramGate(const ProgramGate&) = delete;
    ProgramGate& operator=(const ProgramGate&) = delete;

    // Puts the block rules into force in one step (the calls see either the
    // old set or the new one). With enabled false nothing is refused; with
    // loopbackOnly only calls to loopback addresses are weighed. A rule whose
    // path does not exist refuses nothing. Fails when the maps cannot hold
    // the rules; what was in force stays then.
    Status Update(const std::vector<GateRule>& blocks, bool enabled, bool loopbackOnly);
    // Whether the packets that reach a blocked program's server sockets are
    // dropped too (the kernel takes the inbound programs).
    bool WeighsInbound() const;

  private:
    explicit ProgramGate(ProgramGateObjects* objects) : objects_(objects) {}
    // Owned: the loaded programs and their maps (none in a build without the
    // gate).
    [[maybe_unused]] ProgramGateObjects* objects_;
};

// The cgroup v2 hierarchy's root as the mount table names it
// (/sys/fs/cgroup, or /sys/fs/cgroup/unified on hybrid layouts); empty when
// there is none.
std::string CgroupV2Root(const HostRoot& host = HostRoot());
