// What the firewall engine puts into its two chains, as pure functions from
// rule records: testable without root, and never a shell command. A rule line
// is the argument list that follows "-A CHAIN"; every address in it has been
// checked to be dotted IPv4 and every port to be a number, so a line can be
// passed to iptables as arguments or written into an iptables-restore
// transaction without any text being read as something else.
#pragma once

#include <string>
#include <vector>

#include "engine/ip_data.h"
#include "shared/rule_records.h"

constexpr const char* kInputChain = "vesk-input";
constexpr const char* kOutputChain = "vesk-output";

using RuleLine = std::vector<std::string>;

// A rule that only makes the kernel track connections (no target).
inline const RuleLine kTrackingLine = {"-m", "conntrack", "--ctstate", "NEW"};

struct ChainLines {
    std::vector<RuleLine> input;
    std::vector<RuleLine> output;  // filled only when the outbound exception is off

    void Append(const ChainLines& other);
    bool Empty() const { return input.empty() && output.empty(); }
};

enum class RuleOutcome {
    Lines,    // lines to append
    Skipped,  // nothing to append, counts as success ("There is no valid IP address")
    Invalid,  // nothing to append ("There is no valid protocol available")
};

// Address rules match the source in the input chain and the destination in the
// output chain; port rules match the destination port in both. ACT_ALLOW gives
// ACCEPT, anything else DROP. outbound: rules go to the output chain too.
RuleOutcome IPRuleLines(const _S_NETWORK_RULE& rule, bool single, bool outbound, ChainLines& lines);
RuleOutcome PortRuleLines(const _S_PORT_RULE& rule, bool outbound, ChainLines& lines);
// The DROP line for one connection, the same in both chains; false when the
// record does not hold two addresses and two ports.
bool ConnectionDropLine(const _S_IP_DATA& connection, RuleLine& line);

// The whole content of both chains as one iptables-restore transaction that
// names only the two chains: with --noflush, declaring them replaces their
// content and leaves every other chain alone.
std::string RestoreTransaction(const ChainLines& lines);

// "iptables -w -A CHAIN line..." as an argument vector.
std::vector<std::string> AppendCommand(const char* chain, const RuleLine& line);

bool IsDottedIPv4(const char* text);
