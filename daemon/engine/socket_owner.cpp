#include "engine/socket_owner.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>

#include "host/browser_util.h"
#include "os/unique_fd.h"

namespace {

std::string Text(const char* field, size_t width) {
    return std::string(field, strnlen(field, width));
}

int Port(const char* field, size_t width) {
    std::string text = Text(field, width);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 5) {
        return -1;
    }
    return atoi(text.c_str());
}

// Asks the kernel for the one socket of a tuple (sock_diag), without listing
// every socket of the host as /proc/net/tcp does. The inode, 0 when the kernel
// has none (or only a half-open request) for it.
unsigned long DiagInode(int protocol, const std::string& source, int sourcePort,
                        const std::string& destination, int destinationPort, int localPort) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query = {};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    // An IPv4 tuple is asked of the IPv4 table, which also holds the IPv6
    // sockets that reach IPv4 addresses.
    const int family = source.find(':') == std::string::npos ? AF_INET : AF_INET6;
    query.request.sdiag_family = static_cast<__u8>(family);
    query.request.sdiag_protocol = static_cast<__u8>(protocol);
    query.request.idiag_states = ~0u;
    query.request.id.idiag_sport = htons(static_cast<uint16_t>(sourcePort));
    query.request.id.idiag_dport = htons(static_cast<uint16_t>(destinationPort));
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (inet_pton(family, source.c_str(), &query.request.id.idiag_src[0]) != 1 ||
        inet_pton(family, destination.c_str(), &query.request.id.idiag_dst[0]) != 1) {
        return 0;
    }
    UniqueFd fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd) {
        return 0;
    }
    unsigned long inode = 0;
    alignas(nlmsghdr) char reply[8192];
    if (send(fd.get(), &query, sizeof query, 0) == static_cast<ssize_t>(sizeof query)) {
        ssize_t length = recv(fd.get(), reply, sizeof reply, 0);
        auto* header = reinterpret_cast<nlmsghdr*>(reply);
        if (length > 0 && NLMSG_OK(header, static_cast<unsigned>(length)) &&
            header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            auto* message = static_cast<inet_diag_msg*>(NLMSG_DATA(header));
            if (ntohs(message->id.idiag_sport) == localPort) {
                inode = message->idiag_inode;
            }
        }
    }
    return inode;
}

// The event's socket on this host through sock_diag: opened here (local is the
// source) or accepted here (local is the destination).
unsigned long DiagEventInode(const _S_IP_DATA& event) {
    const std::string protocol = Text(event.szProtocol, sizeof event.szProtocol);
    const std::string source = Text(event.szSrcAddr, sizeof event.szSrcAddr);
    const std::string destination = Text(event.szDstAddr, sizeof event.szDstAddr);
    const int sourcePort = Port(event.szSrcPort, sizeof event.szSrcPort);
    const int destinationPort = Port(event.szDstPort, sizeof event.szDstPort);
    if (sourcePort < 0 || destinationPort < 0) {
        return 0;
    }
    unsigned long inode = 0;
    if (protocol == "tcp") {
        // The kernel looks the tuple up as a packet from the remote end.
        inode =
            DiagInode(IPPROTO_TCP, source, sourcePort, destination, destinationPort, sourcePort);
        if (inode == 0) {
            inode = DiagInode(IPPROTO_TCP, destination, destinationPort, source, sourcePort,
                              destinationPort);
        }
    } else if (protocol == "udp") {
        // For UDP it is looked up as a packet to the local end.
        inode =
            DiagInode(IPPROTO_UDP, destination, destinationPort, source, sourcePort, sourcePort);
        if (inode == 0) {
            inode = DiagInode(IPPROTO_UDP, source, sourcePort, destination, destinationPort,
                              destinationPort);
        }
    }
    return inode;
}

}  // namespace

std::optional<SocketEntry> FindEventSocket(const std::vector<SocketEntry>& sockets,
                                           const _S_IP_DATA& event) {
    const std::string protocol = Text(event.szProtocol, sizeof event.szProtocol);
    const std::string source = Text(event.szSrcAddr, sizeof event.szSrcAddr);
    const std::string destination = Text(event.szDstAddr, sizeof event.szDstAddr);
    const int sourcePort = Port(event.szSrcPort, sizeof event.szSrcPort);
    const int destinationPort = Port(event.szDstPort, sizeof event.szDstPort);
    if ((protocol != "tcp" && protocol != "udp") || sourcePort < 0 || destinationPort < 0) {
        return std::nullopt;
    }
    auto unconnected = [](const SocketEntry& s) {
        return IsAnyAddress(s.remoteAddress) && s.remotePort == 0;
    };
    auto bound = [](const SocketEntry& s, const std::string& address) {
        return s.localAddress == address || IsAnyAddress(s.localAddress);
    };
    const SocketEntry* listener = nullptr;
    for (const SocketEntry& s : sockets) {
        if (s.protocol != protocol) {
            continue;
        }
        // Opened by this host, or accepted by it: both endpoints equal.
        if ((s.localAddress == source && s.localPort == sourcePort &&
             s.remoteAddress == destination && s.remotePort == destinationPort) ||
            (s.localAddress == destination && s.localPort == destinationPort &&
             s.remoteAddress == source && s.remotePort == sourcePort)) {
            return s;
        }
        if (protocol == "udp" && unconnected(s) && s.localPort == sourcePort && bound(s, source)) {
            return s;  // an unconnected UDP socket sending from its port
        }
        bool listens = protocol == "tcp" ? s.state == kTcpListen : unconnected(s);
        if (listener == nullptr && listens && s.localPort == destinationPort &&
            bound(s, destination)) {
            listener = &s;
        }
    }
    if (listener != nullptr) {
        return *listener;
    }
    return std::nullopt;
}

