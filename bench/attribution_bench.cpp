// Attribution latency: the time from a connection event's text to the owning
// program, as on a desktop: other processes (50 or 500) hold idle sockets (0,
// 1,000 or 10,000 loopback connection ends) and the engine's one long-lived
// cache is used throughout. Timed in the same run, for each machine:
//
//   new program   a process started just now, never seen by the engine,
//                 connects (the case that raises the alert)
//   old program   a process older than every other, never seen, makes its
//                 first connection (the worst case of a newest-first search)
//   known         a process the engine has attributed before connects again
//   netstat       the pipeline the engine used to run, for a new program
//   traced new    a new program, with the connect tracer loaded (root only):
//                 the engine asks the tracer before /proc
//   traced old    the same for an old program
// and, once per machine, the engine's first attribution after its start.
//
// p50 and p99 per case, the failed attributions counted, and the ratio of the
// netstat pipeline to the engine for a new program. Needs no root but for the
// traced cases.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "testing/loopback.h"

#include "engine/connection_monitor.h"
#include "engine/firewall_engine.h"
#include "engine/socket_owner.h"
#include "os/program_runner.h"

namespace {

using Clock = std::chrono::steady_clock;

int gListener = -1;
int gPort = 0;

void Listen() {
    gListener = LoopbackSocket(SOCK_STREAM, 4096, gPort);
}

// A connection to the listener (not accepted yet); the client's port.
int ConnectOnly(int& client, int port = gPort) {
    client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(client, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A connection from this process, accepted; the client's port.
int Connect(int& client, int& server) {
    int port = ConnectOnly(client);
    server = accept(gListener, nullptr, nullptr);
    return port;
}

std::string EventText(int clientPort) {
    return "tcp      6 SYN_SENT src=127.0.0.1 dst=127.0.0.1 sport=" + std::to_string(clientPort) +
           " dport=" + std::to_string(gPort) + " [UNREPLIED] src=127.0.0.1 dst=127.0.0.1";
}

// Closes every descriptor above 2 but those kept.
void CloseAllBut(const std::vector<int>& keep) {
    std::vector<int> open;
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(fds)) {
            const int fd = atoi(entry->d_name);
            if (fd > 2 && fd != dirfd(fds) &&
                std::find(keep.begin(), keep.end(), fd) == keep.end()) {
                open.push_back(fd);
            }
        }
        closedir(fds);
    }
    for (int fd : open) {
        close(fd);
    }
}

// A child that connects when told (a byte on its pipe), reports its port and
// holds the connection until its pipe closes.
struct Program {
    pid_t pid = 0;
    int command = -1;  // parent -> child
    int report = -1;   // child -> parent

    static Program Start() {
        int down[2], up[2];
        if (pipe(down) != 0 || pipe(up) != 0) {
            return {};
        }
        Program program;
        program.pid = fork();
        if (program.pid == 0) {
            // Only its two pipes: none of the parent's sockets.
            CloseAllBut({down[0], up[1]});
            char go;
            if (read(down[0], &go, 1) == 1) {
                int client;
                int port = ConnectOnly(client);
                ssize_t ignored = write(up[1], &port, sizeof port);
                (void)ignored;
                while (read(down[0], &go, 1) > 0) {
                }
            }
            _exit(0);
        }
        close(down[0]);
        close(up[1]);
        program.command = down[1];
        program.report = up[0];
        return program;
    }
    int ConnectNow() {
        char go = 'c';
        int port = 0;
        if (write(command, &go, 1) != 1 || read(report, &port, sizeof port) != sizeof port) {
            return -1;
        }
        return port;
    }
    void Stop() {
        close(command);
        close(report);
        waitpid(pid, nullptr, 0);
    }
};

// Processes that hold the idle sockets between them and wait to be killed.
std::vector<pid_t> StartHolders(int processes, int sockets) {
    std::vector<int> fds;
    while (static_cast<int>(fds.size()) < sockets) {
        int client, server;
        Connect(client, server);
        fds.push_back(client);
        fds.push_back(server);
    }
    fds.resize(sockets);
    std::vector<pid_t> holders;
    const size_t share = processes > 0 ? (fds.size() + processes - 1) / processes : 0;
    for (int i = 0; i < processes; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            // Its share of the sockets and nothing else of the parent's.
            const size_t from = std::min(fds.size(), static_cast<size_t>(i) * share);
            const size_t to = std::min(fds.size(), from + share);
            const std::vector<int> mine(fds.begin() + from, fds.begin() + to);
            CloseAllBut(mine);
            pause();
            _exit(0);
        }
        holders.push_back(pid);
    }
    for (int fd : fds) {
        close(fd);
    }
    return holders;
}

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()))];
}

