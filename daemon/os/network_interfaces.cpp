/*
 * Lists the host's interface addresses and watches for network changes. InterfaceAddresses walks
 * the getifaddrs list once, keeping the entries of one family as (interface name, address text)
 * pairs in list order; the two public listers differ only in the family passed.
 * OpenNetworkChangeWatch binds a non-blocking routing netlink socket to the link, address and
 * route groups, and DrainNetworkChanges empties it, telling whether anything had arrived.
 */
#include "os/network_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace {

std::vector<std::pair<std::string, std::string>> InterfaceAddresses(int family) {
    std::vector<std::pair<std::string, std::string>> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return addresses;
    }
    // The list is freed on every return once getifaddrs has succeeded.
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owned(list, freeifaddrs);
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // Entries without an address are skipped before sa_family is read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != family) {
            continue;
        }
        // INET6_ADDRSTRLEN is large enough for IPv4 text as well.
        char text[INET6_ADDRSTRLEN];
        const void* raw =
            family == AF_INET
                ? static_cast<const void*>(
                      &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr)
                : static_cast<const void*>(
                      &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr);
        // An address that inet_ntop cannot turn into text is left out rather than failing the
        // whole list.
        if (inet_ntop(family, raw, text, sizeof text) != nullptr) {
            addresses.emplace_back(entry->ifa_name, text);
        }
    }
    return addresses;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> Ipv4InterfaceAddresses() {
    return InterfaceAddresses(AF_INET);
}

std::vector<std::pair<std::string, std::string>> Ipv6InterfaceAddresses() {
    return InterfaceAddresses(AF_INET6);
}

int OpenNetworkChangeWatch() {
    // Non-blocking, so the drain loop ends on an empty queue instead of waiting.
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        return -1;
    }
    sockaddr_nl local = {};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_IFADDR |
                      RTMGRP_IPV6_ROUTE;
    // Binding with these groups subscribes the socket to their messages; a failed bind closes the
    // socket so nothing leaks.
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool DrainNetworkChanges(int fd) {
    bool any = false;
    char buffer[8192];
    // A full receive queue (ENOBUFS) says that changes were lost: a change too.
    for (;;) {
        // Each received message or overflow marks a change; EINTR retries; an empty queue, a
        // zero-byte read or any other error ends the loop with what was seen.
        const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
        if (count > 0 || (count < 0 && errno == ENOBUFS)) {
            any = true;
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        return any;
    }
}
