// The connect tracer against the running kernel: a connection is found by its
// tuple with the process, socket and program that made it, also after that
// process has ended. Needs root and a kernel with BPF; skipped otherwise.
#include "connect_trace.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

struct Endpoints {
    std::string local;
    int localPort;
    std::string remote;
    int remotePort;
};

Endpoints EndpointsOf(int fd) {
    sockaddr_in local = {}, remote = {};
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    length = sizeof remote;
    getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &length);
    char a[INET_ADDRSTRLEN], b[INET_ADDRSTRLEN];
    return {inet_ntop(AF_INET, &local.sin_addr, a, sizeof a), ntohs(local.sin_port),
            inet_ntop(AF_INET, &remote.sin_addr, b, sizeof b), ntohs(remote.sin_port)};
}

// A socket of the type connected to a loopback listener (TCP) or address (UDP).
int Connected(int type, int& server) {
    server = socket(AF_INET, type, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(server, reinterpret_cast<sockaddr*>(&address), &length);
    if (type == SOCK_STREAM) {
        listen(server, 4);
    }
    int client = socket(AF_INET, type, 0);
    connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return client;
}

std::string OwnProgram() {
    char path[PATH_MAX] = {};
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

TEST(ConnectTrace, NamesTheProcessSocketAndProgramOfAConnection) {
    std::unique_ptr<ConnectTrace> trace = ConnectTrace::Load();
    if (!trace) {
        GTEST_SKIP() << "the connect tracer cannot be loaded here";
    }
    for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
        const char* protocol = type == SOCK_STREAM ? "tcp" : "udp";
        SCOPED_TRACE(protocol);
        int server = -1;
        int client = Connected(type, server);
        const Endpoints ends = EndpointsOf(client);
        struct stat socketStat = {};
        fstat(client, &socketStat);

        auto found = trace->Find(protocol, ends.local, ends.localPort, ends.remote, ends.remotePort);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->pid, getpid());
        EXPECT_EQ(found->inode, socketStat.st_ino);
        EXPECT_EQ(found->program, OwnProgram());
        // The other direction, another port or the other protocol is another connection.
        EXPECT_FALSE(trace->Find(protocol, ends.remote, ends.remotePort, ends.local, ends.localPort));
        EXPECT_FALSE(trace->Find(protocol, ends.local, ends.localPort + 1, ends.remote,
                                 ends.remotePort));
        EXPECT_FALSE(trace->Find(type == SOCK_STREAM ? "udp" : "tcp", ends.local, ends.localPort,
                                 ends.remote, ends.remotePort));
        close(client);
        close(server);
    }
}

TEST(ConnectTrace, AProgramThatHasEndedIsStillNamed) {
    std::unique_ptr<ConnectTrace> trace = ConnectTrace::Load();
    if (!trace) {
        GTEST_SKIP() << "the connect tracer cannot be loaded here";
    }
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    int server = -1;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int client = Connected(SOCK_STREAM, server);
        Endpoints ends = EndpointsOf(client);
        int ports[2] = {ends.localPort, ends.remotePort};
        (void)!write(pipeFds[1], ports, sizeof ports);
        _exit(0);
    }
    int ports[2] = {};
    ASSERT_EQ(read(pipeFds[0], ports, sizeof ports), static_cast<ssize_t>(sizeof ports));
    waitpid(child, nullptr, 0);
    auto found = trace->Find("tcp", "127.0.0.1", ports[0], "127.0.0.1", ports[1]);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->pid, child);
    EXPECT_EQ(found->program, OwnProgram());
    close(pipeFds[0]);
    close(pipeFds[1]);
}

}  // namespace
