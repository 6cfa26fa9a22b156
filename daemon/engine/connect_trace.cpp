/*
 * Loads the kernel connect tracer, limited to the daemon's own network and pid namespaces, and
 * looks connections up in its table by tuple. Load opens the skeleton, writes both namespace inode
 * numbers into its read-only data, loads and attaches the connect-return hook, then attaches the
 * tcp_connect probe alone so that failing there only costs the early note. Find builds the key the
 * kernel side writes (namespace, protocol, IPv4-mapped addresses, host-order ports) and turns the
 * stored record back into a pid, socket inode, executable device, inode and path. Built without
 * VESK_CONNECT_TRACE, Load logs and returns nullptr and the other methods report nothing.
 */
#include "engine/connect_trace.h"

#include <sys/sysmacros.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "shared/debug_log.h"

#ifdef VESK_CONNECT_TRACE
#include <bpf/bpf.h>
#include <bpf/libbpf.h>

#include "connect_trace.skel.h"
#include "engine/internal/connect_trace_maps.h"

struct ConnectTraceObjects {
    connect_trace* skeleton;
    // Must equal watchedNetns, or no key built by Find matches a noted connection.
    __u32 netns;  // the daemon's network namespace: its connections are the ones asked for
};

namespace {

// Mutes libbpf's own messages; failures are logged through VESK_DEBUG instead.
int QuietLibbpf(enum libbpf_print_level, const char*, va_list) {
    return 0;
}

// An address as the tracer keeps it: IPv6, or IPv4 mapped into IPv6.
bool TupleAddress(const std::string& text, __u8 (&address)[16]) {
    in_addr ipv4;
    if (inet_pton(AF_INET, text.c_str(), &ipv4) == 1) {
        memset(address, 0, sizeof address);
        address[10] = 0xff;
        address[11] = 0xff;
        memcpy(address + 12, &ipv4, sizeof ipv4);
        return true;
    }
    return inet_pton(AF_INET6, text.c_str(), address) == 1;
}

}  // namespace

std::unique_ptr<ConnectTrace> ConnectTrace::Load() {
    libbpf_set_print(QuietLibbpf);
    struct stat netns = {};
    struct stat pidns = {};
    // Without both namespace inode numbers the tracer cannot be limited, so none is loaded.
    if (stat("/proc/self/ns/net", &netns) != 0 || stat("/proc/self/ns/pid", &pidns) != 0) {
        return nullptr;
    }
    connect_trace* skeleton = connect_trace__open();
    if (skeleton == nullptr) {
        VESK_DEBUG(DEBUG_WARNING, "The connect tracer cannot be opened (%s): /proc serves alone",
                   strerror(errno));
        return nullptr;
    }
    // Only this network namespace's connections are noted: those of other
    // namespaces (containers, other daemons) never come up in its events and
    // would only push the ones asked for out of the table.
    skeleton->rodata->watchedNetns = static_cast<__u32>(netns.st_ino);
    // Read-only data can only be set between open and load; loading freezes these values.
    skeleton->rodata->daemonPidns = static_cast<__u32>(pidns.st_ino);
    if (connect_trace__load(skeleton) != 0) {
        VESK_DEBUG(DEBUG_WARNING, "The connect tracer cannot be loaded (%s): /proc serves alone",
                   strerror(errno));
        connect_trace__destroy(skeleton);
        return nullptr;
    }
    // The early note of TCP connections is attached on its own: a kernel
    // without that probe point still has the note as connect() returns.
    bpf_program__set_autoattach(skeleton->progs.tcp_connect_entry, false);
    if (connect_trace__attach(skeleton) != 0) {
        VESK_DEBUG(DEBUG_WARNING, "The connect tracer cannot be attached (%s): /proc serves alone",
                   strerror(errno));
        connect_trace__destroy(skeleton);
        return nullptr;
    }
    // A null link here leaves NotesTcpEarly false while the return hook still works.
    skeleton->links.tcp_connect_entry = bpf_program__attach(skeleton->progs.tcp_connect_entry);
    if (skeleton->links.tcp_connect_entry == nullptr) {
        VESK_DEBUG(DEBUG_WARNING,
                   "TCP connections are noted only as connect() returns (%s): a program that "
                   "ends at once may go unnamed",
                   strerror(errno));
    }
    VESK_DEBUG(DEBUG_INFO, "The connect tracer is attached");
    return std::unique_ptr<ConnectTrace>(
        new ConnectTrace(new ConnectTraceObjects{skeleton, static_cast<__u32>(netns.st_ino)}));
}

ConnectTrace::~ConnectTrace() {
    // Destroying the skeleton detaches its programs and frees its maps.
    connect_trace__destroy(objects_->skeleton);
    delete objects_;
}

bool ConnectTrace::NotesTcpEarly() const {
    return objects_->skeleton->links.tcp_connect_entry != nullptr;
}

std::optional<ConnectTrace::Connection> ConnectTrace::Find(const std::string& protocol,
                                                           const std::string& source,
                                                           int sourcePort,
                                                           const std::string& destination,
                                                           int destinationPort) const {
    trace_tuple key = {};
    key.netns = objects_->netns;
    // Any protocol other than "tcp" or "udp" gives 0 and no lookup.
    key.protocol = protocol == "tcp" ? IPPROTO_TCP : protocol == "udp" ? IPPROTO_UDP : 0;
    if (key.protocol == 0 || !TupleAddress(source, key.source) ||
        !TupleAddress(destination, key.destination)) {
        return std::nullopt;
    }
    // Host order, as the kernel side stores both ports.
    key.sourcePort = static_cast<__u16>(sourcePort);
    key.destinationPort = static_cast<__u16>(destinationPort);
    // The kernel stores the descriptor as fd + 1, so the 0 of a tcp_connect note comes back as -1.
    trace_connect value = {};
    // Fails when the tuple was never noted or the LRU table has since pushed it out.
    if (bpf_map__lookup_elem(objects_->skeleton->maps.connects, &key, sizeof key, &value,
                             sizeof value, 0) != 0) {
        return std::nullopt;
    }
    // The kernel's device number is major << 20 | minor.
    Connection connection{static_cast<pid_t>(value.pid),
                          static_cast<unsigned long>(value.inode),
                          std::string(),
                          makedev(value.programDevice >> 20, value.programDevice & 0xfffff),
                          static_cast<ino_t>(value.programInode),
                          static_cast<int>(value.descriptor) - 1};
    // Names were stored from the file upward, so they are joined last first: depth 3 with
    // {"bash","bin","usr"} gives "/usr/bin/bash"; depth 0 leaves the path empty.
    for (__u32 i = std::min<__u32>(value.depth, kTraceDepth); i > 0; --i) {
        const char* name = value.names[i - 1];
        // strnlen stops at kTraceNameSize for a name that fills its slot without a terminator.
        connection.program += "/" + std::string(name, strnlen(name, kTraceNameSize));
    }
    return connection;
}

#else

// Nothing to hold in this build: Load below only logs and returns nullptr.
struct ConnectTraceObjects {};

std::unique_ptr<ConnectTrace> ConnectTrace::Load() {
    VESK_DEBUG(DEBUG_INFO, "Built without the connect tracer: /proc serves alone");
    return nullptr;
}

ConnectTrace::~ConnectTrace() = default;

bool ConnectTrace::NotesTcpEarly() const {
    return false;
}

std::optional<ConnectTrace::Connection> ConnectTrace::Find(const std::string&, const std::string&,
                                                           int, const std::string&, int) const {
    return std::nullopt;
}

#endif
