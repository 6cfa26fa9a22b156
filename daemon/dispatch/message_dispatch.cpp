#include "message_dispatch.h"

#include "daemon_globals.h"
#include "debug_log.h"

void ProcessMessageQueue(_S_IPC_MSG msg, void* /*handler*/) {
    if (!gbIsIPMonitorRunning) {
        VESK_DEBUG(DEBUG_INFO, "IP monitor is not running, message type %d dropped \n",
                   static_cast<int>(msg.eMsgType));
        return;
    }
    // The engine cannot be started yet, so no request reaches this point.
    VESK_DEBUG(DEBUG_WARNING, "No handler for message type %d, dropped \n",
               static_cast<int>(msg.eMsgType));
}
