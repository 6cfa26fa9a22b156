// The GUI's logic without a display: the requests it sends, the daemon's
// messages it decodes, what each acknowledgement changes, the guard's key and
// the language choice.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "daemon_messages.h"
#include "guard.h"
#include "gui_pipe_open.h"
#include "gui_requests.h"

namespace {

// Reads a field of a record at its wire offset, independently of the struct.
template <typename T>
T At(const _S_IPC_MSG& msg, size_t offset) {
    // memcpy reads sizeof(T) bytes from any offset, whether or not it is aligned for T, without
    // treating the bytes as a T in place.
    T value;
    memcpy(&value, reinterpret_cast<const char*>(&msg) + offset, sizeof value);
    return value;
}
// Stops at the first NUL or after width bytes; a field with no terminator comes back whole.
std::string TextAt(const _S_IPC_MSG& msg, size_t offset, size_t width) {
    const char* field = reinterpret_cast<const char*>(&msg) + offset;
    return std::string(field, strnlen(field, width));
}

// Each builder is checked against fixed byte offsets, so a change in struct layout or field order
// fails here even if the code still compiles.
TEST(Requests, EverySenderFillsItsFieldsAtTheirOffsets) {
    {
        // The program request can be refused, so it is checked for presence before it is read
        // through *msg.
        const auto msg = ProgramRuleRequest("curl", "/usr/bin/curl", ACT_ALLOW, REQ_MODIFY);
        ASSERT_TRUE(msg);
        EXPECT_EQ(At<long>(*msg, 0), 20);
        EXPECT_EQ(At<int32_t>(*msg, 16), 24);
        EXPECT_EQ(At<int32_t>(*msg, 808), REQ_MODIFY);
        EXPECT_EQ(TextAt(*msg, 812, 256), "curl");
        EXPECT_EQ(TextAt(*msg, 1068, 256), "/usr/bin/curl");
        EXPECT_EQ(At<int32_t>(*msg, 1324), ACT_ALLOW);
    }
    {
        // The port request is returned as a value, with no refusal; its old port, protocol and
        // action are given but only a modify writes them.
        const _S_IPC_MSG add = PortRuleRequest(8080, PROTO_UDP, ACT_BLOCK, REQ_ADD, 22, PROTO_TCP,
                                               ACT_ALLOW);
        EXPECT_EQ(At<int32_t>(add, 16), 25);
        EXPECT_EQ(At<int32_t>(add, 1328), 8080);
        EXPECT_EQ(At<int32_t>(add, 1332), PROTO_UDP);
        EXPECT_EQ(At<int32_t>(add, 1336), ACT_BLOCK);
        EXPECT_EQ(At<int32_t>(add, 1340), 0);  // old values only in a modify
        const _S_IPC_MSG modify = PortRuleRequest(8080, PROTO_UDP, ACT_BLOCK, REQ_MODIFY, 22,
                                                  PROTO_TCP_UDP, ACT_ALLOW);
        EXPECT_EQ(At<int32_t>(modify, 1340), 22);
        EXPECT_EQ(At<int32_t>(modify, 1344), PROTO_TCP_UDP);
        EXPECT_EQ(At<int32_t>(modify, 1348), ACT_ALLOW);
    }
    {
        const auto single = IpRuleRequest({"10.0.0.1", "10.0.0.9", IP_RULE, ACT_ALLOW}, REQ_ADD,
                                          {"1.1.1.1", "2.2.2.2", IP_RANGE_RULE, ACT_BLOCK});
        ASSERT_TRUE(single);
        EXPECT_EQ(At<int32_t>(*single, 16), 26);
        EXPECT_EQ(TextAt(*single, 1352, 16), "10.0.0.1");
        EXPECT_EQ(TextAt(*single, 1368, 16), "");  // a single address has no second
        EXPECT_EQ(At<int32_t>(*single, 1384), ACT_ALLOW);
        EXPECT_EQ(At<int32_t>(*single, 1388), IP_RULE);
        EXPECT_EQ(TextAt(*single, 1392, 16), "");
        // In a modify the new range writes both addresses, while the old single rule writes only
        // its first, at 1392.
        const auto modify =
            IpRuleRequest({"10.0.0.1", "10.0.0.9", IP_RANGE_RULE, ACT_BLOCK}, REQ_MODIFY,
                          {"10.0.0.1", "", IP_RULE, ACT_ALLOW});
        ASSERT_TRUE(modify);
        EXPECT_EQ(TextAt(*modify, 1368, 16), "10.0.0.9");
        EXPECT_EQ(TextAt(*modify, 1392, 16), "10.0.0.1");
        EXPECT_EQ(TextAt(*modify, 1408, 16), "");  // the old rule was single
        EXPECT_EQ(At<int32_t>(*modify, 1424), ACT_ALLOW);
        EXPECT_EQ(At<int32_t>(*modify, 1428), IP_RULE);
    }
    // Each row: the request, its type at 16, its value size at 20, the 64-bit value at 8, and the
    // one field its builder fills at the given offset.
    const struct {
        _S_IPC_MSG msg;
        int32_t type, valueSize;
        uint64_t value;
        size_t offset;
        int32_t field;
    } numbers[] = {
        {SecLevelRequest(SEC_LOW), 12, 4, 0, 28, SEC_LOW},
        {SecLevelRequest(SEC_MEDIUM), 12, 4, 1, 28, SEC_MEDIUM},
        {ExcStatusRequest(OUTBOUND_EXCEPTION_OFF), 18, 4, 1, 32, OUTBOUND_EXCEPTION_OFF},
        {PidRequest(4321), 22, 4, 0, 36, 4321},
        {GuiExitRequest(), 14, 8, 0, 36, 0},
    };
    for (const auto& n : numbers) {
        EXPECT_EQ(At<long>(n.msg, 0), 20);
        EXPECT_EQ(At<int32_t>(n.msg, 16), n.type);
        EXPECT_EQ(At<int32_t>(n.msg, 20), n.valueSize);
        EXPECT_EQ(At<uint64_t>(n.msg, 8), n.value);
        EXPECT_EQ(At<int32_t>(n.msg, n.offset), n.field);
    }
}

// Name and path fields are 256 bytes, so 255 characters plus the terminator fit. A 256-character
// name, or a path of "/" plus 255 characters, is refused whole.
TEST(Requests, ANameOrPathThatDoesNotFitIsRefusedNotCut) {
    const std::string fits(255, 'a');
    const std::string tooLong(256, 'a');
    EXPECT_TRUE(ProgramRuleRequest(fits, "/" + std::string(254, 'p'), ACT_BLOCK, REQ_ADD));
    EXPECT_FALSE(ProgramRuleRequest(tooLong, "/usr/bin/x", ACT_BLOCK, REQ_ADD));
    EXPECT_FALSE(ProgramRuleRequest("x", "/" + std::string(255, 'p'), ACT_BLOCK, REQ_ADD));
    // The three-character string keeps its embedded NUL; it is refused rather than cut to "a".
    EXPECT_FALSE(ProgramRuleRequest(std::string("a\0b", 3), "/x", ACT_BLOCK, REQ_ADD));
    // Sixteen characters do not fit a 16-byte address field together with its terminator.
    EXPECT_FALSE(IpRuleRequest({"1234567890123456", "", IP_RULE, ACT_BLOCK}, REQ_ADD, {}));
}

// Every effect an acknowledgement has, recorded in the order it happened.
struct Recorder {
    // One line per callback, in call order, so each test checks both which effects happen and
    // their order.
    std::vector<std::string> events;
    AckEffects effects;
    Recorder() {
        // A page change prints its kind and then four texts; empty texts leave trailing spaces, as
        // in "page 1 curl   ".
        effects.page = [this](const PageChange& c) {
            events.push_back("page " + std::to_string(c.kind) + " " + c.text1 + " " + c.text2 +
                             " " + c.text3 + " " + c.text4);
        };
        // A save prints the request number, then the port, the program name, or the rule type with
        // both addresses; it reports success so the handler goes on.
        effects.saveRule = [this](const _S_FIREWALL_RULE* r) {
            std::string what = "save " + std::to_string(r->nRequest) + " ";
            if (r->eRuleType == PORT_RULE) {
                what += std::to_string(r->psFirstPortRule->nPort);
            } else if (r->eRuleType == PROGRAM_RULE) {
                what += r->psProgRule->pchAppName;
            } else {
                what += std::to_string(r->eRuleType) + ":" + r->psFirstNetRule->szAddress1 + "-" +
                        r->psFirstNetRule->szAddress2;
            }
            events.push_back(what);
            return true;
        };
        effects.saveSecLevel = [this](int level) {
            events.push_back("level " + std::to_string(level));
            return true;
        };
        effects.saveOutbound = [this](int outbound) {
            events.push_back("outbound " + std::to_string(outbound));
            return true;
        };
        effects.log = [this](_S_END_USR_MSG e) {
            events.push_back("log " + std::to_string(e.nEventType) + " " + e.task + " | " +
                             e.result + " | " + e.state + " | " + e.progName + " " +
                             std::to_string(e.nPort) + " " + e.szAddress1 + " " + e.szAddress2);
        };
    }
};

// A zeroed daemon reply of the given type, with bResult set to 1 for success and 0 for failure.
_S_IPC_MSG Ack(_E_MSG_TYPE type, bool ok) {
    _S_IPC_MSG msg = ZeroedIpcMsg();
    msg.lMsgQType = kMsgQTypeDaemonReply;
    msg.eMsgType = type;
    msg.bResult = ok ? 1 : 0;
    return msg;
}

// Success gives a page change (for add and delete only), then a save, then a log entry. Failure
// gives only the log. Request 0 gives nothing on success, but on failure it is logged with the
// Modify wording.
TEST(Acknowledgements, ProgramRules) {
    const struct {
        int request;
        bool ok;
        std::vector<std::string> events;
    } cases[] = {
        {REQ_ADD, true,
         {"page 0 curl /usr/bin/curl  ", "save 1 curl",
          "log 1 Add program rule | SUCCESS | Allowed | curl 0  "}},
        {REQ_DELETE, true,
         {"page 1 curl   ", "save 2 curl", "log 1 Delete program rule | SUCCESS | Allowed | curl 0  "}},
        {REQ_MODIFY, true, {"save 3 curl", "log 1 Modify program rule | SUCCESS | Allowed | curl 0  "}},
        {0, true, {}},  // an alert closed without an answer
        {REQ_ADD, false, {"log 1 Add program rule | FAILED | Allowed | curl 0  "}},
        {REQ_DELETE, false, {"log 1 Delete program rule | FAILED | Allowed | curl 0  "}},
        {0, false, {"log 1 Modify program rule | FAILED | Allowed | curl 0  "}},
    };
    for (const auto& c : cases) {
        _S_IPC_MSG msg = Ack(MSG_PROGRAM_RULE, c.ok);
        msg.nRequest = c.request;
        SetIpcFieldText(msg.szProgName, "curl");
        SetIpcFieldText(msg.szProgPath, "/usr/bin/curl");
        msg.eProgAction = ACT_ALLOW;
        DaemonMessage decoded = DecodeDaemonMessage(msg);
        ASSERT_EQ(decoded.command, DaemonCommand::ProgramRuleAck);
        Recorder recorder;
        // The decoded rule is moved into the handler, which passes it to the save callback.
        HandleProgramRuleAck(std::move(decoded.rule), decoded.result, recorder.effects);
        EXPECT_EQ(recorder.events, c.events) << c.request << " " << c.ok;
    }
}

// Both message types must give the same effects. A modify shows the new and old ports, then saves
// the delete of port 22 before the add of port 8080.
TEST(Acknowledgements, PortRulesAndTheModifyStoredAsDeleteThenAdd) {
    for (_E_MSG_TYPE type : {MSG_PORT_RULE, MSG_PORT_RULE_APPLIED}) {
        const struct {
            int request;
            bool ok;
            std::vector<std::string> events;
        } cases[] = {
            {REQ_ADD, true, {"page 2 8080   ", "save 1 8080", "log 4 Add network rule | SUCCESS | Blocked |  8080  "}},
            {REQ_DELETE, true, {"page 3 8080   ", "save 2 8080", "log 4 Delete network rule | SUCCESS | Blocked |  8080  "}},
            {REQ_MODIFY, true,
             {"page 4 8080 22  ", "save 2 22", "save 1 8080",
              "log 4 Modify network rule | SUCCESS | Blocked |  8080  "}},
            {REQ_MODIFY, false, {"log 4 Modify network rule | FAILED | Blocked |  8080  "}},
        };
        // The old values differ from the new ones, so each expected line shows which of the two
        // the handler used.
        for (const auto& c : cases) {
            _S_IPC_MSG msg = Ack(type, c.ok);
            msg.nRequest = c.request;
            msg.nPort = 8080;
            msg.eProtocol = PROTO_TCP;
            msg.ePortAction = ACT_BLOCK;
            msg.nOldPort = 22;
            msg.eOldProtocol = PROTO_UDP;
            msg.eOldPortAction = ACT_ALLOW;
            DaemonMessage decoded = DecodeDaemonMessage(msg);
            ASSERT_EQ(decoded.command, DaemonCommand::PortRuleAck);
            Recorder recorder;
            HandlePortRuleAck(std::move(decoded.rule), decoded.result, recorder.effects);
            EXPECT_EQ(recorder.events, c.events) << type << " " << c.request << " " << c.ok;
        }
    }
}

// A modify changing a single address into a range saves the delete of the old single rule (type 2,
// no second address) before the add of the range (type 3).
TEST(Acknowledgements, IpRulesASingleTurnedIntoARange) {
    for (_E_MSG_TYPE type : {MSG_IP_RULE, MSG_IP_RULE_APPLIED}) {
        _S_IPC_MSG msg = Ack(type, true);
        msg.nRequest = REQ_MODIFY;
        SetIpcFieldText(msg.szAddress1, "10.0.0.1");
        SetIpcFieldText(msg.szAddress2, "10.0.0.9");
        msg.eIPAction = ACT_ALLOW;
        msg.eIPRuleType = IP_RANGE_RULE;
        SetIpcFieldText(msg.szOldAddress1, "10.0.0.1");
        msg.eOldIPAction = ACT_BLOCK;
        msg.eOldIPRuleType = IP_RULE;
        DaemonMessage decoded = DecodeDaemonMessage(msg);
        ASSERT_EQ(decoded.command, DaemonCommand::IpRuleAck);
        Recorder recorder;
        HandleIpRuleAck(std::move(decoded.rule), decoded.result, recorder.effects);
        EXPECT_EQ(recorder.events,
                  (std::vector<std::string>{
                      "page 7 10.0.0.1 10.0.0.9 10.0.0.1 ", "save 2 2:10.0.0.1-",
                      "save 1 3:10.0.0.1-10.0.0.9",
                      "log 3 Modify network rule | SUCCESS | Allowed |  0 10.0.0.1 10.0.0.9"}));

        msg.bResult = 0;  // a failure names no addresses
        decoded = DecodeDaemonMessage(msg);
        Recorder failed;
        HandleIpRuleAck(std::move(decoded.rule), decoded.result, failed.effects);
        EXPECT_EQ(failed.events, (std::vector<std::string>{
                                     "log 3 Modify network rule | FAILED | Allowed |  0  "}));
    }
}

// Successful changes are logged only when shown is true. A failed level is logged even when not
// shown; a failed exception change is not. A level of 7, neither Low nor Medium, has no effect at
// all.
TEST(Acknowledgements, LevelAndExceptionEntriesOnlyOnceTheFirewallIsShown) {
    const struct {
        bool level;  // else the exception
        bool ok;
        int value;
        bool shown;
        std::vector<std::string> events;
    } cases[] = {
        {true, true, SEC_LOW, false, {"page 8    ", "level 0"}},
        {true, true, SEC_LOW, true, {"page 8    ", "level 0", "log 5 Changing security level |  | Low |  0  "}},
        {true, true, SEC_MEDIUM, true, {"page 8    ", "level 1", "log 5 Changing security level |  | Medium |  0  "}},
        {true, false, SEC_MEDIUM, false, {"log 5 Changing security level |  | Failed |  0  "}},
        {true, true, 7, true, {}},
        {false, true, OUTBOUND_EXCEPTION_ON, false, {"outbound 0"}},
        {false, true, OUTBOUND_EXCEPTION_ON, true,
         {"outbound 0", "log 5 The firewall rule has been set to allow exceptions. |  | Exceptions enabled |  0  "}},
        {false, true, OUTBOUND_EXCEPTION_OFF, true,
         {"outbound 1", "log 5 The firewall rule has been set to not allow exceptions. |  | Exceptions disabled |  0  "}},
        {false, false, OUTBOUND_EXCEPTION_OFF, false, {}},
        {false, false, OUTBOUND_EXCEPTION_OFF, true,
         {"log 5 The firewall rule has been set to not allow exceptions. |  | Failed |  0  "}},
    };
    for (const auto& c : cases) {
        Recorder recorder;
        _S_IPC_MSG msg = Ack(c.level ? MSG_SEC_LEVEL : MSG_IO_BOUND, c.ok);
        // Both fields are set from one value, so the same case builds either kind of
        // acknowledgement.
        msg.eSecLevel = static_cast<_E_SEC_LEVEL>(c.value);
        msg.eIOBound = static_cast<_E_IOBOUND_EXCEPTION>(c.value);
        DaemonMessage decoded = DecodeDaemonMessage(msg);
        if (c.level) {
            ASSERT_EQ(decoded.command, DaemonCommand::SecLevelAck);
            HandleSecLevelAck(decoded.result, decoded.level, c.shown, recorder.effects);
        } else {
            ASSERT_EQ(decoded.command, DaemonCommand::ExcStatusAck);
            HandleExecStatusAck(decoded.result, decoded.status, c.shown, recorder.effects);
        }
        EXPECT_EQ(recorder.events, c.events) << c.level << " " << c.ok << " " << c.value;
    }
}

// 28 and 29 decode as 25 and 26 do. 14 and 22, the type numbers of the exit and pid requests
// above, are ignored when they come from the daemon, as is any unknown number such as -1.
TEST(Decoding, EveryMessageTypeOfTheDaemon) {
    const struct {
        int type;
        DaemonCommand command;
    } cases[] = {
        {5, DaemonCommand::Show},          {6, DaemonCommand::Hide},
        {11, DaemonCommand::ProgramAlert}, {12, DaemonCommand::SecLevelAck},
        {15, DaemonCommand::Conflict},     {18, DaemonCommand::ExcStatusAck},
        {24, DaemonCommand::ProgramRuleAck}, {25, DaemonCommand::PortRuleAck},
        {28, DaemonCommand::PortRuleAck},  {26, DaemonCommand::IpRuleAck},
        {29, DaemonCommand::IpRuleAck},    {31, DaemonCommand::MonitorReady},
        {14, DaemonCommand::Ignored},      {22, DaemonCommand::Ignored},
        {-1, DaemonCommand::Ignored},
    };
    for (const auto& c : cases) {
        _S_IPC_MSG msg = Ack(static_cast<_E_MSG_TYPE>(c.type), true);
        // Set for every type, but read back only for the alert, which carries a name and path.
        SetIpcFieldText(msg.szProgName, "nc");
        SetIpcFieldText(msg.szProgPath, "/usr/bin/nc");
        DaemonMessage decoded = DecodeDaemonMessage(msg);
        EXPECT_EQ(decoded.command, c.command) << c.type;
        if (c.command == DaemonCommand::ProgramAlert) {
            EXPECT_EQ(decoded.name, "nc");
            EXPECT_EQ(decoded.path, "/usr/bin/nc");
        }
    }
}

// The alert says where the program's connection goes; a record without an
// address (an older daemon's) says nothing rather than something false.
TEST(Decoding, TheAlertsDestination) {
    // IPv4 is shown as address:port, IPv6 inside brackets, each followed by the protocol; an empty
    // address gives an empty destination.
    const struct {
        const char* address;
        int port;
        _E_PROTOCOL protocol;
        const char* shown;
    } cases[] = {
        {"203.0.113.5", 443, PROTO_TCP, "203.0.113.5:443 (TCP)"},
        {"2001:db8::1", 53, PROTO_UDP, "[2001:db8::1]:53 (UDP)"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255", 65535, PROTO_TCP,
         "[ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255]:65535 (TCP)"},
        {"", 443, PROTO_TCP, ""},
    };
    for (const auto& c : cases) {
        _S_IPC_MSG msg = Ack(MSG_PROGRAM_ALERT, true);
        SetIpcFieldText(msg.szAlertAddress, c.address);
        msg.nPort = c.port;
        msg.eProtocol = c.protocol;
        EXPECT_EQ(DecodeDaemonMessage(msg).destination, c.shown) << c.address;
    }
    // An address that fills its field without a terminator is read to its end.
    _S_IPC_MSG msg = Ack(MSG_PROGRAM_ALERT, true);
    // Every byte is '1', with no terminator. The zeroed protocol field shows as UDP and the port
    // as 0.
    memset(msg.szAlertAddress, '1', sizeof msg.szAlertAddress);
    EXPECT_EQ(DecodeDaemonMessage(msg).destination,
              std::string(sizeof msg.szAlertAddress, '1') + ":0 (UDP)");
}

// One GUI per user: the lock is held while its holder lives and is free
// again the moment it ends, also after a kill; a link at the lock's name is
// never followed.
TEST(Guard, OneHolderAtATimeAndNoneAfterItEnds) {
    TempDir dir("guard");
    const std::string lock = dir.path() + "/vesk-ui.lock";
    {
        // Both guards are destroyed at the end of this scope, so the third one, on the same file,
        // must succeed.
        Guard first(lock);
        ASSERT_TRUE(first.tryToRun());
        Guard second(lock);
        EXPECT_FALSE(second.tryToRun());
    }
    Guard third(lock);
    EXPECT_TRUE(third.tryToRun());

    // A holder killed outright leaves nothing that keeps the next one out.
    const std::string other = dir.path() + "/other.lock";
    // The child writes one byte once it holds the lock, so the parent tests only after that and
    // does not race it.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        Guard held(other);
        const char result = held.tryToRun() ? 1 : 0;
        (void)!write(ready[1], &result, 1);
        // Keeps the child alive, holding the lock, until the SIGKILL.
        pause();
        _exit(0);
    }
    char result = 0;
    ASSERT_EQ(read(ready[0], &result, 1), 1);
    ASSERT_EQ(result, 1);
    EXPECT_FALSE(Guard(other).tryToRun());
    kill(holder, SIGKILL);
    // Waits until the child has fully ended before the lock is tried again.
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(Guard(other).tryToRun());
    close(ready[0]);
    close(ready[1]);

