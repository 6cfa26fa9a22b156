/*
 * Drives ProcessMessageQueue as the daemon's main loop would, with a FirewallEngine whose iptables
 * commands go to a FakeIptables runner and a GuiPipeReader that collects the acknowledgements
 * written to the GUI's pipe. Each test builds request records with the fixture's static helpers,
 * processes them, then checks the acknowledgements drained by Acks and the configured rules
 * rendered by Config. Configure seeds rules and clears their changed flags and pending answers, so
 * later checks see only what the request under test did. The globals geSec_Level and geIO_Check
 * are shared by every test and are reset in SetUp.
 */
#include "dispatch/message_dispatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <errno.h>

#include <gtest/gtest.h>

#include "testing/fake_iptables.h"
#include "testing/gui_pipe_reader.h"
#include "testing/rule_text.h"
#include "testing/settings_guard.h"
#include "testing/temp_dir.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/firewall_engine.h"
#include "guilink/gui_pipe.h"
#include "shared/policy_file.h"

namespace {

// The dispatcher with an engine in a run without its thread (nothing rebuilds)
// and the GUI's pipe in a directory of the test's own.
class DispatchTest : public ::testing::Test {
  protected:
    // The level and outbound switch are process-wide and some tests change them, so each test
    // starts from medium with the exception off; BeginEngineRun makes the dispatcher serve
    // requests instead of dropping them unanswered.
    void SetUp() override {
        geSec_Level = SEC_MEDIUM;
        geIO_Check = OUTBOUND_EXCEPTION_OFF;
        engine_.BeginEngineRun();
    }
    void Process(const _S_IPC_MSG& msg) { ProcessMessageQueue(msg, nullptr, engine_); }
    // Each call returns only the acknowledgements read since the previous call, so a test takes
    // them once per step.
    std::vector<_S_IPC_MSG> Acks() { return gui_.Records(); }
    // Starts from a zeroed record so every field a helper leaves alone reads as zero; REQ_ADD is
    // the default, and a request code of 0 is also taken as an addition.
    static _S_IPC_MSG Request(_E_MSG_TYPE type, int request = REQ_ADD) {
        _S_IPC_MSG msg = ZeroedIpcMsg();
        msg.lMsgQType = kMsgQTypeGuiRequest;
        msg.eMsgType = type;
        msg.nRequest = request;
        return msg;
    }
    static _S_IPC_MSG Port(int request, int port, _E_PROTOCOL protocol, _E_INTERNET_ACT action) {
        _S_IPC_MSG msg = Request(MSG_PORT_RULE, request);
        msg.nPort = port;
        msg.eProtocol = protocol;
        msg.ePortAction = action;
        return msg;
    }
    // A null second address makes a single-address rule; any other, even an empty string, makes a
    // range, which is how the "range without an end" case reaches validation.
    static _S_IPC_MSG IP(int request, const char* first, const char* second,
                         _E_INTERNET_ACT action) {
        _S_IPC_MSG msg = Request(MSG_IP_RULE, request);
        SetIpcFieldText(msg.szAddress1, first);
        if (second != nullptr) {
            SetIpcFieldText(msg.szAddress2, second);
        }
        msg.eIPRuleType = second != nullptr ? IP_RANGE_RULE : IP_RULE;
        msg.eIPAction = action;
        return msg;
    }
    static _S_IPC_MSG Program(int request, const char* name, const char* path,
                              _E_INTERNET_ACT action) {
        _S_IPC_MSG msg = Request(MSG_PROGRAM_RULE, request);
        SetIpcFieldText(msg.szProgName, name);
        SetIpcFieldText(msg.szProgPath, path);
        msg.eProgAction = action;
        return msg;
    }
    // The configured rules (records the engine owns), in order.
    RuleList Configured() {
        RuleList rules;
        // Collects addresses of the engine's records, not copies, so a test can read fields such
        // as psSecondPortRule that the text form leaves out.
        engine_.rules().VisitConfiguredRules(
            [&](_S_FIREWALL_RULE& rule) { rules.push_back(&rule); });
        return rules;
    }
    // The configured rules, one line each; "*" marks a changed one.
    std::vector<std::string> Config() {
        RuleTextOptions options;
        // Turns on the "*" after the type digit, which is how a test tells a record marked changed
        // from one left alone.
        options.changedMark = true;
        return DescribeRules(Configured(), options);
    }
    // Adds a rule as the GUI would and forgets the changed flag, as a rebuild would.
    void Configure(const _S_IPC_MSG& msg) {
        Process(msg);
        // Clearing bChanged here means a "*" in a later Config marks only rules the request under
        // test touched.
        engine_.rules().VisitConfiguredRules([](_S_FIREWALL_RULE& rule) { rule.bChanged = false; });
        // Reads away the addition's answer, if any, so the test's own Acks sees only later ones.
        Acks();
    }
    // Members are built in declaration order and destroyed in reverse: dir_ exists before gui_
    // opens its pipe there, iptables_ before engine_ takes its runner, and engine_ goes before the
    // fake it runs commands through.
    SettingsGuard settings_;
    TempDir temp_dispatch{"dispatch"};
    const std::string dir_ = temp_dispatch.path();
    GuiPipeReader gui_{dir_};
    FakeIptables iptables_;
    FirewallEngine engine_{Options(iptables_)};

