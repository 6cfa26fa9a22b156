/*
 * Runs the loopback HTTPS service. StartServer builds the TLS context from the stored certificate
 * and key, binds a listener, and hands both to an accepting thread that polls the listener
 * alongside a stop eventfd. Each accepted loopback connection takes a client slot and, when a
 * thread can be made, gets its own detached thread. That thread watches a deadline, does the
 * handshake, reads one request and answers it through Response and the web API. StopServer signals
 * the eventfd, joins the acceptor, then waits until the thread count reaches zero before freeing
 * the shared TLS context.
 */
#include "web/tcp_server_ssl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include "os/unique_fd.h"
#include "shared/debug_log.h"
#include "web/cert_store.h"

namespace {

// Upper bound on one SSL_read. ReadRequest's buffer is one byte larger and zero-filled, so that
// last byte stays zero.
constexpr size_t kReadSize = 2083;

// Deleters that let std::unique_ptr release OpenSSL objects with their matching free call, so
// every early return in CreateServerContext and HandleClient still frees what was made.
struct BioFree {
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct PKeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// A read-only memory BIO over the bytes of text, so text must outlive it; the callers keep both in
// the same scope. Null when OpenSSL cannot make one.
std::unique_ptr<BIO, BioFree> MemoryBio(const std::string& text) {
    return std::unique_ptr<BIO, BioFree>(
        BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// Shutting both directions down first lets the peer see the end at once; close then frees the
// descriptor.
void CloseConnection(int fd) {
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

// A listening socket on 127.0.0.1; the next port when one is taken, twice.
int Listen(int& port) {
    // Three tries: kWebServicePort, then +1, then +2. For example, with the first port taken, the
    // second try binds kWebServicePort + 1 and that value goes into port.
    for (int attempt = 0; attempt < 3; ++attempt) {
        UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) {
            return -1;
        }
        int on = 1;
        // Lets a restarted service bind its port again while old connections on it are still in
        // TIME_WAIT.
        setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        // Bound to the loopback address only, so no other host can reach the listener.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(kWebServicePort + attempt));
        if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(fd.get(), 64) == 0) {
            port = kWebServicePort + attempt;
            // release hands the descriptor to the caller; without it, UniqueFd would close it on
            // return.
            return fd.release();
        }
        // Only a taken port is worth another try. Any other bind or listen failure ends the search
        // with -1.
        if (errno != EADDRINUSE) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
}

// Reads one request: one read, and a second one when the first brought a
// single byte (a browser's split first record).
bool ReadRequest(SSL* ssl, std::string& request) {
    char buffer[kReadSize + 1] = {};
    int count = SSL_read(ssl, buffer, static_cast<int>(kReadSize));
    if (count <= 0) {
        VESK_DEBUG(DEBUG_WARNING, "[_readDataSSL] SSL_read failed(%d), %d",
                   SSL_get_error(ssl, count), errno);
        return false;
    }
    request.assign(buffer, static_cast<size_t>(count));
    // A first read of a single byte is treated as a split record and read once more. If that
    // second read fails, the one byte is kept and the request still counts as read.
    if (count == 1) {
        count = SSL_read(ssl, buffer, static_cast<int>(kReadSize));
        if (count > 0) {
            request.append(buffer, static_cast<size_t>(count));
        }
    }
    return true;
}

}  // namespace

// The check and the increment happen under one lock, so the count never passes max even while
// deadline callbacks give slots back.
bool CTCPServer::IncClientNumber(int max) {
    MutexLock guard(stateLock_);
    if (clients_ >= max) {
        return false;
    }
    ++clients_;
    return true;
}

// Called once per taken slot: either by the deadline callback set up in the constructor, or by
// HandleClient when Forget reports the deadline never fired.
void CTCPServer::DecClientNumber() {
    MutexLock guard(stateLock_);
    --clients_;
}

int CTCPServer::GetClientNumber() {
    MutexLock guard(stateLock_);
    return clients_;
}

void CTCPServer::ClientThreadStarting() {
    MutexLock guard(stateLock_);
    ++threads_;
}

void CTCPServer::ClientThreadEnded() {
    MutexLock guard(stateLock_);
    // Notified under the lock: a server waiting for its last thread may end
    // as soon as the lock is free.
    --threads_;
    threadEnded_.notify_all();
}

// Loops on the count rather than on one wake-up, so a spurious wake-up or a single thread's end
// does not end the wait while others still run.
void CTCPServer::WaitForClientThreads() {
    MutexLock guard(stateLock_);
    while (threads_ > 0) {
        WaitOn(threadEnded_, stateLock_);
    }
}

SSL_CTX* CreateServerContext() {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) {
        return nullptr;
    }
    // Anything older than TLS 1.2 is refused.
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // Forward-secret AEAD suites only (TLS 1.3's are all of that kind).
    SSL_CTX_set_cipher_list(context,
                            "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                            "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                            "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
                            "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384");
    // Cached TLS sessions expire after three seconds.
    SSL_CTX_set_timeout(context, 3);
    const std::string certificateText = CSSLCertMgmt::GetCertBuffer(2);
    // The key is taken as a mutable copy so its text can be wiped below.
    std::string keyText = CSSLCertMgmt::GetKeyBuffer(2);
    auto certificateBio = MemoryBio(certificateText);
    auto keyBio = MemoryBio(keyText);
    std::unique_ptr<X509, X509Free> certificate(
        certificateBio ? PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr)
                       : nullptr);
    std::unique_ptr<EVP_PKEY, PKeyFree> key(
        keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr);
    // Wipes the PEM key text once it is parsed, on success and on failure alike; from here on only
    // the parsed key object holds it.
    OPENSSL_cleanse(keyText.data(), keyText.size());
    // A missing piece, or a key that does not match the certificate, frees the context. The
    // unique_ptrs free the parsed objects on either path.
    if (!certificate || !key || SSL_CTX_use_certificate(context, certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context, key.get()) != 1 ||
        SSL_CTX_check_private_key(context) != 1) {
        SSL_CTX_free(context);
        return nullptr;
    }
    return context;
}

// Every deadline that fires gives its connection's client slot back through DecClientNumber.
CTCPServerSSL::CTCPServerSSL(SessionCallbacks* session, std::shared_ptr<PcFacts> facts)
    : deadlines_([this] { DecClientNumber(); }), api_(session, std::move(facts)) {}

CTCPServerSSL::~CTCPServerSSL() {
    // Stopping first ensures no accepting or client thread still uses this object's members when
    // they are destroyed.
    StopServer();
}

bool CTCPServerSSL::StartServer() {
    // lifecycle_ serialises start and stop. A second start while the acceptor runs does nothing
    // and reports success.
    MutexLock guard(lifecycle_);
    if (acceptor_.joinable()) {
        return true;
    }
    SSL_CTX* sslContext = CreateServerContext();
    if (sslContext == nullptr) {
        VESK_DEBUG(DEBUG_ERROR, "The web service's certificate or key cannot be read");
        return false;
    }
    int port = 0;
    UniqueFd listener(Listen(port));
    // The eventfd is the acceptor's stop signal, polled next to the listener.
    stopFd_.reset(eventfd(0, EFD_CLOEXEC));
    if (!listener || !stopFd_) {
        VESK_DEBUG(DEBUG_ERROR, "The web service cannot listen: %s", strerror(errno));
        // On this failure path, the listener's UniqueFd closes any socket that was made; the
        // context and eventfd are freed by hand.
        SSL_CTX_free(sslContext);
        stopFd_.reset();
        return false;
    }
    VESK_DEBUG(DEBUG_INFO, "[threadTCPServerSSL] start server(mode=%d,port=%d)", 2, port);
    try {
        acceptor_ = std::thread(&CTCPServerSSL::AcceptLoop, this, sslContext, listener.get(),
                                stopFd_.get());
    } catch (const std::system_error&) {
        SSL_CTX_free(sslContext);
        stopFd_.reset();
        return false;
    }
    listener.release();  // the accepting thread's now
    // Kept so that StopServer can free it after the last client thread ends.
    sslContext_ = sslContext;
    port_ = port;
    return true;
}

bool CTCPServerSSL::StopAcceptingLocked() {
    if (!acceptor_.joinable()) {
        return false;
    }
    // Writing 1 makes the eventfd readable, so the acceptor's poll returns and its loop breaks;
    // join then waits for that.
    uint64_t one = 1;
    (void)!write(stopFd_.get(), &one, sizeof one);
    acceptor_.join();
    stopFd_.reset();
    port_ = 0;
    return true;
}

void CTCPServerSSL::StopAccepting() {
    MutexLock guard(lifecycle_);
    StopAcceptingLocked();
}

void CTCPServerSSL::StopServer() {
    MutexLock guard(lifecycle_);
    StopAcceptingLocked();
    // A null context means the service never started or was already stopped, so there is no client
    // thread to wait for.
    if (sslContext_ == nullptr) {
        return;
    }
    // Every connection ends within its time limit (its deadline shuts it
    // down): no connection's thread outlives the service, and then its TLS
    // context goes too.
    WaitForClientThreads();
    SSL_CTX_free(sslContext_);
    sslContext_ = nullptr;
}

void CTCPServerSSL::AcceptLoop(SSL_CTX* sslContext, int listener, int stopFd) {
    // Blocks in poll with no timeout on both descriptors; only the stop eventfd ends the loop.
    const UniqueFd listening(listener);  // closed when the loop ends
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            continue;  // EINTR
        }
        // The stop signal is checked before accepting, so a connection pending at stop time is
        // never accepted and goes away with the listener.
        if (fds[1].revents & POLLIN) {
            break;
        }
        sockaddr_in peer = {};
        socklen_t length = sizeof peer;
        // SOCK_CLOEXEC keeps the connection's descriptor out of any program started with exec.
        int fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        // A failed accept, such as a peer that already left, just waits for the next event.
        if (fd < 0) {
            continue;
        }
        // Only this host; at most kMaxWebClients at once, the others closed at
        // once (a new connection is never held up behind a full service).
        if (peer.sin_family != AF_INET || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK) ||
            !IncClientNumber(kMaxWebClients)) {
            CloseConnection(fd);
            continue;
        }
        // The handshake happens on the client's thread, within its time limit:
        // an idle connection can never hold up the others.
        ClientThreadStarting();
        try {
            std::thread(&CTCPServerSSL::HandleClient, this, sslContext, fd).detach();
        } catch (const std::system_error& error) {
            // When the thread cannot start, everything taken for this connection is given back:
            // the thread count, the slot and the descriptor.
            ClientThreadEnded();
            VESK_DEBUG(DEBUG_ERROR,
                       "pthread_create for handleTCPClientSSL  failed(errno=%d), %d, str:%s",
                       error.code().value(), fd, error.what());
            DecClientNumber();
            CloseConnection(fd);
        }
    }
    // The TLS context stays: client threads may still use it while the service
    // stops (StopServer frees it).
    (void)sslContext;
}