std::optional<std::string> SocketOwners::DescriptorOf(pid_t pid, unsigned long inode) const {
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    std::vector<std::string> fds;
    if (!host_.ListDirectory(dir, fds)) {
        return std::nullopt;
    }
    // The highest descriptors first: a program that keeps opening takes them.
    std::sort(fds.begin(), fds.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() > b.size() : a > b;
    });
    for (const std::string& fd : fds) {
        std::string target;
        unsigned long held = 0;
        if (host_.ReadLink(dir + "/" + fd, target) && SocketInodeOfLink(target, held) &&
            held == inode) {
            return fd;
        }
    }
    return std::nullopt;
}

bool SocketOwners::StillHeld(unsigned long inode, const Holder& holder) const {
    std::string target;
    unsigned long held = 0;
    return host_.ReadLink("/proc/" + std::to_string(holder.pid) + "/fd/" + holder.fd, target) &&
           SocketInodeOfLink(target, held) && held == inode;
}

void SocketOwners::Remember(unsigned long inode, const Holder& holder) {
    if (owners_.size() >= kRememberedSockets) {
        owners_.clear();  // closed sockets are never asked for again
    }
    owners_[inode] = holder;
    recent_.insert(holder.pid);
}

SocketOwners::Holder SocketOwners::Originator(unsigned long inode, Holder holder) const {
    // A socket inherited across fork is held by the process that opened it and
    // by its descendants, under the same descriptor number: the topmost parent
    // that holds it there opened it.
    for (pid_t parent = ParentOf(holder.pid, host_); parent > 1; parent = ParentOf(parent, host_)) {
        const Holder candidate = {parent, holder.fd};
        if (!StillHeld(inode, candidate)) {
            break;
        }
        holder = candidate;
    }
    return holder;
}

std::optional<pid_t> SocketOwners::OwnerOf(unsigned long inode) {
    MutexLock guard(mutex_);
    auto known = owners_.find(inode);
    if (known != owners_.end() && StillHeld(inode, known->second)) {
        return known->second.pid;
    }
    // A new socket mostly belongs to a program that started since the last
    // look (a process id that was not there then), or to one that opened
    // sockets before: those are read first, then the other processes from the
    // highest process id down, each only until it is found.
    std::vector<pid_t> others = host_.ListProcesses();  // ascending
    std::vector<pid_t> seen;
    seen.swap(lastSeen_);
    lastSeen_ = others;
    std::optional<pid_t> owner;
    auto found = [&](pid_t pid) REQUIRES(mutex_) {
        std::optional<std::string> fd = DescriptorOf(pid, inode);
        if (!fd) {
            return false;
        }
        const Holder originator = Originator(inode, {pid, *fd});
        Remember(inode, originator);
        owner = originator.pid;
        return true;
    };
    auto isNew = [&seen](pid_t pid) { return !std::binary_search(seen.begin(), seen.end(), pid); };
    for (auto it = others.rbegin(); it != others.rend(); ++it) {
        if (isNew(*it) && found(*it)) {
            return owner;
        }
    }
    // Processes gone since they held sockets are forgotten.
    for (auto it = recent_.begin(); it != recent_.end();) {
        if (!std::binary_search(others.begin(), others.end(), *it)) {
            it = recent_.erase(it);
        } else if (found(*it)) {
            return owner;
        } else {
            ++it;
        }
    }
    for (auto it = others.rbegin(); it != others.rend(); ++it) {
        if (!isNew(*it) && recent_.count(*it) == 0 && found(*it)) {
            return owner;
        }
    }
    return std::nullopt;
}