    // Every iptables command the engine issues goes through the fake, so no real table changes and
    // tests read the commands back with Take.
    static EngineOptions Options(FakeIptables& iptables) {
        EngineOptions options;
        options.iptables = iptables.Runner();
        return options;
    }
};

TEST_F(DispatchTest, ProgramRulesAreAcknowledgedAtOncePortAndIPRulesByTheEngine) {
    Process(Program(REQ_ADD, "curl", "/usr/bin/curl", ACT_BLOCK));
    std::vector<_S_IPC_MSG> acks = Acks();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].lMsgQType, kMsgQTypeDaemonReply);
    EXPECT_EQ(acks[0].eMsgType, MSG_PROGRAM_RULE);
    EXPECT_EQ(acks[0].bResult, 1);
    EXPECT_EQ(IpcFieldText(acks[0].szProgPath), "/usr/bin/curl");

    Process(Port(REQ_ADD, 8080, PROTO_TCP, ACT_BLOCK));
    Process(IP(0, "10.0.0.1", nullptr, ACT_ALLOW));  // 0 adds too
    EXPECT_TRUE(Acks().empty());
    EXPECT_EQ(Config(), (std::vector<std::string>{"1 curl 0", "4* 8080/1 0", "2* 10.0.0.1- 1"}));
}

TEST_F(DispatchTest, PortDeleteMatchesPortAndProtocolAndOnlyTheFirst) {
    Configure(Port(REQ_ADD, 80, PROTO_TCP, ACT_ALLOW));
    Configure(Port(REQ_ADD, 80, PROTO_UDP, ACT_BLOCK));
    Configure(Port(REQ_ADD, 80, PROTO_TCP, ACT_BLOCK));
    // Deletion ignores the action: the first TCP rule on port 80, the allow one, goes although the
    // request says block, leaving the UDP rule "80/0" and the later TCP block "80/1".
    Process(Port(REQ_DELETE, 80, PROTO_TCP, ACT_BLOCK));
    std::vector<_S_IPC_MSG> acks = Acks();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].eMsgType, MSG_PORT_RULE);
    EXPECT_EQ(acks[0].bResult, 1);
    EXPECT_EQ(Config(), (std::vector<std::string>{"4 80/0 0", "4 80/1 0"}));

    // Port 81 matches nothing, so the answer fails and the rules stay as they were.
    Process(Port(REQ_DELETE, 81, PROTO_TCP, ACT_BLOCK));
    acks = Acks();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].bResult, 0);

    // A change moves the first match to the new values and waits for the engine.
    _S_IPC_MSG change = Port(REQ_MODIFY, 8443, PROTO_TCP, ACT_ALLOW);
    // The old fields name the rule to change: port 80 over TCP now finds the one remaining TCP
    // rule, which takes 8443 and allow.
    change.nOldPort = 80;
    change.eOldProtocol = PROTO_TCP;
    change.eOldPortAction = ACT_BLOCK;
    Process(change);
    EXPECT_TRUE(Acks().empty());
    EXPECT_EQ(Config(), (std::vector<std::string>{"4 80/0 0", "4* 8443/1 1"}));
    // The changed record keeps the old port in its second port rule and carries REQ_MODIFY as its
    // request.
    EXPECT_EQ(Configured().back()->psSecondPortRule->nPort, 80);
    EXPECT_EQ(Configured().back()->nRequest, REQ_MODIFY);
}

