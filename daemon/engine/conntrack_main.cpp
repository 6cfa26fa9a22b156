// vesk-conntrack: the connection-tracking listener. The firewall engine starts it as
// a child process (fork, then exec of this program, so it begins single-threaded
// and owns no lock of the daemon's); it subscribes to the kernel's connection-
// tracking events and forwards every new connection, printed as one line, to
// the daemon ("listening" once subscribed, "lost" when the kernel dropped events
// it had no room for) over the Unix-domain socket "myvesksocket" in the working
// directory (the installation directory, which only root can write).
//
// It ends on SIGTERM, SIGINT, or SIGUSR1, which the kernel sends when the daemon
// dies. Those signals are blocked while events are handled, and their handler
// only closes descriptors and calls _exit.
#include <fcntl.h>
#include <libnetfilter_conntrack/libnetfilter_conntrack.h>
#include <libnfnetlink/libnfnetlink.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kSocketName = "myvesksocket";
constexpr unsigned kReceiveBufferBytes = 2 * 1024 * 1024;
constexpr int kEventsPerReceive = 100;
constexpr size_t kEventTextSize = 512;

// The descriptor registry: the highest registered descriptor and the set.
struct __S_FILE_DESC_ {
    int nMaxFd;
    fd_set sFdSet;
};

volatile sig_atomic_t gsock = -1;
volatile sig_atomic_t gnFileDesc = -1;
volatile sig_atomic_t gbReconnect = 0;
nfct_handle* SEvent = nullptr;
__S_FILE_DESC_* pSFdesc = nullptr;
int nIterationLimit = 0;
sigset_t SigBlock;

__S_FILE_DESC_* CreateFileDesc() {
    return static_cast<__S_FILE_DESC_*>(calloc(1, sizeof(__S_FILE_DESC_)));
}

void RegFileDesc(__S_FILE_DESC_* registry) {
    FD_SET(gnFileDesc, &registry->sFdSet);
    if (gnFileDesc > registry->nMaxFd) {
        registry->nMaxFd = gnFileDesc;
    }
}

void FreeFileDesc(__S_FILE_DESC_* registry) {
    if (registry != nullptr) {
        FD_CLR(gnFileDesc, &registry->sFdSet);
        free(registry);
    }
}

// Connects to the daemon's socket, retrying every 100 microseconds: the daemon
// may not listen yet.
int AppInitSocketComm() {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", kSocketName);
    for (;;) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return -1;
        }
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            gsock = fd;
            return 0;
        }
        close(fd);
        usleep(100);
    }
}

void Reconnect() {
    sigprocmask(SIG_BLOCK, &SigBlock, nullptr);
    if (gsock >= 0) {
        close(gsock);
        gsock = -1;
    }
    sigprocmask(SIG_UNBLOCK, &SigBlock, nullptr);
    AppInitSocketComm();
}

// Async-signal-safe: descriptors are closed, the process ends.
void AppExitHandler(int) {
    if (gsock >= 0) {
        close(gsock);
    }
    if (gnFileDesc >= 0) {
        close(gnFileDesc);
    }
    _exit(0);
}

void AppSignalHandler(int) {
    gbReconnect = 1;  // acted on in the loop
}

int ProcessEvents(const nlmsghdr*, nf_conntrack_msg_type type, nf_conntrack* ct, void*) {
    nfct_attr_unset(ct, ATTR_TIMEOUT);
    if (type == NFCT_T_NEW) {
        char text[kEventTextSize] = {};
        int length = nfct_snprintf(text, sizeof text - 1, ct, NFCT_T_UNKNOWN, NFCT_O_DEFAULT, 0);
        if (length > 0) {
            // One event a line: the line feed keeps events apart in the stream.
            size_t size = strnlen(text, sizeof text - 1);
            text[size] = '\n';
            if (send(gsock, text, size + 1, MSG_NOSIGNAL) != static_cast<ssize_t>(size + 1)) {
                syslog(LOG_ERR, "!!!!!!! Socket Send Failed in APP Monitor \n");
                Reconnect();
            }
        }
    }
    int budget = nIterationLimit--;
    return budget <= 0 ? NFCT_CB_STOP : NFCT_CB_CONTINUE;
}

