/*
 * Checks event parsing, the engine's choice of which events to examine, matching an event to a
 * socket and its owner through a fake /proc tree, rule path matching, program rule decisions with
 * the iptables commands they record, and alerts sent to the GUI pipe. The socket and owner tests
 * build files under a temporary root that HostRoot reads in place of the real /proc. Engines are
 * built with FakeIptables, whose Take returns and clears the commands recorded since the last
 * call.
 */
#include "engine/connection_monitor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/fake_iptables.h"
#include "testing/gui_pipe_reader.h"
#include "testing/settings_guard.h"
#include "testing/temp_dir.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <list>
#include <optional>
#include <string>
#include <utility>

#include "engine/firewall_engine.h"
#include "guilink/gui_pipe.h"

namespace {

// Lines as the listener prints them (nfct_snprintf, default format, no timeout).
const char* const kTcpSynSent =
    "tcp      6 SYN_SENT src=192.168.1.5 dst=93.184.216.34 sport=51234 dport=443 [UNREPLIED] "
    "src=93.184.216.34 dst=192.168.1.5 sport=443 dport=51234 mark=0 use=1";
// The same connection as kTcpSynSent once replied, with [ASSURED] after the reply direction
// instead of [UNREPLIED] before it.
const char* const kTcpEstablished =
    "tcp      6 ESTABLISHED src=192.168.1.5 dst=93.184.216.34 sport=51234 dport=443 "
    "src=93.184.216.34 dst=192.168.1.5 sport=443 dport=51234 [ASSURED] mark=0 use=1";
// UDP lines carry no state word between the protocol number and src.
const char* const kUdp =
    "udp      17 src=192.168.1.5 dst=192.168.1.1 sport=40000 dport=53 [UNREPLIED] "
    "src=192.168.1.1 dst=192.168.1.5 sport=53 dport=40000 mark=0 use=1";

// The failing cases are a missing dport, an empty dst, an empty line, an overlong source, a mixed
// IPv4/IPv6 pair and a source that is no address; the IPv6 case also has an extra timeout word
// before the state.
TEST(ExtractIPData, ReadsTheOpeningDirection) {
    const struct {
        const char* text;
        bool ok;
        // Left null for failing cases, whose fields are never compared.
        const char* protocol = nullptr;
        const char* source = nullptr;
        const char* destination = nullptr;
        const char* sourcePort = nullptr;
        const char* destinationPort = nullptr;
    } cases[] = {
        {kTcpSynSent, true, "tcp", "192.168.1.5", "93.184.216.34", "51234", "443"},
        {kTcpEstablished, true, "tcp", "192.168.1.5", "93.184.216.34", "51234", "443"},
        {kUdp, true, "udp", "192.168.1.5", "192.168.1.1", "40000", "53"},
        {"tcp      6 SYN_SENT src=192.168.1.5 dst=93.184.216.34 sport=51234", false},
        {"tcp      6 SYN_SENT src=192.168.1.5 dst=", false},
        {"", false},
        {"tcp      6 120 SYN_SENT src=fd00:99::1 dst=fd00:99::2 sport=40000 dport=443 "
         "src=fd00:99::2 dst=fd00:99::1 sport=443 dport=40000",
         true, "tcp", "fd00:99::1", "fd00:99::2", "40000", "443"},
        {"tcp 6 SYN_SENT src=1111111111111111111 dst=1.1.1.1 sport=1 dport=2", false},
        {"tcp 6 SYN_SENT src=1.1.1.1 dst=fd00::2 sport=1 dport=2", false},
        {"tcp 6 SYN_SENT src=-j dst=1.1.1.1 sport=1 dport=2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Left uninitialised on purpose: ExtractIPData clears it itself.
        _S_IP_DATA data;
        ASSERT_EQ(ExtractIPData(c.text, data), c.ok);
        if (c.ok) {
            EXPECT_STREQ(data.szProtocol, c.protocol);
            EXPECT_STREQ(data.szSrcAddr, c.source);
            EXPECT_STREQ(data.szDstAddr, c.destination);
            EXPECT_STREQ(data.szSrcPort, c.sourcePort);
            EXPECT_STREQ(data.szDstPort, c.destinationPort);
        }
    }
}

// An engine with the iptables of the test.
EngineOptions WithIptables(FakeIptables& iptables) {
    EngineOptions options;
    options.iptables = iptables.Runner();
    return options;
}

TEST(IsExaminedEvent, OnlyConnectionAttemptsAtMediumAfterTheFirstRebuild) {
    SettingsGuard settings;
    geSec_Level = SEC_MEDIUM;
    FakeIptables iptables;
    FirewallEngine engine(WithIptables(iptables));
    SessionGrant session;
    session.rules.push_back(std::make_unique<_S_FIREWALL_RULE>(PROGRAM_RULE, "firefox", "NONE"));
    ASSERT_TRUE(engine.rules().RegisterSession(kSessionKey, std::move(session)).ok());
    // A new run means no events are examined until its first rebuild, here BackUpDataStruct.
    engine.BeginEngineRun();  // a new run: its first rebuild has not happened
    EXPECT_FALSE(engine.IsExaminedEvent(kTcpSynSent));  // before the first rebuild
    ASSERT_TRUE(engine.BackUpDataStruct().ok());
    EXPECT_TRUE(engine.IsExaminedEvent(kTcpSynSent));
    engine.Stop();  // from then on the rebuild's mark no longer matters
    EXPECT_TRUE(engine.IsExaminedEvent(kTcpSynSent));
    EXPECT_TRUE(engine.IsExaminedEvent(kUdp));
    EXPECT_FALSE(engine.IsExaminedEvent(kTcpEstablished));
    // kUdp plus 500 spaces is longer than kMaxEventText, so it is refused even though the event
    // type is otherwise examined.
    EXPECT_FALSE(engine.IsExaminedEvent(std::string(kUdp) + std::string(500, ' ')));
    // At low security level no event is examined.
    geSec_Level = SEC_LOW;
    EXPECT_FALSE(engine.IsExaminedEvent(kTcpSynSent));
}

SocketEntry Socket(const char* protocol, const char* local, int localPort, const char* remote,
                   int remotePort, int state, unsigned long inode) {
    SocketEntry s;
    s.protocol = protocol;
    s.localAddress = local;
    s.localPort = localPort;
    s.remoteAddress = remote;
    s.remotePort = remotePort;
    s.state = state;
    s.inode = inode;
    return s;
}

// strcpy relies on every test value fitting its _S_IP_DATA field.
_S_IP_DATA Event(const char* protocol, const char* source, const char* sport,
                 const char* destination, const char* dport) {
    _S_IP_DATA data = {};
    strcpy(data.szProtocol, protocol);
    strcpy(data.szSrcAddr, source);
    strcpy(data.szSrcPort, sport);
    strcpy(data.szDstAddr, destination);
    strcpy(data.szDstPort, dport);
    return data;
}

// Connected sockets must match the full tuple. Listeners match inbound events on the local port,
// whether bound to any address or to the event's destination. An unconnected UDP socket matches on
// its local port, and the protocol must always agree.
TEST(FindEventSocket, MatchesTheTupleExactly) {
    const std::vector<SocketEntry> sockets = {
        Socket("tcp", "10.0.0.5", 40000, "10.0.0.10", 8080, 2, 1),  // to port 8080 of .10
        Socket("tcp", "10.0.0.5", 40001, "10.0.0.1", 80, 2, 2),     // to port 80 of .1
        Socket("tcp", "0.0.0.0", 22, "0.0.0.0", 0, kTcpListen, 3),  // sshd
        Socket("tcp", "10.0.0.5", 8443, "0.0.0.0", 0, kTcpListen, 4),
        Socket("udp", "0.0.0.0", 5353, "0.0.0.0", 0, 7, 5),       // unconnected
        Socket("udp", "10.0.0.5", 41000, "10.0.0.53", 53, 1, 6),  // connected
    };
    const struct {
        const char* what;
        _S_IP_DATA event;
        // Compared with found->inode, or with 0 when nothing is found.
        unsigned long inode;  // 0: none
    } cases[] = {
        {"80 is not 8080", Event("tcp", "10.0.0.5", "40000", "10.0.0.10", "80"), 0},
        {"8080 of .10", Event("tcp", "10.0.0.5", "40000", "10.0.0.10", "8080"), 1},
        {".1 is not .10", Event("tcp", "10.0.0.5", "40001", "10.0.0.10", "80"), 0},
        {"80 of .1", Event("tcp", "10.0.0.5", "40001", "10.0.0.1", "80"), 2},
        {"inbound to a listener on any address",
         Event("tcp", "10.0.0.77", "5000", "10.0.0.5", "22"), 3},
        {"inbound to a listener on that address",
         Event("tcp", "10.0.0.77", "5000", "10.0.0.5", "8443"), 4},
        {"listener bound to another address", Event("tcp", "10.0.0.77", "5000", "10.0.0.6", "8443"),
         0},
        {"udp sent from an unconnected socket",
         Event("udp", "10.0.0.5", "5353", "224.0.0.251", "5353"), 5},
        {"udp of a connected socket", Event("udp", "10.0.0.5", "41000", "10.0.0.53", "53"), 6},
        {"protocol differs", Event("udp", "10.0.0.5", "40000", "10.0.0.10", "8080"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<SocketEntry> found = FindEventSocket(sockets, c.event);
        EXPECT_EQ(found ? found->inode : 0, c.inode);
    }
}

// A fixture host: two programs with sockets, read through /proc.
class OwnerFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = temp_owners.path();
        // Each process gets an exe link and fd links to its socket inodes; the tcp table below
        // lists inodes 7001 and 7002, and the udp table holds only a header.
        Process(300, "/usr/lib/firefox-esr/firefox-esr", {7001});
        // The executable link keeps the " (deleted)" suffix of a replaced file; the test expects
        // it gone from the reported name.
        Process(400, "/usr/bin/python3.11 (deleted)", {7002, 7003});
        ASSERT_EQ(mkdir((root_ + "/proc/net").c_str(), 0755), 0);
        std::ofstream(root_ + "/proc/net/tcp")
            << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
               "timeout inode\n"
            << "   0: 0500000A:9C40 0A00000A:1F90 02 00000000:00000000 00:00000000 00000000  1000 "
               "       0 7001 1 0000000000000000 20 4 30 10 -1\n"
            << "   1: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 "
               "       0 7002 1 0000000000000000 20 4 30 10 -1\n";
        std::ofstream(root_ + "/proc/net/udp") << "  sl  local_address\n";
    }
    // Builds /proc/<pid> with an exe symlink and one fd symlink "socket:[inode]" per inode,
    // numbered from 10.
    void Process(int pid, const char* exe, std::initializer_list<int> inodes) {
        std::string dir = root_ + "/proc/" + std::to_string(pid);
        ASSERT_TRUE(std::filesystem::create_directories(dir + "/fd"));
        ASSERT_EQ(symlink(exe, (dir + "/exe").c_str()), 0);
        int fd = 10;
        for (int inode : inodes) {
            std::string target = "socket:[" + std::to_string(inode) + "]";
            ASSERT_EQ(symlink(target.c_str(), (dir + "/fd/" + std::to_string(fd++)).c_str()), 0);
        }
    }
    TempDir temp_owners{"owners"};
    std::string root_;
};

TEST_F(OwnerFixture, TheOwnerIsFoundThroughTheSocketInode) {
    // Find takes the event to a socket inode through the tcp table, then to the process holding
    // that inode.
    SocketOwners owners{HostRoot(root_)};
    std::optional<SocketOwnerInfo> browser =
        owners.Find(Event("tcp", "10.0.0.5", "40000", "10.0.0.10", "8080"));
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->pid, 300);
    EXPECT_EQ(browser->name, "firefox-esr");
    EXPECT_EQ(browser->path, "/usr/lib/firefox-esr/firefox-esr");

    std::optional<SocketOwnerInfo> server =
        owners.Find(Event("tcp", "10.0.0.9", "5555", "10.0.0.5", "8080"));  // inbound
    ASSERT_TRUE(server);
    EXPECT_EQ(server->name, "python3.11");  // a replaced executable keeps its name
    // OwnerOf works from the inode alone, so 7003, absent from the tcp table, is still found in
    // process 400.
    EXPECT_EQ(owners.OwnerOf(7003), 400);
    EXPECT_FALSE(owners.OwnerOf(9999));
    EXPECT_FALSE(owners.Find(Event("tcp", "10.0.0.5", "40000", "10.0.0.10", "80")));
}

TEST_F(OwnerFixture, AnInheritedSocketBelongsToTheProcessThatOpenedIt) {
    // 500 opened 8001 and started 600 and then 650, which inherited it; 550,
    // no relative, was handed the same socket. 450 holds another one.
    const struct {
        int pid, parent;
    } family[] = {{450, 1}, {500, 1}, {550, 1}, {600, 500}, {650, 600}};
    for (const auto& member : family) {
        Process(member.pid, "/usr/bin/prog",
                member.pid == 450 ? std::initializer_list<int>{8002}
                                  : std::initializer_list<int>{8001});
        // The parent pid is the fourth field of the stat line, which is what links 600 to 500 and
        // 650 to 600.
        std::ofstream(root_ + "/proc/" + std::to_string(member.pid) + "/stat")
            << member.pid << " (prog) S " << member.parent << " 1 1 0 -1\n";
    }
    SocketOwners owners{HostRoot(root_)};
    EXPECT_EQ(owners.OwnerOf(8002), 450);
    EXPECT_EQ(owners.OwnerOf(8001), 500);  // found in 650 first, the newest
    // A program started since, the socket's only holder.
    Process(700, "/usr/bin/new", {8003});
    // The process appears after owners was built, yet it is still found, so the scan is not
    // limited to processes present at construction.
    EXPECT_EQ(owners.OwnerOf(8003), 700);
    EXPECT_EQ(owners.OwnerOf(8001), 500);  // remembered
}

TEST(RulePathMatches, ThePathItselfOrAFolderThatHoldsIt) {
    const struct {
        const char* rule;
        const char* path;
        bool matches;
    } cases[] = {
        {"NONE", "/anything/at/all", true},
        {"/usr/bin/firefox", "/usr/bin/firefox", true},
        {"/usr/bin/firefox", "/home/x/usr/bin/firefox", false},  // a copy the user can write
        {"/usr/bin/firefox", "/usr/bin/firefox-esr", false},
        {"/usr/lib/firefox", "/usr/lib/firefox/firefox", true},
        {"/usr/lib/firefox", "/usr/lib/firefox-esr/firefox", false},
        {"/usr/lib/firefox/", "/usr/lib/firefox/firefox", true},
        {"/usr/sbin", "/usr/sbin/NetworkManager", true},
        {"/usr/sbin", "/usr/sbinx/NetworkManager", false},
        {"", "/usr/bin/curl", false},
        {"/usr/bin/curl", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RulePathMatches(c.rule, c.path), c.matches) << c.rule << " vs " << c.path;
    }
}

// The name must equal the rule's exactly; the path is checked through RulePathMatches unless the
// rule says "NONE".
TEST(CheckProgramStatus, NameExactlyAndPathUnlessNone) {
    _S_IP_DATA data = Event("tcp", "10.0.0.5", "40000", "10.0.0.10", "8080");
    const struct {
        ProgramRuleCopy rule;
        const char* name;
        const char* path;
        bool matched;
    } cases[] = {
        {{"firefox", "NONE", ACT_ALLOW}, "firefox", "/usr/lib/firefox/firefox", true},
        {{"firefox", "NONE", ACT_ALLOW}, "firefox-esr", "/usr/lib/firefox-esr/firefox-esr", false},
        {{"firefox", "/usr/lib/firefox", ACT_ALLOW}, "firefox", "/usr/lib/firefox/firefox", true},
        {{"firefox", "/opt/firefox", ACT_ALLOW}, "firefox", "/usr/lib/firefox/firefox", false},
        {{"firefox", "/usr/lib/firefox/firefox", ACT_ALLOW},
         "firefox",
         "/home/x/usr/lib/firefox/firefox",
         false},
    };
    FakeIptables iptables;
    FirewallEngine engine(WithIptables(iptables));
    for (const auto& c : cases) {
        EXPECT_EQ(engine.CheckProgramStatus(c.rule, c.name, c.path, data), c.matched)
            << c.rule.name << " " << c.rule.path << " vs " << c.path;
    }
    // Allow rules only report a match; they send nothing to iptables.
    EXPECT_TRUE(iptables.Take().empty());  // allowing adds no rule
}

TEST(CheckProgramStatus, ABlockedProgramsConnectionIsDroppedInBothDirectionsWhenAsked) {
    _S_IP_DATA data = Event("tcp", "10.0.0.5", "40000", "10.0.0.10", "8080");
    // The expected DROP matches both directions of the tuple: the original direction as in the
    // event and the reply direction with addresses and ports swapped.
    const std::string drop =
        " -m conntrack --ctorigsrc 10.0.0.5 --ctorigdst 10.0.0.10 --ctreplsrc 10.0.0.10 "
        "--ctrepldst 10.0.0.5 --ctorigsrcport 40000 --ctorigdstport 8080 --ctreplsrcport 8080 "
        "--ctrepldstport 40000 -j DROP";
    SettingsGuard settings;
    FakeIptables iptables;
    FirewallEngine engine(WithIptables(iptables));
    // With OUTBOUND_EXCEPTION_ON only the vesk-input rule is added; with it off, vesk-output gets
    // the same rule as well.
    geIO_Check = OUTBOUND_EXCEPTION_ON;
    EXPECT_TRUE(
        engine.CheckProgramStatus({"curl", "NONE", ACT_BLOCK}, "curl", "/usr/bin/curl", data));
    EXPECT_EQ(iptables.Take(), (std::vector<std::string>{"iptables -w -A vesk-input" + drop}));

    geIO_Check = OUTBOUND_EXCEPTION_OFF;
    EXPECT_TRUE(
        engine.CheckProgramStatus({"curl", "/usr/bin", ACT_BLOCK}, "curl", "/usr/bin/curl", data));
    EXPECT_EQ(iptables.Take(), (std::vector<std::string>{"iptables -w -A vesk-input" + drop,
                                                         "iptables -w -A vesk-output" + drop}));
    // A rule path that does not hold the program's path returns false and adds no rule.
    EXPECT_FALSE(
        engine.CheckProgramStatus({"curl", "/opt", ACT_BLOCK}, "curl", "/usr/bin/curl", data));
    EXPECT_TRUE(iptables.Take().empty());
}

class AlertTest : public ::testing::Test {
  protected:
    // Returns only the records written since the previous call.
    std::vector<_S_IPC_MSG> Alerts() { return gui_.Records(); }
    TempDir temp_alerts{"alerts"};
    GuiPipeReader gui_{temp_alerts.path()};
    FirewallEngine engine_;
};

TEST_F(AlertTest, OneAlertPerProgramAndNoneForTheDaemonItself) {
    _S_IP_DATA first = Event("tcp", "10.0.0.5", "40000", "10.0.0.10", "8080");
    _S_IP_DATA second = Event("tcp", "10.0.0.5", "40002", "10.0.0.10", "8080");
    // Of these four sends, only the first reaches the GUI: the second is the same program again,
    // and the last two are the daemon's own name and this test's own pid.
    engine_.SendMsgToGui("unknownapp", "/opt/tools/unknownapp", first, 4242);
    engine_.SendMsgToGui("unknownapp", "/opt/tools/unknownapp", second, 4242);
    engine_.SendMsgToGui("veskdaemon", "/opt/Korvel/Vesk/veskdaemon", first, 1);
    engine_.SendMsgToGui("daemon_core_test", "/build/daemon_core_test", first, getpid());
    std::vector<_S_IPC_MSG> alerts = Alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].eMsgType, MSG_PROGRAM_ALERT);
    EXPECT_EQ(alerts[0].lMsgQType, kMsgQTypeDaemonReply);
    EXPECT_EQ(alerts[0].bResult, 1);
    EXPECT_EQ(IpcFieldText(alerts[0].szProgName), "unknownapp");
    EXPECT_EQ(IpcFieldText(alerts[0].szProgPath), "/opt/tools/unknownapp");
    // Where its connection goes, for the person who decides.
    EXPECT_EQ(IpcFieldText(alerts[0].szAlertAddress), "10.0.0.10");
    EXPECT_EQ(alerts[0].nPort, 8080);
    EXPECT_EQ(alerts[0].eProtocol, PROTO_TCP);

    // All are recorded as awaiting an answer; the first connection is kept.
    const std::list<OutstandingAlert> outstanding = engine_.OutstandingAlerts();
    // Three of the four sends are kept as awaiting an answer, and the front entry keeps the first
    // connection's source port.
    ASSERT_EQ(outstanding.size(), 3u);
    EXPECT_STREQ(outstanding.front().connection.szSrcPort, "40000");

    // An IPv6 datagram's alert carries the whole address.
    engine_.SendMsgToGui(
        "resolver", "/opt/tools/resolver",
        Event("udp", "2001:db8::5", "40000", "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", "53"), 4243);
    alerts = Alerts();  // those since the last look
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(IpcFieldText(alerts[0].szAlertAddress), "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff");
    EXPECT_EQ(alerts[0].nPort, 53);
    EXPECT_EQ(alerts[0].eProtocol, PROTO_UDP);
}

}  // namespace
