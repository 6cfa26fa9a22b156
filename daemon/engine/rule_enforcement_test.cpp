/*
 * Checks the order of the rebuilt working list and how program rules become DROP lines, using a
 * fake /proc tree under a temporary folder. ProcFixture writes process folders with exe and fd
 * socket links, plus /proc/net tables, and each test passes a HostRoot on that folder so the
 * lookups read it instead of the real /proc. Alerts go straight into glpchProcessName under
 * gSendData_Mutex and are cleared in TearDown, so one test's outstanding alerts never reach the
 * next.
 */
#include "rule_enforcement.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/settings_guard.h"
#include "testing/temp_dir.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine_globals.h"

namespace {

// Joins the words of each rule line with single spaces, with none before the first, so a whole
// line can be compared as one string.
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

TEST(WorkingList, SessionRulesFirstThenConfigurationThenWhiteList) {
    _S_FIREWALL_RULE c1(PORT_RULE, nullptr, nullptr), c2(PORT_RULE, nullptr, nullptr);
    _S_FIREWALL_RULE w1(PROGRAM_RULE, "nmbd", "/usr/sbin");
    _S_FIREWALL_RULE s1(PROGRAM_RULE, "firefox", nullptr), s2(PROGRAM_RULE, "chrome", nullptr);
    _S_FIREWALL_RULE t1(PROGRAM_RULE, "opera", nullptr);
    RuleList config = {&c1, &c2}, white = {&w1}, session = {&s1, &s2}, other = {&t1};
    {
        MutexLock guard(gFWRule_Mutex);
        // The expected list puts the session rules first: key 11's t1, then key 10's rules
        // reversed (s2, s1), then the configured rules in order, then the white list.
        gmPid_List_Pair = {{kSessionKey, &session},
                           {kConfigListKey, &config},
                           {kWhiteListKey, &white},
                           {kSessionKey + 1, &other}};
    }
    int counted = 0;
    {
        MutexLock guard(gIPMonitor_Mutex);
        gBackUPDataStList.clear();
        ASSERT_EQ(UpdateDataStructure(&counted), 0);
        EXPECT_EQ(gBackUPDataStList, (RuleList{&t1, &s2, &s1, &c1, &c2, &w1}));
        gBackUPDataStList.clear();
    }
    // Only the two configured rules and the one white-list rule are counted, not the three session
    // rules.
    EXPECT_EQ(counted, 3);
    MutexLock guard(gFWRule_Mutex);
    // The map is emptied because it points at records on this test's stack, which are gone once
    // the test ends.
    gmPid_List_Pair.clear();
}

class ProcFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = temp_enforcement.path();
        geIO_Check = OUTBOUND_EXCEPTION_ON;
        // curl owns an outbound connection, a listening socket and an inbound connection on that
        // port; curlx owns one connection, and its name being one letter longer shows that names
        // must match exactly.
        Process(77, "/usr/bin/curl", {1111, 2222, 4444});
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
        // The UDP table holds only the header, so there are no UDP sockets.
        std::ofstream(root_ + "/proc/net/udp") << header;
    }
    void TearDown() override {
        MutexLock guard(gSendData_Mutex);
        glpchProcessName.clear();
    }
    void Process(int pid, const char* exe, std::initializer_list<int> inodes) {
        std::string dir = root_ + "/proc/" + std::to_string(pid);
        ASSERT_TRUE(std::filesystem::create_directories(dir + "/fd"));
        // The exe link's target holds the executable name that is compared; descriptors start at 3
        // and each links to socket:[inode], which ties it to a table row.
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
    EXPECT_EQ(ApplyProgRuleIptable("curl", lines, HostRoot(root_)), 0);
    // Two lines are expected: the listening socket 2222 adds none, and curlx's 3333 does not
    // match.
    EXPECT_EQ(Texts(lines.input),
              (std::vector<std::string>{
                  // accepted on its listening port: the peer opened it
                  "-m conntrack --ctorigsrc 10.0.0.7 --ctorigdst 192.168.1.5 --ctreplsrc "
                  "192.168.1.5 --ctrepldst 10.0.0.7 --ctorigsrcport 40000 --ctorigdstport 8080 "
                  "--ctreplsrcport 8080 --ctrepldstport 40000 -j DROP",
                  // opened by the program
                  "-m conntrack --ctorigsrc 192.168.1.5 --ctorigdst 93.184.216.34 --ctreplsrc "
                  "93.184.216.34 --ctrepldst 192.168.1.5 --ctorigsrcport 51234 --ctorigdstport "
                  "443 --ctreplsrcport 443 --ctrepldstport 51234 -j DROP"}));
    EXPECT_TRUE(lines.output.empty());  // the outbound exception is on

    // With the exception off, the output chain gets the same lines as the input chain.
    geIO_Check = OUTBOUND_EXCEPTION_OFF;
    ChainLines both;
    ApplyProgRuleIptable("curl", both, HostRoot(root_));
    EXPECT_EQ(both.output, both.input);

    ChainLines none;
    // Neither a prefix of the name nor a name carrying a shell separator matches a process, so
    // both add no line.
    ApplyProgRuleIptable("cur", none, HostRoot(root_));  // names match exactly
    ApplyProgRuleIptable("curl; reboot", none, HostRoot(root_));
    EXPECT_TRUE(none.Empty());
}

TEST_F(ProcFixture, AProgramRuleAnswersItsOutstandingAlerts) {
    {
        MutexLock guard(gSendData_Mutex);
        glpchProcessName.push_back({"curl", {"192.168.1.5", "1.1.1.1", "40001", "80", "tcp"}});
        glpchProcessName.push_back({"wget", {"192.168.1.5", "1.1.1.1", "40002", "80", "tcp"}});
        glpchProcessName.push_back({"curl", {"192.168.1.5", "1.1.1.2", "40003", "80", "tcp"}});
    }
    _S_FIREWALL_RULE block(PROGRAM_RULE, "curl", nullptr);
    block.psProgRule->eAction = ACT_BLOCK;
    ChainLines lines;
    // Blocking curl turns each stored curl alert into a DROP line, in alert order, and removes
    // those alerts.
    EXPECT_EQ(ApplyProgRule(&block, lines, HostRoot(root_)), 0);
    // The stored connections are dropped; the open ones are not looked up then.
    ASSERT_EQ(lines.input.size(), 2u);
    // Word 3 of a line is the --ctorigsrc value and word 5 is the --ctorigdst value.
    EXPECT_EQ(lines.input[0][3], "192.168.1.5");
    EXPECT_EQ(lines.input[1][5], "1.1.1.2");
    {
        MutexLock guard(gSendData_Mutex);
        ASSERT_EQ(glpchProcessName.size(), 1u);
        EXPECT_EQ(glpchProcessName.front().name, "wget");
    }
    // Allowing answers the alert and adds nothing; allowing without an alert
    // adds nothing either (programs are allowed by default).
    _S_FIREWALL_RULE allow(PROGRAM_RULE, "wget", nullptr);
    ChainLines none;
    // The wget allow rule removes wget's alert; the curl allow rule finds no alert left and adds
    // no line, although curl has open connections in the fake /proc.
    ApplyProgRule(&allow, none, HostRoot(root_));
    _S_FIREWALL_RULE allowCurl(PROGRAM_RULE, "curl", nullptr);
    ApplyProgRule(&allowCurl, none, HostRoot(root_));
    EXPECT_TRUE(none.Empty());
    MutexLock guard(gSendData_Mutex);
    EXPECT_TRUE(glpchProcessName.empty());
}

}  // namespace
