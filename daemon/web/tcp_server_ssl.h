// The local HTTPS web service: a TLS listener on 127.0.0.1 (port 55920, or
// 55921/55922 when taken), one thread per connection, at most 16 at once, one
// request per connection within one time limit for handshake, request and
// answer together (shorter while the service is nearly full).
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "connection_deadlines.h"
#include "web_api.h"

class CTCPServer {
  public:
    void SetRunState(bool running);
    bool GetRunState();
    // Takes a client slot when fewer than max are in use, waiting up to
    // kSlotWait for one to come free: a client that has just had its answer
    // still holds its slot for a moment, and the next page's connection should
    // not be refused for that.
    bool IncClientNumber(int max);
    void DecClientNumber();
    int GetClientNumber();
    void LockThread() { threadLock_.lock(); }
    void UnlockThread() { threadLock_.unlock(); }

  private:
    std::recursive_mutex stateLock_;
    std::condition_variable_any slotFree_;
    std::recursive_mutex threadLock_;
    bool running_ = false;
    int clients_ = 0;
};

extern std::atomic<int> _serverPort1;
extern std::atomic<int> _serverPort2;

constexpr int kWebServicePort = 55920;
constexpr int kMaxWebClients = 16;
constexpr std::chrono::milliseconds kSlotWait{50};
constexpr int kClientTimeLimitSeconds = 5;  // one deadline for handshake, request and answer
// From this many clients on, every connection has at most a second left: idle
// or trickling clients cannot keep pages out.
constexpr int kBusyWebClients = 12;
constexpr int kBusyTimeLimitSeconds = 1;

class CTCPServerSSL : public CTCPServer {
  public:
    static CTCPServerSSL& GetInstance();

    bool StartServer(void* context, const server_callbacks& callbacks);
    void StopServer();
    // Opens a TCP connection to 127.0.0.1 on the port and closes it.
    static void sendServerGoodbye(int port);
    // One request: 404 without the service prefix, else the web API's answer.
    void Response(SSL* connection, const std::string& request);

    CResponseVesk2& api() { return api_; }

  private:
    CTCPServerSSL() : deadlines_([this] { DecClientNumber(); }) {}
    void AcceptLoop(SSL_CTX* context, int listener);
    void HandleClient(SSL_CTX* context, int fd);

    std::thread acceptor_;
    ConnectionDeadlines deadlines_;
    CResponseVesk2 api_;
    server_context context_;
    std::mutex contextLock_;
};

// The TLS context with the service's certificate and key; null on failure.
SSL_CTX* CreateServerContext();
