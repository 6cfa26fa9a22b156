#include "engine/firewall_engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/settings_guard.h"
#include "testing/temp_dir.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>

namespace {

std::vector<std::string> Texts(const std::vector<RuleLine>& lines) {
    std::vector<std::string> texts;
    for (const RuleLine& line : lines) {
        std::string text;
        for (const std::string& word : line) {
            text += (text.empty() ? "" : " ") + word;
        }
        texts.push_back(text);
    }
    return texts;
}

// The working list: every session's rules (the last session's last rule first),
// then the configured rules in order, then the white list (here its one row
// whose folder exists in the fixture).
TEST(WorkingList, SessionRulesFirstThenConfigurationThenWhiteList) {
    TempDir root("working-list");
    ASSERT_TRUE(std::filesystem::create_directories(root.path() + "/usr/lib/apt/methods"));
    RuleStore store{HostRoot(root.path())};
    auto rule = [](_E_RULE_TYPE type, const char* name) {
        return std::make_unique<_S_FIREWALL_RULE>(type, name, nullptr);
    };
    OwnedRule c1 = rule(PORT_RULE, nullptr), c2 = rule(PORT_RULE, nullptr);
    const _S_FIREWALL_RULE* configured[] = {c1.get(), c2.get()};
    store.AddConfiguredRule(std::move(c1));
    store.AddConfiguredRule(std::move(c2));
    SessionGrant first, second;
    first.rules.push_back(rule(PROGRAM_RULE, "firefox"));
    first.rules.push_back(rule(PROGRAM_RULE, "chrome"));
    second.rules.push_back(rule(PROGRAM_RULE, "opera"));
    ASSERT_TRUE(store.RegisterSession(kSessionKey, std::move(first)).ok());
    ASSERT_TRUE(store.RegisterSession(kSessionKey + 1, std::move(second)).ok());

    MutexLock working(store.WorkingMutex());
    EXPECT_EQ(store.RefillWorkingList(), 3);  // the configured rules and the white list
    std::vector<std::string> order;
    for (const _S_FIREWALL_RULE* entry : store.WorkingList()) {
        if (entry->eRuleType == PROGRAM_RULE) {
            order.push_back(std::string(entry->psProgRule->pchAppName) + " " +
                            entry->psProgRule->pchAppPath);
        } else {
            order.push_back(entry == configured[0] ? "c1" : entry == configured[1] ? "c2" : "?");
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"opera NONE", "chrome NONE", "firefox NONE", "c1",
                                               "c2", "http /usr/lib/apt/methods"}));
}

class ProcFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = temp_enforcement.path();
        geIO_Check = OUTBOUND_EXCEPTION_ON;
        Process(77, "/usr/bin/curl", {1111, 2222, 4444, 5555, 6666});
        Process(88, "/usr/bin/curlx", {3333});
        ASSERT_EQ(mkdir((root_ + "/proc/net").c_str(), 0755), 0);
        const char* header =
            "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
            "timeout inode\n";
        auto line = [](int slot, const char* local, const char* remote, const char* state,
                       int inode) {
            return "   " + std::to_string(slot) + ": " + local + " " + remote + " " + state +
                   " 00000000:00000000 00:00000000 00000000  1000        0 " +
                   std::to_string(inode) + " 1 0000000000000000 20 4 30 10 -1\n";
        };
        std::ofstream(root_ + "/proc/net/tcp")
            << header
            << line(0, "0501A8C0:C822", "22D8B85D:01BB", "01", 1111)   // curl -> 93.184.216.34:443
            << line(1, "00000000:1F90", "00000000:0000", "0A", 2222)   // curl listens on 8080
            << line(2, "0501A8C0:1F90", "0700000A:9C40", "01", 4444)   // 10.0.0.7 -> curl:8080
            << line(3, "0501A8C0:C823", "22D8B85D:01BB", "01", 3333);  // curlx
        std::ofstream(root_ + "/proc/net/udp") << header;
        std::ofstream(root_ + "/proc/net/tcp6")
            << header
            // curl -> [2001:db8::7]:443 from fd00:99::1
            << line(0, "990000FD000000000000000001000000:9C41",
                    "B80D0120000000000000000007000000:01BB", "01", 5555)
            // an IPv6 socket of curl reaching 1.1.1.1:80 from 192.168.1.5: IPv4 packets
            << line(1, "0000000000000000FFFF00000501A8C0:C350",
                    "0000000000000000FFFF000001010101:0050", "01", 6666);
    }
    void Process(int pid, const char* exe, std::initializer_list<int> inodes) {
        std::string dir = root_ + "/proc/" + std::to_string(pid);
        ASSERT_TRUE(std::filesystem::create_directories(dir + "/fd"));
        ASSERT_EQ(symlink(exe, (dir + "/exe").c_str()), 0);
        int fd = 3;
        for (int inode : inodes) {
            std::string target = "socket:[" + std::to_string(inode) + "]";
            ASSERT_EQ(symlink(target.c_str(), (dir + "/fd/" + std::to_string(fd++)).c_str()), 0);
        }
    }
    SettingsGuard settings_;
    TempDir temp_enforcement{"enforcement"};
    std::string root_;
};

