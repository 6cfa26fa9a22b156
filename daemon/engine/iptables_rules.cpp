/*
 * Turns rule records and monitored connections into iptables rule lines, kept apart by address
 * family and by input and output chain, then renders them as an iptables-restore transaction or as
 * one append command. Each builder appends to a caller's ChainLines, adds output lines only when
 * asked for outbound, and reports whether it produced anything. Callers merge partial results with
 * Append before rendering each family's lines.
 */
#include "engine/iptables_rules.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

namespace {

// Any action other than ACT_ALLOW drops.
const char* Target(_E_INTERNET_ACT action) {
    return action == ACT_ALLOW ? "ACCEPT" : "DROP";
}

// Reads at most width bytes, so a field that fills its array with no terminating zero ends at the
// array's edge.
std::string Field(const char* text, size_t width) {
    return std::string(text, strnlen(text, width));
}

// Only one to five plain digits in 1..65535 pass. For example, "080" is port 80, while "0" and
// "65536" fail. A sign or leading space fails too, although strtol would accept them.
bool IsPort(const std::string& text) {
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    long port = strtol(text.c_str(), nullptr, 10);
    return port >= 1 && port <= 65535;
}

}  // namespace

const char* IptablesProgram(Family family) {
    return family == Family::kIPv4 ? "iptables" : "ip6tables";
}

const char* RestoreProgram(Family family) {
    return family == Family::kIPv4 ? "iptables-restore" : "ip6tables-restore";
}

void ChainLines::Append(const ChainLines& other) {
    for (Family family : kFamilies) {
        FamilyLines& mine = Of(family);
        const FamilyLines& theirs = other.Of(family);
        mine.input.insert(mine.input.end(), theirs.input.begin(), theirs.input.end());
        mine.output.insert(mine.output.end(), theirs.output.begin(), theirs.output.end());
    }
}

ChainLines TrackingLines() {
    ChainLines lines;
    lines.ipv4.input.push_back(kTrackingLine);
    lines.ipv6.input.push_back(kTrackingLine);
    return lines;
}

// A null pointer is refused before inet_pton sees it.
bool IsDottedIPv4(const char* text) {
    in_addr address;
    return text != nullptr && inet_pton(AF_INET, text, &address) == 1;
}

std::optional<Family> AddressFamily(const std::string& text) {
    in6_addr address;
    if (inet_pton(AF_INET, text.c_str(), &address) == 1) {
        return Family::kIPv4;
    }
    if (inet_pton(AF_INET6, text.c_str(), &address) == 1) {
        return Family::kIPv6;
    }
    return std::nullopt;
}

RuleOutcome IPRuleLines(const _S_NETWORK_RULE& rule, bool single, bool outbound,
                        ChainLines& lines) {
    const std::string first = Field(rule.szAddress1, sizeof rule.szAddress1);
    const std::string second = Field(rule.szAddress2, sizeof rule.szAddress2);
    if (!IsDottedIPv4(first.c_str()) || (!single && !IsDottedIPv4(second.c_str()))) {
        return RuleOutcome::Skipped;
    }
    const char* target = Target(rule.eAction);
    FamilyLines& ipv4 = lines.ipv4;
    if (single) {
        ipv4.input.push_back({"-s", first, "-j", target});
        if (outbound) {
            ipv4.output.push_back({"-d", first, "-j", target});
        }
    } else {
        const std::string range = first + "-" + second;
        ipv4.input.push_back({"-m", "iprange", "--src-range", range, "-j", target});
        if (outbound) {
            ipv4.output.push_back({"-m", "iprange", "--dst-range", range, "-j", target});
        }
    }
    return RuleOutcome::Lines;
}

// The same line goes to both families. For example, TCP_UDP on port 443 with outbound set adds two
// lines to each of the four lists. An unknown protocol or an out-of-range port returns Invalid and
// leaves the lines untouched.
RuleOutcome PortRuleLines(const _S_PORT_RULE& rule, bool outbound, ChainLines& lines) {
    std::vector<const char*> protocols;
    switch (rule.eProtocol) {
        case PROTO_TCP:
            protocols = {"tcp"};
            break;
        case PROTO_UDP:
            protocols = {"udp"};
            break;
        case PROTO_TCP_UDP:
            protocols = {"tcp", "udp"};
            break;
        default:
            return RuleOutcome::Invalid;
    }
    if (rule.nPort < 1 || rule.nPort > 65535) {
        return RuleOutcome::Invalid;
    }
    const std::string port = std::to_string(rule.nPort);
    for (const char* protocol : protocols) {
        RuleLine line = {"-p", protocol, "--dport", port, "-j", Target(rule.eAction)};
        for (Family family : kFamilies) {
            lines.Of(family).input.push_back(line);
            if (outbound) {
                lines.Of(family).output.push_back(line);
            }
        }
    }
    return RuleOutcome::Lines;
}

bool ConnectionDropLines(const _S_IP_DATA& connection, bool outbound, ChainLines& lines) {
    const std::string source = Field(connection.szSrcAddr, sizeof connection.szSrcAddr);
    const std::string destination = Field(connection.szDstAddr, sizeof connection.szDstAddr);
    const std::string sourcePort = Field(connection.szSrcPort, sizeof connection.szSrcPort);
    const std::string destinationPort = Field(connection.szDstPort, sizeof connection.szDstPort);
    const std::optional<Family> family = AddressFamily(source);
    if (!family || AddressFamily(destination) != family || !IsPort(sourcePort) ||
        !IsPort(destinationPort)) {
        return false;
    }
    RuleLine line = {"-m",
                     "conntrack",
                     "--ctorigsrc",
                     source,
                     "--ctorigdst",
                     destination,
                     "--ctreplsrc",
                     destination,
                     "--ctrepldst",
                     source,
                     "--ctorigsrcport",
                     sourcePort,
                     "--ctorigdstport",
                     destinationPort,
                     "--ctreplsrcport",
                     destinationPort,
                     "--ctrepldstport",
                     sourcePort,
                     "-j",
                     "DROP"};
    lines.Of(*family).input.push_back(line);
    if (outbound) {
        lines.Of(*family).output.push_back(line);
    }
    return true;
}

// Both chains are declared first, then input lines, then output lines. iptables-restore applies
// nothing before COMMIT.
std::string RestoreTransaction(const FamilyLines& lines) {
    std::string text = "*filter\n";
    text += std::string(":") + kInputChain + " - [0:0]\n";
    text += std::string(":") + kOutputChain + " - [0:0]\n";
    auto add = [&](const char* chain, const std::vector<RuleLine>& chainLines) {
        for (const RuleLine& line : chainLines) {
            text += std::string("-A ") + chain;
            for (const std::string& word : line) {
                text += " " + word;
            }
            text += "\n";
        }
    };
    add(kInputChain, lines.input);
    add(kOutputChain, lines.output);
    text += "COMMIT\n";
    return text;
}

// Builds an argument vector rather than shell text. The -w option waits for the xtables lock
// instead of failing while another iptables command holds it.
std::vector<std::string> AppendCommand(Family family, const char* chain, const RuleLine& line) {
    std::vector<std::string> command = {IptablesProgram(family), "-w", "-A", chain};
    command.insert(command.end(), line.begin(), line.end());
    return command;
}
