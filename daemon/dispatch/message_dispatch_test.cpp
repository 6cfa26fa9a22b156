#include "message_dispatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <errno.h>

#include <gtest/gtest.h>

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
#include <vector>

#include "engine_state.h"
#include "gui_pipe.h"
#include "ip_monitor.h"
#include "policy_file.h"

namespace {

// The dispatcher with the engine marked running (no engine thread to wake) and
// the GUI's pipe in a directory of the test's own.
class DispatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gbIsIPMonitorRunning = true;
        gtIPMgrThreadID = kNoThread;
        geSec_Level = SEC_MEDIUM;
        geIO_Check = OUTBOUND_EXCEPTION_OFF;
        ReleaseAllRules();
    }
    void TearDown() override {
        gbIsIPMonitorRunning = false;
        ReleaseAllRules();
    }
    std::vector<_S_IPC_MSG> Acks() { return gui_.Records(); }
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
    static RuleList Configured() {
        RuleList rules;
        VisitConfiguredRules([&](_S_FIREWALL_RULE* rule) { rules.push_back(rule); });
        return rules;
    }
    // The configured rules, one line each; "*" marks a changed one.
    static std::vector<std::string> Config() {
        RuleTextOptions options;
        options.changedMark = true;
        return DescribeRules(Configured(), options);
    }
    // Adds a rule as the GUI would and forgets the changed flag, as a rebuild would.
    void Configure(const _S_IPC_MSG& msg) {
        ProcessMessageQueue(msg, nullptr);
        VisitConfiguredRules([](_S_FIREWALL_RULE* rule) { rule->bChanged = false; });
        Acks();
    }
    SettingsGuard settings_;
    TempDir temp_dispatch{"dispatch"};
    const std::string dir_ = temp_dispatch.path();
    GuiPipeReader gui_{dir_};
};

TEST_F(DispatchTest, ProgramRulesAreAcknowledgedAtOncePortAndIPRulesByTheEngine) {
    ProcessMessageQueue(Program(REQ_ADD, "curl", "/usr/bin/curl", ACT_BLOCK), nullptr);
    std::vector<_S_IPC_MSG> acks = Acks();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].lMsgQType, kMsgQTypeDaemonReply);
    EXPECT_EQ(acks[0].eMsgType, MSG_PROGRAM_RULE);
    EXPECT_EQ(acks[0].bResult, 1);
    EXPECT_EQ(IpcFieldText(acks[0].szProgPath), "/usr/bin/curl");

    ProcessMessageQueue(Port(REQ_ADD, 8080, PROTO_TCP, ACT_BLOCK), nullptr);
    ProcessMessageQueue(IP(0, "10.0.0.1", nullptr, ACT_ALLOW), nullptr);  // 0 adds too
    EXPECT_TRUE(Acks().empty());
    EXPECT_EQ(Config(), (std::vector<std::string>{"1 curl 0", "4* 8080/1 0", "2* 10.0.0.1- 1"}));
}

