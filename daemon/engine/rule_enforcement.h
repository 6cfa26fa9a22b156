// Rule enforcement: the content of the chains "vesk-input" and "vesk-output".
//
// Rules are never edited in place. On every rebuild the working list is made
// again from the rule map (session rules first, then the configuration, then
// the white list), the complete content of both chains is built from it, and
// both chains are replaced in one iptables-restore transaction, so no packet
// ever meets a half-built chain. Between rebuilds single DROP rules are
// appended for connections of blocked programs.
//
// The engine's state and lock order: engine_globals.h.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "host_root.h"
#include "ip_data.h"
#include "iptables_rules.h"
#include "program_runner.h"
#include "rule_records.h"

// Connection rules appended between two rebuilds before a rebuild clears them.
constexpr int kConnectionRuleLimit = 500;

// Creates both chains if missing and the jumps from INPUT and OUTPUT.
void SetUpChains();

// The rebuild, on the IP monitor thread. 0, or -1 after which the firewall has
// been shut down (HandleSafeTermination).
int BackUpDataStruct();

// The lines a program rule contributes: DROP lines for the stored connections
// of its outstanding alerts (which it answers) when it blocks, or else for the
// connections the program has open now.
int ApplyProgRule(_S_FIREWALL_RULE* rule, ChainLines& lines, const HostRoot& host = HostRoot());
// DROP lines for the IPv4 connections that the processes whose executable is
// named name have open (read from /proc, exact name).
int ApplyProgRuleIptable(const std::string& name, ChainLines& lines,
                         const HostRoot& host = HostRoot());

// Appends the DROP rule of one connection to the input chain (and to the output
// chain when the outbound exception is off), then applies the connection-rule
// limit. False when the record is not a connection.
bool AppendConnectionDrop(const _S_IP_DATA& connection);

// Stops enforcement: the chains are emptied (they and their jumps stay), the
// working list and outstanding alerts are dropped, the GUI is hidden.
void ExitIPMonitor(void* unused);

// The enforcement acknowledgements to the GUI for one applied rule.
void SendRuleApplied(const _S_FIREWALL_RULE& rule, bool result);

// What runs the iptables programs: RunProgram unless a test sets its own (to see
// the commands, or to make iptables refuse one). Null restores RunProgram.
using IptablesRunner =
    std::function<ProgramResult(const std::vector<std::string>& argv, const RunOptions& options)>;
void SetIptablesRunner(IptablesRunner runner);

// Runs one iptables program under gIPTable_Mutex; true on exit status 0.
bool RunIptables(const std::vector<std::string>& command);
// Replaces the content of both chains in one transaction.
bool ReplaceChains(const ChainLines& lines);
