#include "core/receive_loop.h"

#include <sys/msg.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>

#include "core/daemon_exit.h"
#include "dispatch/message_dispatch.h"
#include "dispatch/message_queue.h"
#include "guilink/gui_pipe.h"
#include "host/daemon_state.h"
#include "shared/debug_log.h"

bool HandleErrorMessage(int error, _S_IPC_MSG* msg) {
    VESK_DEBUG(DEBUG_ERROR, "Message receive failed FW AGENT  errno:%d error: %s\n", error,
               strerror(error));
    if (error == E2BIG || error == EFAULT) {
        if (error == E2BIG) {
            // An oversized message stays at the head of the queue and would fail
            // every later receive: take it out, cut to the record's size.
            *msg = ZeroedIpcMsg();
            msgrcv(gnMsgID, msg, kIpcMsgBodySize, 0, MSG_NOERROR | IPC_NOWAIT);
        }
        SendStatusToGUI(*msg, false, msg->eMsgType);
        return true;
    }
    return false;
}

Status RunReceiveLoop(FWHandler* handler, FirewallEngine& engine) {
    for (;;) {
        // Zeroed each time, so a short message never carries fields of the one before.
        _S_IPC_MSG msg = ZeroedIpcMsg();
        // Every type is taken, so that messages of a type nobody reads cannot
        // fill the queue and keep the GUI's requests out.
        ssize_t received = msgrcv(gnMsgID, &msg, kIpcMsgBodySize, 0, 0);
        if (received >= 0 && msg.lMsgQType != kMsgQTypeGuiRequest) {
            VESK_DEBUG(DEBUG_WARNING, "Message of type %ld is not a request, dropped \n",
                       msg.lMsgQType);
            continue;
        }
        if (received == static_cast<ssize_t>(kIpcMsgBodySize)) {
            ProcessMessageQueue(msg, handler, engine);
            continue;
        }
        if (received >= 0) {
            VESK_DEBUG(DEBUG_WARNING, "Message of %zd bytes is not a request, dropped \n",
                       received);
            continue;
        }
        int error = errno;
        if (error == ENOMSG || error == EINTR) {
            continue;
        }
        if (IsExitInProgress()) {
            return Status::Ok();
        }
        if (HandleErrorMessage(error, &msg)) {
            continue;
        }
        syslog(LOG_INFO, "error message: %d, %d", gnMsgID.load(), error);
        return Status::Failed(strerror(error), error);
    }
}
