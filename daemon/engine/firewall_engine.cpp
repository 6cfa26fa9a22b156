#include "engine/firewall_engine.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "engine/socket_table.h"
#include "guilink/gui_pipe.h"
#include "host/daemon_state.h"
#include "host/process_lookup.h"
#include "os/network_interfaces.h"
#include "shared/debug_log.h"

namespace {

void SetConnection(_S_IP_DATA& connection, const std::string& source, int sourcePort,
                   const std::string& destination, int destinationPort, const char* protocol) {
    memset(&connection, 0, sizeof connection);
    snprintf(connection.szSrcAddr, sizeof connection.szSrcAddr, "%s", source.c_str());
    snprintf(connection.szDstAddr, sizeof connection.szDstAddr, "%s", destination.c_str());
    snprintf(connection.szSrcPort, sizeof connection.szSrcPort, "%d", sourcePort);
    snprintf(connection.szDstPort, sizeof connection.szDstPort, "%d", destinationPort);
    snprintf(connection.szProtocol, sizeof connection.szProtocol, "%s", protocol);
}

// The enforcement acknowledgement to the GUI for one applied port or IP rule.
void SendRuleApplied(const _S_FIREWALL_RULE& rule, bool result) {
    _S_IPC_MSG msg = ZeroedIpcMsg();
    msg.nRequest = rule.nRequest;
    if (rule.eRuleType == PORT_RULE) {
        const _S_PORT_RULE& now = *rule.psFirstPortRule;
        VESK_DEBUG(DEBUG_INFO, " SEND RESPONSE in PORT Rule %d ACCESS:%d Stats: %d", now.nPort,
                   now.eAction, 1);
        msg.nPort = now.nPort;
        msg.eProtocol = now.eProtocol;
        msg.ePortAction = now.eAction;
        if (rule.nRequest == REQ_MODIFY && rule.psSecondPortRule != nullptr) {
            msg.nOldPort = rule.psSecondPortRule->nPort;
            msg.eOldProtocol = rule.psSecondPortRule->eProtocol;
            msg.eOldPortAction = rule.psSecondPortRule->eAction;
        }
        SendStatusToGUI(msg, result, MSG_PORT_RULE_APPLIED);
        return;
    }
    const _S_NETWORK_RULE& now = *rule.psFirstNetRule;
    VESK_DEBUG(DEBUG_INFO, "SEND RESPONSE in IP Rule :%s", now.szAddress1);
    SetIpcFieldText(msg.szAddress1, now.szAddress1);
    if (rule.eRuleType == IP_RANGE_RULE) {
        SetIpcFieldText(msg.szAddress2, now.szAddress2);
    }
    msg.eIPAction = now.eAction;
    msg.eIPRuleType = rule.eRuleType;
    if (rule.nRequest == REQ_MODIFY && rule.psSecondNetRule != nullptr) {
        SetIpcFieldText(msg.szOldAddress1, rule.psSecondNetRule->szAddress1);
        if (rule.eSecondRuleType == IP_RANGE_RULE) {
            SetIpcFieldText(msg.szOldAddress2, rule.psSecondNetRule->szAddress2);
        }
        msg.eOldIPAction = rule.psSecondNetRule->eAction;
        msg.eOldIPRuleType = rule.eSecondRuleType;
    }
    SendStatusToGUI(msg, result, MSG_IP_RULE_APPLIED);
}

}  // namespace

// One rule of the working list and what it contributes.
struct FirewallEngine::PlannedRule {
    _S_FIREWALL_RULE* rule;
    ChainLines lines;
    bool succeeded;  // the acknowledgement's result flag
};

FirewallEngine::FirewallEngine(EngineOptions options)
    : options_(std::move(options)),
      store_(options_.host),
      chains_(options_.iptables),
      monitor_([this](const std::string& line) { return IsExaminedEvent(line); },
               [this](const std::string& event, SocketOwners& owners) {
                   if (programRulesChanged_.exchange(false)) {
                       UpdateProgramList();
                   }
                   ProcessSocketMsg(event, owners);
               }),
      wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      programRules_(std::make_shared<std::vector<ProgramRuleCopy>>()) {}

FirewallEngine::~FirewallEngine() {
    if (running_) {
        Stop();
    }
    MutexLock lifecycle(lifecycleMutex_);
    JoinThread(thread_);  // a run that ended by itself
}

// ---- The engine's life ---------------------------------------------------------

void FirewallEngine::BeginEngineRun() {
    firstRebuild_ = true;
    beforeFirstRebuild_ = true;
    running_ = true;
}

