/*
 * Turns the engine's rule lists into lines of the two engine chains, writes them with iptables,
 * and acknowledges each rule to the GUI. BackUpDataStruct holds gIPMonitor_Mutex while it gathers
 * rules from gmPid_List_Pair into gBackUPDataStList. At the low level it then empties both chains;
 * otherwise it plans each rule's lines and replaces both chains in one iptables-restore
 * transaction, and if that is refused it refills them rule by rule to find the refused rule.
 * Program rules become per-connection drop lines, taken from queued alerts in glpchProcessName or
 * from the program's live sockets, and AppendConnectionDrop adds such lines between rebuilds.
 * Every iptables call goes through gIPTable_Mutex and an optional replaceable runner, and
 * ExitIPMonitor does the teardown only once.
 */
#include "rule_enforcement.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "connection_monitor.h"
#include "debug_log.h"
#include "engine_globals.h"
#include "gui_link.h"
#include "gui_pipe.h"
#include "ip_monitor.h"
#include "program_runner.h"
#include "socket_table.h"

namespace {

// Deadline given to RunProgram for each iptables call when no runner is installed; an installed
// runner receives only the argv and options.
constexpr std::chrono::seconds kIptablesTimeLimit(60);

Mutex gRunner_Mutex;
// Empty until SetIptablesRunner installs one; from then on every iptables call goes to it instead
// of a real program.
IptablesRunner gRunner GUARDED_BY(gRunner_Mutex);

// One iptables program through the current runner; the caller holds gIPTable_Mutex.
ProgramResult RunIptablesProgram(const std::vector<std::string>& argv,
                                 const RunOptions& options = RunOptions()) {
    // Copied under gRunner_Mutex and called after that lock is released, so a slow run does not
    // hold it, and a concurrent SetIptablesRunner affects only later calls.
    IptablesRunner runner;
    {
        MutexLock guard(gRunner_Mutex);
        runner = gRunner;
    }
    return runner ? runner(argv, options) : RunProgram(argv, kIptablesTimeLimit, options);
}

// Output-chain lines are produced only when the outbound exception is off; with it on, only the
// input chain is filled.
bool OutboundRules() {
    return geIO_Check == OUTBOUND_EXCEPTION_OFF;
}

// ConnectionDropLine may decline the connection, and then nothing is added; an accepted line
// always goes to the input chain and, with outbound rules, to the output chain as well.
void AddConnectionLine(const _S_IP_DATA& connection, ChainLines& lines) {
    RuleLine line;
    if (ConnectionDropLine(connection, line)) {
        lines.input.push_back(line);
        if (OutboundRules()) {
            lines.output.push_back(line);
        }
    }
}

void SetConnection(_S_IP_DATA& connection, const std::string& source, int sourcePort,
                   const std::string& destination, int destinationPort, const char* protocol) {
    // Zeroed first so unused bytes are defined; snprintf truncates any text longer than its field
    // instead of writing past it.
    memset(&connection, 0, sizeof connection);
    snprintf(connection.szSrcAddr, sizeof connection.szSrcAddr, "%s", source.c_str());
    snprintf(connection.szDstAddr, sizeof connection.szDstAddr, "%s", destination.c_str());
    snprintf(connection.szSrcPort, sizeof connection.szSrcPort, "%d", sourcePort);
    snprintf(connection.szDstPort, sizeof connection.szDstPort, "%d", destinationPort);
    snprintf(connection.szProtocol, sizeof connection.szProtocol, "%s", protocol);
}

// One rule of the working list and what it contributes.
struct PlannedRule {
    _S_FIREWALL_RULE* rule;
    ChainLines lines;
    bool succeeded;  // the acknowledgement's result flag
};

PlannedRule PlanRule(_S_FIREWALL_RULE* rule) {
    PlannedRule plan{rule, ChainLines(), false};
    // ApplyProgRule returns 0 on each of its paths, so a program rule's plan is marked succeeded
    // whether or not it produced lines. IP and port rules count as succeeded only when they yield
    // lines.
    switch (rule->eRuleType) {
        case PROGRAM_RULE:
            plan.succeeded = ApplyProgRule(rule, plan.lines) == 0;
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

// Both chains hold only the tracking line: in one transaction, or command by
// command when iptables-restore refuses it or cannot be run.
bool EmptyChains() {
    // The tracking line goes into the input chain only, as in PlanWorkingList.
    ChainLines tracking;
    tracking.input.push_back(kTrackingLine);
    if (ReplaceChains(tracking)) {
        return true;
    }
    // The fallback touches only the IPv4 chains: it flushes both, then re-adds the tracking line,
    // and && stops at the first refusal.
    return RunIptables({"iptables", "-w", "-F", kInputChain}) &&
           RunIptables({"iptables", "-w", "-F", kOutputChain}) &&
           RunIptables(AppendCommand(kInputChain, kTrackingLine));
}

// After a failed transaction: the chains are refilled rule by rule to find the
// rule iptables refuses. Returns its index, or plans.size() when none failed.
size_t ApplyRuleByRule(std::vector<PlannedRule>& plans) {
    // Chains that could not be emptied still hold the last rebuild's lines, so the first rule is
    // reported as failed instead of duplicating them. With no plans the loop does nothing, and 0
    // equals plans.size(), which means success.
    if (!EmptyChains() && !plans.empty()) {
        plans[0].succeeded = false;  // appending now would repeat the rules in place
        return 0;
    }
    // Example: for plans [program, 8080, 22, 53] with 22 refused, the 8080 lines are appended and
    // this returns 2; rule 53 is never sent.
    for (size_t i = 0; i < plans.size(); ++i) {
        bool ok = true;
        for (const RuleLine& line : plans[i].lines.input) {
            // && short-circuits: after a rule's first refused line, no further line of that rule
            // is sent.
            ok = ok && RunIptables(AppendCommand(kInputChain, line));
        }
        for (const RuleLine& line : plans[i].lines.output) {
            ok = ok && RunIptables(AppendCommand(kOutputChain, line));
        }
        if (!ok) {
            plans[i].succeeded = false;
            return i;
        }
    }
    return plans.size();
}

// A one-time allowance (request 0) is applied once and then ends.
void DropOneTimeRule(_S_FIREWALL_RULE* rule) REQUIRES(gIPMonitor_Mutex) {
    // The locks are taken in the order gIPMonitor_Mutex, then gFWRule_Mutex, the same order as
    // BackUpDataStruct's call to UpdateDataStructure.
    MutexLock guard(gFWRule_Mutex);
    ReleaseRule(rule);
}

}  // namespace

void SetIptablesRunner(IptablesRunner runner) {
    MutexLock guard(gRunner_Mutex);
    gRunner = std::move(runner);
}

bool RunIptables(const std::vector<std::string>& command) {
    MutexLock guard(gIPTable_Mutex);
    RunOptions options;
    options.captureStderr = true;
    ProgramResult result = RunIptablesProgram(command, options);
    if (!result.Succeeded()) {
        // Only the first captured output line is logged; command[3] is the chain in commands such
        // as {"iptables", "-w", "-F", chain}.
        std::string output = result.lines.empty() ? std::string() : result.lines.front();
        VESK_DEBUG(DEBUG_ERROR, "%s %s failed: %s", command[0].c_str(),
                   command.size() > 3 ? command[3].c_str() : "", output.c_str());
    }
    return result.Succeeded();
}

bool ReplaceChains(const ChainLines& lines) {
    MutexLock guard(gIPTable_Mutex);
    RunOptions options;
    options.captureStderr = true;
    options.input = RestoreTransaction(lines);
    // --noflush leaves the rest of the filter table as it is; only what the RestoreTransaction
    // text declares is rewritten. Standard error is captured so that the reason for a refusal can
    // be logged.
    ProgramResult result = RunIptablesProgram({"iptables-restore", "-w", "--noflush"}, options);
    if (!result.Succeeded()) {
        VESK_DEBUG(DEBUG_ERROR, "iptables-restore failed: %s",
                   result.lines.empty() ? "" : result.lines.front().c_str());
    }
    return result.Succeeded();
}

void SetUpChains() {
    const struct {
        const char* builtIn;
        const char* chain;
    } hooks[] = {{"INPUT", kInputChain}, {"OUTPUT", kOutputChain}};
    for (const auto& hook : hooks) {
        // Runs before gIPTable_Mutex is taken below, because RunIptables takes that lock itself.
        RunIptables({"iptables", "-w", "-N", hook.chain});  // fails when it exists: fine
        // Held across the -C check and the -A append, so no other iptables call comes between
        // them; the guard ends with each iteration, continue included.
        MutexLock guard(gIPTable_Mutex);
        // -C succeeds when the built-in chain already jumps to ours, so repeated setups add no
        // second jump.
        if (RunIptablesProgram({"iptables", "-w", "-C", hook.builtIn, "-j", hook.chain})
                .Succeeded()) {
            continue;
        }
        if (!RunIptablesProgram({"iptables", "-w", "-A", hook.builtIn, "-j", hook.chain})
                 .Succeeded()) {
            VESK_DEBUG(DEBUG_ERROR, "Inserting %s iptables failed: %s", hook.chain,
                       "iptables refused the jump");
        }
    }
}

int UpdateDataStructure(int* counted) {
    MutexLock guard(gFWRule_Mutex);
    VESK_DEBUG(DEBUG_INFO, "gmPid_List_Pair size in UpdateDataStructure: %d",
               static_cast<int>(gmPid_List_Pair.size()));
    for (const auto& entry : gmPid_List_Pair) {
        if (entry.second == nullptr) {
            continue;
        }
        for (_S_FIREWALL_RULE* rule : *entry.second) {
            // Configured and white-list rules go to the back and are counted. Every other list's
            // rules are pushed to the front, so they end up in reverse of their visiting order.
            // BackUpDataStruct compares counted with the list size to see whether any other list
            // contributed.
            if (entry.first == kConfigListKey || entry.first == kWhiteListKey) {
                gBackUPDataStList.push_back(rule);
                if (counted != nullptr) {
                    ++*counted;
                }
            } else {
                gBackUPDataStList.push_front(rule);
            }
        }
    }
    return 0;
}

int ApplyProgRuleIptable(const std::string& name, ChainLines& lines, const HostRoot& host) {
    std::set<unsigned long> inodes;
    for (pid_t pid : ProcessesByExecutableName(host, name)) {
        std::set<unsigned long> held = SocketInodesOf(host, pid);
        inodes.insert(held.begin(), held.end());
    }
    if (inodes.empty()) {
        return 0;
    }
    const std::vector<SocketEntry> sockets = ReadSocketTable(host);
    // Walks the socket table from its end; a socket is used only when one of the name's processes
    // owns it and both of its addresses are set.
    for (auto it = sockets.rbegin(); it != sockets.rend(); ++it) {
        const SocketEntry& socket = *it;
        if (inodes.count(socket.inode) == 0 || socket.localAddress == "0.0.0.0" ||
            socket.remoteAddress == "0.0.0.0") {
            continue;  // not its socket, or not connected
        }
        // The side that opened the connection is its conntrack originator: the
        // peer when the program accepted it on a listening port, else the program.
        bool accepted = std::any_of(sockets.begin(), sockets.end(), [&](const SocketEntry& other) {
            return other.protocol == "tcp" && socket.protocol == "tcp" &&
                   other.state == kTcpListen && other.localPort == socket.localPort &&
                   (other.localAddress == "0.0.0.0" || other.localAddress == socket.localAddress) &&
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
        AddConnectionLine(connection, lines);
    }
    return 0;
}

int ApplyProgRule(_S_FIREWALL_RULE* rule, ChainLines& lines, const HostRoot& host) {
    if (rule == nullptr || rule->psProgRule == nullptr || rule->psProgRule->pchAppName == nullptr) {
        VESK_DEBUG(DEBUG_WARNING, "psProgRule is NULL");
        return 0;
    }
    const std::string name = rule->psProgRule->pchAppName;
    const bool block = rule->psProgRule->eAction == ACT_BLOCK;
    bool answered = false;
    {
        MutexLock guard(gSendData_Mutex);
        // Every queued alert with this name is consumed, whether the rule blocks or allows; only a
        // blocking rule adds a drop line for the alert's recorded connection.
        for (auto it = glpchProcessName.begin(); it != glpchProcessName.end();) {
            if (it->name != name) {
                ++it;
                continue;
            }
            if (block) {
                VESK_DEBUG(DEBUG_INFO, "Internet Access is BLOCK : %s", name.c_str());
                AddConnectionLine(it->connection, lines);
            }
            answered = true;
            it = glpchProcessName.erase(it);
        }
    }
    // The live-socket scan runs only for a blocking rule that found no queued alert.
    if (block && !answered) {
        return ApplyProgRuleIptable(name, lines, host);
    }
    return 0;
}

bool AppendConnectionDrop(const _S_IP_DATA& connection) {
    ChainLines lines;
    AddConnectionLine(connection, lines);
    if (lines.Empty()) {
        return false;
    }
    for (const RuleLine& line : lines.input) {
        // Results are not checked: RunIptables logs a refused append, and the line still counts
        // toward the limit.
        RunIptables(AppendCommand(kInputChain, line));
    }
    for (const RuleLine& line : lines.output) {
        RunIptables(AppendCommand(kOutputChain, line));
    }
    // Per-connection rules accumulate until a rebuild clears them.
    int count =
        gnIPRuleCount.fetch_add(static_cast<int>(lines.input.size() + lines.output.size())) +
        static_cast<int>(lines.input.size() + lines.output.size());
    // fetch_add returns the total before the addition, so count is the new total: with 10 already
    // counted and two lines added, it is 12. Reaching kConnectionRuleLimit resets the total and
    // sends SIGUSR1 to the thread in gtIPMgrThreadID, if one is recorded.
    if (count >= kConnectionRuleLimit) {
        VESK_DEBUG(DEBUG_INFO, "Raised SIGUSR1 signal in CheckProgramStatus");
        gnIPRuleCount = 0;
        pthread_t monitor = gtIPMgrThreadID;
        if (monitor != kNoThread) {
            pthread_kill(monitor, SIGUSR1);
        }
    }
    return true;
}

void SendRuleApplied(const _S_FIREWALL_RULE& rule, bool result) {
    _S_IPC_MSG msg = ZeroedIpcMsg();
    msg.nRequest = rule.nRequest;
    // Port rules send port fields; every other rule reaching here is read as an IP or range rule
    // through psFirstNetRule. For a modify, the old values come from the second rule when it is
    // present.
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

namespace {

// On a run's first rebuild: another firewall forces the low level.
void CheckForOtherFirewalls() {
    // Runs before BackUpDataStruct checks the level, so when another firewall is found, this same
    // rebuild already takes the low path.
    if (OtherFirewallRuns()) {
        VESK_DEBUG(DEBUG_WARNING,
                   "Competitor product is available, so\t\t\t\t\t\tchanging the security "
                   "level LOW");
        geSec_Level = SEC_LOW;
        SendStatusToGUI(ZeroedIpcMsg(), true, MSG_DISPLAY_CONFLICT);
    } else {
        VESK_DEBUG(DEBUG_INFO, "Competitor product is not available");
    }
}

// The lines of every rule of the working list, in order; all gets them together.
std::vector<PlannedRule> PlanWorkingList(ChainLines& all) REQUIRES(gIPMonitor_Mutex) {
    std::vector<PlannedRule> plans;
    for (_S_FIREWALL_RULE* rule : gBackUPDataStList) {
        // Null entries are left out of the plan, so a plan's index can differ from the rule's
        // position in the list.
        if (rule == nullptr) {
            VESK_DEBUG(DEBUG_WARNING, "gBackUPDataStList has null value");
            continue;
        }
        plans.push_back(PlanRule(rule));
        all.Append(plans.back().lines);
    }
    // Keeps connection tracking on in this network namespace: the kernel reports
    // new connections only while a rule uses it. No target, so no packet is
    // affected.
    all.input.push_back(kTrackingLine);
    return plans;
}

// Both chains in one transaction, or rule by rule when iptables refuses it.
// How many rules were applied: plans.size() when all were.
size_t ApplyPlan(std::vector<PlannedRule>& plans, const ChainLines& all) {
    // The count of applied rules: all plans when the transaction succeeds, otherwise the index of
    // the refused rule.
    if (ReplaceChains(all)) {
        return plans.size();
    }
    return ApplyRuleByRule(plans);
}

// Acknowledges what was applied and the rule that failed, in order (nothing on a
// run's first rebuild); a one-time rule that was applied ends.
void AcknowledgePlan(const std::vector<PlannedRule>& plans, size_t applied, bool firstRebuild)
    REQUIRES(gIPMonitor_Mutex) {
    // Covers the applied rules plus the one that failed. Example: with [program, 8080, 22, 53] and
    // 22 refused, applied is 2, so indexes 0 to 2 are visited, and rule 53 keeps bChanged for a
    // later rebuild.
    size_t acknowledged = std::min(applied + 1, plans.size());
    for (size_t i = 0; i < acknowledged; ++i) {
        _S_FIREWALL_RULE* rule = plans[i].rule;
        if (rule->eRuleType == PROGRAM_RULE) {
            // A one-time program rule is released only when it was actually applied; program rules
            // send no acknowledgement.
            if (rule->nRequest == 0 && i < applied) {
                DropOneTimeRule(rule);
            }
            continue;
        }
        if (rule->bChanged && !firstRebuild) {
            SendRuleApplied(*rule, plans[i].succeeded);
        }
        // Cleared on the first rebuild too, when nothing is sent, so those rules are never
        // acknowledged later.
        rule->bChanged = false;
    }
}

// The medium level: plan, apply, acknowledge. False when iptables refused a rule.
bool EnforceWorkingList(bool firstRebuild) REQUIRES(gIPMonitor_Mutex) {
    ChainLines all;
    std::vector<PlannedRule> plans = PlanWorkingList(all);
    size_t applied = ApplyPlan(plans, all);
    bool failed = applied < plans.size();
    if (failed) {
        VESK_DEBUG(DEBUG_ERROR, "Implementing rule %zu in iptable failed", applied);
        SetErrorMessage("IP Table Implementation Failed");
    }
    AcknowledgePlan(plans, applied, firstRebuild);
    VESK_DEBUG(DEBUG_INFO, "BackUpDataStruct is Exited with return value :%d", failed ? -1 : 0);
    return !failed;
}

}  // namespace

int BackUpDataStruct() {
    // Read before the lock and cleared after it on every path past the running check, so only a
    // run's first rebuild skips acknowledgements and looks for other firewalls.
    const bool firstRebuild = gbFirstRebuild;
    bool failed = false;
    {
        MutexLock monitor(gIPMonitor_Mutex);
        // Checked under gIPMonitor_Mutex, which ExitIPMonitor holds while it flushes, so a rebuild
        // that waited for the stop writes no chains afterwards.
        if (!gbIsIPMonitorRunning) {
            return 0;  // stopped while this rebuild was asked for
        }
        gBackUPDataStList.clear();
        int counted = 0;
        if (UpdateDataStructure(&counted) != 0) {
            failed = true;
        } else if (static_cast<int>(gBackUPDataStList.size()) == counted) {
            VESK_DEBUG(DEBUG_ERROR, "There is not Auth data in the list So Exit firewall");
            failed = true;
        } else {
            if (firstRebuild) {
                CheckForOtherFirewalls();
            }
            // The rebuild rewrites both chains and removes every line AppendConnectionDrop added,
            // so that count starts over.
            gnIPRuleCount = 0;
            if (geSec_Level == SEC_LOW) {
                // Low: both chains empty, all traffic passes them.
                if (!ReplaceChains(ChainLines())) {
                    SetErrorMessage("IP Table Implementation Failed");
                    failed = true;
                }
            } else {
                failed = !EnforceWorkingList(firstRebuild);
            }
        }
        // Set on every path that gets here, failures included.
        gbIsProgRuleChanged = true;
    }
    gbFirstRebuild = false;
    // HandleSafeTermination is called only after gIPMonitor_Mutex has been released.
    if (failed) {
        VESK_DEBUG(DEBUG_ERROR, "HandleSafeTermination() called in BackUpDataStruct() ter10");
        HandleSafeTermination();
        return -1;
    }
    return 0;
}

void ExitIPMonitor(void* /*unused*/) {
    VESK_DEBUG(DEBUG_INFO, "Exit Handler called for thread: %lu",
               static_cast<unsigned long>(pthread_self()));
    // exchange lets only the first caller after a start do the teardown; later or concurrent calls
    // skip it but still clear the thread id and hide the tray.
    if (gbIsIPMonitorRunning.exchange(false)) {
        // Before any engine lock: its workers take them.
        StopConnectionMonitor();
        {
            // Waits for a rebuild under way, which then finds the engine stopped.
            MutexLock monitor(gIPMonitor_Mutex);
            // Only the IPv4 chains are flushed; each failure is logged and recorded, and the
            // teardown goes on.
            if (!RunIptables({"iptables", "-w", "-F", kInputChain})) {
                VESK_DEBUG(DEBUG_ERROR, "ExitIPMonitor: Flushing vesk-input iptables failed");
                SetErrorMessage("IP Table Implementation Failed");
            }
            if (!RunIptables({"iptables", "-w", "-F", kOutputChain})) {
                VESK_DEBUG(DEBUG_ERROR, "ExitIPMonitor: Flushing vesk-output iptables failed");
                SetErrorMessage("IP Table Implementation Failed");
            }
            gBackUPDataStList.clear();
            gbIsProgRuleChanged = false;
            gnIPRuleCount = 0;
        }
        // Queued alerts are cleared under their own lock after gIPMonitor_Mutex is released.
        MutexLock alerts(gSendData_Mutex);
        glpchProcessName.clear();
    }
    gtIPMgrThreadID = kNoThread;
    hideTray();
    VESK_DEBUG(DEBUG_INFO, "We are about to exit IPMonitor");
}
