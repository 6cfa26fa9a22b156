#include "guilink/gui_pipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/gui_pipe_reader.h"
#include "testing/settings_guard.h"
#include "testing/temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host/daemon_state.h"

namespace {

class GuiPipeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = temp_guipipe.path();
        path_ = dir_ + "/VeskFIFO";
    }
    void TearDown() override {}
    std::string ReadAll(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream contents;
        contents << in.rdbuf();
        return contents.str();
    }
    _S_IPC_MSG Sample() {
        _S_IPC_MSG msg = ZeroedIpcMsg();
        msg.lMsgQType = kMsgQTypeGuiRequest;
        msg.eMsgType = MSG_PORT_RULE;
        msg.nRequest = REQ_DELETE;
        msg.nPort = 443;
        msg.eProtocol = PROTO_TCP_UDP;
        msg.eSecLevel = SEC_LOW;
        msg.eIOBound = OUTBOUND_EXCEPTION_OFF;
        SetIpcFieldText(msg.szProgName, "curl");
        return msg;
    }
    TempDir temp_guipipe{"guipipe"};
    std::string dir_;
    std::string path_;
};

TEST_F(GuiPipeTest, WritesOneWholeRecordToAFifoWithAReader) {
    ASSERT_EQ(mkfifo(path_.c_str(), 0666), 0);
    int reader = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    _S_IPC_MSG sent = Sample();
    EXPECT_TRUE(WriteRecordToPipe(path_.c_str(), sent));
    EXPECT_TRUE(WriteRecordToPipe(path_.c_str(), sent));
    _S_IPC_MSG received[2];
    EXPECT_EQ(read(reader, received, sizeof received), static_cast<ssize_t>(2 * kIpcMsgSize));
    EXPECT_EQ(memcmp(&received[1], &sent, kIpcMsgSize), 0);
    close(reader);
}

TEST_F(GuiPipeTest, NeverWaitsOnAFifoWithoutAReader) {
    ASSERT_EQ(mkfifo(path_.c_str(), 0666), 0);
    EXPECT_FALSE(WriteRecordToPipe(path_.c_str(), Sample()));
    EXPECT_FALSE(WriteRecordToPipe((dir_ + "/missing").c_str(), Sample()));
}

TEST_F(GuiPipeTest, NeverWritesAPlantedFileOrFollowsALink) {
    const std::string victim = dir_ + "/victim";
    std::ofstream(victim) << "precious";
    const std::string fifo = dir_ + "/realfifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    const struct {
        const char* what;
        bool regularFile;
        std::string linkTarget;
    } plants[] = {
        {"regular file", true, ""},
        {"link to a regular file", false, victim},
        {"link to a fifo", false, fifo},
    };
    for (const auto& plant : plants) {
        SCOPED_TRACE(plant.what);
        unlink(path_.c_str());
        if (plant.regularFile) {
            std::ofstream(path_) << "planted";
        } else {
            ASSERT_EQ(symlink(plant.linkTarget.c_str(), path_.c_str()), 0);
        }
        EXPECT_FALSE(WriteRecordToPipe(path_.c_str(), Sample()));
    }
    EXPECT_EQ(ReadAll(victim), "precious");
    unlink(path_.c_str());
    std::ofstream(path_) << "planted";
    WriteRecordToPipe(path_.c_str(), Sample());
    EXPECT_EQ(ReadAll(path_), "planted");
    // Nothing reached the fifo behind the link: with a writer of our own held
    // open, an empty fifo reads EAGAIN rather than end of file.
    int keepOpen = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(keepOpen, 0);
    char byte;
    EXPECT_EQ(read(reader, &byte, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    close(keepOpen);
    close(reader);
}

// In /tmp anyone may make a FIFO under the pipe's name: only root's and the
// launched GUI's user's are written to.
TEST_F(GuiPipeTest, OnlyRootsOrTheGuisUsersFifoIsWritten) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "owning a FIFO as another user needs root";
    }
    ASSERT_EQ(mkfifo(path_.c_str(), 0666), 0);
    int reader = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const struct {
        uid_t owner;
        uid_t gui;
        bool written;
    } cases[] = {
        {0, 0, true}, {0, 1000, true}, {1000, 1000, true}, {1001, 1000, false}, {1000, 0, false}};
    for (const auto& c : cases) {
        ASSERT_EQ(chown(path_.c_str(), c.owner, c.owner), 0);
        SetGuiUser(c.gui);
        EXPECT_EQ(WriteRecordToPipe(path_.c_str(), Sample()), c.written)
            << "owner " << c.owner << ", GUI " << c.gui;
        _S_IPC_MSG received;
        const ssize_t got = read(reader, &received, sizeof received);
        EXPECT_EQ(got == static_cast<ssize_t>(kIpcMsgSize), c.written);
    }
    SetGuiUser(0);
    close(reader);
}

