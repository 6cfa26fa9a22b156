/*
 * Checks the rule-line builders against tables of cases. Each case builds a rule record, runs one
 * builder into an empty ChainLines and compares every chain of both families, joined into text,
 * with what it should hold. Address cases show that only a plain IPv4 address or range gives
 * lines, and anything else is Skipped with every chain left empty. Port cases show the same lines
 * in both families, and connection cases show a DROP line landing only in its own family's chains.
 * The last test checks the restore text and the append argument vectors.
 */
#include "engine/iptables_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string Join(const RuleLine& line) {
    std::string text;
    for (const std::string& word : line) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

// Keeps one text per line, in order, so every test also checks the order in which a builder
// appends its lines.
std::vector<std::string> Texts(const std::vector<RuleLine>& lines) {
    std::vector<std::string> texts;
    for (const RuleLine& line : lines) {
        texts.push_back(Join(line));
    }
    return texts;
}

using Texts_t = std::vector<std::string>;

// single takes first as one address; otherwise first and second form a range. input and output are
// what the IPv4 chains must hold afterwards.
TEST(ChainLines, AddressRules) {
    const struct {
        const char* what;
        const char* first;
        const char* second;
        bool single;
        _E_INTERNET_ACT action;
        bool outbound;
        RuleOutcome outcome;
        Texts_t input;
        Texts_t output;
    } cases[] = {
        {"single allow, both chains",
         "10.0.0.1",
         nullptr,
         true,
         ACT_ALLOW,
         true,
         RuleOutcome::Lines,
         {"-s 10.0.0.1 -j ACCEPT"},
         {"-d 10.0.0.1 -j ACCEPT"}},
        {"single block, outbound exception on",
         "10.0.0.1",
         nullptr,
         true,
         ACT_BLOCK,
         false,
         RuleOutcome::Lines,
         {"-s 10.0.0.1 -j DROP"},
         {}},
        {"range block",
         "10.0.0.1",
         "10.0.0.9",
         false,
         ACT_BLOCK,
         true,
         RuleOutcome::Lines,
         {"-m iprange --src-range 10.0.0.1-10.0.0.9 -j DROP"},
         {"-m iprange --dst-range 10.0.0.1-10.0.0.9 -j DROP"}},
        {"range allow, exception on",
         "10.0.0.1",
         "10.0.0.9",
         false,
         ACT_ALLOW,
         false,
         RuleOutcome::Lines,
         {"-m iprange --src-range 10.0.0.1-10.0.0.9 -j ACCEPT"},
         {}},
        {"range without an end",
         "10.0.0.1",
         nullptr,
         false,
         ACT_BLOCK,
         true,
         RuleOutcome::Skipped,
         {},
         {}},
        {"single without an address",
         nullptr,
         nullptr,
         true,
         ACT_BLOCK,
         true,
         RuleOutcome::Skipped,
         {},
         {}},
        {"not an address",
         "1.2.3.4 -j ACCEPT",
         nullptr,
         true,
         ACT_BLOCK,
         true,
         RuleOutcome::Skipped,
         {},
         {}},
        {"an IPv6 address is not taken",
         "fd00::1",
         nullptr,
         true,
         ACT_BLOCK,
         true,
         RuleOutcome::Skipped,
         {},
         {}},
        {"not an address either",
         "999.1.1.1",
         nullptr,
         true,
         ACT_BLOCK,
         true,
         RuleOutcome::Skipped,
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the addresses a case gives are copied in, at most one byte short of the field, so
        // the field's last byte stays as the constructor left it.
        _S_NETWORK_RULE rule(nullptr, nullptr);
        if (c.first != nullptr) {
            strncpy(rule.szAddress1, c.first, sizeof rule.szAddress1 - 1);
        }
        if (c.second != nullptr) {
            strncpy(rule.szAddress2, c.second, sizeof rule.szAddress2 - 1);
        }
        rule.eAction = c.action;
        ChainLines lines;
        // Each case runs into a fresh ChainLines, so the expected lists are exactly what this one
        // call appends.
        EXPECT_EQ(IPRuleLines(rule, c.single, c.outbound, lines), c.outcome);
        EXPECT_EQ(Texts(lines.ipv4.input), c.input);
        EXPECT_EQ(Texts(lines.ipv4.output), c.output);
        // This also holds for the Skipped case fd00::1: an IPv6 address reaches no chain at all.
        EXPECT_TRUE(lines.ipv6.Empty());  // address rules name IPv4 addresses
    }
}

// Port 0 and the protocol value 3, the table's unknown protocol, are Invalid and append nothing in
// either family.
TEST(ChainLines, PortRules) {
    const struct {
        const char* what;
        int port;
        int protocol;
        _E_INTERNET_ACT action;
        bool outbound;
        RuleOutcome outcome;
        Texts_t input;
        Texts_t output;
    } cases[] = {
        {"tcp block",
         8080,
         PROTO_TCP,
         ACT_BLOCK,
         true,
         RuleOutcome::Lines,
         {"-p tcp --dport 8080 -j DROP"},
         {"-p tcp --dport 8080 -j DROP"}},
        {"udp allow, exception on",
         53,
         PROTO_UDP,
         ACT_ALLOW,
         false,
         RuleOutcome::Lines,
         {"-p udp --dport 53 -j ACCEPT"},
         {}},
        {"both protocols",
         443,
         PROTO_TCP_UDP,
         ACT_ALLOW,
         true,
         RuleOutcome::Lines,
         {"-p tcp --dport 443 -j ACCEPT", "-p udp --dport 443 -j ACCEPT"},
         {"-p tcp --dport 443 -j ACCEPT", "-p udp --dport 443 -j ACCEPT"}},
        {"unknown protocol", 443, 3, ACT_ALLOW, true, RuleOutcome::Invalid, {}, {}},
        {"port 0", 0, PROTO_TCP, ACT_ALLOW, true, RuleOutcome::Invalid, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        _S_PORT_RULE rule;
        rule.nPort = c.port;
        // The cast lets a value outside the named protocols reach the builder.
        rule.eProtocol = static_cast<_E_PROTOCOL>(c.protocol);
        rule.eAction = c.action;
        ChainLines lines;
        EXPECT_EQ(PortRuleLines(rule, c.outbound, lines), c.outcome);
        for (Family family : kFamilies) {  // the same in both families
            EXPECT_EQ(Texts(lines.Of(family).input), c.input);
            EXPECT_EQ(Texts(lines.Of(family).output), c.output);
        }
    }
}

TEST(ChainLines, ConnectionDropInTheChainsOfItsFamily) {
    const std::string v4 =
        "-m conntrack --ctorigsrc 192.168.1.5 --ctorigdst 93.184.216.34 --ctreplsrc "
        "93.184.216.34 --ctrepldst 192.168.1.5 --ctorigsrcport 51234 --ctorigdstport 443 "
        "--ctreplsrcport 443 --ctrepldstport 51234 -j DROP";
    const std::string v6 =
        "-m conntrack --ctorigsrc fd00:99::1 --ctorigdst 2001:db8::7 --ctreplsrc 2001:db8::7 "
        "--ctrepldst fd00:99::1 --ctorigsrcport 40000 --ctorigdstport 53 --ctreplsrcport 53 "
        "--ctrepldstport 40000 -j DROP";
    const struct {
        const char* what;
        _S_IP_DATA connection;
        bool outbound;
        Texts_t ipv4;
        Texts_t ipv6;
        // output tells whether the same line must also be in its family's output chain. In these
        // cases that is only when outbound is set and a line is made.
        bool output;
    } cases[] = {
        {"IPv4", {"192.168.1.5", "93.184.216.34", "51234", "443", "tcp"}, true, {v4}, {}, true},
        {"IPv4, exception on",
         {"192.168.1.5", "93.184.216.34", "51234", "443", "tcp"},
         false,
         {v4},
         {},
         false},
        {"IPv6", {"fd00:99::1", "2001:db8::7", "40000", "53", "udp"}, true, {}, {v6}, true},
        {"two families", {"192.168.1.5", "2001:db8::7", "1", "2", "tcp"}, true, {}, {}, false},
        {"a port that is more", {"1.2.3.4", "5.6.7.8", "80 -j", "443", "tcp"}, true, {}, {}, false},
        {"an address that is more",
         {"fd00::1 -j", "fd00::2", "80", "443", "tcp"},
         true,
         {},
         {},
         false},
        {"empty", {}, true, {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChainLines lines;
        // The result is true exactly when some chain gets a line. Mixed families, a port or
        // address with trailing words, and an empty record all give false and leave all four
        // chains empty.
        EXPECT_EQ(ConnectionDropLines(c.connection, c.outbound, lines),
                  !c.ipv4.empty() || !c.ipv6.empty());
        EXPECT_EQ(Texts(lines.ipv4.input), c.ipv4);
        EXPECT_EQ(Texts(lines.ipv6.input), c.ipv6);
        EXPECT_EQ(Texts(lines.ipv4.output), c.output ? c.ipv4 : Texts_t());
        EXPECT_EQ(Texts(lines.ipv6.output), c.output ? c.ipv6 : Texts_t());
    }
}

TEST(ChainLines, OneTransactionNamingOnlyTheTwoChains) {
    FamilyLines lines;
    lines.input = {{"-s", "10.0.0.1", "-j", "DROP"},
                   {"-p", "tcp", "--dport", "80", "-j", "ACCEPT"}};
    lines.output = {{"-d", "10.0.0.1", "-j", "DROP"}};
    EXPECT_EQ(RestoreTransaction(lines),
              "*filter\n"
              ":vesk-input - [0:0]\n"
              ":vesk-output - [0:0]\n"
              "-A vesk-input -s 10.0.0.1 -j DROP\n"
              "-A vesk-input -p tcp --dport 80 -j ACCEPT\n"
              "-A vesk-output -d 10.0.0.1 -j DROP\n"
              "COMMIT\n");
    // An empty FamilyLines still declares both chains, so restoring it empties them.
    EXPECT_EQ(RestoreTransaction(FamilyLines()),
              "*filter\n:vesk-input - [0:0]\n:vesk-output - [0:0]\nCOMMIT\n");
    // The program is chosen by family and -w goes before -A. The chain name and the line's words
    // follow unchanged.
    EXPECT_EQ(AppendCommand(Family::kIPv4, kOutputChain, lines.output[0]),
              (std::vector<std::string>{"iptables", "-w", "-A", "vesk-output", "-d", "10.0.0.1",
                                        "-j", "DROP"}));
    EXPECT_EQ(AppendCommand(Family::kIPv6, kInputChain, lines.input[1]),
              (std::vector<std::string>{"ip6tables", "-w", "-A", "vesk-input", "-p", "tcp",
                                        "--dport", "80", "-j", "ACCEPT"}));
}

}  // namespace