void CTCPServerSSL::HandleClient(SSL_CTX* sslContext, int fd) {
    // When the deadline passes, the watch cuts the socket, so any blocked SSL call fails and its
    // end-of-stream reaches the peer. It also runs the constructor's callback, which gives the
    // slot back.
    const uint64_t watch = deadlines_.Watch(
        fd, ConnectionDeadlines::Clock::now() + std::chrono::seconds(kClientTimeLimitSeconds));
    // From kBusyWebClients slots in use, every watched connection is left at most
    // kBusyTimeLimitSeconds. For example, at 48 of 64 slots, a connection with 4 s left then has 1
    // s.
    if (GetClientNumber() >= kBusyWebClients) {
        deadlines_.Shorten(std::chrono::seconds(kBusyTimeLimitSeconds));
    }
    // Per-call socket timeouts bound each blocking read and write; the deadline bounds all of them
    // together.
    timeval limit = {kClientTimeLimitSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // The handshake's last records and the answer go out at once, not after
    // the peer's delayed acknowledgement (40 ms per request otherwise).
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(sslContext));
    if (!ssl) {
        VESK_DEBUG(DEBUG_ERROR, "[threadTCPServerSSL] SSL_new() failed");
    } else {
        SSL_set_fd(ssl.get(), fd);
        SSL_set_accept_state(ssl.get());
        int accepted = SSL_accept(ssl.get());
        std::string request;
        if (accepted != 1) {
            VESK_DEBUG(DEBUG_WARNING, "[threadTCPServerSSL] SSL_accept() failed(%d)",
                       SSL_get_error(ssl.get(), accepted));
        } else if (ReadRequest(ssl.get(), request)) {
            Response(ssl.get(), request);
            // A 0 from the first SSL_shutdown means only this side's close_notify went out; the
            // second call waits for the peer's.
            if (SSL_shutdown(ssl.get()) == 0) {
                SSL_shutdown(ssl.get());
            }
        }
    }
    // The SSL object is freed before the socket it refers to is closed.
    ssl.reset();
    // Leaves nothing in this thread's OpenSSL error queue.
    ERR_clear_error();
    // Forget is true when the watch was still pending. False means the deadline fired and its
    // callback already gave the slot back, so decrementing here would free that slot twice.
    const bool slotHeld = deadlines_.Forget(watch);
    CloseConnection(fd);
    if (slotHeld) {
        DecClientNumber();
    }
    ClientThreadEnded();  // the last step that touches the service
}

