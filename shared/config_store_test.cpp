/*
 * Tests the configuration store against encrypted XML files kept in a temporary directory. Each
 * test writes a file with the built-in pass phrase and loads it through GetConfigData. It then
 * checks the described rules, the returned count of unreadable rules, the settings that GetData
 * reads, and the file after SaveLocalPolicy and the Save* setters. Reload stops the store and
 * starts it again, so a test sees what a new process would load from disk rather than what the
 * store holds in memory. Tests that change rules first call GetConfigData so that a document is
 * loaded.
 */
#include "shared/config_store.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/rule_text.h"
#include "testing/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shared/file_cipher.h"

namespace {

// Five readable rules are mixed with five that each lack one needed value: an empty path, a
// missing action, an empty name, a missing second address and a missing port. A load therefore
// lists five rules and returns 5. An empty second address still reads as a single-address rule,
// while a missing one does not.
const char* const kFixture =
    "<?xml version=\"1.0\"?>\n"
    "<ConfigurationFile><Rules>"
    "<ProgramRules>"
    "<ProgramRule action=\"5\" appname=\"curl\" apppath=\"/usr/bin/curl\"/>"
    "<ProgramRule action=\"1\" appname=\"wget\" apppath=\"\"/>"        // empty path
    "<ProgramRule appname=\"nc\" apppath=\"/usr/bin/nc\"/>"            // no action
    "<ProgramRule action=\"0\" appname=\"\" apppath=\"/usr/bin/x\"/>"  // empty name
    "<ProgramRule action=\"0\" appname=\"ssh\" apppath=\"NONE\"/>"
    "</ProgramRules>"
    "<NetworkRules>"
    "<NetworkRule action=\"0\" ipaddress1=\"10.0.0.1\" ipaddress2=\"\"/>"
    "<NetworkRule action=\"1\" ipaddress1=\"10.0.1.1\" ipaddress2=\"10.0.1.9\"/>"
    "<NetworkRule action=\"0\" protocol=\"0\" port=\"53\"/>"
    "<NetworkRule action=\"1\" ipaddress1=\"10.0.2.1\"/>"  // no ipaddress2
    "<NetworkRule action=\"1\" protocol=\"1\"/>"           // no port
    "</NetworkRules>"
    "</Rules><Settings level=\"2\" policy=\"60\" outbound=\"0\"/></ConfigurationFile>\n";

// One line per rule, for comparing lists.
std::vector<std::string> Describe(const RuleList& rules) {
    RuleTextOptions options;
    // With programPath set, a program rule is described as kind, name, path and action, as in "1
    // curl /usr/bin/curl 1".
    options.programPath = true;
    return DescribeRules(rules, options);
}

class ConfigStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = temp_configstore.path();
        // The ConfigFile folder is created before the store is started on a name in the same
        // temporary directory; a failed mkdir stops the test.
        ASSERT_EQ(mkdir((dir_ + "/ConfigFile").c_str(), 0755), 0);
        InitConfigManager((dir_ + "/veskdaemon").c_str());
    }
    // Each test ends with the store stopped, so the next SetUp starts it fresh.
    void TearDown() override { DeInitConfigManager(); }
    void WriteConfig(const std::string& xml) {
        // The file is encrypted with the built-in pass phrase (DoEncryption's default), the form
        // DecryptFile reads back elsewhere in these tests.
        std::ofstream(GetConfigFilePath(), std::ios::binary) << DoEncryption(xml);
    }
    // The raw bytes let a test prove that a failed change left the file exactly as it was.
    std::string ReadConfigBytes() {
        std::ifstream in(GetConfigFilePath(), std::ios::binary);
        std::stringstream contents;
        contents << in.rdbuf();
        return contents.str();
    }
    std::string ConfigText() {
        std::string text;
        EXPECT_TRUE(DecryptFile(GetConfigFilePath().c_str(), nullptr, text));
        return text;
    }
    // The rules as a freshly started program loads them, described.
    std::vector<std::string> Reload() {
        // Settings are read once per process, so only a stop and a new init makes the store read
        // the file again.
        DeInitConfigManager();
        InitConfigManager((dir_ + "/veskdaemon").c_str());
        RuleList rules;
        GetConfigData(rules);
        std::vector<std::string> described = Describe(rules);
        // GetConfigData fills a list that the caller releases with FreeRuleList.
        FreeRuleList(rules);
        return described;
    }
    TempDir temp_configstore{"configstore"};
    std::string dir_;
};

