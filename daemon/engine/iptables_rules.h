// What the firewall engine puts into its two chains, as pure functions from
// rule records: testable without root, and never a shell command. A rule line
// is the argument list that follows "-A CHAIN"; every address in it has been
// checked to be an IPv4 or IPv6 address and every port to be a number, so a
// line can be passed to iptables as arguments or written into a restore
// transaction without any text being read as something else.
//
// Each chain exists twice, for IPv4 (iptables) and for IPv6 (ip6tables). Port
// rules and the tracking line go into both; address rules name IPv4 addresses
// and go into the IPv4 chains only; a connection's DROP line goes into the
// chains of its own family.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/ip_data.h"
#include "shared/rule_records.h"

constexpr const char* kInputChain = "vesk-input";
constexpr const char* kOutputChain = "vesk-output";

using RuleLine = std::vector<std::string>;

// A rule that only makes the kernel track connections (no target).
inline const RuleLine kTrackingLine = {"-m", "conntrack", "--ctstate", "NEW"};

enum class Family { kIPv4, kIPv6 };
constexpr Family kFamilies[] = {Family::kIPv4, Family::kIPv6};

// "iptables" or "ip6tables", and their restore programs.
const char* IptablesProgram(Family family);
const char* RestoreProgram(Family family);

struct FamilyLines {
    std::vector<RuleLine> input;
    std::vector<RuleLine> output;  // filled only when the outbound exception is off

    bool Empty() const { return input.empty() && output.empty(); }
};

struct ChainLines {
    FamilyLines ipv4;
    FamilyLines ipv6;

    FamilyLines& Of(Family family) { return family == Family::kIPv4 ? ipv4 : ipv6; }
    const FamilyLines& Of(Family family) const { return family == Family::kIPv4 ? ipv4 : ipv6; }
    void Append(const ChainLines& other);
    bool Empty() const { return ipv4.Empty() && ipv6.Empty(); }
};

// The tracking line in the input chain of each family.
ChainLines TrackingLines();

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
// The DROP line for one connection, the same in both chains of its family
// (the output chain only when outbound); false when the record does not hold
// two addresses of one family and two ports.
bool ConnectionDropLines(const _S_IP_DATA& connection, bool outbound, ChainLines& lines);

// The whole content of one family's two chains as one restore transaction that
// names only the two chains: with --noflush, declaring them replaces their
// content and leaves every other chain alone.
std::string RestoreTransaction(const FamilyLines& lines);

// "iptables -w -A CHAIN line..." (or ip6tables) as an argument vector.
std::vector<std::string> AppendCommand(Family family, const char* chain, const RuleLine& line);

bool IsDottedIPv4(const char* text);
// The family of an address in its text form; nothing for anything else.
std::optional<Family> AddressFamily(const std::string& text);
