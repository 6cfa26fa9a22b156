/*
 * Sends the daemon's commands to the GUI over its pipe and tracks the GUI through the shared
 * atomic gnTrayPID. hideTray first asks IsTrayRunning, then sends the hide record, ends the GUI by
 * name when that write fails, and clears the process id either way.
 */
#include "guilink/gui_link.h"

#include <syslog.h>
#include <unistd.h>

#include <chrono>

#include "guilink/gui_pipe.h"
#include "host/host_util.h"
#include "os/program_runner.h"
#include "shared/debug_log.h"

std::atomic<int> gnTrayPID{-1};

bool IsTrayRunning() {
    // Read once, so the positive check and the liveness test see the same process id.
    int pid = gnTrayPID;
    bool running = pid > 0 && CUtil::isAlivePid(pid);
    VESK_DEBUG(DEBUG_INFO, running ? "Tray is running\n" : "Tray is not running ***\n");
    return running;
}

void readyForIPMonitorRun() {
    _S_IPC_MSG msg = ZeroedIpcMsg();
    msg.lMsgQType = kMsgQTypeDaemonCommand;
    msg.eMsgType = MSG_MONITOR_READY;
    // Counting from 4 down to 0 gives five attempts; the sleep is skipped after the last, so at
    // most four seconds are spent waiting.
    for (int remaining = 4; remaining >= 0; --remaining) {
        if (WriteRecordToPipe(GuiPipePath().c_str(), msg)) {
            return;
        }
        VESK_DEBUG(DEBUG_WARNING, "Message sending failed in IPAddress:Retry %d", remaining);
        if (remaining > 0) {
            sleep(1);
        }
    }
}

void hideTray() {
    syslog(LOG_INFO, "hideTray----------\n");
    if (!IsTrayRunning()) {
        VESK_DEBUG(DEBUG_INFO, "vesk-ui is not running");
        return;
    }
    _S_IPC_MSG msg = ZeroedIpcMsg();
    msg.lMsgQType = kMsgQTypeDaemonCommand;
    msg.eMsgType = MSG_HIDE_GUI;
    if (!WriteRecordToPipe(GuiPipePath().c_str(), msg)) {
        VESK_DEBUG(DEBUG_WARNING, "Message sending failed in IPAddress");
        RunProgram({"killall", "vesk-ui"}, std::chrono::seconds(10));
    }
    // Cleared even after a failed write, so IsTrayRunning reports false until a new process id is
    // set.
    gnTrayPID = -1;
}