struct SyscallCost {
    double syscallNs;
    double connectUs;
};

// The best of five rounds of a million getppid() calls, and of 2,000 loopback
// connects (each closed).
SyscallCost MeasureSyscalls() {
    SyscallCost best = {1e9, 1e9};
    for (int round = 0; round < 5; ++round) {
        auto start = Clock::now();
        for (int i = 0; i < 1000000; ++i) {
            getppid();
        }
        best.syscallNs =
            std::min(best.syscallNs,
                     std::chrono::duration<double, std::nano>(Clock::now() - start).count() / 1e6);
        start = Clock::now();
        for (int i = 0; i < 2000; ++i) {
            int client, server;
            Connect(client, server);
            close(client);
            close(server);
        }
        best.connectUs = std::min(
            best.connectUs,
            std::chrono::duration<double, std::micro>(Clock::now() - start).count() / 2000);
    }
    return best;
}

// The pipeline the engine used to run per event.
bool NetstatPipeline(int clientPort) {
    const std::string first = "netstat -apn | grep -v unix | grep 127.0.0.1 | grep " +
                              std::to_string(clientPort) + " | grep " + std::to_string(gPort) +
                              " | grep 127.0.0.1 | grep tcp | awk -F \" \" "
                              "'{print $7}'";
    ProgramResult owner = RunProgram({"sh", "-c", first}, std::chrono::seconds(60));
    if (owner.lines.empty()) {
        return false;
    }
    const std::string pid = owner.lines[0].substr(0, owner.lines[0].find('/'));
    ProgramResult exe =
        RunProgram({"sh", "-c", "ls -l /proc/" + pid + "/exe | awk -F \"-> \" '{print $2}'"},
                   std::chrono::seconds(10));
    return !exe.lines.empty();
}

struct Figures {
    std::vector<double> us;
    int failed = 0;
};

// Times one attribution of the connection from clientPort, expected to be
// the process's.
void Attribute(SocketOwners& owners, int clientPort, pid_t expected, Figures& figures) {
    _S_IP_DATA data;
    std::string name, path;
    pid_t pid = 0;
    static FirewallEngine engine;  // idle: only its attribution is used
    auto start = Clock::now();
    engine.GetProcessName(EventText(clientPort), data, name, path, pid, owners);
    figures.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (pid != expected) {
        ++figures.failed;
    }
}

// Tells the program to connect and times the attribution of its connection.
void AttributeConnection(SocketOwners& owners, Program& program, Figures& figures) {
    const int port = program.ConnectNow();
    const int server = accept(gListener, nullptr, nullptr);
    Attribute(owners, port, program.pid, figures);
    close(server);
}

std::string Cell(const Figures& figures) {
    char text[64];
    snprintf(text, sizeof text, "%7.0f %7.0f %3d", Percentile(figures.us, 0.5),
             Percentile(figures.us, 0.99), figures.failed);
    return text;
}

}  // namespace