TEST_F(DispatchTest, PortDeleteMatchesPortAndProtocolAndOnlyTheFirst) {
    Configure(Port(REQ_ADD, 80, PROTO_TCP, ACT_ALLOW));
    Configure(Port(REQ_ADD, 80, PROTO_UDP, ACT_BLOCK));
    Configure(Port(REQ_ADD, 80, PROTO_TCP, ACT_BLOCK));
    ProcessMessageQueue(Port(REQ_DELETE, 80, PROTO_TCP, ACT_BLOCK), nullptr);
    std::vector<_S_IPC_MSG> acks = Acks();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].eMsgType, MSG_PORT_RULE);
    EXPECT_EQ(acks[0].bResult, 1);
    EXPECT_EQ(Config(), (std::vector<std::string>{"4 80/0 0", "4 80/1 0"}));

    ProcessMessageQueue(Port(REQ_DELETE, 81, PROTO_TCP, ACT_BLOCK), nullptr);
    acks = Acks();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].bResult, 0);

    // A change moves the first match to the new values and waits for the engine.
    _S_IPC_MSG change = Port(REQ_MODIFY, 8443, PROTO_TCP, ACT_ALLOW);
    change.nOldPort = 80;
    change.eOldProtocol = PROTO_TCP;
    change.eOldPortAction = ACT_BLOCK;
    ProcessMessageQueue(change, nullptr);
    EXPECT_TRUE(Acks().empty());
    EXPECT_EQ(Config(), (std::vector<std::string>{"4 80/0 0", "4* 8443/1 1"}));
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
    ProcessMessageQueue(change, nullptr);
    EXPECT_TRUE(Acks().empty());
    EXPECT_EQ(Config(),
              (std::vector<std::string>{"3* 10.0.0.1-10.0.0.5 1", "3 10.0.0.1-10.0.0.9 1"}));
    EXPECT_EQ(Configured().front()->eSecondRuleType, IP_RULE);
    EXPECT_STREQ(Configured().front()->psSecondNetRule->szAddress1, "10.0.0.1");
    EXPECT_STREQ(Configured().front()->psSecondNetRule->szAddress2, "");

    // Deleting the range finds the range, not the single address of the same start.
    ProcessMessageQueue(IP(REQ_DELETE, "10.0.0.1", "10.0.0.9", ACT_ALLOW), nullptr);
    EXPECT_EQ(Config(), (std::vector<std::string>{"3* 10.0.0.1-10.0.0.5 1"}));
}

TEST_F(DispatchTest, MediumIsRefusedWhileAnotherFirewallRuns) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "another firewall is a root process: this test program must run as root";
    }
    // This test program runs as root, so naming it makes it "another firewall".
    SetOtherFirewalls({new _S_PROGRAM_RULE(program_invocation_short_name, nullptr)});
    _S_IPC_MSG medium = Request(MSG_SEC_LEVEL);
    medium.eSecLevel = SEC_MEDIUM;
    ProcessMessageQueue(medium, nullptr);
    std::vector<_S_IPC_MSG> acks = Acks();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].eMsgType, MSG_DISPLAY_CONFLICT);
    EXPECT_EQ(acks[0].bResult, 1);
    EXPECT_EQ(acks[0].eSecLevel, SEC_LOW);
    EXPECT_EQ(geSec_Level, SEC_LOW);

    SetOtherFirewalls({new _S_PROGRAM_RULE("no-such-firewall-runs", nullptr)});
    ProcessMessageQueue(medium, nullptr);
    _S_IPC_MSG wrong = Request(MSG_SEC_LEVEL);
    wrong.eSecLevel = static_cast<_E_SEC_LEVEL>(5);
    ProcessMessageQueue(wrong, nullptr);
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
    ProcessMessageQueue(on, nullptr);
    _S_IPC_MSG wrong = Request(MSG_IO_BOUND);
    wrong.eIOBound = static_cast<_E_IOBOUND_EXCEPTION>(2);
    ProcessMessageQueue(wrong, nullptr);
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
    const std::vector<std::string> before = Config();

    _S_IPC_MSG unterminated = Program(REQ_ADD, "x", "/x", ACT_ALLOW);
    memset(unterminated.szProgName, 'A', sizeof unterminated.szProgName);
    _S_IPC_MSG badOld = Port(REQ_MODIFY, 80, PROTO_TCP, ACT_ALLOW);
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessMessageQueue(c.msg, nullptr);
        std::vector<_S_IPC_MSG> acks = Acks();
        ASSERT_EQ(acks.size(), 1u);
        EXPECT_EQ(acks[0].eMsgType, c.msg.eMsgType);
        EXPECT_EQ(acks[0].bResult, 0);
        EXPECT_EQ(Config(), before);
    }
    ProcessMessageQueue(Request(static_cast<_E_MSG_TYPE>(99)), nullptr);  // unknown: dropped
    EXPECT_TRUE(Acks().empty());
}

