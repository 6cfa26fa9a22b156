// The connect tracer against the running kernel: a connection is found by its
// tuple with the process, socket and program that made it, also after that
// process has ended, and the engine names that program. Needs root and a
// kernel with BPF; skipped otherwise.
#include "engine/connect_trace.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/kernel_programs.h"
#include "testing/loopback.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "engine/connection_monitor.h"
#include "engine/firewall_engine.h"
#include "engine/internal/connect_trace_maps.h"
#include "engine/socket_owner.h"

namespace {

struct Endpoints {
    std::string local;
    int localPort;
    std::string remote;
    int remotePort;
};

// An address as connection events write it: an IPv4-mapped IPv6 address as
// the IPv4 address it stands for.
std::string EventText(const sockaddr_storage& address, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        port = ntohs(v4.sin_port);
        return inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    port = ntohs(v6.sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
        return inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
    }
    return inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
}

Endpoints EndpointsOf(int fd) {
    sockaddr_storage local = {}, remote = {};
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    length = sizeof remote;
    getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &length);
    Endpoints ends;
    ends.local = EventText(local, ends.localPort);
    ends.remote = EventText(remote, ends.remotePort);
    return ends;
}

// The event of the TCP connection whose far end an accepted socket is.
std::string SynSentEvent(int accepted) {
    const Endpoints ends = EndpointsOf(accepted);
    return "tcp      6 SYN_SENT src=" + ends.remote + " dst=" + ends.local +
           " sport=" + std::to_string(ends.remotePort) +
           " dport=" + std::to_string(ends.localPort) + " [UNREPLIED] src=" + ends.local +
           " dst=" + ends.remote;
}

struct Named {
    pid_t pid = 0;
    std::string name;
};

// Who the engine names for the event, looking with those owners.
Named EngineNames(const std::string& event, SocketOwners& owners) {
    _S_IP_DATA data;
    std::string path;
    Named named;
    FirewallEngine engine;  // idle: only its attribution is used
    engine.GetProcessName(event, data, named.name, path, named.pid, owners);
    return named;
}

// How a client reaches the loopback listener (TCP) or address (UDP).
enum class Reach { kIPv4, kIPv6, kIPv6ToIPv4 };

// A socket of the type connected to a loopback listener (TCP) or address
// (UDP): IPv4 to 127.0.0.1, IPv6 to ::1, or an IPv6 socket to ::ffff:127.0.0.1.
int Connected(int type, int& server, Reach reach = Reach::kIPv4) {
    int port = 0;
    server = LoopbackSocket(type, 4, port, reach == Reach::kIPv6 ? AF_INET6 : AF_INET);
    if (reach == Reach::kIPv4) {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        int client = socket(AF_INET, type, 0);
        connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
        return client;
    }
    sockaddr_in6 address = {};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET6, reach == Reach::kIPv6 ? "::1" : "::ffff:127.0.0.1", &address.sin6_addr);
    int client = socket(AF_INET6, type, 0);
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
        ASSERT_FALSE(KernelProgramsExpected()) << "the connect tracer must load here";
        GTEST_SKIP() << "the connect tracer cannot be loaded here";
    }
    const struct {
        int type;
        Reach reach;
        const char* local;  // the address events name
    } cases[] = {
        {SOCK_STREAM, Reach::kIPv4, "127.0.0.1"},
        {SOCK_DGRAM, Reach::kIPv4, "127.0.0.1"},
        {SOCK_STREAM, Reach::kIPv6, "::1"},
        {SOCK_DGRAM, Reach::kIPv6, "::1"},
        {SOCK_STREAM, Reach::kIPv6ToIPv4, "127.0.0.1"},
        {SOCK_DGRAM, Reach::kIPv6ToIPv4, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        const int type = c.type;
        const char* protocol = type == SOCK_STREAM ? "tcp" : "udp";
        SCOPED_TRACE(std::string(protocol) + " from " + c.local +
                     (c.reach == Reach::kIPv6ToIPv4 ? " (an IPv6 socket)" : ""));
        int server = -1;
        int client = Connected(type, server, c.reach);
        const Endpoints ends = EndpointsOf(client);
        ASSERT_EQ(ends.local, c.local);
        struct stat socketStat = {};
        fstat(client, &socketStat);

        auto found =
            trace->Find(protocol, ends.local, ends.localPort, ends.remote, ends.remotePort);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->pid, getpid());
        EXPECT_EQ(found->inode, socketStat.st_ino);
        EXPECT_EQ(found->program, OwnProgram());
        EXPECT_EQ(found->descriptor, client);
        // The other direction, another port or the other protocol is another connection.
        EXPECT_FALSE(
            trace->Find(protocol, ends.remote, ends.remotePort, ends.local, ends.localPort));
        EXPECT_FALSE(
            trace->Find(protocol, ends.local, ends.localPort + 1, ends.remote, ends.remotePort));
        EXPECT_FALSE(trace->Find(type == SOCK_STREAM ? "udp" : "tcp", ends.local, ends.localPort,
                                 ends.remote, ends.remotePort));
        close(client);
        close(server);
    }
}