void FirewallEngine::JoinThread(std::thread& thread) {
    if (!thread.joinable()) {
        return;
    }
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();  // the engine thread stops itself and ends right after
    } else {
        thread.join();
    }
}

Status FirewallEngine::StartOrWake(const char* why) {
    {
        MutexLock lifecycle(lifecycleMutex_);
        if (!running_) {
            JoinThread(thread_);  // a run that ended by itself
            // The connect tracer is loaded at the first start that monitors
            // connections and stays for the engine's life.
            if (!traceLoaded_ && options_.traceConnects && !options_.listenerPath.empty()) {
                trace_ = ConnectTrace::Load();
                traceLoaded_ = true;
            }
            stopFd_.reset(eventfd(0, EFD_CLOEXEC));
            if (!stopFd_ || !wakeFd_) {
                VESK_DEBUG(DEBUG_ERROR, "StartIPMonitor thread creation failed : %s \n",
                           strerror(errno));
                return Status::Unavailable(kThreadCreationFailedText);
            }
            BeginEngineRun();
            try {
                thread_ = std::thread(&FirewallEngine::Run, this, stopFd_.get(), trace_);
            } catch (const std::system_error& error) {
                running_ = false;
                stopFd_.reset();
                VESK_DEBUG(DEBUG_ERROR, "StartIPMonitor thread creation failed : %s \n",
                           error.what());
                VESK_DEBUG(DEBUG_ERROR, "The IP monitor could not be started \n");
                return Status::Unavailable(kThreadCreationFailedText);
            }
        }
    }
    Wake(why);
    return Status::Ok();
}

void FirewallEngine::Wake(const char* why) {
    if (!running_) {
        return;
    }
    VESK_DEBUG(DEBUG_INFO, "%s", why);
    uint64_t one = 1;
    (void)!write(wakeFd_.get(), &one, sizeof one);
}

