// Attribution latency: the time from a connection event's text to the owning
// program, with 10, 1,000 and 5,000 sockets open, for the engine's /proc
// reader and, in the same run, for the netstat pipeline it replaces (run
// through sh exactly as that pipeline was written). Each event is a fresh
// loopback connection, as a new connection is in real use. Needs no root.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "connection_monitor.h"
#include "program_runner.h"
#include "socket_owner.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Loopback {
    int listener = -1;
    int port = 0;
    std::vector<int> open;

    Loopback() {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener, 4096);
        socklen_t length = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    // A new connection; returns the client's port. Both ends stay open.
    int Connect() {
        int client = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
        int server = accept(listener, nullptr, nullptr);
        open.push_back(client);
        open.push_back(server);
        socklen_t length = sizeof address;
        getsockname(client, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }
    ~Loopback() {
        for (int fd : open) {
            close(fd);
        }
        close(listener);
    }
};

std::string EventText(int clientPort, int serverPort) {
    return "tcp      6 SYN_SENT src=127.0.0.1 dst=127.0.0.1 sport=" + std::to_string(clientPort) +
           " dport=" + std::to_string(serverPort) + " [UNREPLIED] src=127.0.0.1 dst=127.0.0.1";
}

double Percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()))];
}

// The pipeline the engine used to run per event.
bool NetstatPipeline(int clientPort, int serverPort) {
    const std::string first = "netstat -apn | grep -v unix | grep 127.0.0.1 | grep " +
                              std::to_string(clientPort) + " | grep " + std::to_string(serverPort) +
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

}  // namespace

int main() {
    rlimit files = {20000, 20000};
    setrlimit(RLIMIT_NOFILE, &files);
    printf("%-8s %-11s %-11s %-11s %-13s %-13s %s\n", "sockets", "/proc p50", "/proc p99",
           "events/s", "netstat p50", "netstat p99", "ratio p50");
    for (int sockets : {10, 1000, 5000}) {
        Loopback loopback;
        while (static_cast<int>(loopback.open.size()) < sockets) {
            loopback.Connect();
        }
        SocketOwners owners;
        std::vector<double> native;
        const int events = 200;
        double total = 0;
        for (int i = 0; i < events; ++i) {
            int port = loopback.Connect();
            _S_IP_DATA data;
            std::string name, path;
            pid_t pid = 0;
            auto start = Clock::now();
            GetProcessName(EventText(port, loopback.port), data, name, path, pid, owners);
            double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
            if (pid != getpid()) {
                fprintf(stderr, "attribution failed\n");
                return 1;
            }
            native.push_back(us);
            total += us;
        }
        std::vector<double> piped;
        const int pipedEvents = sockets >= 5000 ? 10 : 20;
        for (int i = 0; i < pipedEvents; ++i) {
            int port = loopback.Connect();
            auto start = Clock::now();
            if (!NetstatPipeline(port, loopback.port)) {
                fprintf(stderr, "netstat pipeline found nothing\n");
            }
            piped.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        double nativeP50 = Percentile(native, 0.5);
        printf("%-8d %-11s %-11s %-11.0f %-13s %-13s %.0fx\n", sockets,
               (std::to_string(static_cast<int>(nativeP50)) + " us").c_str(),
               (std::to_string(static_cast<int>(Percentile(native, 0.99))) + " us").c_str(),
               events / (total / 1e6),
               (std::to_string(static_cast<int>(Percentile(piped, 0.5) / 1000)) + " ms").c_str(),
               (std::to_string(static_cast<int>(Percentile(piped, 0.99) / 1000)) + " ms").c_str(),
               Percentile(piped, 0.5) / nativeP50);
    }
    return 0;
}