TEST_F(DispatchTest, SingleAddressBecomesARangeFoundThroughTheOldType) {
    Configure(IP(REQ_ADD, "10.0.0.1", nullptr, ACT_BLOCK));
    Configure(IP(REQ_ADD, "10.0.0.1", "10.0.0.9", ACT_ALLOW));
    _S_IPC_MSG change = IP(REQ_MODIFY, "10.0.0.1", "10.0.0.5", ACT_ALLOW);
    SetIpcFieldText(change.szOldAddress1, "10.0.0.1");
    change.eOldIPRuleType = IP_RULE;
    change.eOldIPAction = ACT_BLOCK;
    Process(change);
    EXPECT_TRUE(Acks().empty());
    // The first record is now a marked range with the new action; the untouched 1-9 range keeps
    // its place and has no mark.
    EXPECT_EQ(Config(),
              (std::vector<std::string>{"3* 10.0.0.1-10.0.0.5 1", "3 10.0.0.1-10.0.0.9 1"}));
    // The old single address survives as the second rule, with an empty second address.
    EXPECT_EQ(Configured().front()->eSecondRuleType, IP_RULE);
    EXPECT_STREQ(Configured().front()->psSecondNetRule->szAddress1, "10.0.0.1");
    EXPECT_STREQ(Configured().front()->psSecondNetRule->szAddress2, "");

    // Deleting the range finds the range, not the single address of the same start.
    Process(IP(REQ_DELETE, "10.0.0.1", "10.0.0.9", ACT_ALLOW));
    EXPECT_EQ(Config(), (std::vector<std::string>{"3* 10.0.0.1-10.0.0.5 1"}));
}

TEST_F(DispatchTest, MediumIsRefusedWhileAnotherFirewallRuns) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "another firewall is a root process: this test program must run as root";
    }
    // This test program runs as root, so naming it makes it "another firewall".
    engine_.rules().SetOtherFirewalls(
        {new _S_PROGRAM_RULE(program_invocation_short_name, nullptr)});
    _S_IPC_MSG medium = Request(MSG_SEC_LEVEL);
    medium.eSecLevel = SEC_MEDIUM;
    // Medium while a named firewall is seen running is answered with a conflict record whose
    // result is 1 and level low, and the global drops to low as well.
    Process(medium);
    std::vector<_S_IPC_MSG> acks = Acks();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].eMsgType, MSG_DISPLAY_CONFLICT);
    EXPECT_EQ(acks[0].bResult, 1);
    EXPECT_EQ(acks[0].eSecLevel, SEC_LOW);
    EXPECT_EQ(geSec_Level, SEC_LOW);

    engine_.rules().SetOtherFirewalls({new _S_PROGRAM_RULE("no-such-firewall-runs", nullptr)});
    Process(medium);
    _S_IPC_MSG wrong = Request(MSG_SEC_LEVEL);
    // Level 5 lies outside the enumeration: its answer fails and the level stays medium.
    wrong.eSecLevel = static_cast<_E_SEC_LEVEL>(5);
    Process(wrong);
    acks = Acks();
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[0].eMsgType, MSG_SEC_LEVEL);
    EXPECT_EQ(acks[0].bResult, 1);
    EXPECT_EQ(acks[0].eSecLevel, SEC_MEDIUM);
    EXPECT_EQ(acks[1].bResult, 0);
    EXPECT_EQ(geSec_Level, SEC_MEDIUM);
}

TEST_F(DispatchTest, OutboundAcknowledgementCarriesTheSwitch) {
    _S_IPC_MSG on = Request(MSG_IO_BOUND);
    on.eIOBound = OUTBOUND_EXCEPTION_ON;
    on.eSecLevel = SEC_LOW;  // as the request had it: not overwritten
    Process(on);
    _S_IPC_MSG wrong = Request(MSG_IO_BOUND);
    // 2 lies outside the switch's values: its failure answer carries the current setting, on, not
    // the value asked for, and the global keeps on.
    wrong.eIOBound = static_cast<_E_IOBOUND_EXCEPTION>(2);
    Process(wrong);
    std::vector<_S_IPC_MSG> acks = Acks();
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[0].eMsgType, MSG_IO_BOUND);
    EXPECT_EQ(acks[0].bResult, 1);
    EXPECT_EQ(acks[0].eIOBound, OUTBOUND_EXCEPTION_ON);
    EXPECT_EQ(acks[0].eSecLevel, SEC_LOW);
    EXPECT_EQ(acks[1].bResult, 0);
    EXPECT_EQ(acks[1].eIOBound, OUTBOUND_EXCEPTION_ON);
    EXPECT_EQ(geIO_Check, OUTBOUND_EXCEPTION_ON);
}