TEST(StatusRecord, EchoesTheRequestWithResultAndCurrentLevel) {
    SettingsGuard settings;
    geSec_Level = SEC_MEDIUM;
    geIO_Check = OUTBOUND_EXCEPTION_ON;
    _S_IPC_MSG request = ZeroedIpcMsg();
    request.lMsgQType = kMsgQTypeGuiRequest;
    request.eMsgType = MSG_IP_RULE;
    request.nRequest = REQ_DELETE;
    request.eSecLevel = SEC_LOW;
    request.eIOBound = OUTBOUND_EXCEPTION_OFF;
    SetIpcFieldText(request.szAddress1, "10.0.0.1");
    request.eIPRuleType = IP_RULE;

    _S_IPC_MSG ack = BuildStatusRecord(request, true, MSG_IP_RULE);
    EXPECT_EQ(ack.lMsgQType, kMsgQTypeDaemonReply);
    EXPECT_EQ(ack.bResult, 1);
    EXPECT_EQ(ack.eSecLevel, SEC_MEDIUM);
    EXPECT_EQ(ack.eIOBound, OUTBOUND_EXCEPTION_OFF);  // echoed, not the daemon's
    // Every other byte is the request's.
    _S_IPC_MSG expected = request;
    expected.lMsgQType = ack.lMsgQType;
    expected.bResult = ack.bResult;
    expected.eSecLevel = ack.eSecLevel;
    EXPECT_EQ(memcmp(&ack, &expected, kIpcMsgSize), 0);

    // The outbound acknowledgement carries the switch and leaves the level alone.
    request.eMsgType = MSG_IO_BOUND;
    _S_IPC_MSG ioAck = BuildStatusRecord(request, false, MSG_IO_BOUND);
    EXPECT_EQ(ioAck.bResult, 0);
    EXPECT_EQ(ioAck.eIOBound, OUTBOUND_EXCEPTION_ON);
    EXPECT_EQ(ioAck.eSecLevel, SEC_LOW);
}

}  // namespace