// Connections made in another network namespace (a container's, another
// daemon's) are never this daemon's events: three tables' worth of them do not
// push this namespace's connection out.
TEST(ConnectTrace, OtherNamespacesLeaveThisOnesConnectionsInPlace) {
    std::unique_ptr<ConnectTrace> trace = ConnectTrace::Load();
    if (!trace) {
        ASSERT_FALSE(KernelProgramsExpected()) << "the connect tracer must load here";
        GTEST_SKIP() << "the connect tracer cannot be loaded here";
    }
    int server = -1;
    int client = Connected(SOCK_DGRAM, server);
    const Endpoints ends = EndpointsOf(client);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNET) != 0) {
            _exit(2);
        }
        ifreq loopback = {};
        strcpy(loopback.ifr_name, "lo");
        int control = socket(AF_INET, SOCK_DGRAM, 0);
        ioctl(control, SIOCGIFFLAGS, &loopback);
        loopback.ifr_flags |= IFF_UP;
        if (ioctl(control, SIOCSIFFLAGS, &loopback) != 0) {
            _exit(3);
        }
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int made = 0;
        for (int i = 0; i < 3 * kTraceConnections; ++i) {
            address.sin_port = htons(static_cast<uint16_t>(1024 + i));
            int flood = socket(AF_INET, SOCK_DGRAM, 0);
            made += connect(flood, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            close(flood);
        }
        _exit(made == 3 * kTraceConnections ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    auto found = trace->Find("udp", ends.local, ends.localPort, ends.remote, ends.remotePort);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->pid, getpid());
    close(client);
    close(server);
}

// The process is named as this process sees it, also when it ran in a pid
// namespace of its own (where it was process 1).
TEST(ConnectTrace, AProgramThatHasEndedIsStillNamed) {
    std::unique_ptr<ConnectTrace> trace = ConnectTrace::Load();
    if (!trace) {
        ASSERT_FALSE(KernelProgramsExpected()) << "the connect tracer must load here";
        GTEST_SKIP() << "the connect tracer cannot be loaded here";
    }
    for (bool ownPidNamespace : {false, true}) {
        SCOPED_TRACE(ownPidNamespace ? "in a pid namespace of its own" : "a child");
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The connecting process and its id as the test sees it.
            pid_t connecting = getpid();
            if (ownPidNamespace) {
                if (unshare(CLONE_NEWPID) != 0 || (connecting = fork()) < 0) {
                    _exit(1);
                }
                if (connecting > 0) {
                    (void)!write(pipeFds[1], &connecting, sizeof connecting);
                    waitpid(connecting, nullptr, 0);
                    _exit(0);
                }
            } else {
                (void)!write(pipeFds[1], &connecting, sizeof connecting);
            }
            int server = -1;
            int client = Connected(SOCK_STREAM, server);
            Endpoints ends = EndpointsOf(client);
            int ports[2] = {ends.localPort, ends.remotePort};
            (void)!write(pipeFds[1], ports, sizeof ports);
            _exit(0);
        }
        pid_t connecting = 0;
        int ports[2] = {};
        ASSERT_EQ(read(pipeFds[0], &connecting, sizeof connecting),
                  static_cast<ssize_t>(sizeof connecting));
        ASSERT_EQ(read(pipeFds[0], ports, sizeof ports), static_cast<ssize_t>(sizeof ports));
        waitpid(child, nullptr, 0);
        auto found = trace->Find("tcp", "127.0.0.1", ports[0], "127.0.0.1", ports[1]);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->pid, connecting);
        EXPECT_NE(found->pid, 1);
        EXPECT_EQ(found->program, OwnProgram());
        close(pipeFds[0]);
        close(pipeFds[1]);
    }
}

