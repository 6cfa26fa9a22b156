// One request per new TLS connection against the web service, with 1, 16 and
// 32 concurrent clients: p50 and p99 latency, answered requests per second and
// the requests that failed (closed unanswered, as the service does past its
// 16 clients); in the same run the same figures for two references with the
// same certificate and key: a threaded server written here (a thread per
// connection, no limit: like with like) and `openssl s_server -www` (one
// connection at a time). Run from the build tree; needs no root (it uses
// ports 55920-55922, 56001 and 56002 on 127.0.0.1).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "web/tcp_server_ssl.h"

namespace {

using Clock = std::chrono::steady_clock;

bool OneRequest(SSL_CTX* context, int port, const std::string& path) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return false;
    }
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    SSL_set_tlsext_host_name(ssl, "localhost");
    bool ok = SSL_connect(ssl) == 1;
    if (ok) {
        std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        ok = SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0;
        char buffer[16384];
        int total = 0, count;
        while (ok && (count = SSL_read(ssl, buffer, sizeof buffer)) > 0) {
            total += count;
        }
        ok = ok && total > 0;
    }
    SSL_free(ssl);
    close(fd);
    return ok;
}

struct Figures {
    double p50, p99, perSecond;
    int failed;
};

// The threaded reference: each connection on a thread of its own, the
// service's answer to "hello" for every request.
void ServeReference(SSL_CTX* context, int listener) {
    for (;;) {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) {
            return;
        }
        std::thread([context, fd] {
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
                const std::string answer =
                    "HTTP/1.0 200 OK\r\nContent-Type:application/javascript\r\n\r\n"
                    "cb({\"result\":\"ACK\"})";
                SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            close(fd);
        }).detach();
    }
}

int ListenOn(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 128) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

Figures Measure(SSL_CTX* context, int port, const std::string& path, int clients, int requests) {
    std::vector<double> latencies;
    std::mutex lock;
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            while (next++ < requests) {
                auto begin = Clock::now();
                bool ok = OneRequest(context, port, path);
                double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
                if (ok) {
                    std::lock_guard<std::mutex> guard(lock);
                    latencies.push_back(ms);
                } else {
                    ++failed;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(latencies.begin(), latencies.end());
    if (latencies.empty()) {
        return {0, 0, 0, failed};
    }
    return {latencies[latencies.size() / 2],
            latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)],
            latencies.size() / seconds, failed};
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        fprintf(stderr, "usage: web_bench SERVER.crt SERVER.key\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    CTCPServerSSL service(nullptr);  // no session: "hello" answers as to any page
    if (!service.StartServer()) {
        fprintf(stderr, "web_bench: the service did not start\n");
        return 1;
    }
    const int servicePort = service.Port();
    const int referencePort = 56001;
    const int threadedPort = 56002;
    pid_t reference = fork();
    if (reference == 0) {
        execlp("openssl", "openssl", "s_server", "-quiet", "-accept",
               ("127.0.0.1:" + std::to_string(referencePort)).c_str(), "-cert", argv[1], "-key",
               argv[2], "-www", static_cast<char*>(nullptr));
        _exit(127);
    }
    SSL_CTX* server = SSL_CTX_new(TLS_server_method());
    const int threadedListener = ListenOn(threadedPort);
    if (SSL_CTX_use_certificate_chain_file(server, argv[1]) != 1 ||
        SSL_CTX_use_PrivateKey_file(server, argv[2], SSL_FILETYPE_PEM) != 1 ||
        threadedListener < 0) {
        fprintf(stderr, "web_bench: the threaded reference did not start\n");
        return 1;
    }
    std::thread(ServeReference, server, threadedListener).detach();
    SSL_CTX* client = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(client, SSL_VERIFY_NONE, nullptr);  // measured, not trusted
    for (int i = 0; i < 100 && !OneRequest(client, referencePort, "/"); ++i) {
        usleep(50000);
    }
    printf("%-8s %-9s %-10s %-10s %-10s %-8s %s\n", "clients", "server", "p50 (ms)", "p99 (ms)",
           "req/s", "failed", "vesk req/s / this");
    for (int clients : {1, 16, 32}) {
        const int requests = clients == 1 ? 300 : 1200;
        Figures service =
            Measure(client, servicePort, "/VESK2/hello?callback=cb", clients, requests);
        Figures threaded = Measure(client, threadedPort, "/", clients, requests);
        Figures openssl = Measure(client, referencePort, "/", clients, requests);
        printf("%-8d %-9s %-10.2f %-10.2f %-10.0f %-8d\n", clients, "vesk", service.p50,
               service.p99, service.perSecond, service.failed);
        printf("%-8d %-9s %-10.2f %-10.2f %-10.0f %-8d %.2f\n", clients, "threaded", threaded.p50,
               threaded.p99, threaded.perSecond, threaded.failed,
               service.perSecond / threaded.perSecond);
        printf("%-8d %-9s %-10.2f %-10.2f %-10.0f %-8d %.2f\n", clients, "s_server", openssl.p50,
               openssl.p99, openssl.perSecond, openssl.failed,
               service.perSecond / openssl.perSecond);
    }
    kill(reference, SIGTERM);
    waitpid(reference, nullptr, 0);
    service.StopServer();
    close(threadedListener);
    SSL_CTX_free(client);
    return 0;
}
