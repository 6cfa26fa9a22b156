#include "engine/socket_table.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace {

// "0100007F:0050": the address as the kernel's 32-bit word in hexadecimal and
// the port in hexadecimal.
bool ParseEndpoint(const std::string& text, std::string& address, int& port) {
    size_t colon = text.find(':');
    if (colon != 8 || text.size() != 13) {
        return false;
    }
    // Named, so that the end pointers point into text that still exists.
    const std::string wordText = text.substr(0, 8);
    const std::string portText = text.substr(9);
    char* end = nullptr;
    unsigned long word = strtoul(wordText.c_str(), &end, 16);
    if (*end != '\0') {
        return false;
    }
    unsigned long number = strtoul(portText.c_str(), &end, 16);
    if (*end != '\0' || number > 65535) {
        return false;
    }
    in_addr raw;
    raw.s_addr = static_cast<uint32_t>(word);
    char buffer[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &raw, buffer, sizeof buffer) == nullptr) {
        return false;
    }
    address = buffer;
    port = static_cast<int>(number);
    return true;
}

bool IsNumber(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), ::isdigit);
}

}  // namespace

bool ParseSocketLine(const std::string& line, const std::string& protocol, SocketEntry& entry) {
    std::istringstream words(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(words >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode) ||
        slot.empty() || slot.back() != ':') {
        return false;
    }
    entry = SocketEntry();
    entry.protocol = protocol;
    char* end = nullptr;
    entry.state = static_cast<int>(strtol(state.c_str(), &end, 16));
    if (*end != '\0' || !IsNumber(inode)) {
        return false;
    }
    entry.inode = strtoul(inode.c_str(), nullptr, 10);
    return ParseEndpoint(local, entry.localAddress, entry.localPort) &&
           ParseEndpoint(remote, entry.remoteAddress, entry.remotePort);
}

std::vector<SocketEntry> ReadSocketTable(const HostRoot& host) {
    std::vector<SocketEntry> entries;
    for (const char* protocol : {"tcp", "udp"}) {
        std::vector<std::string> lines;
        host.ReadLines(std::string("/proc/net/") + protocol, lines);
        for (const std::string& line : lines) {
            SocketEntry entry;
            if (ParseSocketLine(line, protocol, entry)) {
                entries.push_back(entry);
            }
        }
    }
    return entries;
}

std::vector<pid_t> ProcessesByExecutableName(const HostRoot& host, const std::string& name) {
    std::vector<pid_t> pids;
    for (pid_t pid : host.ListProcesses()) {
        const std::string path = ExecutableOf(host, pid);
        if (!path.empty() && path.substr(path.rfind('/') + 1) == name) {
            pids.push_back(pid);
        }
    }
    return pids;
}

std::set<unsigned long> SocketInodesOf(const HostRoot& host, pid_t pid) {
    std::set<unsigned long> inodes;
    for (const auto& descriptor : host.SocketDescriptors(pid)) {
        inodes.insert(descriptor.second);
    }
    return inodes;
}