TEST_F(ConfigStoreTest, LoadsEveryReadableRuleAndCountsTheOthers) {
    WriteConfig(kFixture);
    RuleList rules;
    // The five broken rules give the count 5. The good ones are listed in file order, program
    // rules before network rules, and a port rule is described as port/protocol.
    EXPECT_EQ(GetConfigData(rules), 5);
    EXPECT_EQ(Describe(rules), (std::vector<std::string>{
                                   "1 curl /usr/bin/curl 1",  // action 5 reads as allow
                                   "1 ssh NONE 0",
                                   "2 10.0.0.1- 0",
                                   "3 10.0.1.1-10.0.1.9 1",
                                   "4 53/0 0",
                               }));
    FreeRuleList(rules);
}

TEST_F(ConfigStoreTest, AReversedRangeIsLeftOutAndCounted) {
    WriteConfig(
        "<?xml version=\"1.0\"?>\n<ConfigurationFile><Rules><ProgramRules/><NetworkRules>"
        "<NetworkRule action=\"0\" ipaddress1=\"10.2.0.9\" ipaddress2=\"10.2.0.1\"/>"
        "<NetworkRule action=\"0\" ipaddress1=\"10.2.0.5\" ipaddress2=\"10.2.0.5\"/>"
        "<NetworkRule action=\"1\" ipaddress1=\"9.255.255.255\" ipaddress2=\"10.0.0.0\"/>"
        "</NetworkRules></Rules><Settings level=\"1\" policy=\"30\" outbound=\"1\"/>"
        "</ConfigurationFile>\n");
    RuleList rules;
    EXPECT_EQ(GetConfigData(rules), 1);
    EXPECT_EQ(Describe(rules),
              (std::vector<std::string>{"3 10.2.0.5-10.2.0.5 0", "3 9.255.255.255-10.0.0.0 1"}));
    FreeRuleList(rules);
}

