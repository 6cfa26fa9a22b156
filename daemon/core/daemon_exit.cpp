#include "daemon_exit.h"

#include <pthread.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>

#include "browser_watch.h"
#include "config_store.h"
#include "debug_log.h"
#include "firewall_engine.h"
#include "fw_handler.h"
#include "instance_lock.h"
#include "log_manager.h"
#include "message_queue.h"
#include "session_liveness.h"
#include "tcp_server_ssl.h"

namespace {

std::atomic<bool> gbExitInProgress{false};

}  // namespace

bool IsExitInProgress() {
    return gbExitInProgress;
}

void ExitFireWall(DaemonParts& parts) {
    VESK_DEBUG(DEBUG_INFO, "Exit Firewall is called ");
    if (gbExitInProgress.exchange(true)) {
        return;
    }
    parts.engine.Stop();
    // The liveness thread and the browser-close watcher end at their next wait,
    // without cancellation.
    StopFirewallAgent();
    StopBrowserWatch();
    parts.engine.rules().ReleaseAll();
    RemoveMessageQueue();
    // No new page is served; those being served end with the process.
    parts.web.StopAccepting();
    FWHandler::deleteIPTablesChain(parts.engine.chains());
    syslog(LOG_ALERT, "ExitFirewall");
    DeInitConfigManager();
    ReleaseInstanceLock();
    LogManager::deInit();
    fflush(nullptr);
    // Other threads may still be running: end the process without running the
    // destructors of the state they use.
    _exit(0);
}
