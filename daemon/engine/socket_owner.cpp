#include "socket_owner.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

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
        return s.remoteAddress == "0.0.0.0" && s.remotePort == 0;
    };
    auto bound = [](const SocketEntry& s, const std::string& address) {
        return s.localAddress == address || s.localAddress == "0.0.0.0";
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

bool SocketOwners::ScanProcess(pid_t pid, unsigned long wanted) {
    bool found = false;
    for (unsigned long inode : SocketInodesOf(host_, pid)) {
        owners_[inode] = pid;
        found = found || inode == wanted;
    }
    return found;
}

std::optional<pid_t> SocketOwners::OwnerOf(unsigned long inode) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto known = owners_.find(inode);
    if (known != owners_.end() && ScanProcess(known->second, inode)) {
        return known->second;  // still that process's socket
    }
    // New sockets mostly belong to the programs that opened sockets before.
    for (auto it = recent_.begin(); it != recent_.end();) {
        std::string unused;
        if (!host_.ReadLink("/proc/" + std::to_string(*it) + "/exe", unused)) {
            it = recent_.erase(it);  // gone
            continue;
        }
        if (ScanProcess(*it, inode)) {
            return *it;
        }
        ++it;
    }
    owners_.clear();
    std::vector<std::string> entries;
    host_.ListDirectory("/proc", entries);
    std::optional<pid_t> owner;
    for (const std::string& entry : entries) {
        if (entry.empty() || !std::all_of(entry.begin(), entry.end(), ::isdigit)) {
            continue;
        }
        pid_t pid = static_cast<pid_t>(strtol(entry.c_str(), nullptr, 10));
        // A socket inherited across fork is held by several processes: the
        // lowest process id is the one that opened it, as a rule.
        if (ScanProcess(pid, inode) && (!owner || pid < *owner)) {
            owner = pid;
        }
    }
    if (owner) {
        recent_.insert(*owner);
    }
    return owner;
}

std::optional<SocketOwnerInfo> SocketOwners::Find(const _S_IP_DATA& event) {
    std::optional<SocketEntry> socket = FindEventSocket(ReadSocketTable(host_), event);
    if (!socket || socket->inode == 0) {
        return std::nullopt;
    }
    std::optional<pid_t> pid = OwnerOf(socket->inode);
    if (!pid) {
        return std::nullopt;
    }
    SocketOwnerInfo info;
    info.pid = *pid;
    if (!host_.ReadLink("/proc/" + std::to_string(*pid) + "/exe", info.path) || info.path.empty()) {
        return std::nullopt;
    }
    const std::string deleted = " (deleted)";
    if (info.path.size() > deleted.size() &&
        info.path.compare(info.path.size() - deleted.size(), deleted.size(), deleted) == 0) {
        info.path.resize(info.path.size() - deleted.size());
    }
    info.name = info.path.substr(info.path.rfind('/') + 1);
    return info;
}