void FirewallEngine::Run(int stopFd, std::shared_ptr<const ConnectTrace> trace) {
    VESK_DEBUG(DEBUG_INFO, "IP Monitor thread created %ld", static_cast<long>(pthread_self()));
    chains_.SetUp();
    AttachGate();
    // Without connection events the rules are still enforced: go on.
    if (!options_.listenerPath.empty() &&
        !monitor_.Start(options_.listenerPath, options_.host, std::move(trace)).ok()) {
        VESK_DEBUG(DEBUG_ERROR, "Connection monitoring could not start \n");
    }
    // The GUI is told on a thread of its own: a GUI launched a moment ago may
    // not have made its pipe yet, and its five attempts, a second apart, must
    // hold back neither the session's rules nor the page that asked for them.
    if (options_.onReady) {
        try {
            std::thread(options_.onReady).detach();
        } catch (const std::system_error& error) {
            VESK_DEBUG(DEBUG_ERROR, "The GUI could not be told that the engine runs: %s \n",
                       error.what());
        }
    }
    for (;;) {
        pollfd fds[2] = {{wakeFd_.get(), POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            continue;  // EINTR
        }
        if (fds[1].revents & POLLIN) {
            break;
        }
        uint64_t requests = 0;
        if (read(wakeFd_.get(), &requests, sizeof requests) != sizeof requests) {
            continue;
        }
        // The rebuild request's line, as the daemon has always logged it.
        VESK_DEBUG(DEBUG_INFO, "SIGUSR1 signal received");
        Status rebuilt = BackUpDataStruct();
        if (!rebuilt.ok()) {
            VESK_DEBUG(DEBUG_ERROR, "HandleSafeTermination() called in BackUpDataStruct() ter10");
            StopEnforcement();
            break;
        }
    }
    VESK_DEBUG(DEBUG_INFO, "IP Monitor thread ends");
}

void FirewallEngine::StopEnforcement() {
    VESK_DEBUG(DEBUG_INFO, "Exit Handler called for thread: %lu",
               static_cast<unsigned long>(pthread_self()));
    if (running_.exchange(false)) {
        // Before any engine lock: its workers take them.
        monitor_.Stop();
        {
            // Waits for a rebuild under way, which then finds the engine stopped.
            MutexLock working(store_.WorkingMutex());
            chains_.Flush();
            store_.ClearWorkingList();
            gate_.reset();  // detached: nothing of it outlives the run
            gateTried_ = false;
            programRulesChanged_ = false;
            chains_.ResetConnectionCount();
        }
        MutexLock alerts(alertsMutex_);
        alerts_.clear();
    }
    if (options_.onStopped) {
        options_.onStopped();
    }
    VESK_DEBUG(DEBUG_INFO, "We are about to exit IPMonitor");
}

void FirewallEngine::Stop() {
    VESK_DEBUG(DEBUG_INFO, "We are in %s \n", "HandleSafeTermination");
    {
        // A start and a stop never interleave. Held while the thread is joined:
        // the engine thread never takes it.
        MutexLock lifecycle(lifecycleMutex_);
        StopEnforcement();
        if (stopFd_) {
            uint64_t one = 1;
            (void)!write(stopFd_.get(), &one, sizeof one);
        }
        JoinThread(thread_);
        stopFd_.reset();
    }
    VESK_DEBUG(DEBUG_INFO, "Exit %s with %d \n", "HandleSafeTermination", 0);
}

// ---- Enforcement ---------------------------------------------------------------

bool FirewallEngine::OutboundRules() const {
    return geIO_Check == OUTBOUND_EXCEPTION_OFF;
}

void FirewallEngine::AddConnectionLine(const _S_IP_DATA& connection, ChainLines& lines) const {
    (void)ConnectionDropLines(connection, OutboundRules(), lines);
}

void ApplyProgRuleIptable(const std::string& name, bool outbound, ChainLines& lines,
                          const HostRoot& host) {
    std::set<unsigned long> inodes;
    for (pid_t pid : ProcessesByExecutableName(host, name)) {
        std::set<unsigned long> held = SocketInodesOf(host, pid);
        inodes.insert(held.begin(), held.end());
    }
    if (inodes.empty()) {
        return;
    }
    const std::vector<SocketEntry> sockets = ReadSocketTable(host);
    for (auto it = sockets.rbegin(); it != sockets.rend(); ++it) {
        const SocketEntry& socket = *it;
        if (inodes.count(socket.inode) == 0 || IsAnyAddress(socket.localAddress) ||
            IsAnyAddress(socket.remoteAddress)) {
            continue;  // not its socket, or not connected
        }
        // The side that opened the connection is its conntrack originator: the
        // peer when the program accepted it on a listening port, else the program.
        bool accepted = std::any_of(sockets.begin(), sockets.end(), [&](const SocketEntry& other) {
            return other.protocol == "tcp" && socket.protocol == "tcp" &&
                   other.state == kTcpListen && other.localPort == socket.localPort &&
                   (IsAnyAddress(other.localAddress) ||
                    other.localAddress == socket.localAddress) &&
                   inodes.count(other.inode) != 0;
        });
        _S_IP_DATA connection;
        if (accepted) {
            SetConnection(connection, socket.remoteAddress, socket.remotePort, socket.localAddress,
                          socket.localPort, socket.protocol.c_str());
        } else {
            SetConnection(connection, socket.localAddress, socket.localPort, socket.remoteAddress,
                          socket.remotePort, socket.protocol.c_str());
        }
        (void)ConnectionDropLines(connection, outbound, lines);
    }
}

void FirewallEngine::ApplyProgRule(const _S_FIREWALL_RULE& rule, ChainLines& lines) {
    if (rule.psProgRule == nullptr || rule.psProgRule->pchAppName == nullptr) {
        VESK_DEBUG(DEBUG_WARNING, "psProgRule is NULL");
        return;
    }
    const std::string name = rule.psProgRule->pchAppName;
    const bool block = rule.psProgRule->eAction == ACT_BLOCK;
    bool answered = false;
    {
        MutexLock guard(alertsMutex_);
        for (auto it = alerts_.begin(); it != alerts_.end();) {
            if (it->name != name) {
                ++it;
                continue;
            }
            if (block) {
                VESK_DEBUG(DEBUG_INFO, "Internet Access is BLOCK : %s", name.c_str());
                AddConnectionLine(it->connection, lines);
            }
            answered = true;
            it = alerts_.erase(it);
        }
    }
    if (block && !answered) {
        ApplyProgRuleIptable(name, OutboundRules(), lines, options_.host);
    }
}

bool FirewallEngine::AppendConnectionDrop(const _S_IP_DATA& connection) {
    ChainLines lines;
    AddConnectionLine(connection, lines);
    if (lines.Empty()) {
        return false;
    }
    // Per-connection rules accumulate until a rebuild clears them.
    if (chains_.AppendConnectionLines(lines)) {
        Wake("Raised SIGUSR1 signal in CheckProgramStatus");
    }
    return true;
}

FirewallEngine::PlannedRule FirewallEngine::PlanRule(_S_FIREWALL_RULE* rule) {
    PlannedRule plan{rule, ChainLines(), false};
    switch (rule->eRuleType) {
        case PROGRAM_RULE:
            ApplyProgRule(*rule, plan.lines);
            plan.succeeded = true;
            break;
        case IP_RULE:
        case IP_RANGE_RULE: {
            RuleOutcome outcome = IPRuleLines(*rule->psFirstNetRule, rule->eRuleType == IP_RULE,
                                              OutboundRules(), plan.lines);
            if (outcome == RuleOutcome::Skipped) {
                VESK_DEBUG(DEBUG_WARNING, "There is no valid IP address");
            }
            plan.succeeded = outcome == RuleOutcome::Lines;
            break;
        }
        case PORT_RULE: {
            RuleOutcome outcome =
                PortRuleLines(*rule->psFirstPortRule, OutboundRules(), plan.lines);
            if (outcome == RuleOutcome::Invalid) {
                VESK_DEBUG(DEBUG_WARNING, "There is no valid protocol available");
            }
            plan.succeeded = outcome == RuleOutcome::Lines;
            break;
        }
    }
    return plan;
}

// On a run's first rebuild: another firewall forces the low level.
void FirewallEngine::CheckForOtherFirewalls() {
    if (store_.OtherFirewallRuns()) {
        VESK_DEBUG(DEBUG_WARNING,
                   "Competitor product is available, so\t\t\t\t\t\tchanging the security "
                   "level LOW");
        geSec_Level = SEC_LOW;
        SendStatusToGUI(ZeroedIpcMsg(), true, MSG_DISPLAY_CONFLICT);
    } else {
        VESK_DEBUG(DEBUG_INFO, "Competitor product is not available");
    }
}

// The medium level: every rule of the working list planned, both chains
// replaced in one transaction (or rule by rule when iptables refuses it), what
// was applied acknowledged, and the rule that failed (nothing on a run's first
// rebuild); a one-time rule that was applied ends.
Status FirewallEngine::Enforce(bool firstRebuild) {
    ChainLines all;
    std::vector<PlannedRule> plans;
    for (_S_FIREWALL_RULE* rule : store_.WorkingList()) {
        plans.push_back(PlanRule(rule));
        all.Append(plans.back().lines);
    }
    // Keeps connection tracking on in this network namespace, for each family:
    // the kernel reports new connections only while a rule uses it. No target,
    // so no packet is affected.
    all.Append(TrackingLines());

    size_t applied = plans.size();
    if (!chains_.Replace(all).ok()) {
        // The chains are refilled rule by rule to find the rule iptables refuses.
        if (!chains_.Empty().ok()) {
            applied = 0;  // appending now would repeat the rules in place
        } else {
            for (applied = 0; applied < plans.size(); ++applied) {
                if (!chains_.Append(plans[applied].lines).ok()) {
                    break;
                }
            }
        }
        if (applied < plans.size()) {
            plans[applied].succeeded = false;
        }
    }
    const bool failed = applied < plans.size();
    if (failed) {
        VESK_DEBUG(DEBUG_ERROR, "Implementing rule %zu in iptable failed", applied);
    }
    const size_t acknowledged = std::min(applied + 1, plans.size());
    for (size_t i = 0; i < acknowledged; ++i) {
        _S_FIREWALL_RULE* rule = plans[i].rule;
        if (rule->eRuleType == PROGRAM_RULE) {
            if (rule->nRequest == 0 && i < applied) {
                store_.ReleaseRule(rule);  // a one-time allowance is applied once
            }
            continue;
        }
        if (rule->bChanged && !firstRebuild) {
            SendRuleApplied(*rule, plans[i].succeeded);
        }
        rule->bChanged = false;
    }
    VESK_DEBUG(DEBUG_INFO, "BackUpDataStruct is Exited with return value :%d", failed ? -1 : 0);
    return failed ? Status::Failed(kIptablesFailedText) : Status::Ok();
}

Status FirewallEngine::BackUpDataStruct() {
    const bool firstRebuild = firstRebuild_;
    Status status;
    {
        MutexLock working(store_.WorkingMutex());
        if (!running_) {
            return Status::Ok();  // stopped while this rebuild was asked for
        }
        const int counted = store_.RefillWorkingList();
        // The rules are read: from here on connection events are examined. A
        // worker weighs them once this rebuild lets go of the working list,
        // against these rules, after the chains are replaced (so no DROP of
        // its is lost to the replacement). Set only once the chains were
        // written, a connection opened while they were being written passed
        // unexamined at a run's start.
        programRulesChanged_ = true;
        if (static_cast<int>(store_.WorkingList().size()) == counted) {
            VESK_DEBUG(DEBUG_ERROR, "There is not Auth data in the list So Exit firewall");
            status = Status::NotFound("There is not Auth data in the list So Exit firewall");
        } else {
            if (firstRebuild) {
                CheckForOtherFirewalls();
            }
            chains_.ResetConnectionCount();
            if (geSec_Level == SEC_LOW) {
                // Low: both chains empty, all traffic passes them.
                status = chains_.Replace(ChainLines());
            } else {
                status = Enforce(firstRebuild);
            }
        }
        UpdateGate();
    }
    firstRebuild_ = false;
    return status;
}

void FirewallEngine::AttachGate() {
    MutexLock working(store_.WorkingMutex());
    if (!running_) {
        return;  // stopped before this run's thread came here: nothing to attach for
    }
    if (!gateTried_) {
        gateTried_ = true;
        if (options_.gateCgroup.empty()) {
            VESK_DEBUG(DEBUG_INFO, "Program blocks hold per connection: no program gate is set");
        } else {
            std::string why;
            gate_ = ProgramGate::Attach(options_.gateCgroup, why);
            if (gate_) {
                VESK_DEBUG(DEBUG_INFO,
                           "Program blocks are refused in the kernel at connect() and send%s "
                           "(cgroup %s)",
                           gate_->WeighsInbound() ? ", and at the ports they serve" : "",
                           options_.gateCgroup.c_str());
            } else {
                VESK_DEBUG(DEBUG_WARNING,
                           "Program blocks hold per connection: the program gate is unavailable "
                           "(%s)",
                           why.c_str());
            }
        }
    }
}

void FirewallEngine::UpdateGate() {
    if (!gate_) {
        return;
    }
    std::vector<GateRule> blocks;
    for (const _S_FIREWALL_RULE* rule : store_.WorkingList()) {
        const _S_PROGRAM_RULE* program =
            rule != nullptr && rule->eRuleType == PROGRAM_RULE ? rule->psProgRule : nullptr;
        if (program != nullptr && program->eAction == ACT_BLOCK && program->pchAppName != nullptr &&
            program->pchAppPath != nullptr) {
            blocks.push_back({program->pchAppName, program->pchAppPath});
        }
    }
    // What the engine examines, the gate weighs: nothing at Low; while the
    // outbound exception is on, only what the host opens to itself.
    Status updated =
        gate_->Update(blocks, geSec_Level != SEC_LOW, geIO_Check == OUTBOUND_EXCEPTION_ON);
    if (!updated.ok()) {
        VESK_DEBUG(DEBUG_ERROR, "%s: the earlier blocks stay in force", updated.message().c_str());
    }
}

// ---- Connection events ---------------------------------------------------------

bool FirewallEngine::IsExaminedEvent(const std::string& line) {
    if (geSec_Level == SEC_LOW || line.size() > kMaxEventText) {
        return false;
    }
    if (beforeFirstRebuild_) {
        if (!programRulesChanged_) {
            return false;
        }
        beforeFirstRebuild_ = false;
    }
    std::string protocol = line.substr(0, line.find(' '));
    return protocol == "udp" || (protocol == "tcp" && line.find("SYN_SENT") != std::string::npos);
}

bool FirewallEngine::IsHostAddress(const std::string& address) {
    MutexLock guard(hostAddressesMutex_);
    const auto now = options_.clock ? options_.clock() : std::chrono::steady_clock::now();
    if (hostAddresses_.empty() || now - hostAddressesReadAt_ > std::chrono::seconds(1)) {
        hostAddresses_.clear();
        hostAddressesReadAt_ = now;
        // Loopback connections stay examined: the host is at both ends.
        for (const auto& entry : Ipv4InterfaceAddresses()) {
            if (entry.second != "127.0.0.1") {
                hostAddresses_.push_back(entry.second);
            }
        }
        for (const auto& entry : Ipv6InterfaceAddresses()) {
            if (entry.second != "::1") {
                hostAddresses_.push_back(entry.second);
            }
        }
    }
    return std::find(hostAddresses_.begin(), hostAddresses_.end(), address) != hostAddresses_.end();
}

bool FirewallEngine::GetProcessName(const std::string& text, _S_IP_DATA& data, std::string& name,
                                    std::string& path, pid_t& pid, SocketOwners& owners) {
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

bool FirewallEngine::CheckProgramStatus(const ProgramRuleCopy& rule, const std::string& name,
                                        const std::string& path, const _S_IP_DATA& data) {
    const bool matched = rule.name == name && RulePathMatches(rule.path, path);
    if (matched && rule.action == ACT_BLOCK) {
        AppendConnectionDrop(data);
    }
    return matched;
}

bool FirewallEngine::TraverseGlobalDataStruct(const std::string& name) {
    bool found = false;
    store_.VisitWorkingPrograms([&](const _S_PROGRAM_RULE& rule) {
        found = name == rule.pchAppName;
        return found;
    });
    if (found) {
        VESK_DEBUG(DEBUG_INFO, "Program Name is updated in the Global List");
    }
    return found;
}

void FirewallEngine::SendMsgToGui(const std::string& name, const std::string& path,
                                  const _S_IP_DATA& data, pid_t pid) {
    // Looked up before the alerts' lock: the working list's lock comes first.
    const bool ruled = programRulesChanged_ && TraverseGlobalDataStruct(name);
    {
        MutexLock guard(alertsMutex_);
        for (const OutstandingAlert& alert : alerts_) {
            if (alert.name == name) {
                return;  // already awaiting the user's answer
            }
        }
        if (ruled) {
            return;
        }
        alerts_.push_back({name, data});
        if (pid == getpid() || name == "veskdaemon") {
            VESK_DEBUG(DEBUG_INFO, "BLOCKED veskdaemon ALERT");
            return;
        }
    }
    _S_IPC_MSG msg = ZeroedIpcMsg();
    SetIpcFieldText(msg.szProgName, name.substr(0, sizeof msg.szProgName - 1).c_str());
    SetIpcFieldText(msg.szProgPath, path.substr(0, sizeof msg.szProgPath - 1).c_str());
    // Where the connection goes, so that the person asked knows what is at stake.
    SetIpcFieldText(
        msg.szAlertAddress,
        std::string(data.szDstAddr, strnlen(data.szDstAddr, sizeof data.szDstAddr)).c_str());
    msg.nPort =
        atoi(std::string(data.szDstPort, strnlen(data.szDstPort, sizeof data.szDstPort)).c_str());
    msg.eProtocol =
        strncmp(data.szProtocol, "tcp", sizeof data.szProtocol) == 0 ? PROTO_TCP : PROTO_UDP;
    SendStatusToGUI(msg, true, MSG_PROGRAM_ALERT);
}

void FirewallEngine::UpdateProgramList() {
    auto copy = std::make_shared<std::vector<ProgramRuleCopy>>();
    store_.VisitWorkingPrograms([&](const _S_PROGRAM_RULE& rule) {
        copy->push_back({rule.pchAppName, rule.pchAppPath, rule.eAction});
        return false;
    });
    // A block is looked at before any allowance: a program the user blocked
    // stays blocked whatever else allows a program of its name.
    std::stable_partition(copy->begin(), copy->end(),
                          [](const ProgramRuleCopy& rule) { return rule.action == ACT_BLOCK; });
    MutexLock guard(snapshotMutex_);
    programRules_ = std::move(copy);
}

std::shared_ptr<const std::vector<ProgramRuleCopy>> FirewallEngine::ProgramRules() {
    MutexLock guard(snapshotMutex_);
    return programRules_;
}

void FirewallEngine::ProcessSocketMsg(const std::string& text, SocketOwners& owners) {
    _S_IP_DATA data;
    std::string name;
    std::string path;
    pid_t pid = 0;
    if (!GetProcessName(text, data, name, path, pid, owners)) {
        return;
    }
    if (name.empty() || path.empty()) {
        // Said, so that a connection the engine let pass unexamined shows why.
        VESK_DEBUG(DEBUG_INFO, "No program found for the connection: %.200s", text.c_str());
        return;
    }
    // Held for the walk: a rebuild may replace the copy meanwhile.
    const std::shared_ptr<const std::vector<ProgramRuleCopy>> rules = ProgramRules();
    for (const ProgramRuleCopy& rule : *rules) {
        if (CheckProgramStatus(rule, name, path, data)) {
            return;
        }
    }
    SendMsgToGui(name, path, data, pid);
}

std::list<OutstandingAlert> FirewallEngine::OutstandingAlerts() {
    MutexLock guard(alertsMutex_);
    return alerts_;
}
