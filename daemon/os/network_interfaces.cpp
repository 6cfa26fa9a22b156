#include "os/network_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <memory>

namespace {

std::vector<std::pair<std::string, std::string>> InterfaceAddresses(int family) {
    std::vector<std::pair<std::string, std::string>> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return addresses;
    }
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owned(list, freeifaddrs);
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != family) {
            continue;
        }
        char text[INET6_ADDRSTRLEN];
        const void* raw =
            family == AF_INET
                ? static_cast<const void*>(
                      &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr)
                : static_cast<const void*>(
                      &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr);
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
