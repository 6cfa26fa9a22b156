#include "shared/rule_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(ProgramRule, CopiesNameAndPathAndDefaultsToAllow) {
    _S_PROGRAM_RULE rule("firefox", "/usr/lib/firefox/firefox");
    EXPECT_STREQ(rule.pchAppName, "firefox");
    EXPECT_STREQ(rule.pchAppPath, "/usr/lib/firefox/firefox");
    EXPECT_EQ(rule.eAction, ACT_ALLOW);

    _S_PROGRAM_RULE noPath("curl", nullptr);
    EXPECT_STREQ(noPath.pchAppPath, "NONE");
    _S_PROGRAM_RULE noName(nullptr, nullptr);
    EXPECT_EQ(noName.pchAppName, nullptr);
}

TEST(ProgramRule, IdentityIsNameAndPath) {
    _S_PROGRAM_RULE a("curl", nullptr);
    _S_PROGRAM_RULE b("curl", nullptr);
    _S_PROGRAM_RULE c("curl", "/usr/bin/curl");
    _S_PROGRAM_RULE d("wget", nullptr);
    _S_PROGRAM_RULE none(nullptr, nullptr);
    b.eAction = ACT_BLOCK;  // the action is not part of the identity
    EXPECT_TRUE(IsSameProgram(a, b));
    EXPECT_FALSE(IsSameProgram(a, c));
    EXPECT_FALSE(IsSameProgram(a, d));
    EXPECT_FALSE(IsSameProgram(a, none));
}

TEST(NetworkRule, AddressesFitTheirFieldsOrStayEmpty) {
    _S_NETWORK_RULE range("10.0.0.1", "10.0.0.255");
    EXPECT_STREQ(range.szAddress1, "10.0.0.1");
    EXPECT_STREQ(range.szAddress2, "10.0.0.255");
    EXPECT_EQ(range.eAction, ACT_ALLOW);

    _S_NETWORK_RULE single("255.255.255.255", nullptr);  // 15 characters: fits
    EXPECT_STREQ(single.szAddress1, "255.255.255.255");
    EXPECT_STREQ(single.szAddress2, "");

    _S_NETWORK_RULE tooLong("255.255.255.2550", "1.2.3.4; rm -rf /");
    EXPECT_STREQ(tooLong.szAddress1, "");
    EXPECT_STREQ(tooLong.szAddress2, "");
}

TEST(NetworkRule, SingleAddressIsIdentifiedByItsFirstAddressRangeByBoth) {
    _S_NETWORK_RULE a("10.0.0.1", "10.0.0.9");
    _S_NETWORK_RULE b("10.0.0.1", "10.0.0.5");
    _S_NETWORK_RULE c("10.0.0.10", "10.0.0.9");
    EXPECT_TRUE(IsSameNetwork(a, b, IP_RULE));
    EXPECT_FALSE(IsSameNetwork(a, b, IP_RANGE_RULE));
    EXPECT_FALSE(IsSameNetwork(a, c, IP_RULE));
    _S_NETWORK_RULE d("10.0.0.1", "10.0.0.9");
    EXPECT_TRUE(IsSameNetwork(a, d, IP_RANGE_RULE));
}

TEST(PortRule, IdentityIsPortAndProtocol) {
    _S_PORT_RULE a, b, c;
    a.nPort = b.nPort = c.nPort = 80;
    b.eAction = ACT_BLOCK;
    c.eProtocol = PROTO_UDP;
    EXPECT_TRUE(IsSamePort(a, b));
    EXPECT_FALSE(IsSamePort(a, c));
}