TEST_F(DispatchTest, MalformedRecordsAreRefusedAndChangeNothing) {
    Configure(Port(REQ_ADD, 80, PROTO_TCP, ACT_ALLOW));
    // Every case below is compared against this one configured rule, so a case that got through
    // would show as an extra or changed line.
    const std::vector<std::string> before = Config();

    _S_IPC_MSG unterminated = Program(REQ_ADD, "x", "/x", ACT_ALLOW);
    // Filling the whole field leaves no terminator inside it.
    memset(unterminated.szProgName, 'A', sizeof unterminated.szProgName);
    _S_IPC_MSG badOld = Port(REQ_MODIFY, 80, PROTO_TCP, ACT_ALLOW);
    // A change also checks its old fields, so an old port of 0 fails although the new port 80 is
    // valid.
    badOld.nOldPort = 0;
    _S_IPC_MSG badType = IP(REQ_ADD, "10.0.0.1", nullptr, ACT_ALLOW);
    badType.eIPRuleType = static_cast<_E_RULE_TYPE>(5);
    _S_IPC_MSG badOldAddress = IP(REQ_MODIFY, "10.0.0.1", nullptr, ACT_ALLOW);
    SetIpcFieldText(badOldAddress.szOldAddress1, "10.0.0");
    badOldAddress.eOldIPRuleType = IP_RULE;
    _S_IPC_MSG longAddress = IP(REQ_ADD, "10.0.0.1", nullptr, ACT_ALLOW);
    memset(longAddress.szAddress1, '1', sizeof longAddress.szAddress1);
    _S_IPC_MSG update = Request(MSG_UPDATE_CONFIG);
    update.ullValue = 0xdeadbeefdeadbeefull;  // never followed
    _S_IPC_MSG pid = Request(MSG_TRAY_PID);
    pid.nPid = -4;

    const struct {
        const char* what;
        _S_IPC_MSG msg;
    } cases[] = {
        {"address out of range", IP(REQ_ADD, "10.0.0.256", nullptr, ACT_BLOCK)},
        {"shell text in an address", IP(REQ_ADD, "1.2.3.4;reboot", nullptr, ACT_BLOCK)},
        {"address with a mask", IP(REQ_ADD, "0.0.0.0/0", nullptr, ACT_BLOCK)},
        {"reversed range", IP(REQ_ADD, "10.0.0.9", "10.0.0.1", ACT_BLOCK)},
        {"range without an end", IP(REQ_ADD, "10.0.0.1", "", ACT_BLOCK)},
        {"unterminated address", longAddress},
        {"rule type", badType},
        {"old address of a change", badOldAddress},
        {"protocol", Port(REQ_ADD, 80, static_cast<_E_PROTOCOL>(7), ACT_BLOCK)},
        {"action", Port(REQ_ADD, 80, PROTO_TCP, static_cast<_E_INTERNET_ACT>(2))},
        {"request code", Port(9, 80, PROTO_TCP, ACT_BLOCK)},
        {"port 0", Port(REQ_ADD, 0, PROTO_TCP, ACT_BLOCK)},
        {"port 70000", Port(REQ_DELETE, 70000, PROTO_TCP, ACT_BLOCK)},
        {"old port of a change", badOld},
        {"unterminated name", unterminated},
        {"empty path", Program(REQ_ADD, "curl", "", ACT_BLOCK)},
        {"reserved type 10", update},
        {"process id", pid},
    };
    // Each case must give exactly one answer, of the request's own type and failing, and leave
    // Config as before; SCOPED_TRACE names the case in any failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Process(c.msg);
        std::vector<_S_IPC_MSG> acks = Acks();
        ASSERT_EQ(acks.size(), 1u);
        EXPECT_EQ(acks[0].eMsgType, c.msg.eMsgType);
        EXPECT_EQ(acks[0].bResult, 0);
        EXPECT_EQ(Config(), before);
    }
    Process(Request(static_cast<_E_MSG_TYPE>(99)));  // unknown: dropped
    EXPECT_TRUE(Acks().empty());
}