TEST_F(ProcFixture, BlockingAProgramDropsItsOpenConnectionsAsTheyWereOpened) {
    ChainLines lines;
    ApplyProgRuleIptable("curl", false, lines, HostRoot(root_));
    EXPECT_EQ(Texts(lines.ipv4.input),
              (std::vector<std::string>{
                  // an IPv6 socket's connection to an IPv4 address is IPv4
                  "-m conntrack --ctorigsrc 192.168.1.5 --ctorigdst 1.1.1.1 --ctreplsrc "
                  "1.1.1.1 --ctrepldst 192.168.1.5 --ctorigsrcport 50000 --ctorigdstport 80 "
                  "--ctreplsrcport 80 --ctrepldstport 50000 -j DROP",
                  // accepted on its listening port: the peer opened it
                  "-m conntrack --ctorigsrc 10.0.0.7 --ctorigdst 192.168.1.5 --ctreplsrc "
                  "192.168.1.5 --ctrepldst 10.0.0.7 --ctorigsrcport 40000 --ctorigdstport 8080 "
                  "--ctreplsrcport 8080 --ctrepldstport 40000 -j DROP",
                  // opened by the program
                  "-m conntrack --ctorigsrc 192.168.1.5 --ctorigdst 93.184.216.34 --ctreplsrc "
                  "93.184.216.34 --ctrepldst 192.168.1.5 --ctorigsrcport 51234 --ctorigdstport "
                  "443 --ctreplsrcport 443 --ctrepldstport 51234 -j DROP"}));
    EXPECT_EQ(Texts(lines.ipv6.input),
              (std::vector<std::string>{
                  "-m conntrack --ctorigsrc fd00:99::1 --ctorigdst 2001:db8::7 --ctreplsrc "
                  "2001:db8::7 --ctrepldst fd00:99::1 --ctorigsrcport 40001 --ctorigdstport 443 "
                  "--ctreplsrcport 443 --ctrepldstport 40001 -j DROP"}));
    EXPECT_TRUE(lines.ipv4.output.empty());  // the outbound exception is on
    EXPECT_TRUE(lines.ipv6.output.empty());

    ChainLines both;
    ApplyProgRuleIptable("curl", true, both, HostRoot(root_));
    EXPECT_EQ(both.ipv4.output, both.ipv4.input);
    EXPECT_EQ(both.ipv6.output, both.ipv6.input);

    ChainLines none;
    ApplyProgRuleIptable("cur", true, none, HostRoot(root_));  // names match exactly
    ApplyProgRuleIptable("curl; reboot", true, none, HostRoot(root_));
    EXPECT_TRUE(none.Empty());
}

TEST_F(ProcFixture, AProgramRuleAnswersItsOutstandingAlerts) {
    EngineOptions options;
    options.host = HostRoot(root_);
    FirewallEngine engine(options);
    // The daemon's own process: recorded as outstanding, never sent to a GUI.
    const pid_t self = getpid();
    engine.SendMsgToGui("curl", "/usr/bin/curl", {"192.168.1.5", "1.1.1.1", "40001", "80", "tcp"},
                        self);
    engine.SendMsgToGui("wget", "/usr/bin/wget", {"192.168.1.5", "1.1.1.1", "40002", "80", "tcp"},
                        self);
    // A second connection of curl raises no second alert and keeps the first.
    engine.SendMsgToGui("curl", "/usr/bin/curl", {"192.168.1.5", "1.1.1.2", "40003", "80", "tcp"},
                        self);
    ASSERT_EQ(engine.OutstandingAlerts().size(), 2u);

    _S_FIREWALL_RULE block(PROGRAM_RULE, "curl", nullptr);
    block.psProgRule->eAction = ACT_BLOCK;
    ChainLines lines;
    engine.ApplyProgRule(block, lines);
    // The stored connection is dropped; the open ones are not looked up then.
    ASSERT_EQ(lines.ipv4.input.size(), 1u);
    EXPECT_EQ(lines.ipv4.input[0][3], "192.168.1.5");
    EXPECT_EQ(lines.ipv4.input[0][5], "1.1.1.1");
    EXPECT_EQ(lines.ipv4.input[0][11], "40001");
    EXPECT_TRUE(lines.ipv6.Empty());
    ASSERT_EQ(engine.OutstandingAlerts().size(), 1u);
    EXPECT_EQ(engine.OutstandingAlerts().front().name, "wget");

    // Allowing answers the alert and adds nothing; allowing without an alert
    // adds nothing either (programs are allowed by default).
    _S_FIREWALL_RULE allow(PROGRAM_RULE, "wget", nullptr);
    ChainLines none;
    engine.ApplyProgRule(allow, none);
    _S_FIREWALL_RULE allowCurl(PROGRAM_RULE, "curl", nullptr);
    engine.ApplyProgRule(allowCurl, none);
    EXPECT_TRUE(none.Empty());
    EXPECT_TRUE(engine.OutstandingAlerts().empty());

    // Blocking without an alert drops what the program has open now.
    engine.ApplyProgRule(block, lines);
    EXPECT_EQ(lines.ipv4.input.size(), 4u);
    EXPECT_EQ(lines.ipv6.input.size(), 1u);
}

