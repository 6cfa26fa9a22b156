// The rule pages' checks, as tables.
#include "rule_validation.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each of the four parts is padded to three digits and joined, so a part that is missing or not a
// number, as in "10.x", counts as 000; regulateIP goes the other way and drops the leading zeros
// of each part.
TEST(IpValidation, TwelveDigitFormAndNormalising) {
    EXPECT_EQ(TwelveDigitForm("1.0.0.0").toStdString(), "001000000000");
    EXPECT_EQ(TwelveDigitForm("191.255.255.255").toStdString(), "191255255255");
    EXPECT_EQ(TwelveDigitForm("10.x").toStdString(), "010000000000");
    EXPECT_EQ(regulateIP("010.000.000.001").toStdString(), "10.0.0.1");
    EXPECT_EQ(regulateIP("010.001.000.001").toStdString(), "10.1.0.1");
}

// Up to three digits a part are accepted with leading zeros, but a four-digit part is not; a first
// part of 0 yields -1 like the malformed forms, and any first part of 127 yields -4.
TEST(IpValidation, SingleAddresses) {
    const struct {
        const char* address;
        int result;
    } cases[] = {
        {"192.168.1.10", 1},    {"0.1.2.3", -1},     {"127.0.0.1", -4},  {"127.255.0.1", -4},
        {"10.0.0", -1},         {"10..0.1", -1},     {"x.1.2.3", -1},    {"300.1.2.3", -1},
        {"10.256.0.1", -1},     {"10.0.0.1.5", -1},  {"10.0.0.1a", -1},  {"010.000.000.001", 1},
        {"10.0.0.0010", -1},    {"10.-1.0.1", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validateSingleIP(c.address), c.result) << c.address;
    }
}

TEST(IpValidation, NewRulesAgainstNothingListed) {
    const struct {
        const char* first;
        const char* second;
        int result;
    } cases[] = {
        {"0.1.2.3", "", IP_MALFORMED},
        {"127.0.0.1", "", IP_LOOPBACK},
        {"10.0.0.1", "", IP_VALID},
        {"126.0.0.0", "128.0.0.0", IP_LOOPBACK},   // the range reaches into 127
        {"126.0.0.0", "126.255.255.255", IP_VALID},
        {"128.0.0.0", "129.0.0.0", IP_VALID},
        {"10.0.0.5", "10.0.0.5", IP_RANGE_ORDER},  // equal
        {"10.0.0.9", "10.0.0.1", IP_RANGE_ORDER},  // reversed
        {"10.0.0.1", "10.0.1.0", IP_VALID},
        {"10.0.0.1", "127.0.0.1", IP_LOOPBACK},
    };
    // The range's ends are streamed into the failure message, so a failing row names itself.
    for (const auto& c : cases) {
        EXPECT_EQ(validateIP({}, c.first, c.second), c.result) << c.first << "-" << c.second;
    }
}

TEST(IpValidation, NewRulesAgainstTheListedRules) {
    const struct {
        std::vector<SIPInfo_t> listed;
        const char* first;
        const char* second;
        int result;
    } cases[] = {
        {{{"192.168.1.10", ""}}, "192.168.1.10", "", IP_DUPLICATE},
        {{{"192.168.1.10", ""}}, "192.168.001.010", "", IP_DUPLICATE},  // as numbers
        {{{"192.168.1.0", "192.168.1.255"}}, "192.168.1.10", "", IP_OVERLAP},
        {{{"192.168.1.0", ""}}, "192.168.0.0", "192.168.1.0", IP_OVERLAP},  // covers a single
        {{{"10.0.0.10", "10.0.0.20"}}, "10.0.0.15", "10.0.0.30", IP_OVERLAP},
        {{{"10.0.0.10", "10.0.0.20"}}, "10.0.0.1", "10.0.0.10", IP_OVERLAP},  // touching
        {{{"10.0.0.10", "10.0.0.20"}}, "10.0.0.21", "10.0.0.30", IP_VALID},
        {{{"10.0.0.10", "10.0.0.20"}}, "10.0.0.1", "10.0.0.9", IP_VALID},
        {{{"10.0.0.10", "10.0.0.20"}}, "10.0.0.9", "", IP_VALID},
        {{{"", ""}, {"10.0.0.9", ""}}, "10.0.0.9", "", IP_DUPLICATE},  // empty entries skipped
        {{{"10.0.0.9", ""}}, "10.0.0.9", "10.0.0.1", IP_RANGE_ORDER},  // order first
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validateIP(c.listed, c.first, c.second), c.result) << c.first << "-" << c.second;
    }
}

