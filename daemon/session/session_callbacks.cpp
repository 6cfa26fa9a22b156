#include "session_callbacks.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

#include "browser_util.h"
#include "daemon_state.h"
#include "debug_log.h"
#include "engine_state.h"
#include "fw_handler.h"
#include "gui_pipe.h"
#include "install_paths.h"
#include "install_manifest.h"
#include "origin_policy.h"
#include "session_liveness.h"
#include "session_rules.h"
#include "socket_owner.h"
#include "socket_table.h"
#include "tcp_server_ssl.h"
#include "unique_fd.h"
#include "user_session.h"

namespace {

FWHandler* HandlerOf(server_context* context) {
    return context != nullptr ? static_cast<FWHandler*>(context->pContext) : nullptr;
}

void MarkAlive(FWHandler& handler) REQUIRES(gFWHandler_Mutex) {
    handler.m_sessionActive = true;
    handler.m_lastAliveTime = time(nullptr);
}

// The GUI this daemon launched last: while it runs (it reports its process id
// once it is up), a page that calls "initForML" again starts no second one.
Mutex gLaunch_Mutex;
UniqueFd gLaunchedGui GUARDED_BY(gLaunch_Mutex);

void LaunchGui(pid_t browser) {
    MutexLock guard(gLaunch_Mutex);
    if (gLaunchedGui) {
        pollfd launched = {gLaunchedGui.get(), POLLIN, 0};
        if (poll(&launched, 1, 0) == 0) {
            VESK_DEBUG(DEBUG_INFO, "The GUI launched before still starts \n");
            return;
        }
    }
    uid_t user = 0;
    if (EffectiveUidOf(HostRoot(), browser, user)) {
        SetGuiUser(user);  // its pipe is the one the daemon writes to
    }
    pid_t gui = LaunchInSession(GetInstallDir() + "vesk-ui", browser, true);
    gLaunchedGui.reset(gui > 0 ? static_cast<int>(syscall(SYS_pidfd_open, gui, 0)) : -1);
}

}  // namespace

pid_t CallingBrowser(const server_context& context, const HostRoot& host) {
    static SocketOwners* owners = new SocketOwners(host);  // its cache lives with the daemon
    if (context.nPeerPort > 0) {
        for (const SocketEntry& socket : ReadSocketTable(host)) {
            if (socket.protocol != "tcp" || socket.localAddress != "127.0.0.1" ||
                socket.localPort != context.nPeerPort || socket.remotePort != context.nLocalPort ||
                socket.inode == 0) {
                continue;
            }
            std::optional<pid_t> owner = owners->OwnerOf(socket.inode);
            if (owner && *owner > 0) {
                pid_t browser = BrowserMainProcess(*owner, host);
                VESK_DEBUG(DEBUG_INFO, "The request came from process %d, browser %d \n",
                           static_cast<int>(*owner), static_cast<int>(browser));
                if (browser > 0) {
                    return browser;
                }
            }
        }
    }
    pid_t byName = BrowserUtil::getPIDofBrowser(context.nBrowserType, host);
    VESK_DEBUG(DEBUG_WARNING, "The request's owner is unknown: browser %d by name \n",
               static_cast<int>(byName));
    return byName;
}

int vesk_is_updated(server_context* context) {
    FWHandler* handler = HandlerOf(context);
    if (handler == nullptr) {
        return 0;
    }
    if (!CheckInstallManifest(GetInstallDir())) {
        return 1;
    }
    {
        MutexLock guard(gFWHandler_Mutex);
        MarkAlive(*handler);
    }
    if (FWHandler::isRunTray()) {
        return 0;
    }
    return handler->mustUpdate() ? 1 : 0;
}

int vesk_start(server_context* context) {
    FWHandler* handler = HandlerOf(context);
    if (handler == nullptr) {
        VESK_DEBUG(DEBUG_ERROR, "vesk_start without a handler \n");
        return 0;
    }
    const pid_t browser = CallingBrowser(*context);
    {
        MutexLock guard(gFWHandler_Mutex);
        MarkAlive(*handler);
        if (browser > 0) {
            handler->m_browserPids.insert(browser);
        }
    }
    if (browser > 0) {
        WatchSessionBrowser(browser);
    }
    if (FWHandler::isRunTray()) {
        VESK_DEBUG(DEBUG_INFO, "The GUI runs: the session's data stays as registered \n");
        return 0;
    }
    if (FWHandler::canRunUI()) {
        if (browser <= 0) {
            VESK_DEBUG(DEBUG_ERROR, "No desktop user for the GUI \n");
            return 0;
        }
        LaunchGui(browser);
    }
    registerProcessID(kSessionKey);
    return 0;
}

int vesk_alive(server_context* context) {
    FWHandler* handler = HandlerOf(context);
    if (handler != nullptr) {
        MutexLock guard(gFWHandler_Mutex);
        MarkAlive(*handler);
    }
    return 0;
}

int vesk_allowed_origin(server_context* context, const std::string& origin) {
    FWHandler* handler = HandlerOf(context);
    if (handler == nullptr || origin.empty()) {
        return 0;
    }
    return IsAllowedOrigin(origin, handler->allowedUrls()) ? 1 : 0;
}

bool createHTTPSServer(void* handler) {
    server_callbacks callbacks = {vesk_is_updated, vesk_start, vesk_alive, vesk_allowed_origin};
    return CTCPServerSSL::GetInstance().StartServer(handler, callbacks);
}