// A loopback peer that never answers a new connection (its queue of
// connections is full), so that a connect() to it waits, as one to a distant
// peer does; and such a connect() on a thread of its own.
class SilentPeer {
  public:
    SilentPeer() {
        server_ = LoopbackSocket(SOCK_STREAM, 0, port_);
        address_.sin_family = AF_INET;
        address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address_.sin_port = htons(static_cast<uint16_t>(port_));
    }
    ~SilentPeer() {
        if (connecting_.joinable()) {
            connecting_.join();
        }
        for (int fd : {queued_, server_}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    // Fills the queue; false when the peer cannot be had.
    bool Silence() {
        queued_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        return server_ >= 0 && connect(queued_, Address(), sizeof address_) == 0;
    }
    // Connects fd (for at most 2 s) on a thread of its own.
    void ConnectWaiting(int fd) {
        const timeval limit = {2, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        connecting_ = std::thread([this, fd] {
            connect(fd, Address(), sizeof address_);
            returned_ = true;
        });
    }
    // Whether that connect() is still waiting; then waits for its end.
    bool WaitedThenEnd() {
        const bool waited = !returned_;
        connecting_.join();
        return waited;
    }
    const sockaddr* Address() const { return reinterpret_cast<const sockaddr*>(&address_); }
    const sockaddr_in& address() const { return address_; }
    int port() const { return port_; }
    int server() const { return server_; }

  private:
    int port_ = 0;
    int server_ = -1;
    int queued_ = -1;
    sockaddr_in address_ = {};
    std::atomic<bool> returned_{false};
    std::thread connecting_;
};

// A TCP connection is noted before connect() returns: its event, which comes
// when the first packet leaves, finds it even when connect() waits for the
// peer and the program ends as soon as it returns.
TEST(ConnectTrace, ATcpConnectionIsNotedBeforeConnectReturns) {
    std::unique_ptr<ConnectTrace> trace = ConnectTrace::Load();
    if (!trace) {
        ASSERT_FALSE(KernelProgramsExpected()) << "the connect tracer must load here";
        GTEST_SKIP() << "the connect tracer cannot be loaded here";
    }
    if (!trace->NotesTcpEarly()) {
        GTEST_SKIP() << "this kernel has no kprobes: TCP connections are noted as connect() "
                        "returns";
    }
    SilentPeer peer;
    ASSERT_TRUE(peer.Silence());
    const int waiting = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    peer.ConnectWaiting(waiting);
    // Its port is chosen before its first packet leaves.
    int sourcePort = 0;
    for (int i = 0; i < 100 && sourcePort == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sockaddr_in local = {};
        socklen_t length = sizeof local;
        getsockname(waiting, reinterpret_cast<sockaddr*>(&local), &length);
        sourcePort = ntohs(local.sin_port);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto found = trace->Find("tcp", "127.0.0.1", sourcePort, "127.0.0.1", peer.port());
    EXPECT_TRUE(peer.WaitedThenEnd()) << "connect() did not wait: the case shows nothing";
    ASSERT_TRUE(found) << "not noted while connect() waits";
    EXPECT_EQ(found->pid, getpid());
    EXPECT_EQ(found->program, OwnProgram());
    close(waiting);
}

// A note of an earlier connection of the same tuple (its program ended, the
// ports bound again by another) never names the one whose connect() has not
// returned yet: the tuple's live socket is not the noted one.
TEST(ConnectTrace, AnEarlierConnectionsNoteNamesNoOtherSocket) {
    std::shared_ptr<const ConnectTrace> trace = ConnectTrace::Load();
    if (!trace) {
        ASSERT_FALSE(KernelProgramsExpected()) << "the connect tracer must load here";
        GTEST_SKIP() << "the connect tracer cannot be loaded here";
    }
    SilentPeer peer;
    ASSERT_GE(peer.server(), 0);
    // A child connects from a port of its own choosing and ends.
    int sourcePort = 0;
    close(LoopbackSocket(SOCK_DGRAM, 0, sourcePort));  // a free port number
    auto bound = [&] {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in local = peer.address();
        local.sin_port = htons(static_cast<uint16_t>(sourcePort));
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        return fd;
    };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        _exit(connect(bound(), peer.Address(), sizeof(sockaddr_in)) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's connection";
    close(accept(peer.server(), nullptr, nullptr));
    ASSERT_TRUE(trace->Find("tcp", "127.0.0.1", sourcePort, "127.0.0.1", peer.port()));
    // This process connects from the same port to the peer, now silent.
    ASSERT_TRUE(peer.Silence());
    const int waiting = bound();
    peer.ConnectWaiting(waiting);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string event =
        "tcp      6 SYN_SENT src=127.0.0.1 dst=127.0.0.1 sport=" + std::to_string(sourcePort) +
        " dport=" + std::to_string(peer.port()) + " [UNREPLIED] src=127.0.0.1 dst=127.0.0.1";
    _S_IP_DATA data;
    ASSERT_TRUE(ExtractIPData(event, data));
    SocketOwners owners(HostRoot(), trace);
    std::optional<SocketOwnerInfo> owner = owners.Find(data);
    EXPECT_TRUE(peer.WaitedThenEnd()) << "connect() did not wait: the case shows nothing";
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->pid, getpid()) << "named by the ended child's note";
    close(waiting);
}

// The engine's answer with the tracer: the program that connected, also when
// it has since started another program that keeps the socket (a blocked
// program cannot pass as an allowed one that way).
TEST(ConnectTrace, TheEngineNamesTheProgramThatConnected) {
    std::shared_ptr<const ConnectTrace> trace = ConnectTrace::Load();
    if (!trace) {
        ASSERT_FALSE(KernelProgramsExpected()) << "the connect tracer must load here";
        GTEST_SKIP() << "the connect tracer cannot be loaded here";
    }
    int port = 0;
    int server = LoopbackSocket(SOCK_STREAM, 4, port);
    ASSERT_GE(server, 0);
    const std::string script =
        "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) + "; exec sleep 5";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl("/bin/bash", "bash", "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int accepted = accept(server, nullptr, nullptr);
    // Once the child runs sleep, holding the socket.
    std::string exe;
    for (int i = 0; i < 200 && exe.find("sleep") == std::string::npos; ++i) {
        char target[PATH_MAX] = {};
        ssize_t got = readlink(("/proc/" + std::to_string(child) + "/exe").c_str(), target,
                               sizeof target - 1);
        exe = got > 0 ? std::string(target, static_cast<size_t>(got)) : std::string();
        poll(nullptr, 0, 10);
    }
    ASSERT_NE(exe.find("sleep"), std::string::npos);

    const std::string event = SynSentEvent(accepted);
    SocketOwners traced(HostRoot(), trace);
    const Named named = EngineNames(event, traced);
    EXPECT_EQ(named.pid, child);
    EXPECT_EQ(named.name, "bash");
    SocketOwners procOnly;  // /proc alone sees only what runs now
    EXPECT_EQ(EngineNames(event, procOnly).name, "sleep");

    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(accepted);
    close(server);
}

// The descriptor connect() used is only where the engine looks first: a socket
// moved to another descriptor since (another file now at the first) is still
// found, and named after the process that opened it and holds it there too.
TEST(ConnectTrace, ASocketMovedAfterConnectIsStillFoundAndItsOpenerNamed) {
    std::shared_ptr<const ConnectTrace> trace = ConnectTrace::Load();
    if (!trace) {
        ASSERT_FALSE(KernelProgramsExpected()) << "the connect tracer must load here";
        GTEST_SKIP() << "the connect tracer cannot be loaded here";
    }
    int port = 0;
    int server = LoopbackSocket(SOCK_STREAM, 4, port);
    ASSERT_GE(server, 0);
    // A process opens the socket at a high descriptor; its child connects it
    // through a copy at a low one, then puts another file there.
    constexpr int kOpened = 200;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t opener = fork();
    ASSERT_GE(opener, 0);
    if (opener == 0) {
        const int opened = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool moved = dup2(opened, kOpened) == kOpened;
        close(opened);  // held only at kOpened
        if (!moved || fork() != 0) {
            pause();  // the opener holds the socket until the test ends
            _exit(0);
        }
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        const int copy = dup(kOpened);
        const bool connected =
            connect(copy, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(copy);
        const bool replaced = open("/dev/null", O_RDONLY) == copy;
        const char answer = connected && replaced ? 'y' : 'n';
        (void)!write(ready[1], &answer, 1);
        pause();
        _exit(0);
    }
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    int accepted = accept(server, nullptr, nullptr);
    const Endpoints ends = EndpointsOf(accepted);
    auto found = trace->Find("tcp", ends.remote, ends.remotePort, ends.local, ends.localPort);
    ASSERT_TRUE(found);
    EXPECT_NE(found->pid, opener);
    EXPECT_GE(found->descriptor, 0);
    EXPECT_NE(found->descriptor, kOpened);
    SocketOwners traced(HostRoot(), trace);
    EXPECT_EQ(EngineNames(SynSentEvent(accepted), traced).pid, opener);

    kill(opener, SIGKILL);
    waitpid(opener, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    close(accepted);
    close(server);
}

}  // namespace
