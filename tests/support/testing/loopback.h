// A socket of this host's loopback address on a port the kernel picks, for
// tests and benchmarks that need a peer on 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A socket of the type bound to the family's loopback address (127.0.0.1, or
// ::1 for AF_INET6; a stream socket listening with the backlog); its port goes
// to port. -1 when it cannot be made.
inline int LoopbackSocket(int type, int backlog, int& port, int family = AF_INET) {
    sockaddr_storage address = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    socklen_t length = family == AF_INET6 ? sizeof *v6 : sizeof *v4;
    if (family == AF_INET6) {
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
    } else {
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    int fd = socket(family, type | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        (type == SOCK_STREAM && listen(fd, backlog) != 0) ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    port = ntohs(family == AF_INET6 ? v6->sin6_port : v4->sin_port);
    return fd;
}