TEST_F(DispatchTest, ShellTextInAProgramNameIsPlainText) {
    const std::string marker = dir_ + "/planted";
    // The name holds command separators and a command substitution that would create the marker
    // file in the test's directory if any shell ran it.
    const std::string name = "a;touch " + marker + ";$(touch " + marker + ")";
    Process(Program(REQ_ADD, name.c_str(), "/opt/a", ACT_BLOCK));
    // Matching is on the whole text: "a", the part before the first ";", matches nothing and
    // fails.
    Process(Program(REQ_DELETE, "a", "/opt/a", ACT_BLOCK));  // no match
    Process(Program(REQ_DELETE, name.c_str(), "/opt/a", ACT_BLOCK));
    std::vector<_S_IPC_MSG> acks = Acks();
    ASSERT_EQ(acks.size(), 3u);
    EXPECT_EQ(acks[0].bResult, 1);
    EXPECT_EQ(acks[1].bResult, 0);
    EXPECT_EQ(acks[2].bResult, 1);
    EXPECT_TRUE(Configured().empty());
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

// The engine's thread for real (with one session's rules): every accepted
// change is one more rebuild, that is one more iptables-restore transaction.
TEST_F(DispatchTest, EveryAcceptedChangeRebuildsTheChainsAndARefusedOneDoesNot) {
    engine_.Stop();  // the fixture's run has no thread
    SessionGrant grant;
    // The session needs at least one rule in its grant to register.
    grant.rules.push_back(std::make_unique<_S_FIREWALL_RULE>(PROGRAM_RULE, "firefox", "NONE"));
    ASSERT_TRUE(engine_.rules().RegisterSession(kSessionKey, std::move(grant)).ok());
    int restores = 0;
    // Waits up to five seconds for at least count rebuilds in all.
    auto rebuilds = [&](int count) {
        for (int i = 0; i < 250; ++i) {
            for (const std::string& command : iptables_.Take()) {
                // rfind at position 0 is a prefix test: only commands beginning with
                // "iptables-restore" count, so ip6tables-restore and plain iptables calls do not.
                restores += command.rfind("iptables-restore", 0) == 0 ? 1 : 0;
            }
            if (restores >= count) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return restores;
    };
    // Starting the engine with the session's rules is the first rebuild.
    ASSERT_TRUE(engine_.StartOrWake("the session starts").ok());
    EXPECT_EQ(rebuilds(1), 1);
    Process(Port(REQ_ADD, 8080, PROTO_TCP, ACT_BLOCK));
    EXPECT_EQ(rebuilds(2), 2);
    // Each refused request gets time to show a rebuild.
    Process(Port(REQ_DELETE, 9999, PROTO_TCP, ACT_BLOCK));  // no such rule
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Process(Port(REQ_ADD, 0, PROTO_TCP, ACT_BLOCK));  // invalid
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(rebuilds(2), 2);
    Process(Port(REQ_DELETE, 8080, PROTO_TCP, ACT_BLOCK));
    EXPECT_EQ(rebuilds(3), 3);
    _S_IPC_MSG low = Request(MSG_SEC_LEVEL);
    low.eSecLevel = SEC_LOW;
    Process(low);
    // A security level change rebuilds too, and the engine keeps running afterwards.
    EXPECT_EQ(rebuilds(4), 4);
    EXPECT_TRUE(engine_.Running());
}

TEST_F(DispatchTest, NothingIsAnsweredBeforeTheEngineRuns) {
    engine_.Stop();
    // With the run stopped, even a program rule, otherwise answered at once, gets no answer and
    // adds no rule.
    Process(Program(REQ_ADD, "curl", "/usr/bin/curl", ACT_BLOCK));
    Process(Request(MSG_UPDATE_CONFIG));
    EXPECT_TRUE(Acks().empty());
    EXPECT_TRUE(Configured().empty());
}

}  // namespace
