// The rebuild against an iptables that can refuse: rule by rule after a refused
// transaction, the acknowledgements, the safe termination; and rule records
// deleted while rebuilds run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/fake_iptables.h"
#include "testing/gui_pipe_reader.h"
#include "testing/settings_guard.h"
#include "testing/temp_dir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/firewall_engine.h"
#include "guilink/gui_link.h"
#include "guilink/gui_pipe.h"

namespace {

OwnedRule PortRule(int port, _E_PROTOCOL protocol, _E_INTERNET_ACT action) {
    auto rule = std::make_unique<_S_FIREWALL_RULE>(PORT_RULE, nullptr, nullptr);
    rule->nRequest = REQ_ADD;
    rule->psFirstPortRule->nPort = port;
    rule->psFirstPortRule->eProtocol = protocol;
    rule->psFirstPortRule->eAction = action;
    return rule;
}

// An engine in a run (no thread: the test calls the rebuild itself) with one
// session program.
class RebuildTest : public ::testing::Test {
  protected:
    void SetUp() override {
        geSec_Level = SEC_MEDIUM;
        geIO_Check = OUTBOUND_EXCEPTION_ON;
        gnTrayPID = -1;
        SessionGrant session;
        session.rules.push_back(
            std::make_unique<_S_FIREWALL_RULE>(PROGRAM_RULE, "firefox", "NONE"));
        ASSERT_TRUE(engine_.rules().RegisterSession(kSessionKey, std::move(session)).ok());
        engine_.BeginEngineRun();
    }
    // Adds configured rules, in order.
    template <typename... Rules>
    void Configure(Rules... rules) {
        (engine_.rules().AddConfiguredRule(std::move(rules)), ...);
    }
    // Marks every configured rule changed, as the GUI's changes would.
    void MarkAllChanged() {
        engine_.rules().VisitConfiguredRules([](_S_FIREWALL_RULE& rule) { rule.bChanged = true; });
    }
    size_t WorkingListSize() {
        MutexLock working(engine_.rules().WorkingMutex());
        return engine_.rules().WorkingList().size();
    }
    static EngineOptions Options(FakeIptables& iptables, const std::string& root) {
        EngineOptions options;
        options.iptables = iptables.Runner();
        options.host = HostRoot(root);  // no white-list folder exists there
        return options;
    }
    SettingsGuard settings_;
    TempDir temp_{"rebuild"};
    FakeIptables iptables_;
    FirewallEngine engine_{Options(iptables_, temp_.path())};
};

TEST_F(RebuildTest, ARefusedTransactionGoesRuleByRuleAcknowledgesAndFails) {
    Configure(PortRule(8080, PROTO_TCP, ACT_BLOCK), PortRule(22, PROTO_TCP, ACT_ALLOW),
              PortRule(53, PROTO_UDP, ACT_BLOCK));
    GuiPipeReader gui(temp_.path());

    // A run's first rebuild enforces everything and acknowledges nothing.
    ASSERT_TRUE(engine_.BackUpDataStruct().ok());
    EXPECT_TRUE(gui.Records().empty());
    // One transaction for each family; a port rule holds in both.
    std::vector<std::string> first = iptables_.Take();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].rfind("iptables-restore -w --noflush | ", 0), 0u);
    EXPECT_EQ(first[1].rfind("ip6tables-restore -w --noflush | ", 0), 0u);
    for (const std::string& transaction : first) {
        EXPECT_NE(transaction.find("-A vesk-input -p tcp --dport 8080 -j DROP"), std::string::npos);
    }

    // Then iptables refuses the ssh rule, in the transaction and on its own.
    MarkAllChanged();
    iptables_.RefuseWhen({"--dport 22"});
    Status refused = engine_.BackUpDataStruct();
    EXPECT_EQ(refused.code(), Status::Code::kFailed);
    EXPECT_EQ(refused.message(), "IP Table Implementation Failed");

    std::vector<std::string> commands = iptables_.Take();
    ASSERT_EQ(commands.size(), 6u);  // nothing after the refused rule
    EXPECT_NE(commands[0].find("iptables-restore -w --noflush | "), std::string::npos);
    // Rule by rule: the chains of both families keep only the tracking line,
    // then each rule's lines.
    const std::string tracking =
        "-restore -w --noflush | *filter\n:vesk-input - [0:0]\n:vesk-output - "
        "[0:0]\n-A vesk-input -m conntrack --ctstate NEW\nCOMMIT\n";
    EXPECT_EQ(commands[1], "iptables" + tracking);
    EXPECT_EQ(commands[2], "ip6tables" + tracking);
    EXPECT_EQ(commands[3], "iptables -w -A vesk-input -p tcp --dport 8080 -j DROP");
    EXPECT_EQ(commands[4], "ip6tables -w -A vesk-input -p tcp --dport 8080 -j DROP");
    EXPECT_EQ(commands[5], "iptables -w -A vesk-input -p tcp --dport 22 -j ACCEPT");

    // The applied rule and the refused one are acknowledged, in order; not the rest.
    std::vector<_S_IPC_MSG> acks = gui.Records();
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[0].eMsgType, MSG_PORT_RULE_APPLIED);
    EXPECT_EQ(acks[0].nPort, 8080);
    EXPECT_EQ(acks[0].bResult, 1);
    EXPECT_EQ(acks[1].nPort, 22);
    EXPECT_EQ(acks[1].bResult, 0);
    EXPECT_TRUE(engine_.Running());  // stopping is the owner's decision
}