nfct_handle* InitEventHandler() {
    // New connections only: updates and ends are never forwarded, and each
    // connection makes several of them, which would fill the socket's buffer
    // with events thrown away and make the kernel drop new ones under a burst.
    nfct_handle* handle = nfct_open(CONNTRACK, NF_NETLINK_CONNTRACK_NEW);
    if (handle == nullptr) {
        return nullptr;
    }
    int fd = nfct_fd(handle);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    nfnl_rcvbufsiz(nfct_nfnlh(handle), kReceiveBufferBytes);
    nfct_callback_register2(handle, NFCT_T_ALL, ProcessEvents, nullptr);
    return handle;
}

void HandleEvents() {
    fd_set readable = pSFdesc->sFdSet;
    if (select(pSFdesc->nMaxFd + 1, &readable, nullptr, nullptr, nullptr) < 0) {
        return;  // EINTR
    }
    sigprocmask(SIG_BLOCK, &SigBlock, nullptr);
    if (FD_ISSET(gnFileDesc, &readable)) {
        if (nfct_catch(SEvent) == -1 && errno == ENOBUFS) {
            // The kernel dropped events the buffer had no room for: the daemon
            // is told, so that the loss is on record and not silent.
            static const char kLost[] = "lost\n";
            if (send(gsock, kLost, sizeof kLost - 1, MSG_NOSIGNAL) < 0) {
                Reconnect();
            }
        }
        nIterationLimit = kEventsPerReceive;
    }
    sigprocmask(SIG_UNBLOCK, &SigBlock, nullptr);
}

int AppMonitorMain() {
    struct sigaction reconnect = {};
    reconnect.sa_handler = AppSignalHandler;
    sigaction(SIGUSR2, &reconnect, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGUSR1);
    errno = 0;
    if (nice(-1) == -1 && errno != 0) {
        syslog(LOG_ERR, "Raising the listener's priority failed\n");
    }

    pSFdesc = CreateFileDesc();
    if (pSFdesc == nullptr || AppInitSocketComm() == -1) {
        return 0;
    }
    SEvent = InitEventHandler();
    if (SEvent == nullptr) {
        syslog(LOG_ERR, "Opening the connection-tracking events failed: %s\n", strerror(errno));
        return 0;
    }
    gnFileDesc = nfct_fd(SEvent);
    RegFileDesc(pSFdesc);
    // Subscribed: the daemon knows from here on that it misses no connection.
    static const char kListening[] = "listening\n";
    if (send(gsock, kListening, sizeof kListening - 1, MSG_NOSIGNAL) < 0) {
        Reconnect();
    }

    sigemptyset(&SigBlock);
    sigaddset(&SigBlock, SIGTERM);
    sigaddset(&SigBlock, SIGINT);
    sigaddset(&SigBlock, SIGCHLD);
    struct sigaction exit = {};
    exit.sa_handler = AppExitHandler;
    sigfillset(&exit.sa_mask);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    if (sigaction(SIGINT, &exit, nullptr) != 0 || sigaction(SIGTERM, &exit, nullptr) != 0 ||
        sigaction(SIGUSR1, &exit, nullptr) != 0 || sigaction(SIGPIPE, &ignore, nullptr) != 0) {
        return 0;
    }
    for (;;) {
        if (gbReconnect) {
            gbReconnect = 0;
            syslog(LOG_NOTICE, "SIGUSR2 signal received in APPMonitor\n");
            Reconnect();
        }
        HandleEvents();
    }
}

}  // namespace

int main() {
    // The daemon blocks signals in all its threads; this process handles its own.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    openlog("vesk-conntrack", LOG_PID, LOG_DAEMON);
    AppMonitorMain();
    FreeFileDesc(pSFdesc);
    return 0;
}
