#include "connection_monitor.h"

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "debug_log.h"
#include "engine_globals.h"
#include "gui_pipe.h"
#include "ip_monitor.h"
#include "network_interfaces.h"
#include "rule_enforcement.h"
#include "unique_fd.h"

std::mutex gProcessSocket_Mutex;

namespace {

constexpr size_t kMaxEventText = 511;      // a longer event is dropped
constexpr size_t kMaxQueuedEvents = 1024;  // beyond it events are dropped and counted
constexpr int kWorkerCount = 4;

struct MonitorState {
    std::condition_variable wake;  // with gProcessSocket_Mutex
    std::deque<std::string> events;
    bool stopping = false;
    bool running = false;
    unsigned long dropped = 0;
    std::thread socketMonitor;
    std::vector<std::thread> workers;
    UniqueFd stopFd;
    UniqueFd listenFd;
    pid_t child = -1;
};

MonitorState gMonitor;
std::mutex gLifecycle_Mutex;  // serialises start and stop

Mutex gSnapshot_Mutex;
std::shared_ptr<const std::vector<ProgramRuleCopy>> gSnapshot GUARDED_BY(gSnapshot_Mutex) =
    std::make_shared<std::vector<ProgramRuleCopy>>();

template <size_t N>
bool CopyField(char (&field)[N], const std::string& value) {
    if (value.empty() || value.size() >= N) {
        return false;
    }
    memcpy(field, value.c_str(), value.size() + 1);
    return true;
}

// The host's own non-loopback IPv4 addresses, read again at most once a second.
bool IsHostAddress(const std::string& address) {
    static std::mutex cacheMutex;
    static std::vector<std::string> addresses;
    static std::chrono::steady_clock::time_point readAt;
    std::lock_guard<std::mutex> guard(cacheMutex);
    const auto now = std::chrono::steady_clock::now();
    if (addresses.empty() || now - readAt > std::chrono::seconds(1)) {
        addresses.clear();
        readAt = now;
        for (const auto& entry : Ipv4InterfaceAddresses()) {
            if (entry.second != "127.0.0.1") {
                addresses.push_back(entry.second);
            }
        }
    }
    return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

void QueueEvent(std::string line) {
    std::lock_guard<std::mutex> guard(gProcessSocket_Mutex);
    if (gMonitor.events.size() >= kMaxQueuedEvents) {
        if (++gMonitor.dropped % 100 == 1) {
            VESK_DEBUG(DEBUG_WARNING, "%lu connection events dropped under load", gMonitor.dropped);
        }
        return;
    }
    gMonitor.events.push_back(std::move(line));
    gMonitor.wake.notify_one();
}

// Only root (the listener child) may feed events.
bool FromRoot(int fd) {
    ucred peer = {};
    socklen_t length = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == 0;
}

void SocketMonitor(int listenFd, int stopFd) {
    VESK_DEBUG(DEBUG_INFO, "SocketMonitor Thread created");
    // The listener's connections by descriptor, each with the bytes of an
    // unfinished line.
    struct Client {
        UniqueFd fd;
        std::string pending;
    };
    std::map<int, Client> clients;
    for (;;) {
        std::vector<pollfd> fds = {{stopFd, POLLIN, 0}, {listenFd, POLLIN, 0}};
        for (const auto& client : clients) {
            fds.push_back({client.first, POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            continue;
        }
        if (fds[0].revents & POLLIN) {
            break;
        }
        if (fds[1].revents & POLLIN) {
            UniqueFd client(accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC));
            if (client && FromRoot(client.get())) {
                const int key = client.get();
                clients[key].fd = std::move(client);
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            char buffer[4096];
            ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
            if (count <= 0) {
                clients.erase(fds[i].fd);
                continue;
            }
            std::string& pending = clients[fds[i].fd].pending;
            pending.append(buffer, static_cast<size_t>(count));
            size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (IsExaminedEvent(line)) {
                    QueueEvent(std::move(line));
                }
            }
            if (pending.size() > kMaxEventText) {
                pending.clear();  // no event is this long
            }
        }
    }
    VESK_DEBUG(DEBUG_INFO, "Socket Monitor thread exit ---");
}

void SocketThreadPool(std::shared_ptr<SocketOwners> owners) {
    for (;;) {
        std::string event;
        {
            std::unique_lock<std::mutex> guard(gProcessSocket_Mutex);
            gMonitor.wake.wait(guard, [] { return gMonitor.stopping || !gMonitor.events.empty(); });
            if (gMonitor.stopping) {
                return;
            }
            event = std::move(gMonitor.events.front());
            gMonitor.events.pop_front();
        }
        if (gbIsProgRuleChanged.exchange(false)) {
            UpdateProgramList();
        }
        ProcessSocketMsg(event, *owners);
    }
}

UniqueFd ListenOnSocket() {
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        VESK_DEBUG(DEBUG_ERROR, "nServ_sock creation failed : %s", strerror(errno));
        return UniqueFd();
    }
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", kMonitorSocket);
    unlink(kMonitorSocket);
    mode_t old = umask(0077);
    int bound = bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    umask(old);
    if (bound != 0 || listen(fd.get(), 1) != 0) {
        VESK_DEBUG(DEBUG_ERROR, "binding server socket failed: %s", strerror(errno));
        return UniqueFd();
    }
    return fd;
}

pid_t StartListener(const std::string& program) {
    const pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls until exec: this process has one thread.
        prctl(PR_SET_PDEATHSIG, SIGUSR1);
        if (getppid() != parent) {
            _exit(0);
        }
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (child < 0) {
        VESK_DEBUG(DEBUG_ERROR, "Error in creating child");
    }
    return child;
}

}  // namespace

bool IsExaminedEvent(const std::string& line) {
    if (geSec_Level == SEC_LOW || line.size() > kMaxEventText) {
        return false;
    }
    if (gbBeforeFirstRebuild) {
        if (!gbIsProgRuleChanged) {
            return false;
        }
        gbBeforeFirstRebuild = false;
    }
    std::string protocol = line.substr(0, line.find(' '));
    return protocol == "udp" || (protocol == "tcp" && line.find("SYN_SENT") != std::string::npos);
}

bool ExtractIPData(const std::string& text, _S_IP_DATA& data) {
    memset(&data, 0, sizeof data);
    std::istringstream words(text);
    std::string word;
    if (!(words >> word) || !CopyField(data.szProtocol, word)) {
        return false;
    }
    bool complete = false;
    while (words >> word) {
        size_t equals = word.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string key = word.substr(0, equals);
        const std::string value = word.substr(equals + 1);
        if (key == "src" && data.szSrcAddr[0] == '\0') {
            CopyField(data.szSrcAddr, value);
        } else if (key == "dst" && data.szDstAddr[0] == '\0') {
            CopyField(data.szDstAddr, value);
        } else if (key == "sport" && data.szSrcPort[0] == '\0') {
            CopyField(data.szSrcPort, value);
        } else if (key == "dport") {
            complete = CopyField(data.szDstPort, value);
            break;  // the reply direction follows and is never read
        }
    }
    return complete && data.szSrcAddr[0] != '\0' && data.szDstAddr[0] != '\0' &&
           data.szSrcPort[0] != '\0';
}

bool GetProcessName(const std::string& text, _S_IP_DATA& data, std::string& name, std::string& path,
                    pid_t& pid, SocketOwners& owners) {
    name.clear();
    path.clear();
    pid = 0;
    if (!ExtractIPData(text, data)) {
        return true;  // no owner: the event is dropped
    }
    if (geIO_Check == OUTBOUND_EXCEPTION_ON && IsHostAddress(data.szSrcAddr)) {
        return false;  // opened by this host: not examined while the exception is on
    }
    std::optional<SocketOwnerInfo> owner = owners.Find(data);
    if (owner) {
        name = owner->name;
        path = owner->path;
        pid = owner->pid;
    }
    return true;
}

bool RulePathMatches(const std::string& rulePath, const std::string& path) {
    if (rulePath == "NONE" || rulePath == path) {
        return true;
    }
    // A folder holds the path: the rule's path, then a "/" (its own or the next
    // character of the path), begins it. Checked for every rule of every event:
    // no copy is made.
    const size_t length = rulePath.size();
    return length > 0 && path.size() > length && path.compare(0, length, rulePath) == 0 &&
           (rulePath.back() == '/' || path[length] == '/');
}

int CheckProgramStatus(const ProgramRuleCopy& rule, const std::string& name,
                       const std::string& path, bool& matched, const _S_IP_DATA& data) {
    matched = rule.name == name && RulePathMatches(rule.path, path);
    if (matched && rule.action == ACT_BLOCK) {
        AppendConnectionDrop(data);
    }
    return 0;
}

namespace {

// Calls visit with each program rule of the working list, under its lock, until
// visit returns true.
template <typename Visit>
void ForEachWorkingProgramRule(Visit visit) {
    MutexLock guard(gIPMonitor_Mutex);
    for (const _S_FIREWALL_RULE* rule : gBackUPDataStList) {
        if (rule == nullptr) {
            VESK_DEBUG(DEBUG_WARNING, "Invalid pointer value in gBackUPDataStList");
            continue;
        }
        if (rule->eRuleType == PROGRAM_RULE && rule->psProgRule != nullptr &&
            rule->psProgRule->pchAppName != nullptr && visit(*rule->psProgRule)) {
            return;
        }
    }
}

}  // namespace

bool TraverseGlobalDataStruct(const std::string& name) {
    bool found = false;
    ForEachWorkingProgramRule([&](const _S_PROGRAM_RULE& rule) {
        found = name == rule.pchAppName;
        return found;
    });
    if (found) {
        VESK_DEBUG(DEBUG_INFO, "Program Name is updated in the Global List");
    }
    return found;
}

void SendMsgToGui(const std::string& name, const std::string& path, const _S_IP_DATA& data,
                  pid_t pid) {
    // Looked up before gSendData_Mutex: the engine takes gIPMonitor_Mutex first.
    const bool ruled = gbIsProgRuleChanged && TraverseGlobalDataStruct(name);
    {
        MutexLock guard(gSendData_Mutex);
        for (const OutstandingAlert& alert : glpchProcessName) {
            if (alert.name == name) {
                return;  // already awaiting the user's answer
            }
        }
        if (ruled) {
            return;
        }
        glpchProcessName.push_back({name, data});
        if (pid == getpid() || name == "veskdaemon") {
            VESK_DEBUG(DEBUG_INFO, "BLOCKED veskdaemon ALERT");
            return;
        }
    }
    _S_IPC_MSG msg = ZeroedIpcMsg();
    SetIpcFieldText(msg.szProgName, name.substr(0, sizeof msg.szProgName - 1).c_str());
    SetIpcFieldText(msg.szProgPath, path.substr(0, sizeof msg.szProgPath - 1).c_str());
    SendStatusToGUI(msg, true, MSG_PROGRAM_ALERT);
}

void UpdateProgramList() {
    auto copy = std::make_shared<std::vector<ProgramRuleCopy>>();
    ForEachWorkingProgramRule([&](const _S_PROGRAM_RULE& rule) {
        copy->push_back({rule.pchAppName, rule.pchAppPath, rule.eAction});
        return false;
    });
    MutexLock guard(gSnapshot_Mutex);
    gSnapshot = std::move(copy);
}

std::shared_ptr<const std::vector<ProgramRuleCopy>> ProgramRules() {
    MutexLock guard(gSnapshot_Mutex);
    return gSnapshot;
}

void ProcessSocketMsg(const std::string& text, SocketOwners& owners) {
    _S_IP_DATA data;
    std::string name;
    std::string path;
    pid_t pid = 0;
    if (!GetProcessName(text, data, name, path, pid, owners) || name.empty() || path.empty()) {
        return;
    }
    std::shared_ptr<const std::vector<ProgramRuleCopy>> rules = ProgramRules();
    bool matched = false;
    for (const ProgramRuleCopy& rule : *rules) {
        if (CheckProgramStatus(rule, name, path, matched, data) != 0) {
            VESK_DEBUG(DEBUG_ERROR, "ter13 HandleSafeTermination called in ProcessSocketMsg");
            HandleSafeTermination();
            return;
        }
        if (matched) {
            return;
        }
    }
    SendMsgToGui(name, path, data, pid);
}

namespace {

// Ends the child and the threads; the caller holds gLifecycle_Mutex.
void StopLocked() {
    if (gMonitor.child > 0) {
        kill(gMonitor.child, SIGTERM);
        while (waitpid(gMonitor.child, nullptr, 0) < 0 && errno == EINTR) {
        }
        VESK_DEBUG(DEBUG_INFO, "child process is killed");
        gMonitor.child = -1;
    }
    {
        std::lock_guard<std::mutex> guard(gProcessSocket_Mutex);
        gMonitor.stopping = true;
        gMonitor.events.clear();
    }
    gMonitor.wake.notify_all();
    if (gMonitor.stopFd) {
        uint64_t one = 1;
        ssize_t ignored = write(gMonitor.stopFd.get(), &one, sizeof one);
        (void)ignored;
    }
    // A worker may be the one stopping the engine: it cannot wait for itself.
    auto finish = [](std::thread& thread) {
        if (!thread.joinable()) {
            return;
        }
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    };
    VESK_DEBUG(DEBUG_INFO, "Cancel Socket Monitor thread");
    finish(gMonitor.socketMonitor);
    VESK_DEBUG(DEBUG_INFO, "Cancel Socket Process thread");
    for (std::thread& worker : gMonitor.workers) {
        finish(worker);
    }
    gMonitor.workers.clear();
    gMonitor.listenFd.reset();
    gMonitor.stopFd.reset();
    unlink(kMonitorSocket);
}

}  // namespace

void StopConnectionMonitor() {
    std::lock_guard<std::mutex> lifecycle(gLifecycle_Mutex);
    if (gMonitor.running) {
        gMonitor.running = false;
        StopLocked();
    }
}

bool StartConnectionMonitor(const std::string& listenerPath) {
    std::lock_guard<std::mutex> lifecycle(gLifecycle_Mutex);
    if (gMonitor.running) {
        return true;
    }
    gMonitor.listenFd = ListenOnSocket();
    gMonitor.stopFd.reset(eventfd(0, EFD_CLOEXEC));
    if (!gMonitor.listenFd || !gMonitor.stopFd) {
        StopLocked();
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(gProcessSocket_Mutex);
        gMonitor.stopping = false;
        gMonitor.events.clear();
    }
    gMonitor.child = StartListener(listenerPath);
    // The workers' owner cache is new for every run, so nothing a run learnt
    // about processes outlives it; a worker that stops the engine (and so cannot
    // be joined) keeps its share.
    // The connect tracer is loaded once and stays for the daemon's life.
    static const std::shared_ptr<const ConnectTrace> trace = ConnectTrace::Load();
    auto owners = std::make_shared<SocketOwners>(HostRoot(), trace);
    try {
        gMonitor.socketMonitor =
            std::thread(SocketMonitor, gMonitor.listenFd.get(), gMonitor.stopFd.get());
        for (int i = 0; i < kWorkerCount; ++i) {
            gMonitor.workers.emplace_back(SocketThreadPool, owners);
        }
    } catch (const std::system_error& error) {
        VESK_DEBUG(DEBUG_ERROR, "SocketMonitor Thread Creation Failed : %s", error.what());
        SetErrorMessage("Thread Creation Failed");
        StopLocked();
        return false;
    }
    gMonitor.running = true;
    return gMonitor.child > 0;
}