    const std::string link = dir.path() + "/link.lock";
    // The link points at the free lock; the temporary guard above released it at the end of its
    // statement, so this refusal comes only from not following links.
    ASSERT_EQ(symlink(other.c_str(), link.c_str()), 0);
    EXPECT_FALSE(Guard(link).tryToRun());
}

// Only a value starting with lowercase "ko" counts; "k" is too short, "kO_KR" fails on case, and
// an unset value (null) is not Korean.
TEST(Language, KoreanOnlyForTheTwoLettersKo) {
    const struct {
        const char* lang;
        bool korean;
    } cases[] = {{"ko_KR.UTF-8", true}, {"ko", true}, {"k", false}, {"en_US.UTF-8", false},
                 {nullptr, false}, {"kO_KR", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(IsKoreanLanguage(c.lang), c.korean) << (c.lang ? c.lang : "unset");
    }
}

// The GUI's pipe: made 0600 or reused only when it is this user's FIFO.
TEST(GuiPipe, OnlyThisUsersFifoIsOpened) {
    TempDir dir("guipipe");
    const std::string path = dir.path() + "/VeskFIFO";
    // With umask 0 nothing is masked out, so the 0600 checked below comes from CreateGuiPipe
    // alone; the previous mask is restored right away.
    const mode_t previous = umask(0);
    int fd = CreateGuiPipe(path.c_str());
    umask(previous);
    ASSERT_GE(fd, 0);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    close(fd);
    fd = CreateGuiPipe(path.c_str());  // an earlier run's is reused
    EXPECT_GE(fd, 0);
    close(fd);

    const std::string other = dir.path() + "/other";
    // A regular file, a link to a FIFO, and a FIFO owned by someone else must each be refused.
    std::string planted[] = {"file", "link", "foreign"};
    for (const std::string& kind : planted) {
        unlink(path.c_str());
        if (kind == "file") {
            close(creat(path.c_str(), 0600));
        } else if (kind == "link") {
            ASSERT_EQ(mkfifo(other.c_str(), 0600), 0);
            ASSERT_EQ(symlink(other.c_str(), path.c_str()), 0);
        } else {
            // Giving a file to another owner needs root, so this case is skipped otherwise.
            if (geteuid() != 0) {
                continue;
            }
            ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
            ASSERT_EQ(chown(path.c_str(), 1000, 1000), 0);
        }
        EXPECT_LT(CreateGuiPipe(path.c_str()), 0) << kind;
    }
    // In a folder others may enter (as /tmp), no pipe is made at all.
    unlink(path.c_str());
    // A world-writable folder with the sticky bit, like /tmp.
    ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
    EXPECT_LT(CreateGuiPipe(path.c_str()), 0);
    // The refusal must leave no FIFO behind at the path.
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

}  // namespace
