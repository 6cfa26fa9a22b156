#include "core/daemon_exit.h"

#include <pthread.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "core/instance_lock.h"
#include "dispatch/message_queue.h"
#include "engine/firewall_engine.h"
#include "integration/browser_watch.h"
#include "integration/fw_handler.h"
#include "session/session_liveness.h"
#include "shared/config_store.h"
#include "shared/debug_log.h"
#include "shared/log_manager.h"
#include "web/tcp_server_ssl.h"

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
    syslog(LOG_NOTICE, "ExitFirewall");
    DeInitConfigManager();
    ReleaseInstanceLock();
    LogManager::deInit();
    fflush(nullptr);
    // Other threads may still be running: end the process without running the
    // destructors of the state they use.
    _exit(0);
}