void CTCPServerSSL::Response(SSL* connection, const std::string& request) {
    CHttpProtocolParser parser(request);
    CHttpResponseSSL response;
    // Requests whose URI lacks the prefix get a 404 page and never reach the web API.
    if (parser.GetURI().find("/VESK2/") == std::string::npos) {
        response.ResponseErrorSSL(connection, "404");
        return;
    }
    // Handlers and callbacks run concurrently on a copy of the context; only
    // the browser type that "initForML" sets goes back.
    server_context context;
    {
        MutexLock guard(contextLock_);
        // Copied under the lock so the web API runs without holding it; each request starts from
        // the last recorded browser type.
        context = context_;
    }
    sockaddr_in peer = {};
    sockaddr_in local = {};
    socklen_t length = sizeof peer;
    const int fd = SSL_get_fd(connection);
    // length is reset between the calls because getpeername overwrote it. Both ports go into the
    // context only when both lookups succeed; otherwise both stay 0.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        (length = sizeof local,
         getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)) {
        context.nPeerPort = ntohs(peer.sin_port);
        context.nLocalPort = ntohs(local.sin_port);
    }
    const int browserType = context.nBrowserType;
    const std::string body = api_.GetResponseData(parser, context);
    // Only a change is written back, so a request that left the type alone cannot overwrite one
    // recorded meanwhile by another request.
    if (context.nBrowserType != browserType) {
        MutexLock guard(contextLock_);
        context_.nBrowserType = context.nBrowserType;
    }
    response.ResponseDataSSL(connection, body, "application/javascript");
}
