// The firewall engine: one object that owns the rules it enforces (the rule
// store), the working list, the outstanding alerts, the chains, connection
// monitoring and the engine thread. Dispatch, sessions and the exit talk to it
// through its methods only.
//
//   StartOrWake --eventfd--> engine thread --BackUpDataStruct--> Chains
//   ConnectionMonitor --event--> ProcessSocketMsg --> DROP line, or an alert
//
// Lock order: the working list's (gIPMonitor_Mutex, in the rule store), then
// the rules' (gFWRule_Mutex) or the alerts' (gSendData_Mutex), then the
// iptables lock (gIPTable_Mutex, in Chains) innermost. The engine's own
// lifecycle lock (the start, stop and wake that gSync_Mutex guarded) is taken
// before all of them and never inside them.
//
// The engine thread ends by its stop eventfd; a rebuild that fails returns its
// status, and the thread then stops enforcement and ends (the safe termination).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/chains.h"
#include "engine/connect_trace.h"
#include "engine/connection_monitor.h"
#include "engine/ip_data.h"
#include "engine/program_gate.h"
#include "engine/rule_store.h"
#include "engine/socket_owner.h"
#include "os/host_root.h"
#include "os/status.h"
#include "os/thread_annotations.h"
#include "os/unique_fd.h"

struct EngineOptions {
    IptablesRunner iptables;  // null: the iptables programs
    HostRoot host;            // where /proc and the white list's folders are read
    // The monotonic clock (the host-address cache ages by it); null: steady_clock.
    std::function<std::chrono::steady_clock::time_point()> clock;
    // The connection-tracking listener; empty: no connection monitoring.
    std::string listenerPath;
    // Whether connection monitoring asks the connect tracer (a kernel program,
    // loaded when the kernel allows it) before /proc.
    bool traceConnects = true;
    // The cgroup v2 folder whose processes' blocked programs the kernel refuses
    // at connect() and send (the program gate); empty: no gate, blocks hold
    // per connection only.
    std::string gateCgroup;
    // Called on a thread of its own once the engine thread runs (the GUI is told).
    std::function<void()> onReady;
    // Called each time enforcement stops (the GUI is hidden).
    std::function<void()> onStopped;
};

// A program awaiting the user's answer, with the connection that raised it.
struct OutstandingAlert {
    std::string name;
    _S_IP_DATA connection;
};

class FirewallEngine {
  public:
    explicit FirewallEngine(EngineOptions options = EngineOptions());
    ~FirewallEngine();
    FirewallEngine(const FirewallEngine&) = delete;
    FirewallEngine& operator=(const FirewallEngine&) = delete;

    // The rules: sessions register theirs, dispatch changes the configured ones.
    RuleStore& rules() { return store_; }
    // The chains, through which every iptables program of the daemon runs.
    Chains& chains() { return chains_; }

    // --- The engine's life ---------------------------------------------------
    // Starts the engine thread when it does not run (StartOrWakeIPMonitor,
    // StartIPMonitor), then asks it for a rebuild. Fails when the thread
    // cannot start ("Thread Creation Failed").
    Status StartOrWake(const char* why) EXCLUDES(lifecycleMutex_);
    // Asks the running engine for a rebuild (WakeIPMonitor); why is logged.
    void Wake(const char* why);
    // Stops the engine (HandleSafeTermination, ExitIPMonitor): connection
    // monitoring ends, the chains are emptied (they and their jumps stay), the
    // working list and outstanding alerts are dropped, the engine thread ends.
    // The daemon keeps running; a later session starts the engine again.
    void Stop() EXCLUDES(lifecycleMutex_);
    // Whether the engine runs (gbIsIPMonitorRunning): requests of the GUI are
    // served only then.
    bool Running() const { return running_; }

    // A run of the engine without its thread, for what drives the rebuild by
    // hand (tests): the first rebuild is the run's first again (it checks for
    // other firewalls and sends no acknowledgements) and connection events
    // wait for it.
    void BeginEngineRun();

    // --- Enforcement ---------------------------------------------------------
    // The rebuild: the working list made again from the rule store, the chains
    // replaced from it, applied rules acknowledged. Fails when the list holds
    // no session's rules or iptables refused a rule; the caller stops.
    Status BackUpDataStruct() EXCLUDES(lifecycleMutex_);
    // The lines a program rule contributes: DROP lines for the stored
    // connections of its outstanding alerts (which it answers) when it blocks,
    // or else for the connections the program has open now.
    void ApplyProgRule(const _S_FIREWALL_RULE& rule, ChainLines& lines);
    // Appends the DROP rule of one connection to the input chain (and to the
    // output chain when the outbound exception is off); past the connection-rule
    // limit the engine is woken to rebuild. False when the record is not a
    // connection.
    bool AppendConnectionDrop(const _S_IP_DATA& connection);

