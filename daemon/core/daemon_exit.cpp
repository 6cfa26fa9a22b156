#include "daemon_exit.h"

#include <pthread.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>

#include "browser_watch.h"
#include "config_store.h"
#include "debug_log.h"
#include "engine_state.h"
#include "fw_handler.h"
#include "instance_lock.h"
#include "ip_monitor.h"
#include "log_manager.h"
#include "message_queue.h"
#include "rule_enforcement.h"
#include "session_liveness.h"
#include "tcp_server_ssl.h"

namespace {

std::atomic<bool> gbExitInProgress{false};

}  // namespace

bool IsExitInProgress() {
    return gbExitInProgress;
}

void ExitFireWall() {
    VESK_DEBUG(DEBUG_INFO, "Exit Firewall is called ");
    if (gbExitInProgress.exchange(true)) {
        return;
    }
    HandleSafeTermination();
    // The liveness thread and the browser-close watcher end at their next wait,
    // without cancellation.
    StopFirewallAgent();
    StopBrowserWatch();
    ReleaseAllRules();
    FreeErrorMessage();
    RemoveMessageQueue();
    CTCPServerSSL::GetInstance().StopServer();
    FWHandler::deleteIPTablesChain();
    syslog(LOG_ALERT, "ExitFirewall");
    DeInitConfigManager();
    ReleaseInstanceLock();
    LogManager::deInit();
    fflush(nullptr);
    // Other threads may still be running: end the process without running the
    // destructors of the state they use.
    _exit(0);
}
