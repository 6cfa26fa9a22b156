// The program gate's cost where users meet it: connect() over loopback of an
// allowed program with the gate attached (1,000 block rules loaded: files,
// folders and names) against the same connect() without it, in the same run,
// in turns, in a cgroup of the bench's own; and how long a blocked program's refused
// connect() takes. Beside it, the other way to hold a block from the first
// byte: the connection's first packet held in a user-space queue (NFQUEUE)
// until a program gives its verdict; here a verdict given at once, with no
// look-up at all, which is the least such a design costs each new connection.
// The bench runs in a network namespace of its own, so its iptables rule never
// reaches the host. Run as root:  build/bench/gate_bench [ROUNDS]
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef VESK_BENCH_NFQUEUE
#include <linux/netfilter.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <thread>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "engine/program_gate.h"
#include "testing/loopback.h"

namespace {

using Clock = std::chrono::steady_clock;

// Microseconds of each connect() (and close) to the port.
std::vector<double> Connects(int port, int rounds, int& refused) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    std::vector<double> times;
    refused = 0;
    for (int i = 0; i < rounds; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        // Closed with a reset: no port stays in TIME_WAIT, so every round
        // meets the same port space.
        const linger reset = {1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        const auto start = Clock::now();
        const int result = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        refused += result != 0;
        close(fd);
    }
    std::sort(times.begin(), times.end());
    return times;
}

double At(const std::vector<double>& sorted, double fraction) {
    return sorted[std::min(sorted.size() - 1, static_cast<size_t>(fraction * sorted.size()))];
}

// A network namespace of this process's own, its loopback up.
bool OwnNetworkNamespace() {
    if (unshare(CLONE_NEWNET) != 0) {
        return false;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request = {};
    snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return up;
}

// Runs a program, waits for it; true when it exits with 0.
bool Run(std::vector<std::string> argv) {
    const pid_t child = fork();
    if (child == 0) {
        std::vector<char*> args;
        for (std::string& word : argv) {
            args.push_back(word.data());
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

#ifdef VESK_BENCH_NFQUEUE
int AcceptAtOnce(nfq_q_handle* queue, nfgenmsg*, nfq_data* packet, void*) {
    const nfqnl_msg_packet_hdr* header = nfq_get_msg_packet_hdr(packet);
    return nfq_set_verdict(queue, ntohl(header->packet_id), NF_ACCEPT, 0, nullptr);
}

// connect() to held (its first packet queued for the verdict) and to bare (no
// queue), in turns; prints both and their ratio. The verdict is given by a
// thread of this process, as a firewall's own thread would.
void UserSpaceVerdict(int held, int bare, int rounds, const std::vector<double>& withGate,
                      const std::vector<double>& withoutGate) {
    const std::string port = std::to_string(held);
    if (!Run({"iptables", "-w", "-I", "OUTPUT", "-o", "lo", "-p", "tcp", "--syn", "--dport", port,
              "-j", "NFQUEUE", "--queue-num", "7"})) {
        fprintf(stderr, "the queue rule cannot be added: no user-space verdict measured\n");
        return;
    }
    nfq_handle* handle = nfq_open();
    nfq_q_handle* queue =
        handle != nullptr ? nfq_create_queue(handle, 7, AcceptAtOnce, nullptr) : nullptr;
    if (queue == nullptr || nfq_set_mode(queue, NFQNL_COPY_META, 0) < 0) {
        fprintf(stderr, "the queue cannot be opened: no user-space verdict measured\n");
        return;
    }
    std::atomic<bool> done{false};
    std::thread verdicts([&] {
        alignas(8) char buffer[65536];
        const int fd = nfq_fd(handle);
        while (!done) {
            pollfd ready = {fd, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) {
                continue;
            }
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                nfq_handle_packet(handle, buffer, static_cast<int>(got));
            }
        }
    });
    int refused = 0;
    Connects(held, rounds / 10, refused);  // warm the path up
    std::vector<double> queued, direct;
    for (int block = 0; block < 10; ++block) {
        std::vector<double> part = Connects(bare, rounds / 10, refused);
        direct.insert(direct.end(), part.begin(), part.end());
        part = Connects(held, rounds / 10, refused);
        queued.insert(queued.end(), part.begin(), part.end());
    }
    done = true;
    verdicts.join();
    nfq_destroy_queue(queue);
    nfq_close(handle);
    std::sort(queued.begin(), queued.end());
    std::sort(direct.begin(), direct.end());
    printf("the first packet held in a user-space queue for a verdict given at once (no look-up), "
           "%d connect() in turns with the same connect() unheld:\n",
           rounds);
    printf("  unheld:           p50 %.2f us, p99 %.2f us\n", At(direct, 0.5), At(direct, 0.99));
    printf("  held for verdict: p50 %.2f us, p99 %.2f us  (%.2fx at p50, %+.2f us; %d failed)\n",
           At(queued, 0.5), At(queued, 0.99), At(queued, 0.5) / At(direct, 0.5),
           At(queued, 0.5) - At(direct, 0.5), refused);
    if (!withGate.empty()) {
        // Per connection, each over its own unheld connect() of the same run.
        const double gate = At(withGate, 0.5) - At(withoutGate, 0.5);
        const double verdict = At(queued, 0.5) - At(direct, 0.5);
        printf("  per new connection at p50: a user-space verdict %+.2f us, the gate %+.2f us", verdict,
               gate);
        if (gate > 0.1) {
            printf(" (%.0fx less)\n", verdict / gate);
        } else {
            printf(" (within this run's noise)\n");
        }
    }
}
#endif

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 20000;
    const std::string root = CgroupV2Root();
    if (geteuid() != 0 || root.empty()) {
        fprintf(stderr, "needs root and cgroup v2\n");
        return 77;
    }
    const std::string cgroup = root + "/vesk-gate-bench-" + std::to_string(getpid());
    if (mkdir(cgroup.c_str(), 0755) != 0) {
        perror(cgroup.c_str());
        return 1;
    }
    std::ofstream(cgroup + "/cgroup.procs") << "0" << std::flush;
    if (!OwnNetworkNamespace()) {
        perror("a network namespace of its own");
        return 1;
    }

    // 1,000 block rules: 400 files, 300 folders, 300 names, none of them this program.
    char folder[] = "/tmp/gate-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    std::vector<GateRule> rules;
    for (int i = 0; i < 400; ++i) {
        const std::string file = std::string(folder) + "/program" + std::to_string(i);
        std::ofstream(file) << "x";
        rules.push_back({"program" + std::to_string(i), file});
    }
    for (int i = 0; i < 300; ++i) {
        const std::string sub = std::string(folder) + "/folder" + std::to_string(i);
        mkdir(sub.c_str(), 0755);
        rules.push_back({"tool" + std::to_string(i), sub});
    }
    for (int i = 0; i < 300; ++i) {
        rules.push_back({"name" + std::to_string(i), "NONE"});
    }

    int port = 0;
    int heldPort = 0;  // the port whose connections wait for a user-space verdict
    const int listener = LoopbackSocket(SOCK_STREAM, 65535, port);
    const int heldListener = LoopbackSocket(SOCK_STREAM, 65535, heldPort);
    if (listener < 0 || heldListener < 0) {
        perror("listener");
        return 1;
    }
    // The listeners' queues are drained by a child, so they never fill.
    const pid_t drainer = fork();
    if (drainer == 0) {
        for (;;) {
            pollfd ready[2] = {{listener, POLLIN, 0}, {heldListener, POLLIN, 0}};
            poll(ready, 2, -1);
            for (const pollfd& one : ready) {
                if (one.revents & POLLIN) {
                    close(accept(one.fd, nullptr, nullptr));
                }
            }
        }
    }
    std::vector<double> without, with;

    int refused = 0;
    std::string why;
    std::unique_ptr<ProgramGate> gate = ProgramGate::Attach(cgroup, why);
    if (!gate) {
        fprintf(stderr, "the gate cannot be attached: %s\n", why.c_str());
    } else {
        const auto loadStart = Clock::now();
        if (!gate->Update(rules, true, false).ok()) {
            fprintf(stderr, "the rules do not fit\n");
        }
        const double loadMs =
            std::chrono::duration<double, std::milli>(Clock::now() - loadStart).count();
        // Without and with the gate in turns, ten blocks each: this process
        // moves between the hierarchy's root (no gate) and the bench's cgroup.
        Connects(port, rounds / 10, refused);  // warm the path up
        for (int block = 0; block < 10; ++block) {
            std::ofstream(root + "/cgroup.procs") << "0" << std::flush;
            std::vector<double> part = Connects(port, rounds / 10, refused);
            without.insert(without.end(), part.begin(), part.end());
            std::ofstream(cgroup + "/cgroup.procs") << "0" << std::flush;
            part = Connects(port, rounds / 10, refused);
            with.insert(with.end(), part.begin(), part.end());
        }
        std::sort(without.begin(), without.end());
        std::sort(with.begin(), with.end());
        printf("%d connect() over loopback of an allowed program, 1,000 block rules loaded "
               "(%.1f ms to load):\n",
               rounds, loadMs);
        printf("  without the gate: p50 %.2f us, p99 %.2f us\n", At(without, 0.5),
               At(without, 0.99));
        printf("  with the gate:    p50 %.2f us, p99 %.2f us  (%.2fx at p50, %+.2f us)\n",
               At(with, 0.5), At(with, 0.99), At(with, 0.5) / At(without, 0.5),
               At(with, 0.5) - At(without, 0.5));
        // A program's first call under a rule set: the kernel walks its file's
        // folders once (a new rule set each time makes every call a first).
        std::vector<double> first;
        for (int i = 0; i < 200; ++i) {
            if (!gate->Update(rules, true, false).ok()) {
                break;
            }
            std::vector<double> one = Connects(port, 1, refused);
            first.push_back(one[0]);
        }
        std::sort(first.begin(), first.end());
        printf("  first call after a rule change: p50 %.2f us, p99 %.2f us  (the folders walked once; the update just before cooled the caches)\n",
               At(first, 0.5), At(first, 0.99));
        // This program blocked by its own name: refused in the call.
        char self[4096] = {};
        if (readlink("/proc/self/exe", self, sizeof self - 1) < 0) {
            perror("readlink");
        }
        const std::string name = std::string(self).substr(std::string(self).rfind('/') + 1);
        rules.push_back({name, "NONE"});
        if (!gate->Update(rules, true, false).ok()) {
            fprintf(stderr, "the rules do not fit\n");
        }
        const std::vector<double> blocked = Connects(port, rounds, refused);
        printf("  blocked program:  p50 %.2f us, p99 %.2f us, %d of %d refused in the call\n",
               At(blocked, 0.5), At(blocked, 0.99), refused, rounds);
        gate.reset();
    }
    std::ofstream(root + "/cgroup.procs") << "0" << std::flush;
#ifdef VESK_BENCH_NFQUEUE
    UserSpaceVerdict(heldPort, port, rounds, with, without);
#else
    printf("built without libnetfilter_queue: no user-space verdict measured\n");
#endif
    kill(drainer, SIGKILL);
    std::ofstream(root + "/cgroup.procs") << "0" << std::flush;
    rmdir(cgroup.c_str());
    std::error_code failed;
    std::filesystem::remove_all(folder, failed);
    return failed ? 1 : 0;
}