// A policy allows browsers by name: each stands for its installed, root-owned
// folder and nothing else, so a copy renamed after an allowed browser is no
// browser. A folder others may change, a link, or no folder allows nothing.
TEST(SessionAllowances, PinnedToTheBrowsersInstalledFolders) {
    TempDir root("installed");
    const std::string lib = root.path() + "/usr/lib";
    ASSERT_TRUE(std::filesystem::create_directories(lib + "/chromium"));
    ASSERT_TRUE(std::filesystem::create_directories(lib + "/firefox-esr"));
    ASSERT_EQ(chmod((lib + "/firefox-esr").c_str(), 0777), 0);  // anyone may change it
    ASSERT_TRUE(std::filesystem::create_directories(root.path() + "/home/mallory/opera"));
    ASSERT_EQ(symlink((root.path() + "/home/mallory/opera").c_str(), (lib + "/opera").c_str()), 0);
    if (getuid() != 0) {
        GTEST_SKIP() << "the installed folders must be root's";
    }
    OwnedRules policy;
    for (const char* name : {"chromium", "firefox-esr", "opera", "chrome"}) {
        policy.push_back(std::make_unique<_S_FIREWALL_RULE>(PROGRAM_RULE, name, nullptr));
    }
    policy.push_back(std::make_unique<_S_FIREWALL_RULE>(PROGRAM_RULE, "chromium", "/home/a/x"));
    policy.push_back(std::make_unique<_S_FIREWALL_RULE>(PORT_RULE, nullptr, nullptr));
    std::vector<std::string> pinned;
    for (const OwnedRule& rule : PinToInstalledFolders(std::move(policy), HostRoot(root.path()))) {
        pinned.push_back(rule->eRuleType != PROGRAM_RULE
                             ? "port"
                             : std::string(rule->psProgRule->pchAppName) + " " +
                                   rule->psProgRule->pchAppPath);
    }
    EXPECT_EQ(pinned, (std::vector<std::string>{"chromium /usr/lib/chromium", "chromium /home/a/x",
                                                "port"}));
}

// A block is weighed before any allowance: the user's block of a program
// holds though the session allows a program of that name and folder.
TEST(SessionAllowances, ABlockIsWeighedBeforeAnyAllowance) {
    TempDir root("block-first");
    SettingsGuard settings;
    EngineOptions options;
    options.host = HostRoot(root.path());
    FirewallEngine engine(options);
    SessionGrant grant;
    grant.rules.push_back(
        std::make_unique<_S_FIREWALL_RULE>(PROGRAM_RULE, "chromium", "/usr/lib/chromium"));
    ASSERT_TRUE(engine.rules().RegisterSession(kSessionKey, std::move(grant)).ok());
    auto block =
        std::make_unique<_S_FIREWALL_RULE>(PROGRAM_RULE, "chromium", "/usr/lib/chromium/chromium");
    block->psProgRule->eAction = ACT_BLOCK;
    engine.rules().AddConfiguredRule(std::move(block));
    {
        MutexLock working(engine.rules().WorkingMutex());
        engine.rules().RefillWorkingList();
    }
    engine.UpdateProgramList();
    const _S_IP_DATA data = {"192.168.1.5", "1.1.1.1", "40001", "80", "tcp"};
    for (const ProgramRuleCopy& rule : *engine.ProgramRules()) {
        if (engine.CheckProgramStatus(rule, "chromium", "/usr/lib/chromium/chromium", data)) {
            EXPECT_EQ(rule.action, ACT_BLOCK);
            return;
        }
    }
    ADD_FAILURE() << "no rule matched";
}

}  // namespace