TEST_F(DispatchTest, ShellTextInAProgramNameIsPlainText) {
    const std::string marker = dir_ + "/planted";
    const std::string name = "a;touch " + marker + ";$(touch " + marker + ")";
    ProcessMessageQueue(Program(REQ_ADD, name.c_str(), "/opt/a", ACT_BLOCK), nullptr);
    ProcessMessageQueue(Program(REQ_DELETE, "a", "/opt/a", ACT_BLOCK), nullptr);  // no match
    ProcessMessageQueue(Program(REQ_DELETE, name.c_str(), "/opt/a", ACT_BLOCK), nullptr);
    std::vector<_S_IPC_MSG> acks = Acks();
    ASSERT_EQ(acks.size(), 3u);
    EXPECT_EQ(acks[0].bResult, 1);
    EXPECT_EQ(acks[1].bResult, 0);
    EXPECT_EQ(acks[2].bResult, 1);
    EXPECT_TRUE(Configured().empty());
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

// Stands in for the IP monitor thread: counts the wake-ups (SIGUSR1) it receives.
class WakeCounter {
  public:
    WakeCounter() {
        thread_ = std::thread([this] {
            sigset_t wake;
            sigemptyset(&wake);
            sigaddset(&wake, SIGUSR1);
            pthread_sigmask(SIG_BLOCK, &wake, nullptr);
            ready_ = true;
            timespec tick = {0, 20 * 1000 * 1000};
            while (!stop_) {
                if (sigtimedwait(&wake, nullptr, &tick) == SIGUSR1) {
                    ++wakes_;
                }
            }
        });
        while (!ready_) {
            std::this_thread::yield();
        }
        gtIPMgrThreadID = thread_.native_handle();
    }
    ~WakeCounter() {
        gtIPMgrThreadID = kNoThread;
        stop_ = true;
        thread_.join();
    }
    // Waits up to five seconds for at least count wake-ups in all.
    int WaitFor(int count) {
        for (int i = 0; i < 250 && wakes_ < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return wakes_;
    }

  private:
    std::thread thread_;
    std::atomic<bool> ready_{false};
    std::atomic<bool> stop_{false};
    std::atomic<int> wakes_{0};
};

TEST_F(DispatchTest, EveryAcceptedChangeWakesTheEngineAndARefusedOneDoesNot) {
    WakeCounter engine;
    ProcessMessageQueue(Port(REQ_ADD, 8080, PROTO_TCP, ACT_BLOCK), nullptr);
    EXPECT_EQ(engine.WaitFor(1), 1);
    // Wake-ups do not queue: each refused request gets time to show one.
    ProcessMessageQueue(Port(REQ_DELETE, 9999, PROTO_TCP, ACT_BLOCK), nullptr);  // no such rule
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ProcessMessageQueue(Port(REQ_ADD, 0, PROTO_TCP, ACT_BLOCK), nullptr);  // invalid
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(engine.WaitFor(1), 1);
    ProcessMessageQueue(Port(REQ_DELETE, 8080, PROTO_TCP, ACT_BLOCK), nullptr);
    EXPECT_EQ(engine.WaitFor(2), 2);
    _S_IPC_MSG low = Request(MSG_SEC_LEVEL);
    low.eSecLevel = SEC_LOW;
    ProcessMessageQueue(low, nullptr);
    EXPECT_EQ(engine.WaitFor(3), 3);
}

TEST_F(DispatchTest, NothingIsAnsweredBeforeTheEngineRuns) {
    gbIsIPMonitorRunning = false;
    ProcessMessageQueue(Program(REQ_ADD, "curl", "/usr/bin/curl", ACT_BLOCK), nullptr);
    ProcessMessageQueue(Request(MSG_UPDATE_CONFIG), nullptr);
    EXPECT_TRUE(Acks().empty());
    EXPECT_TRUE(Configured().empty());
}

}  // namespace
