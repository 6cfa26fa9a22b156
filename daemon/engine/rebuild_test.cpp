// The rebuild against an iptables that can refuse: rule by rule after a refused
// transaction, the acknowledgements, the safe termination; and rule records
// deleted while rebuilds run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/gui_pipe_reader.h"
#include "testing/settings_guard.h"
#include "testing/temp_dir.h"

#include <string>
#include <thread>
#include <vector>

#include "engine_globals.h"
#include "fake_iptables.h"
#include "gui_link.h"
#include "gui_pipe.h"
#include "rule_enforcement.h"

namespace {

_S_FIREWALL_RULE* PortRule(int port, _E_PROTOCOL protocol, _E_INTERNET_ACT action) {
    auto* rule = new _S_FIREWALL_RULE(PORT_RULE, nullptr, nullptr);
    rule->nRequest = REQ_ADD;
    rule->psFirstPortRule->nPort = port;
    rule->psFirstPortRule->eProtocol = protocol;
    rule->psFirstPortRule->eAction = action;
    return rule;
}

// A running engine (no thread: the test calls the rebuild itself) with one
// session program.
class RebuildTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ReleaseAllRules();
        BeginEngineRun();
        ASSERT_TRUE(AllocateErrorMessage());
        SetErrorMessage("");
        geSec_Level = SEC_MEDIUM;
        geIO_Check = OUTBOUND_EXCEPTION_ON;
        gnTrayPID = -1;
        gtIPMgrThreadID = kNoThread;
        gbIsIPMonitorRunning = true;
        MutexLock guard(gFWRule_Mutex);
        gmPid_List_Pair.emplace(kConfigListKey, &GConfStList);
        gmPid_List_Pair.emplace(
            kSessionKey, new RuleList{new _S_FIREWALL_RULE(PROGRAM_RULE, "firefox", "NONE")});
    }
    void TearDown() override {
        gbIsIPMonitorRunning = false;
        ReleaseAllRules();
    }
    void Configure(std::initializer_list<_S_FIREWALL_RULE*> rules) {
        MutexLock guard(gFWRule_Mutex);
        GConfStList.insert(GConfStList.end(), rules);
    }
    SettingsGuard settings_;
    TempDir temp_{"rebuild"};
    FakeIptables iptables_;
};

TEST_F(RebuildTest, ARefusedTransactionGoesRuleByRuleAcknowledgesAndStopsTheEngine) {
    _S_FIREWALL_RULE* http = PortRule(8080, PROTO_TCP, ACT_BLOCK);
    _S_FIREWALL_RULE* ssh = PortRule(22, PROTO_TCP, ACT_ALLOW);
    _S_FIREWALL_RULE* dns = PortRule(53, PROTO_UDP, ACT_BLOCK);
    Configure({http, ssh, dns});
    GuiPipeReader gui(temp_.path());

    // A run's first rebuild enforces everything and acknowledges nothing.
    ASSERT_EQ(BackUpDataStruct(), 0);
    EXPECT_TRUE(gui.Records().empty());
    std::vector<std::string> first = iptables_.Take();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(first[0].find("-A vesk-input -p tcp --dport 8080 -j DROP"), std::string::npos);

    // Then iptables refuses the ssh rule, in the transaction and on its own.
    {
        MutexLock monitor(gIPMonitor_Mutex);
        MutexLock rules(gFWRule_Mutex);
        http->bChanged = ssh->bChanged = dns->bChanged = true;
    }
    iptables_.RefuseWhen({"--dport 22"});
    EXPECT_EQ(BackUpDataStruct(), -1);

    std::vector<std::string> commands = iptables_.Take();
    ASSERT_GE(commands.size(), 5u);
    EXPECT_NE(commands[0].find("iptables-restore -w --noflush | "), std::string::npos);
    // Rule by rule: the chains keep only the tracking line, then each rule's lines.
    EXPECT_EQ(commands[1],
              "iptables-restore -w --noflush | *filter\n:vesk-input - [0:0]\n:vesk-output - "
              "[0:0]\n-A vesk-input -m conntrack --ctstate NEW\nCOMMIT\n");
    EXPECT_EQ(commands[2], "iptables -w -A vesk-input -p tcp --dport 8080 -j DROP");
    EXPECT_EQ(commands[3], "iptables -w -A vesk-input -p tcp --dport 22 -j ACCEPT");
    // Nothing after the refused rule; the safe termination empties both chains.
    EXPECT_EQ(
        std::vector<std::string>(commands.begin() + 4, commands.end()),
        (std::vector<std::string>{"iptables -w -F vesk-input", "iptables -w -F vesk-output"}));

    // The applied rule and the refused one are acknowledged, in order; not the rest.
    std::vector<_S_IPC_MSG> acks = gui.Records();
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[0].eMsgType, MSG_PORT_RULE_APPLIED);
    EXPECT_EQ(acks[0].nPort, 8080);
    EXPECT_EQ(acks[0].bResult, 1);
    EXPECT_EQ(acks[1].nPort, 22);
    EXPECT_EQ(acks[1].bResult, 0);
    EXPECT_EQ(GetErrorMessage(), "IP Table Implementation Failed");
    EXPECT_FALSE(gbIsIPMonitorRunning);
    MutexLock monitor(gIPMonitor_Mutex);
    EXPECT_TRUE(gBackUPDataStList.empty());
}

