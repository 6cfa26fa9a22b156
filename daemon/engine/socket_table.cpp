/*
 * Reads the host's IPv4 and IPv6 socket tables from /proc/net and turns each line into a
 * SocketEntry whose addresses are inet_ntop text, so they compare directly with the text addresses
 * of connection events. ReadSocketTable reads the four files and passes each line to
 * ParseSocketLine, which checks the fixed columns and hands both endpoints to ParseEndpoint. Two
 * helpers also go through /proc: one finds processes by their executable's file name, the other
 * collects the socket inodes a process holds.
 */
#include "engine/socket_table.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

// "0100007F:0050" (IPv4) or "00000000000000000000000001000000:0050" (IPv6):
// the address as the kernel's 32-bit words in hexadecimal, each in the
// machine's order, and the port in hexadecimal.
bool ParseEndpoint(const std::string& text, std::string& address, int& port) {
    // The colon must sit after 8 hex digits (IPv4) or 32 (IPv6), and exactly four port digits must
    // follow it: "0100007F:0050" has its colon at 8 and a length of 13.
    const size_t colon = text.find(':');
    if ((colon != 8 && colon != 32) || text.size() != colon + 5) {
        return false;
    }
    uint32_t words[4] = {};
    // That is one word for IPv4 and four for IPv6, each kept as the same 32-bit value the kernel
    // printed, so its bytes keep the machine's order when copied into the address.
    for (size_t i = 0; i < colon / 8; ++i) {
        // Named, so that the end pointer points into text that still exists.
        const std::string wordText = text.substr(i * 8, 8);
        char* end = nullptr;
        words[i] = static_cast<uint32_t>(strtoul(wordText.c_str(), &end, 16));
        if (*end != '\0' ||
            wordText.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            return false;
        }
    }
    const std::string portText = text.substr(colon + 1);
    char* end = nullptr;
    unsigned long number = strtoul(portText.c_str(), &end, 16);
    // The port is hexadecimal, so "0050" gives 80.
    if (*end != '\0' || number > 65535) {
        return false;
    }
    char buffer[INET6_ADDRSTRLEN];
    in6_addr raw6;
    memcpy(&raw6, words, sizeof raw6);
    // An IPv6 socket that talks to IPv4 holds ::ffff:a.b.c.d, whose last word is the IPv4 address;
    // printing it as IPv4 lets it equal an IPv4 event's address.
    const bool mapped = colon == 32 && IN6_IS_ADDR_V4MAPPED(&raw6);
    if (colon == 8 || mapped) {
        in_addr raw;
        raw.s_addr = mapped ? words[3] : words[0];
        if (inet_ntop(AF_INET, &raw, buffer, sizeof buffer) == nullptr) {
            return false;
        }
    } else if (inet_ntop(AF_INET6, &raw6, buffer, sizeof buffer) == nullptr) {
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
    // Ten whitespace-separated columns are needed, and the first must end in ':'. The header
    // line's first word has no colon, so it is rejected here.
    if (!(words >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode) ||
        slot.empty() || slot.back() != ':') {
        return false;
    }
    entry = SocketEntry();
    entry.protocol = protocol;
    char* end = nullptr;
    // The state column is hexadecimal, so "0A" gives 10, kTcpListen. On a false return the entry
    // may already be partly filled.
    entry.state = static_cast<int>(strtol(state.c_str(), &end, 16));
    if (*end != '\0' || !IsNumber(inode)) {
        return false;
    }
    entry.inode = strtoul(inode.c_str(), nullptr, 10);
    return ParseEndpoint(local, entry.localAddress, entry.localPort) &&
           ParseEndpoint(remote, entry.remoteAddress, entry.remotePort);
}

bool IsAnyAddress(const std::string& address) {
    return address == "0.0.0.0" || address == "::";
}

std::vector<SocketEntry> ReadSocketTable(const HostRoot& host) {
    std::vector<SocketEntry> entries;
    // Protocol is the first three letters, so tcp6 counts as "tcp". IPv4 entries come before IPv6
    // ones, and FindEventSocket keeps the first listener it meets in this order.
    for (const std::string file : {"tcp", "udp", "tcp6", "udp6"}) {
        const std::string protocol = file.substr(0, 3);
        std::vector<std::string> lines;
        host.ReadLines("/proc/net/" + file, lines);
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
        // With no '/', rfind gives npos, npos + 1 is 0, and the whole path is compared.
        if (!path.empty() && path.substr(path.rfind('/') + 1) == name) {
            pids.push_back(pid);
        }
    }
    return pids;
}

std::set<unsigned long> SocketInodesOf(const HostRoot& host, pid_t pid) {
    std::set<unsigned long> inodes;
    // Each descriptor entry's second value goes into a set, so a socket held under several
    // descriptors counts once.
    for (const auto& descriptor : host.SocketDescriptors(pid)) {
        inodes.insert(descriptor.second);
    }
    return inodes;
}