namespace {

_S_IPC_MSG Numbered(int n) {
    _S_IPC_MSG msg = ZeroedIpcMsg();
    msg.nPort = n;
    return msg;
}

TEST(GuiQueue, EverythingArrivesInOrderAtAReadingGui) {
    TempDir temp("guiqueue");
    GuiPipeReader gui(temp.path());
    std::vector<int> received;
    for (int n = 1; n <= 300; ++n) {
        SendStatusToGUI(Numbered(n), true, MSG_PORT_RULE_APPLIED);
        if (n % 20 == 0) {  // the GUI reads as it goes; a pipe holds 32 records
            for (const _S_IPC_MSG& msg : gui.Records()) {
                received.push_back(msg.nPort);
            }
        }
    }
    for (const _S_IPC_MSG& msg : gui.Records()) {
        received.push_back(msg.nPort);
        EXPECT_EQ(msg.eMsgType, MSG_PORT_RULE_APPLIED);
    }
    ASSERT_EQ(received.size(), 300u);
    for (int n = 1; n <= 300; ++n) {
        EXPECT_EQ(received[n - 1], n);
    }
}

TEST(GuiQueue, AGuiThatDoesNotReadLosesMessagesNotTheSendersTime) {
    TempDir temp("guistall");
    const std::string fifo = temp.path() + "/VeskFIFO";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int stalled = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // open, never read
    ASSERT_GE(stalled, 0);
    SetGuiPipePath(fifo);
    const unsigned long droppedBefore = DroppedGuiRecords();
    // Every send returns at once although the pipe is full after 32.
    for (int n = 1; n <= 200; ++n) {
        SendStatusToGUI(Numbered(n), true, MSG_IP_RULE_APPLIED);
    }
    WaitForGuiQueue();  // the writer gave up on the full pipe and dropped the rest
    const unsigned long dropped = DroppedGuiRecords() - droppedBefore;
    // What the pipe took is the first records, in order; the rest were dropped.
    std::vector<int> inPipe;
    _S_IPC_MSG msg;
    while (read(stalled, &msg, sizeof msg) == static_cast<ssize_t>(sizeof msg)) {
        inPipe.push_back(msg.nPort);
    }
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(inPipe.size() + dropped, 200u);
    for (size_t i = 0; i < inPipe.size(); ++i) {
        EXPECT_EQ(inPipe[i], static_cast<int>(i) + 1);
    }
    SetGuiPipePath("");
    close(stalled);
}

// Each user's folder is the user's, 0700, under a parent only root may
// change; a parent others may change or a link is refused, and what stands at
// the user's name that is no folder is left alone.
TEST(UserFolder, TheUsersOwnUnderAParentOfRootsAlone) {
    if (getuid() != 0) {
        GTEST_SKIP() << "folders are given to users by root";
    }
    TempDir temp("userfolder");
    const std::string parent = temp.path() + "/run";
    constexpr uid_t kAlice = 2001;

    // Made from nothing.
    ASSERT_TRUE(MakeUserFolder(kAlice, parent).ok());
    struct stat info;
    ASSERT_EQ(lstat(parent.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    ASSERT_EQ(lstat((parent + "/2001").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, kAlice);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    // One left open by an earlier run is taken over.
    ASSERT_EQ(chown((parent + "/2001").c_str(), 0, 0), 0);
    ASSERT_EQ(chmod((parent + "/2001").c_str(), 0777), 0);
    ASSERT_TRUE(MakeUserFolder(kAlice, parent).ok());
    ASSERT_EQ(lstat((parent + "/2001").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kAlice);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    // A link or a file at the user's name is no folder.
    ASSERT_EQ(symlink("/tmp", (parent + "/2002").c_str()), 0);
    EXPECT_FALSE(MakeUserFolder(2002, parent).ok());
    EXPECT_EQ(lstat("/tmp", &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    std::ofstream(parent + "/2003") << "x";
    EXPECT_FALSE(MakeUserFolder(2003, parent).ok());

    // A parent anyone may change, or a link to one, is refused.
    const std::string open = temp.path() + "/open";
    ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    EXPECT_FALSE(MakeUserFolder(kAlice, open).ok());
    EXPECT_NE(access((open + "/2001").c_str(), F_OK), 0);
    ASSERT_EQ(symlink(parent.c_str(), (temp.path() + "/link").c_str()), 0);
    EXPECT_FALSE(MakeUserFolder(kAlice, temp.path() + "/link").ok());
}

// The GUI's output file is made anew at each launch: an earlier one's text is
// gone, and a link or a pipe planted at its name is removed, not written
// through (nor waited on).
TEST(GuiOutput, MadeAnewAndNeverThroughWhatWasPlanted) {
    TempDir temp("guioutput");
    const std::string path = temp.path() + "/vesk-ui-2001.err";
    const std::string target = temp.path() + "/target";
    std::ofstream(target) << "keep";
    std::ofstream(path) << "an earlier launch";
    const struct {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"an earlier file", [] {}},
        {"a link", [&] { ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0); }},
        {"a pipe", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0666), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        UniqueFd output = OpenGuiOutput(2001, temp.path());
        ASSERT_TRUE(output);
        ASSERT_EQ(write(output.get(), "qt: no display\n", 15), 15);
        struct stat info;
        ASSERT_EQ(lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0640u);
        EXPECT_EQ(info.st_size, 15);
        std::ifstream kept(target);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
    EXPECT_FALSE(OpenGuiOutput(2001, temp.path() + "/missing"));
}

// Without a path set, records go to the pipe in the folder of the user whose
// GUI was launched.
TEST(UserFolder, ThePipeIsTheGuiUsersOwn) {
    SetGuiPipePath("");
    SetGuiUser(2001);
    EXPECT_EQ(GuiPipePath(), "/run/korvel-vesk/2001/VeskFIFO");
    SetGuiUser(0);
    EXPECT_EQ(GuiPipePath(), "/run/korvel-vesk/0/VeskFIFO");
}

}  // namespace