// The engine's own thread stops the engine when its rebuild fails: both chains
// are emptied, the working list is dropped, and a later start runs again.
TEST_F(RebuildTest, TheEngineThreadStopsTheEngineWhenARebuildFails) {
    engine_.Stop();  // the fixture's run has no thread
    Configure(PortRule(8080, PROTO_TCP, ACT_BLOCK));
    iptables_.RefuseWhen({"--dport 8080"});
    (void)iptables_.Take();
    ASSERT_TRUE(engine_.StartOrWake("test").ok());
    for (int i = 0; i < 500 && engine_.Running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(engine_.Running());
    std::vector<std::string> commands = iptables_.Take();
    ASSERT_GE(commands.size(), 4u);
    EXPECT_EQ(
        std::vector<std::string>(commands.end() - 4, commands.end()),
        (std::vector<std::string>{"iptables -w -F vesk-input", "iptables -w -F vesk-output",
                                  "ip6tables -w -F vesk-input", "ip6tables -w -F vesk-output"}));
    EXPECT_EQ(WorkingListSize(), 0u);

    iptables_.RefuseWhen({});
    ASSERT_TRUE(engine_.StartOrWake("test again").ok());
    for (int i = 0; i < 500; ++i) {
        std::vector<std::string> more = iptables_.Take();
        commands.insert(commands.end(), more.begin(), more.end());
        if (!commands.empty() &&
            commands.back().find("--dport 8080 -j DROP") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(commands.back().find("--dport 8080 -j DROP"), std::string::npos);
    EXPECT_TRUE(engine_.Running());
}

// With iptables-restore refusing everything (or missing), the chains are
// emptied command by command before the rules go in again, never appended to
// what the last rebuild left.
TEST_F(RebuildTest, WithoutIptablesRestoreTheChainsAreEmptiedBeforeEachRuleGoesIn) {
    Configure(PortRule(8080, PROTO_TCP, ACT_BLOCK));
    iptables_.RefuseWhen({"iptables-restore", "ip6tables-restore"});
    EXPECT_TRUE(engine_.BackUpDataStruct().ok());
    std::vector<std::string> commands = iptables_.Take();
    ASSERT_EQ(commands.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(commands.begin() + 2, commands.end()),
              (std::vector<std::string>{"iptables -w -F vesk-input", "iptables -w -F vesk-output",
                                        "ip6tables -w -F vesk-input", "ip6tables -w -F vesk-output",
                                        "iptables -w -A vesk-input -m conntrack --ctstate NEW",
                                        "ip6tables -w -A vesk-input -m conntrack --ctstate NEW",
                                        "iptables -w -A vesk-input -p tcp --dport 8080 -j DROP",
                                        "ip6tables -w -A vesk-input -p tcp --dport 8080 -j DROP"}));
    EXPECT_TRUE(engine_.Running());
}

TEST_F(RebuildTest, RecordsDeletedDuringRebuildsAreNeverEnforcedOrTouchedAgain) {
    // No reader on the pipe: acknowledgements are dropped at once.
    GuiPipeReader gui(temp_.path(), false);
    std::vector<OwnedRule> added;
    for (int port = 1000; port < 1060; ++port) {
        added.push_back(PortRule(port, PROTO_TCP, ACT_BLOCK));
    }
    std::atomic<bool> done{false};
    std::atomic<int> rebuilt{0};
    std::thread rebuilds([&] {
        while (!done) {
            EXPECT_TRUE(engine_.BackUpDataStruct().ok());
            ++rebuilt;
        }
    });
    auto waitForRebuilds = [&](int count) {
        for (int target = rebuilt + count; rebuilt < target;) {
            std::this_thread::yield();
        }
    };
    for (OwnedRule& rule : added) {
        engine_.rules().AddConfiguredRule(std::move(rule));
        waitForRebuilds(1);
    }
    // Every other one goes again, as the GUI's deletions would, between rebuilds
    // that hold the records in their working list.
    for (int port = 1000; port < 1060; port += 2) {
        EXPECT_TRUE(engine_.rules().FindConfiguredRule(
            PORT_RULE, [&](_S_FIREWALL_RULE* rule) { return rule->psFirstPortRule->nPort == port; },
            true));
        waitForRebuilds(1);
    }
    done = true;
    rebuilds.join();

    ASSERT_TRUE(engine_.BackUpDataStruct().ok());
    std::vector<std::string> last = iptables_.Take();
    ASSERT_FALSE(last.empty());
    const std::string& transaction = last.back();
    EXPECT_NE(transaction.find("--dport 1001 -j DROP"), std::string::npos);
    EXPECT_EQ(transaction.find("--dport 1000 -j DROP"), std::string::npos);
    EXPECT_EQ(WorkingListSize(), 1u + 30u);  // the session's program and what is left
}

// A session's start and the GUI's exit (or the daemon's) may come at once, also
// while the engine thread is just starting its connection monitoring: every
// start and stop ends, and the engine is left running with its thread, or
// stopped without it.
// A run's connection events are examined from the moment its first rebuild
// has read the rules: also one that comes while the chains are being written
// (it used to pass unexamined until the rebuild had ended), and none before.
TEST(FirstRebuild, AConnectionWhileTheChainsAreWrittenIsExamined) {
    SettingsGuard settings;
    geSec_Level = SEC_MEDIUM;
    TempDir root("first-rebuild");
    const std::string syn =
        "tcp      6 120 SYN_SENT src=10.0.0.1 dst=10.0.0.2 sport=40000 dport=8000 [UNREPLIED] "
        "src=10.0.0.2 dst=10.0.0.1 sport=8000 dport=40000";
    FakeIptables iptables;
    FirewallEngine* running = nullptr;
    std::vector<bool> examinedDuringWrites;
    EngineOptions options;
    options.host = HostRoot(root.path());
    options.iptables = [&, record = iptables.Runner()](const std::vector<std::string>& argv,
                                                       const RunOptions& run) {
        if (running != nullptr && argv[0].find("tables-restore") != std::string::npos) {
            examinedDuringWrites.push_back(running->IsExaminedEvent(syn));
        }
        return record(argv, run);
    };
    FirewallEngine engine(options);
    SessionGrant session;
    session.rules.push_back(std::make_unique<_S_FIREWALL_RULE>(PROGRAM_RULE, "firefox", "NONE"));
    ASSERT_TRUE(engine.rules().RegisterSession(kSessionKey, std::move(session)).ok());
    engine.BeginEngineRun();
    EXPECT_FALSE(engine.IsExaminedEvent(syn));  // no rules read yet
    running = &engine;
    ASSERT_TRUE(engine.BackUpDataStruct().ok());
    EXPECT_EQ(examinedDuringWrites, std::vector<bool>({true, true}));  // both families
    EXPECT_TRUE(engine.IsExaminedEvent(syn));
}

TEST(EngineLife, StartsAndStopsFromTwoThreadsNeverHangOrLoseTheThread) {
    TempDir cwd("engine-life");  // the monitor's socket is made in the working directory
    const std::string previous = std::filesystem::current_path();
    std::filesystem::current_path(cwd.path());
    FakeIptables iptables;
    EngineOptions options;
    options.iptables = iptables.Runner();
    options.host = HostRoot(cwd.path());
    options.listenerPath = cwd.path() + "/no-such-listener";
    options.traceConnects = false;  // nothing is attached to the host's kernel
    {
        FirewallEngine engine(options);
        SessionGrant session;
        session.rules.push_back(
            std::make_unique<_S_FIREWALL_RULE>(PROGRAM_RULE, "firefox", "NONE"));
        ASSERT_TRUE(engine.rules().RegisterSession(kSessionKey, std::move(session)).ok());
        for (int round = 0; round < 40; ++round) {
            std::thread start([&] { EXPECT_TRUE(engine.StartOrWake("start").ok()); });
            std::thread stop([&] { engine.Stop(); });
            start.join();
            stop.join();
        }
        engine.Stop();
        EXPECT_FALSE(engine.Running());
        // Still startable: a rebuild reaches iptables.
        (void)iptables.Take();
        ASSERT_TRUE(engine.StartOrWake("again").ok());
        bool rebuilt = false;
        for (int i = 0; i < 500 && !rebuilt; ++i) {
            for (const std::string& command : iptables.Take()) {
                rebuilt = rebuilt || command.rfind("iptables-restore", 0) == 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(rebuilt);
        EXPECT_TRUE(engine.Running());
    }  // its end stops it
    std::filesystem::current_path(previous);
}

// A machine without IPv6 (ip6tables missing, or no IPv6 in the kernel) keeps
// its IPv4 chains: the IPv6 ones are left out, not a reason to fail.
TEST(Chains, WithoutIPv6TheIPv4ChainsHoldAlone) {
    for (bool ipv6 : {true, false}) {
        SCOPED_TRACE(ipv6 ? "with IPv6" : "without IPv6");
        FakeIptables iptables(ipv6 ? std::vector<std::string>{}
                                   : std::vector<std::string>{"ip6tables"});
        Chains chains(iptables.Runner());
        chains.SetUp();
        EXPECT_EQ(chains.HasIPv6(), ipv6);
        (void)iptables.Take();
        ChainLines lines = TrackingLines();
        EXPECT_TRUE(chains.Replace(lines).ok());
        EXPECT_TRUE(chains.Empty().ok());
        EXPECT_TRUE(chains.Append(lines).ok());
        chains.Flush();
        std::vector<std::string> commands = iptables.Take();
        const auto sixes =
            std::count_if(commands.begin(), commands.end(),
                          [](const std::string& c) { return c.rfind("ip6tables", 0) == 0; });
        EXPECT_EQ(static_cast<size_t>(sixes) * 2, ipv6 ? commands.size() : 0u);
    }
}

}  // namespace