TEST(FirewallRule, ConstructorBuildsTheRulesOfItsType) {
    _S_FIREWALL_RULE program(PROGRAM_RULE, "curl", nullptr);
    EXPECT_EQ(program.nRequest, REQ_ADD);
    EXPECT_FALSE(program.bChanged);
    ASSERT_NE(program.psProgRule, nullptr);
    EXPECT_STREQ(program.psProgRule->pchAppPath, "NONE");
    EXPECT_EQ(program.psFirstNetRule, nullptr);
    EXPECT_EQ(program.psFirstPortRule, nullptr);

    _S_FIREWALL_RULE range(IP_RANGE_RULE, "10.0.0.1", "10.0.0.9");
    ASSERT_NE(range.psFirstNetRule, nullptr);
    ASSERT_NE(range.psSecondNetRule, nullptr);
    EXPECT_NE(range.psFirstNetRule, range.psSecondNetRule);
    EXPECT_STREQ(range.psSecondNetRule->szAddress2, "10.0.0.9");
    EXPECT_EQ(range.psProgRule, nullptr);

    // Port rules ignore the texts: both rules are TCP, port 0, allow until filled.
    _S_FIREWALL_RULE port(PORT_RULE, "80", "udp");
    for (const _S_PORT_RULE* rule : {port.psFirstPortRule, port.psSecondPortRule}) {
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(rule->nPort, 0);
        EXPECT_EQ(rule->eProtocol, PROTO_TCP);
        EXPECT_EQ(rule->eAction, ACT_ALLOW);
    }
    EXPECT_NE(port.psFirstPortRule, port.psSecondPortRule);

    _S_FIREWALL_RULE unknown(static_cast<_E_RULE_TYPE>(7), "x", "y");
    EXPECT_EQ(unknown.psProgRule, nullptr);
    EXPECT_EQ(unknown.psFirstNetRule, nullptr);
    EXPECT_EQ(unknown.psSecondNetRule, nullptr);
    EXPECT_EQ(unknown.psFirstPortRule, nullptr);
    EXPECT_EQ(unknown.psSecondPortRule, nullptr);
}

TEST(AppData, Defaults) {
    _S_APPDATA data;
    EXPECT_EQ(data.nLogLevel, 3);
    EXPECT_EQ(data.eSecLevel, SEC_MEDIUM);
    EXPECT_EQ(data.eLogPolicy, LOG_POLICY_30);
    EXPECT_EQ(data.nReserved1, 3);
    EXPECT_EQ(data.nReserved2, 5);
    EXPECT_TRUE(data.bOutbound);
}

TEST(StoredValues, AreNormalised) {
    EXPECT_EQ(ActionFromStored(5), ACT_ALLOW);
    EXPECT_EQ(ActionFromStored(-1), ACT_ALLOW);
    EXPECT_EQ(ActionFromStored(0), ACT_BLOCK);
    EXPECT_EQ(SecLevelFromStored(7), SEC_MEDIUM);
    EXPECT_EQ(SecLevelFromStored(0), SEC_LOW);
    EXPECT_EQ(LogPolicyFromStored(60), LOG_POLICY_30);
    EXPECT_EQ(LogPolicyFromStored(0), LOG_POLICY_30);
    EXPECT_EQ(LogPolicyFromStored(90), LOG_POLICY_90);
    EXPECT_EQ(LogPolicyFromStored(365), LOG_POLICY_365);
}

TEST(Version, Parses) {
    const struct {
        const char* text;
        int32_t major, minor, build, revision;
    } cases[] = {
        {"1.0.12.2", 1, 0, 12, 2}, {"-1.2.3.4", 0, 2, 3, 4},
        {"1.-2.3.-4", 1, 0, 3, 0}, {"2.1", 2, 1, 0, 0},  // missing components are 0
        {"", 0, 0, 0, 0},          {"version=1.0", 0, 0, 0, 0},
        {" 1. 2.3.4", 1, 2, 3, 4},  // blanks before a number, as scanf skips them
        {"1.2.3.4.5", 1, 2, 3, 4}, {"99999999999.1.2.3", 2147483647, 1, 2, 3},
        {nullptr, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        _S_Version v(c.text);
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(v.nMajor, c.major);
        EXPECT_EQ(v.nMinor, c.minor);
        EXPECT_EQ(v.nBuild, c.build);
        EXPECT_EQ(v.nRevision, c.revision);
    }
}

TEST(Version, ComparisonIsThreeWay) {
    const struct {
        const char* mine;
        const char* other;
        int expected;
    } cases[] = {
        {"1.0.12.2", "1.0.13.0", 1}, {"1.0.12.10", "1.0.12.2", -1}, {"1.0.12.2", "1.0.12.10", 1},
        {"1.0.12.2", "1.0.12.2", 0}, {"2.0.0.0", "1.9.9.9", -1},    {"1.9.9.9", "2.0.0.0", 1},
        {"1.2", "1.2.0.0", 0},       {"-1.2.3.4", "0.2.3.4", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mine) + " vs " + c.other);
        EXPECT_EQ(_S_Version(c.mine) < _S_Version(c.other), c.expected);
    }
}

}  // namespace