// With iptables-restore refusing everything (or missing), the chains are
// emptied command by command before the rules go in again, never appended to
// what the last rebuild left.
TEST_F(RebuildTest, WithoutIptablesRestoreTheChainsAreEmptiedBeforeEachRuleGoesIn) {
    Configure({PortRule(8080, PROTO_TCP, ACT_BLOCK)});
    iptables_.RefuseWhen({"iptables-restore"});
    EXPECT_EQ(BackUpDataStruct(), 0);
    std::vector<std::string> commands = iptables_.Take();
    ASSERT_EQ(commands.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(commands.begin() + 2, commands.end()),
              (std::vector<std::string>{"iptables -w -F vesk-input", "iptables -w -F vesk-output",
                                        "iptables -w -A vesk-input -m conntrack --ctstate NEW",
                                        "iptables -w -A vesk-input -p tcp --dport 8080 -j DROP"}));
    EXPECT_TRUE(gbIsIPMonitorRunning);
}

TEST_F(RebuildTest, RecordsDeletedDuringRebuildsAreNeverEnforcedOrTouchedAgain) {
    // No reader on the pipe: acknowledgements are dropped at once.
    GuiPipeReader gui(temp_.path(), false);
    std::vector<_S_FIREWALL_RULE*> added;
    for (int port = 1000; port < 1060; ++port) {
        added.push_back(PortRule(port, PROTO_TCP, ACT_BLOCK));
    }
    std::atomic<bool> done{false};
    std::atomic<int> rebuilt{0};
    std::thread rebuilds([&] {
        while (!done) {
            EXPECT_EQ(BackUpDataStruct(), 0);
            ++rebuilt;
        }
    });
    auto waitForRebuilds = [&](int count) {
        for (int target = rebuilt + count; rebuilt < target;) {
            std::this_thread::yield();
        }
    };
    for (_S_FIREWALL_RULE* rule : added) {
        AddConfiguredRule(rule);
        waitForRebuilds(1);
    }
    // Every other one goes again, as the GUI's deletions would, between rebuilds
    // that hold the records in their working list.
    for (int port = 1000; port < 1060; port += 2) {
        EXPECT_TRUE(FindConfiguredRule(
            PORT_RULE, [&](_S_FIREWALL_RULE* rule) { return rule->psFirstPortRule->nPort == port; },
            true));
        waitForRebuilds(1);
    }
    done = true;
    rebuilds.join();

    ASSERT_EQ(BackUpDataStruct(), 0);
    std::vector<std::string> last = iptables_.Take();
    ASSERT_FALSE(last.empty());
    const std::string& transaction = last.back();
    EXPECT_NE(transaction.find("--dport 1001 -j DROP"), std::string::npos);
    EXPECT_EQ(transaction.find("--dport 1000 -j DROP"), std::string::npos);
    MutexLock monitor(gIPMonitor_Mutex);
    EXPECT_EQ(gBackUPDataStList.size(), 1u + 30u);  // the session's program and what is left
}

}  // namespace