int main() {
    rlimit files = {20000, 20000};
    setrlimit(RLIMIT_NOFILE, &files);
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Listen();
    constexpr int kSamples = 100;
    constexpr int kNetstatSamples = 10;
    printf("microseconds: p50 p99 and failed attributions of %d (netstat: of %d)\n", kSamples,
           kNetstatSamples);
    // What the tracer costs every program: a system call (it runs at each
    // one's return) and a loopback connect(), before and after it is attached.
    const SyscallCost untraced = MeasureSyscalls();
    const std::shared_ptr<const ConnectTrace> trace = ConnectTrace::Load();
    if (trace) {
        const SyscallCost traced = MeasureSyscalls();
        printf(
            "a system call: %.0f ns, a loopback connect(): %.1f us; with the tracer attached: "
            "%.0f ns (%.2fx), %.1f us (%.2fx)\n",
            untraced.syscallNs, untraced.connectUs, traced.syscallNs,
            traced.syscallNs / untraced.syscallNs, traced.connectUs,
            traced.connectUs / untraced.connectUs);
    }
    printf("%-7s %-6s | %-19s | %-19s | %-19s | %-19s | %-15s | %-17s | %-19s | %-19s | %s\n",
           "sockets", "procs", "new program", "old program", "known", "netstat (new)",
           "netstat/new p50", "first after start", "traced new", "traced old",
           "netstat/traced p50");
    for (int sockets : {0, 1000, 10000}) {
        for (int processes : {50, 300, 500}) {
            // The old programs start before everything else of this machine.
            std::vector<Program> old, oldTraced;
            for (int i = 0; i < kSamples; ++i) {
                old.push_back(Program::Start());
                if (trace) {
                    oldTraced.push_back(Program::Start());
                }
            }
            std::vector<pid_t> holders = StartHolders(processes, sockets);
            SocketOwners owners;  // the engine's cache, kept throughout
            SocketOwners tracedOwners(HostRoot(), trace);
            std::vector<int> held;
            Figures fresh, first, known, netstat, cold, tracedFresh, tracedOld;
            // A connection of this process, kept open, attributed.
            auto attributeOwn = [&](Figures& figures) {
                int client, server;
                int port = Connect(client, server);
                Attribute(owners, port, getpid(), figures);
                held.push_back(client);
                held.push_back(server);
            };
            // The engine's first attribution after its start reads every
            // process; the cases below are its steady state.
            attributeOwn(cold);
            for (int i = 0; i < kSamples; ++i) {
                Program program = Program::Start();
                AttributeConnection(owners, program, fresh);
                program.Stop();

                AttributeConnection(owners, old[i], first);

                if (trace) {
                    Program next = Program::Start();
                    AttributeConnection(tracedOwners, next, tracedFresh);
                    next.Stop();
                    AttributeConnection(tracedOwners, oldTraced[i], tracedOld);
                }

                attributeOwn(known);
            }
            for (int i = 0; i < kNetstatSamples; ++i) {
                Program program = Program::Start();
                int port = program.ConnectNow();
                int server = accept(gListener, nullptr, nullptr);
                auto start = Clock::now();
                if (!NetstatPipeline(port)) {
                    ++netstat.failed;
                }
                netstat.us.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                close(server);
                program.Stop();
            }
            printf("%-7d %-6d | %s | %s | %s | %s | %14.0fx | %17.0f | %s | %s | %17.0fx\n",
                   sockets, processes, Cell(fresh).c_str(), Cell(first).c_str(),
                   Cell(known).c_str(), Cell(netstat).c_str(),
                   Percentile(netstat.us, 0.5) / Percentile(fresh.us, 0.5), cold.us[0],
                   trace ? Cell(tracedFresh).c_str() : "  (no tracer)      ",
                   trace ? Cell(tracedOld).c_str() : "  (no tracer)      ",
                   trace ? Percentile(netstat.us, 0.5) / Percentile(tracedFresh.us, 0.5) : 0.0);
            fflush(stdout);
            // The holders first: they hold copies of the old programs' pipes.
            for (pid_t pid : holders) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            for (Program& program : old) {
                program.Stop();
            }
            for (Program& program : oldTraced) {
                program.Stop();
            }
            for (int fd : held) {
                close(fd);
            }
        }
    }
    return 0;
}
