/*
 * Fills a private System V queue with messages of a foreign type until msgsnd reports EAGAIN, then
 * runs RunReceiveLoop on a thread and checks that a security-level request still gets in, is
 * acknowledged once over the GUI pipe, and that removing the queue ends the loop with EIDRM.
 */
#include "core/receive_loop.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <gtest/gtest.h>

#include "testing/gui_pipe_reader.h"
#include "testing/settings_guard.h"
#include "testing/temp_dir.h"

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "dispatch/message_queue.h"
#include "engine/firewall_engine.h"
#include "host/daemon_state.h"

namespace {

// A queue filled to the brim with a type the daemon never asked for must not
// keep a GUI request out.
TEST(ReceiveLoop, MessagesOfAForeignTypeCannotFillTheQueue) {
    SettingsGuard settings;
    TempDir temp("receive");
    GuiPipeReader gui(temp.path());
    const int queue = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    ASSERT_GE(queue, 0);
    gnMsgID = queue;
    FirewallEngine engine;
    engine.BeginEngineRun();  // serving requests, no thread to wake

    _S_IPC_MSG foreign = ZeroedIpcMsg();
    foreign.lMsgQType = 99;
    int filled = 0;
    while (msgsnd(queue, &foreign, kIpcMsgBodySize, IPC_NOWAIT) == 0) {
        ++filled;
    }
    ASSERT_EQ(errno, EAGAIN);
    ASSERT_GT(filled, 0);

    Status loopResult;
    std::thread loop([&] { loopResult = RunReceiveLoop(nullptr, engine); });
    _S_IPC_MSG request = ZeroedIpcMsg();
    request.lMsgQType = kMsgQTypeGuiRequest;
    request.eMsgType = MSG_SEC_LEVEL;
    request.eSecLevel = SEC_LOW;
    // The queue is full at first; a send succeeds only once the loop has taken foreign messages
    // off it, so tries repeat for up to five seconds.
    bool sent = false;
    for (int attempt = 0; attempt < 50 && !sent; ++attempt) {
        sent = msgsnd(queue, &request, kIpcMsgBodySize, IPC_NOWAIT) == 0;
        if (!sent) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    std::vector<_S_IPC_MSG> acks;
    for (int i = 0; i < 50 && acks.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        acks = gui.Records();
    }
    // The loop's blocked msgrcv then fails with EIDRM, which becomes the detail of its result.
    msgctl(queue, IPC_RMID, nullptr);  // ends the loop
    loop.join();
    gnMsgID = -1;

    EXPECT_TRUE(sent);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].eMsgType, MSG_SEC_LEVEL);
    // 1 means the SEC_LOW request was accepted.
    EXPECT_EQ(acks[0].bResult, 1);
    EXPECT_EQ(loopResult.detail(), EIDRM);
}

}  // namespace
