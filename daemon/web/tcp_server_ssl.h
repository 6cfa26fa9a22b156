// The local HTTPS web service: a TLS listener on 127.0.0.1 (port 55920, or
// 55921/55922 when taken), one thread per connection, at most 64 at once (a
// connection beyond them is closed at once: the accepting thread never
// waits), one request per connection within one time limit for handshake,
// request and answer together (shorter while the service is nearly full).
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <string>
#include <thread>

#include "os/thread_annotations.h"
#include "os/unique_fd.h"
#include "web/connection_deadlines.h"
#include "web/web_api.h"

// The client slots: at most a number of connections served at once.
class CTCPServer {
  public:
    // Takes a client slot when fewer than max are in use; never waits.
    bool IncClientNumber(int max) EXCLUDES(stateLock_);
    void DecClientNumber() EXCLUDES(stateLock_);
    int GetClientNumber() EXCLUDES(stateLock_);
    // A connection's thread: counted from before it starts until its last
    // step, so the service is never freed under one. A slot can be given back
    // (its deadline passed) while its thread still ends.
    void ClientThreadStarting() EXCLUDES(stateLock_);
    void ClientThreadEnded() EXCLUDES(stateLock_);
    void WaitForClientThreads() EXCLUDES(stateLock_);

  private:
    Mutex stateLock_;
    std::condition_variable threadEnded_;  // with stateLock_
    int clients_ GUARDED_BY(stateLock_) = 0;
    int threads_ GUARDED_BY(stateLock_) = 0;
};

constexpr int kWebServicePort = 55920;
// Enough for every page of a busy browser at once with room to spare (pages
// open a handful at most), and a bound on the threads a local flood can make.
constexpr int kMaxWebClients = 64;
constexpr int kClientTimeLimitSeconds = 5;  // one deadline for handshake, request and answer
// From this many clients on, every connection has at most a second left: idle
// or trickling clients cannot keep pages out.
constexpr int kBusyWebClients = 48;
constexpr int kBusyTimeLimitSeconds = 1;

// The service. Owned by the daemon's start-up; stopping it (or its end) waits
// for the connections it is serving.
class CTCPServerSSL : public CTCPServer {
  public:
    // session: the protected session's answers (null: detection only).
    explicit CTCPServerSSL(SessionCallbacks* session, std::shared_ptr<PcFacts> facts = nullptr);
    ~CTCPServerSSL();
    CTCPServerSSL(const CTCPServerSSL&) = delete;
    CTCPServerSSL& operator=(const CTCPServerSSL&) = delete;

    // Listens and starts the accepting thread; false when the certificate,
    // the socket or the thread cannot be had.
    bool StartServer() EXCLUDES(lifecycle_);
    // Ends the accepting thread through its stop eventfd, then waits (up to a
    // client's time limit) for the connections still being served.
    void StopServer() EXCLUDES(lifecycle_);
    // Ends the accepting thread only (the process is about to end).
    void StopAccepting() EXCLUDES(lifecycle_);
    // The port it listens on (_serverPort2), 0 when it does not.
    int Port() const { return port_; }
    // One request: 404 without the service prefix, else the web API's answer.
    void Response(SSL* connection, const std::string& request) EXCLUDES(contextLock_);

    CResponseVesk2& api() { return api_; }

  private:
    void AcceptLoop(SSL_CTX* context, int listener, int stopFd);
    bool StopAcceptingLocked() REQUIRES(lifecycle_);
    void HandleClient(SSL_CTX* context, int fd);

    Mutex lifecycle_;
    std::thread acceptor_ GUARDED_BY(lifecycle_);
    UniqueFd stopFd_ GUARDED_BY(lifecycle_);
    SSL_CTX* sslContext_ GUARDED_BY(lifecycle_) = nullptr;  // owned
    std::atomic<int> port_{0};
    ConnectionDeadlines deadlines_;
    CResponseVesk2 api_;
    Mutex contextLock_;
    server_context context_ GUARDED_BY(contextLock_);
};

// The TLS context with the service's certificate and key; null on failure.
SSL_CTX* CreateServerContext();