std::optional<SocketOwnerInfo> SocketOwners::TracedOwner(const _S_IP_DATA& event) {
    if (!trace_) {
        return std::nullopt;
    }
    std::optional<ConnectTrace::Connection> traced =
        trace_->Find(Text(event.szProtocol, sizeof event.szProtocol),
                     Text(event.szSrcAddr, sizeof event.szSrcAddr),
                     Port(event.szSrcPort, sizeof event.szSrcPort),
                     Text(event.szDstAddr, sizeof event.szDstAddr),
                     Port(event.szDstPort, sizeof event.szDstPort));
    if (!traced) {
        return std::nullopt;
    }
    SocketOwnerInfo info;
    info.pid = traced->pid;
    bool held = false;
    {
        MutexLock guard(mutex_);
        // Mostly the socket is still where connect() had it: one link read in
        // place of the process's whole descriptor table.
        std::optional<std::string> fd;
        if (traced->descriptor >= 0) {
            const Holder connected = {traced->pid, std::to_string(traced->descriptor)};
            if (StillHeld(traced->inode, connected)) {
                fd = connected.fd;
            }
        }
        if (!fd) {
            fd = DescriptorOf(traced->pid, traced->inode);
        }
        if (fd) {
            const Holder originator = Originator(traced->inode, {traced->pid, *fd});
            Remember(traced->inode, originator);
            info.pid = originator.pid;
            held = true;
        }
    }
    // A note is of the last connect() of its tuple, which may be an earlier
    // connection's when this one's connect() has not returned yet (the same
    // ports again: a program may bind its port itself). A noted socket still
    // held is the tuple's; else, while the tuple's socket lives, it must be the
    // noted one: a program cannot pass as the one that used its tuple before.
    if (!held && onMachine_) {
        const unsigned long live = DiagEventInode(event);
        if (live != 0 && live != traced->inode) {
            return std::nullopt;
        }
    }
    if (info.pid == traced->pid && !traced->program.empty()) {
        // The program it ran when it connected: also when it has ended, no longer
        // holds the socket, or has started another program since.
        info.path = TracedProgram(*traced);
        info.name = traced->program.substr(traced->program.rfind('/') + 1);
        return info;
    }
    return ProcessProgram(info.pid);
}

std::string SocketOwners::TracedProgram(const ConnectTrace::Connection& traced) const {
    if (!onMachine_) {
        return traced.program;  // a fixture tree
    }
    // The file the process runs, as the kernel's own stat of it answers, which
    // is how stat answers for the path too (btrfs and overlayfs report another
    // device than their superblock's, which is what the tracer saw).
    if (RunsFileAt(traced.pid, traced.program)) {
        return traced.program;
    }
    // Ended, or running another program since: the inode the tracer saw.
    struct stat file;
    if (stat(traced.program.c_str(), &file) == 0 && file.st_ino == traced.programInode) {
        return traced.program;
    }
    return Unlike(traced.program, traced.programDevice, traced.programInode);
}

std::string SocketOwners::ProgramAt(const std::string& path, dev_t device, ino_t inode) const {
    struct stat file;
    if (!onMachine_ ||
        (stat(path.c_str(), &file) == 0 && file.st_dev == device && file.st_ino == inode)) {
        return path;
    }
    return Unlike(path, device, inode);
}

std::string SocketOwners::Unlike(const std::string& path, dev_t device, ino_t inode) {
    // Another file than the one at that path here: one a chroot, a user
    // namespace's mount or a replaced file shows under a path that is not its
    // own. It is no program of that path.
    return "[inode " + std::to_string(inode) + " on " + std::to_string(major(device)) + ":" +
           std::to_string(minor(device)) + "] " + path;
}

std::optional<SocketOwnerInfo> SocketOwners::ProcessProgram(pid_t pid) const {
    SocketOwnerInfo info;
    info.pid = pid;
    const std::string path = ExecutableOf(host_, pid);
    if (path.empty()) {
        return std::nullopt;
    }
    info.name = path.substr(path.rfind('/') + 1);
    struct stat running;
    if (!onMachine_ || stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &running) != 0) {
        info.path = path;  // a fixture tree, or the process has ended: as it read
    } else {
        info.path = ProgramAt(path, running.st_dev, running.st_ino);
    }
    return info;
}

std::optional<SocketOwnerInfo> SocketOwners::Find(const _S_IP_DATA& event) {
    if (std::optional<SocketOwnerInfo> traced = TracedOwner(event)) {
        return traced;
    }
    if (std::optional<SocketOwnerInfo> listed = ListedOwner(event)) {
        return listed;
    }
    // The tracer may note a connection only as its connect() returns, after
    // the connection's event: a program that connected and ended while it was
    // looked for above is no longer listed, and noted by now.
    return TracedOwner(event);
}

std::optional<SocketOwnerInfo> SocketOwners::ListedOwner(const _S_IP_DATA& event) {
    // On the real host the kernel answers for the one tuple; the socket tables
    // (also the fixture trees of tests) serve listeners and half-open requests.
    unsigned long inode = onMachine_ ? DiagEventInode(event) : 0;
    if (inode == 0) {
        std::optional<SocketEntry> socket = FindEventSocket(ReadSocketTable(host_), event);
        inode = socket ? socket->inode : 0;
    }
    if (inode == 0) {
        return std::nullopt;
    }
    std::optional<pid_t> pid = OwnerOf(inode);
    if (!pid) {
        return std::nullopt;
    }
    return ProcessProgram(*pid);
}