    // --- Connection events -----------------------------------------------------
    // What the socket monitor passes on: at the medium level, from the first
    // rebuild on, TCP connection attempts (SYN_SENT) and UDP.
    bool IsExaminedEvent(const std::string& line);
    // Identifies the program of an event. False: the event is ignored (opened
    // by this host while the outbound exception is on, or not a connection).
    // Otherwise name and path are set, or empty when no owner was found.
    bool GetProcessName(const std::string& text, _S_IP_DATA& data, std::string& name,
                        std::string& path, pid_t& pid, SocketOwners& owners);
    // Whether the rule is the program's (the name exactly, the path by
    // RulePathMatches); a blocking rule that is drops the connection.
    bool CheckProgramStatus(const ProgramRuleCopy& rule, const std::string& name,
                            const std::string& path, const _S_IP_DATA& data);
    // Records the program as awaiting the user's answer and alerts the GUI,
    // once per program; the daemon's own connections are recorded but never
    // alerted.
    void SendMsgToGui(const std::string& name, const std::string& path, const _S_IP_DATA& data,
                      pid_t pid) EXCLUDES(alertsMutex_);
    // A program rule of that name in the working list.
    bool TraverseGlobalDataStruct(const std::string& name);
    // Replaces the workers' copy of the program rules from the working list.
    void UpdateProgramList() EXCLUDES(snapshotMutex_);
    // The current copy (shared: a replacement never changes what a worker holds).
    std::shared_ptr<const std::vector<ProgramRuleCopy>> ProgramRules() EXCLUDES(snapshotMutex_);
    // The whole path of one event.
    void ProcessSocketMsg(const std::string& text, SocketOwners& owners);

    // The programs awaiting an answer (glpchProcessName), oldest first.
    std::list<OutstandingAlert> OutstandingAlerts() EXCLUDES(alertsMutex_);

  private:
    struct PlannedRule;

    // The engine thread. It never takes the lifecycle lock: Stop holds it
    // while it waits for the thread to end.
    void Run(int stopFd, std::shared_ptr<const ConnectTrace> trace);
    // Stops enforcement (ExitIPMonitor), once per run; from Stop, or from the
    // engine thread after a failed rebuild.
    void StopEnforcement();
    void JoinThread(std::thread& thread);
    bool IsHostAddress(const std::string& address) EXCLUDES(hostAddressesMutex_);
    bool OutboundRules() const;
    void AddConnectionLine(const _S_IP_DATA& connection, ChainLines& lines) const;
    PlannedRule PlanRule(_S_FIREWALL_RULE* rule);
    Status Enforce(bool firstRebuild) REQUIRES(store_.WorkingMutex());
    // Attaches the program gate when a run begins (once per run).
    void AttachGate() EXCLUDES(store_.WorkingMutex());
    // Puts the working list's block rules into the gate, for the level and
    // outbound switch of now.
    void UpdateGate() REQUIRES(store_.WorkingMutex());
    void CheckForOtherFirewalls();

    const EngineOptions options_;
    RuleStore store_;
    Chains chains_;
    ConnectionMonitor monitor_;
    const UniqueFd wakeFd_;  // a rebuild is asked for

    Mutex lifecycleMutex_;                            // the thread's start and stop (gSync_Mutex)
    std::thread thread_ GUARDED_BY(lifecycleMutex_);  // the IP monitor thread (gtIPMgrThreadID)
    UniqueFd stopFd_ GUARDED_BY(lifecycleMutex_);
    // Loaded at the first start, kept for the engine's life.
    std::shared_ptr<const ConnectTrace> trace_ GUARDED_BY(lifecycleMutex_);
    bool traceLoaded_ GUARDED_BY(lifecycleMutex_) = false;

    std::atomic<bool> running_{false};              // gbIsIPMonitorRunning
    std::atomic<bool> programRulesChanged_{false};  // gbIsProgRuleChanged: set by every rebuild
    std::atomic<bool> firstRebuild_{true};          // this run's first rebuild is to come
    std::atomic<bool> beforeFirstRebuild_{true};    // no event examined yet in this run
    // The program gate of this run, attached when it begins (null when it
    // cannot be); with the working list's lock.
    std::unique_ptr<ProgramGate> gate_ GUARDED_BY(store_.WorkingMutex());
    bool gateTried_ GUARDED_BY(store_.WorkingMutex()) = false;

    Mutex alertsMutex_;                                            // gSendData_Mutex
    std::list<OutstandingAlert> alerts_ GUARDED_BY(alertsMutex_);  // glpchProcessName

    Mutex snapshotMutex_;  // gProgRuleList's replacement
    std::shared_ptr<const std::vector<ProgramRuleCopy>> programRules_ GUARDED_BY(snapshotMutex_);

    // The host's own non-loopback addresses, read again at most once a second.
    Mutex hostAddressesMutex_;
    std::vector<std::string> hostAddresses_ GUARDED_BY(hostAddressesMutex_);
    std::chrono::steady_clock::time_point hostAddressesReadAt_ GUARDED_BY(hostAddressesMutex_);
};

// DROP lines for the connections that the processes whose executable is
// named name have open (read from /proc, exact name), as they were opened;
// to the output chain too when outbound.
void ApplyProgRuleIptable(const std::string& name, bool outbound, ChainLines& lines,
                          const HostRoot& host = HostRoot());
