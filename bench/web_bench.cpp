// The web service as pages meet it: one request per new TLS connection to a
// running daemon's service ("hello" and "get_pclog", sent as a bank's page
// sends them, its origin included), with 1, 16 and 32 concurrent clients:
// p50 and p99 latency, answered requests per second and failed requests
// (closed unanswered, or not answered ACK), over four rounds. In the same
// run the same figures for a reference: a thread per connection, no limit, the
// daemon's own certificate, key and TLS settings, answering each path with the
// very bytes the daemon answered it with first. Run by bench/web_service.py.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "web/tcp_server_ssl.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 4;

// The whole answer to one request on a new connection; empty when none came.
std::string OneRequest(SSL_CTX* context, int port, const std::string& request) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return answer;
    }
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // as browsers do
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    SSL_set_tlsext_host_name(ssl, "localhost");
    if (SSL_connect(ssl) == 1 &&
        SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
        char buffer[16384];
        for (int count; (count = SSL_read(ssl, buffer, sizeof buffer)) > 0;) {
            answer.append(buffer, static_cast<size_t>(count));
        }
    }
    SSL_free(ssl);
    ERR_clear_error();
    close(fd);
    return answer;
}

struct Figures {
    double p50 = 0, p99 = 0, perSecond = 0;
    int failed = 0;
};

// The reference: each connection on a thread of its own, the request read to
// its blank line, the recorded answer of its path written back.
struct Reference {
    SSL_CTX* context;
    std::vector<std::pair<std::string, std::string>> answers;  // request line, answer

    void Serve(int listener) {
        for (;;) {
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                return;
            }
            std::thread([this, fd] {
                int on = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                SSL* ssl = SSL_new(context);
                SSL_set_fd(ssl, fd);
                if (SSL_accept(ssl) == 1) {
                    std::string request;
                    char buffer[4096];
                    int count;
                    while (request.find("\r\n\r\n") == std::string::npos &&
                           (count = SSL_read(ssl, buffer, sizeof buffer)) > 0) {
                        request.append(buffer, static_cast<size_t>(count));
                    }
                    for (const auto& answer : answers) {
                        if (request.rfind(answer.first, 0) == 0) {
                            SSL_write(ssl, answer.second.data(),
                                      static_cast<int>(answer.second.size()));
                            break;
                        }
                    }
                    SSL_shutdown(ssl);
                }
                SSL_free(ssl);
                ERR_clear_error();
                close(fd);
            }).detach();
        }
    }
};

int ListenOn(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 64) != 0 ||  // the daemon's backlog
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// An answer counts when it is an HTTP answer that says ACK, as the first did.
bool Expected(const std::string& answer) {
    return answer.rfind("HTTP/", 0) == 0 && answer.find("\"result\":\"ACK\"") != std::string::npos;
}

// Latencies of the answered requests, the failed ones and the time taken, over
// the rounds measured so far.
struct Samples {
    std::vector<double> latencies;
    int failed = 0;
    double seconds = 0;

    Figures Summary() {
        Figures figures;
        figures.failed = failed;
        if (!latencies.empty()) {
            std::sort(latencies.begin(), latencies.end());
            figures.p50 = latencies[latencies.size() / 2];
            figures.p99 = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
            figures.perSecond = latencies.size() / seconds;
        }
        return figures;
    }
};

void Measure(SSL_CTX* context, int port, const std::string& request, int clients, int requests,
             Samples& samples) {
    std::mutex lock;
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            while (next++ < requests) {
                const auto begin = Clock::now();
                const std::string answer = OneRequest(context, port, request);
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
                if (Expected(answer)) {
                    std::lock_guard<std::mutex> guard(lock);
                    samples.latencies.push_back(ms);
                } else {
                    ++failed;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    samples.seconds += std::chrono::duration<double>(Clock::now() - start).count();
    samples.failed += failed;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        fprintf(stderr, "usage: web_bench PORT ORIGIN\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const int servicePort = atoi(argv[1]);
    const std::string headers = std::string("Host: 127.0.0.1:") + argv[1] +
                                "\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64) "
                                "AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
                                "Safari/537.36\r\nOrigin: " +
                                argv[2] + "\r\nReferer: " + argv[2] + "/\r\n\r\n";
    const std::pair<const char*, std::string> paths[] = {
        {"hello", "GET /VESK2/hello?callback=cb HTTP/1.1\r\n"},
        {"get_pclog",
         "GET /VESK2/get_pclog?nlog=1&alg=1&uniq=u1&ipaddr=8.8.8.8&svr=rez&norsa=1"
         "&utime=1765500000&callback=cb HTTP/1.1\r\n"},
    };
    SSL_CTX* client = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(client, SSL_VERIFY_NONE, nullptr);  // measured, not trusted
    Reference reference{CreateServerContext(), {}};
    for (const auto& path : paths) {
        std::string first;
        for (int i = 0; i < 100 && first.empty(); ++i) {
            first = OneRequest(client, servicePort, path.second + headers);
            if (first.empty()) {
                usleep(50000);
            }
        }
        if (!Expected(first)) {
            fprintf(stderr, "web_bench: %s was not answered: %s\n", path.first,
                    first.substr(0, 200).c_str());
            return 1;
        }
        reference.answers.emplace_back(path.second.substr(0, path.second.find(' ', 4)), first);
    }
    int referencePort = 0;
    const int listener = ListenOn(referencePort);
    if (reference.context == nullptr || listener < 0) {
        fprintf(stderr, "web_bench: the reference did not start\n");
        return 1;
    }
    std::thread(&Reference::Serve, &reference, listener).detach();

    printf("%-10s %-8s %-10s %-9s %-9s %-8s %-7s %s\n", "request", "clients", "server", "p50 (ms)",
           "p99 (ms)", "req/s", "failed", "vesk / reference (p99, req/s)");
    for (const auto& path : paths) {
        const std::string request = path.second + headers;
        for (int clients : {1, 16, 32}) {
            // In rounds, by turns: what the machine does meanwhile weighs on both.
            const int requests = clients == 1 ? 100 : 500;
            Samples vesk, ref;
            for (int round = 0; round < kRounds; ++round) {
                Measure(client, servicePort, request, clients, requests, vesk);
                Measure(client, referencePort, request, clients, requests, ref);
            }
            const Figures v = vesk.Summary(), r = ref.Summary();
            printf("%-10s %-8d %-10s %-9.2f %-9.2f %-8.0f %-7d\n", path.first, clients, "vesk",
                   v.p50, v.p99, v.perSecond, v.failed);
            printf("%-10s %-8d %-10s %-9.2f %-9.2f %-8.0f %-7d %.2fx, %.2fx\n", path.first, clients,
                   "reference", r.p50, r.p99, r.perSecond, r.failed,
                   r.p99 > 0 ? v.p99 / r.p99 : 0.0,
                   r.perSecond > 0 ? v.perSecond / r.perSecond : 0.0);
            fflush(stdout);
        }
    }
    close(listener);
    SSL_CTX_free(client);
    return 0;
}