// The first two texts name the rule being edited and the last two its new ends; only that rule is
// left out, so a new value can still duplicate or fall inside any other listed rule.
TEST(IpValidation, ModifiedRulesLeaveThemselvesOut) {
    const std::vector<SIPInfo_t> listed = {{"10.0.0.1", "10.0.0.50"}, {"10.0.1.1", ""}};
    // Only the action changes: valid at once, though the range overlaps itself.
    EXPECT_EQ(validateEditIP(listed, "10.0.0.1", "10.0.0.50", "10.0.0.1", "10.0.0.50"), IP_VALID);
    // A narrower range of the same rule: its old self does not count.
    EXPECT_EQ(validateEditIP(listed, "10.0.0.1", "10.0.0.50", "10.0.0.1", "10.0.0.40"), IP_VALID);
    EXPECT_EQ(validateEditIP(listed, "10.0.0.1", "10.0.0.50", "10.0.1.1", ""), IP_DUPLICATE);
    EXPECT_EQ(validateEditIP(listed, "10.0.1.1", "", "10.0.0.20", ""), IP_OVERLAP);
    EXPECT_EQ(validateEditIP(listed, "10.0.1.1", "", "10.0.1.2", ""), IP_VALID);
    EXPECT_EQ(validateEditIP(listed, "10.0.1.1", "", "127.0.0.1", ""), IP_LOOPBACK);
}

TEST(IpValidation, DelayWarningForWideRanges) {
    const struct {
        const char* first;
        const char* second;
        bool warned;
    } cases[] = {
        {"1.0.0.0", "100.0.0.0", true},       {"150.0.0.1", "150.0.0.2", true},
        {"2.0.0.0", "100.0.0.0", false},      {"150.0.0.1", "200.0.0.0", false},
        {"1.0.0.0", "128.0.0.0", true},       {"1.0.0.0", "128.0.0.1", false},
        {"128.0.0.0", "191.255.255.255", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rangeAlert(c.first, c.second), c.warned) << c.first << "-" << c.second;
    }
}

// Only 1 through 65534 pass; 0, 65535, an empty text, a sign or trailing letters fail.
TEST(PortValidation, PortsAndProtocols) {
    const struct {
        const char* text;
        bool valid;
    } ports[] = {{"1", true}, {"65534", true}, {"65535", false}, {"0", false},
                 {"", false}, {"80a", false}, {"-5", false},     {"443", true}};
    for (const auto& p : ports) {
        EXPECT_EQ(IsValidPort(p.text), p.valid) << p.text;
    }
    // Starting at UDP, the last call shows that UDP is written back after TCP was set, not merely
    // left over.
    _E_PROTOCOL protocol = PROTO_UDP;
    EXPECT_FALSE(ProtocolOfBoxes(false, false, protocol));
    ASSERT_TRUE(ProtocolOfBoxes(true, true, protocol));
    EXPECT_EQ(protocol, PROTO_TCP_UDP);
    ASSERT_TRUE(ProtocolOfBoxes(true, false, protocol));
    EXPECT_EQ(protocol, PROTO_TCP);
    ASSERT_TRUE(ProtocolOfBoxes(false, true, protocol));
    EXPECT_EQ(protocol, PROTO_UDP);
}

// A TCP/UDP rule clashes with either protocol in both directions, while TCP and UDP on one port do
// not clash with each other.
TEST(PortValidation, Clashes) {
    const std::vector<PortRow> rows = {{80, PROTO_TCP}, {443, PROTO_TCP_UDP}, {53, PROTO_UDP}};
    const struct {
        int port;
        _E_PROTOCOL protocol;
        bool clash;
    } cases[] = {
        {80, PROTO_UDP, false},  {80, PROTO_TCP, true},      {80, PROTO_TCP_UDP, true},
        {443, PROTO_TCP, true},  {443, PROTO_UDP, true},     {443, PROTO_TCP_UDP, true},
        {53, PROTO_TCP, false},  {8080, PROTO_TCP_UDP, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isPortRuleExist(rows, c.port, c.protocol), c.clash) << c.port << " " << c.protocol;
    }
    // A modified rule does not clash with itself, only with the others.
    EXPECT_FALSE(isEditPortRuleExist(rows, 0, 80, PROTO_TCP));
    EXPECT_FALSE(isEditPortRuleExist(rows, 1, 443, PROTO_UDP));
    // The second argument is the row of the rule being edited, and only that row is skipped: row 0
    // moved to 443 TCP clashes with row 1's TCP/UDP.
    EXPECT_TRUE(isEditPortRuleExist(rows, 0, 443, PROTO_TCP));
}

}  // namespace