TEST_F(ConfigStoreTest, SettingsAreNormalisedAndReadOnce) {
    WriteConfig(kFixture);
    // Each row names a data kind, whether GetData succeeds for it and the exact text it yields; a
    // failing kind leaves the text empty.
    const struct {
        _E_DATA_TYPE type;
        bool ok;
        const char* text;
    } cases[] = {
        {DATA_SEC_LEVEL, true, "1"},    // level 2 reads as 1
        {DATA_LOG_POLICY, true, "30"},  // policy 60 reads as 30
        {DATA_OUTBOUND, true, "0"},
        {DATA_LOG_LEVEL, true, "3"},
        {static_cast<_E_DATA_TYPE>(0), true, "3"},
        {static_cast<_E_DATA_TYPE>(3), true, "5"},
        {static_cast<_E_DATA_TYPE>(7), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        std::string text;
        EXPECT_EQ(GetData(c.type, text), c.ok);
        EXPECT_EQ(text, c.text);
    }
    // Read once per process: a later change of the file is not seen.
    WriteConfig(DefaultConfigXml());
    std::string text;
    GetData(DATA_OUTBOUND, text);
    EXPECT_EQ(text, "0");
}

TEST_F(ConfigStoreTest, WithoutAFileOnlyTheKindsThatNeedNoneAnswer) {
    std::string text;
    // No file has been written, so the security level has no source and fails, while the log level
    // still answers "3".
    EXPECT_FALSE(GetData(DATA_SEC_LEVEL, text));
    EXPECT_TRUE(GetData(DATA_LOG_LEVEL, text));
    EXPECT_EQ(text, "3");
    RuleList rules;
    EXPECT_EQ(GetConfigData(rules), 0);
    EXPECT_TRUE(rules.empty());
    _S_PORT_RULE port;
    // Adding a rule and saving a setting both fail when no document is loaded.
    EXPECT_FALSE(AddPortRule(port));
    EXPECT_FALSE(SaveSecurityLevel(0));
}

TEST_F(ConfigStoreTest, ChangesAreWrittenAndFindTheFirstMatchOnly) {
    WriteConfig(DefaultConfigXml());
    RuleList none;
    // The default document holds no rules; it is loaded so that the saves below have a document to
    // change.
    GetConfigData(none);  // loads the document

    _S_FIREWALL_RULE curl(PROGRAM_RULE, "curl", "/usr/bin/curl");
    _S_FIREWALL_RULE port(PORT_RULE, nullptr, nullptr);
    port.psFirstPortRule->nPort = 443;
    _S_FIREWALL_RULE range(IP_RANGE_RULE, "10.0.0.1", "10.0.0.9");
    range.psFirstNetRule->eAction = ACT_BLOCK;
    ASSERT_TRUE(SaveLocalPolicy(&curl));
    // The second equal save is not refused, so the document now holds two curl rules.
    ASSERT_TRUE(SaveLocalPolicy(&curl));  // no check for an equal rule: two of them
    ASSERT_TRUE(SaveLocalPolicy(&port));
    ASSERT_TRUE(SaveLocalPolicy(&range));

    // Only the first of the two equal program rules changes, in place.
    curl.nRequest = REQ_MODIFY;
    curl.psProgRule->eAction = ACT_BLOCK;
    ASSERT_TRUE(SaveLocalPolicy(&curl));
    EXPECT_EQ(Reload(),
              (std::vector<std::string>{"1 curl /usr/bin/curl 0", "1 curl /usr/bin/curl 1",
                                        "4 443/1 1", "3 10.0.0.1-10.0.0.9 0"}));

    // A port change is a delete and an add: the rule moves to the end.
    _S_FIREWALL_RULE oldPort(PORT_RULE, nullptr, nullptr);
    oldPort.nRequest = REQ_DELETE;
    oldPort.psFirstPortRule->nPort = 443;
    _S_FIREWALL_RULE newPort(PORT_RULE, nullptr, nullptr);
    newPort.psFirstPortRule->nPort = 8443;
    // The delete removes the 443 rule and the add appends the 8443 rule after the range.
    ASSERT_TRUE(SaveLocalPolicy(&oldPort));
    ASSERT_TRUE(SaveLocalPolicy(&newPort));
    // Deleting one of two equal program rules removes the first.
    curl.nRequest = REQ_DELETE;
    // The delete removes the blocked first curl, leaving the allowed one first in the list.
    ASSERT_TRUE(SaveLocalPolicy(&curl));
    EXPECT_EQ(Reload(), (std::vector<std::string>{"1 curl /usr/bin/curl 1", "3 10.0.0.1-10.0.0.9 0",
                                                  "4 8443/1 1"}));

    // Settings are written too.
    ASSERT_TRUE(SaveSecurityLevel(0));
    ASSERT_TRUE(SaveLogPolicy(365));
    ASSERT_TRUE(SaveOutBoundException(0));
    Reload();
    std::string level, policy, outbound;
    GetData(DATA_SEC_LEVEL, level);
    GetData(DATA_LOG_POLICY, policy);
    GetData(DATA_OUTBOUND, outbound);
    // All three setters persist: after a reload, level 0, policy 365 and outbound 0 read back.
    EXPECT_EQ(level + " " + policy + " " + outbound, "0 365 0");
}

TEST_F(ConfigStoreTest, ChangeOfAMissingRuleFailsAndLeavesTheFileUntouched) {
    WriteConfig(kFixture);
    RuleList rules;
    GetConfigData(rules);
    FreeRuleList(rules);
    // The document is loaded first, so each change below fails only for want of a matching rule.
    const std::string before = ReadConfigBytes();

    _S_FIREWALL_RULE program(PROGRAM_RULE, "curl", "/usr/local/bin/curl");
    // Each probe differs from a fixture rule in one point: another path, a single address where
    // only a range starts, a range where only a single address is, or protocol 1 where the
    // fixture's port 53 rule has protocol 0.
    _S_FIREWALL_RULE single(IP_RULE, "10.0.1.1", nullptr);          // only a range starts there
    _S_FIREWALL_RULE range(IP_RANGE_RULE, "10.0.0.1", "10.0.0.2");  // only a single does
    _S_FIREWALL_RULE port(PORT_RULE, nullptr, nullptr);
    port.psFirstPortRule->nPort = 53;  // TCP: only UDP 53 exists
    // Modify and delete are both tried for each probe, eight failing calls in all.
    for (_S_FIREWALL_RULE* rule : {&program, &single, &range, &port}) {
        for (int request : {REQ_MODIFY, REQ_DELETE}) {
            SCOPED_TRACE(std::to_string(rule->eRuleType) + " " + std::to_string(request));
            rule->nRequest = request;
            EXPECT_FALSE(SaveLocalPolicy(rule));
        }
    }
    // A rule kind outside the known ones is refused as well.
    _S_FIREWALL_RULE unknown(static_cast<_E_RULE_TYPE>(9), nullptr, nullptr);
    EXPECT_FALSE(SaveLocalPolicy(&unknown));
    // None of the failed calls wrote anything.
    EXPECT_EQ(ReadConfigBytes(), before);
}

TEST_F(ConfigStoreTest, QuotesInNamesArePlainTextNeverQuery) {
    WriteConfig(DefaultConfigXml());
    RuleList none;
    GetConfigData(none);
    // Quotes, an ampersand and angle brackets must survive XML storage and lookup as literal
    // characters.
    const char* trickyName = "it's \"app\" & <co>";
    const char* trickyPath = "/opt/it's/app";
    _S_FIREWALL_RULE tricky(PROGRAM_RULE, trickyName, trickyPath);
    _S_FIREWALL_RULE other(PROGRAM_RULE, "other", "/usr/bin/other");
    ASSERT_TRUE(SaveLocalPolicy(&other));
    ASSERT_TRUE(SaveLocalPolicy(&tricky));

    // A name built to widen a query matches nothing.
    _S_FIREWALL_RULE injection(PROGRAM_RULE, "x' or '1'='1", "x' or '1'='1");
    injection.nRequest = REQ_DELETE;
    EXPECT_FALSE(SaveLocalPolicy(&injection));

    tricky.nRequest = REQ_MODIFY;
    tricky.psProgRule->eAction = ACT_BLOCK;
    // The modify finds the rule by its unusual name and path and blocks it; the reload shows both
    // strings unchanged.
    ASSERT_TRUE(SaveLocalPolicy(&tricky));
    EXPECT_EQ(Reload(),
              (std::vector<std::string>{"1 other /usr/bin/other 1",
                                        std::string("1 ") + trickyName + " " + trickyPath + " 0"}));
}

// A writer killed at any moment leaves the old or the new file, never a cut one.
TEST_F(ConfigStoreTest, KilledSaveLeavesACompleteFile) {
    std::string big = "<?xml version=\"1.0\"?>\n<ConfigurationFile><Rules><ProgramRules>";
    // Twenty thousand program rules make each save long enough for a kill to land in the middle of
    // one.
    for (int i = 0; i < 20000; ++i) {
        big += "<ProgramRule action=\"1\" appname=\"app" + std::to_string(i) +
               "\" apppath=\"/opt/app/bin/app" + std::to_string(i) + "\"/>";
    }
    big +=
        "</ProgramRules><NetworkRules/></Rules>"
        "<Settings level=\"1\" policy=\"30\" outbound=\"1\"/></ConfigurationFile>\n";
    WriteConfig(big);

    for (int round = 0; round < 12; ++round) {
        // Each round forks a writer that loads the file and toggles the security level forever;
        // the child never returns and ends only by SIGKILL.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            RuleList rules;
            GetConfigData(rules);
            for (int level = 0;; level ^= 1) {
                SaveSecurityLevel(level);
            }
        }
        // The delay grows from 20 ms by 17 ms a round, up to 207 ms in round 11, so the kills land
        // at different points of a save.
        usleep(20000 + round * 17000);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);

        std::string text;
        // Wherever the kill landed, the file must decrypt in full and still hold the last rule and
        // the closing tag.
        ASSERT_TRUE(DecryptFile(GetConfigFilePath().c_str(), nullptr, text)) << "round " << round;
        EXPECT_NE(text.find("app19999"), std::string::npos);
        EXPECT_NE(text.find("</ConfigurationFile>"), std::string::npos);
    }
}

TEST_F(ConfigStoreTest, DefaultConfigurationHasEveryPartTheStoreNeeds) {
    WriteConfig(DefaultConfigXml());
    RuleList rules;
    EXPECT_EQ(GetConfigData(rules), 0);
    EXPECT_TRUE(rules.empty());
    std::string level, policy, outbound;
    EXPECT_TRUE(GetData(DATA_SEC_LEVEL, level));
    EXPECT_TRUE(GetData(DATA_LOG_POLICY, policy));
    EXPECT_TRUE(GetData(DATA_OUTBOUND, outbound));
    // The default settings read as level 1, policy 30 and outbound 1.
    EXPECT_EQ(level + policy + outbound, "1301");
    _S_PROGRAM_RULE rule("a", "/b");
    EXPECT_TRUE(AddProgramRule(rule));
    _S_NETWORK_RULE net("1.2.3.4", nullptr);
    // A single-address rule needs only the first address; the same rule as a range is refused.
    EXPECT_TRUE(AddIPRule(net, IP_RULE));
    EXPECT_FALSE(AddIPRule(net, IP_RANGE_RULE));  // a range needs both addresses
}

}  // namespace
