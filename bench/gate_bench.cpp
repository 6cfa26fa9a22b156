// The program gate's cost where users meet it: connect() over loopback of an
// allowed program with the gate attached (1,000 block rules loaded: files,
// folders and names) against the same connect() without it, in the same run,
// in turns, in a cgroup of the bench's own; and how long a blocked program's refused
// connect() takes. Run as root:  build/bench/gate_bench [ROUNDS]
#include <fcntl.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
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
    const int listener = LoopbackSocket(SOCK_STREAM, 65535, port);
    if (listener < 0) {
        perror("listener");
        return 1;
    }
    // The listener's queue is drained by a child, so it never fills.
    const pid_t drainer = fork();
    if (drainer == 0) {
        for (;;) {
            close(accept(listener, nullptr, nullptr));
        }
    }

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
        std::vector<double> without, with;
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
    kill(drainer, SIGKILL);
    std::ofstream(root + "/cgroup.procs") << "0" << std::flush;
    rmdir(cgroup.c_str());
    std::error_code failed;
    std::filesystem::remove_all(folder, failed);
    return failed ? 1 : 0;
}
