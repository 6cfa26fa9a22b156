#include "session/session_callbacks.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "engine/socket_table.h"
#include "engine/white_list.h"
#include "guilink/gui_pipe.h"
#include "host/browser_util.h"
#include "host/install_manifest.h"
#include "host/process_lookup.h"
#include "integration/user_session.h"
#include "session/session_liveness.h"
#include "session/session_rules.h"
#include "shared/debug_log.h"
#include "shared/install_paths.h"
#include "web/origin_policy.h"

void ProtectedSession::MarkAlive() {
    MutexLock guard(handler_.mutex());
    handler_.m_sessionActive = true;
    handler_.m_lastAliveTime = time(nullptr);
}

void ProtectedSession::LaunchGui(pid_t browser) {
    MutexLock guard(launchMutex_);
    if (launchedGui_) {
        pollfd launched = {launchedGui_.get(), POLLIN, 0};
        if (poll(&launched, 1, 0) == 0) {
            VESK_DEBUG(DEBUG_INFO, "The GUI launched before still starts \n");
            return;
        }
    }
    uid_t user = 0;
    if (!EffectiveUidOf(host_, browser, user)) {
        return;  // the browser has ended
    }
    // The GUI's pipe and lock live in the user's own folder.
    if (Status made = MakeUserFolder(user); !made.ok()) {
        VESK_DEBUG(DEBUG_ERROR, "%s (%s): the GUI is not started \n", made.message().c_str(),
                   strerror(made.detail()));
        return;
    }
    SetGuiUser(user);  // its pipe is the one the daemon writes to
    // What it says before its own log is open stays beside that log.
    UniqueFd output = OpenGuiOutput(user, GetInstallDir() + "Logs");
    pid_t gui =
        LaunchInSession(GetInstallDir() + "vesk-ui", browser, true, HostRoot(), output.get());
    launchedGui_.reset(gui > 0 ? static_cast<int>(syscall(SYS_pidfd_open, gui, 0)) : -1);
}

pid_t ProtectedSession::CallingBrowser(const server_context& context) {
    if (context.nPeerPort > 0) {
        for (const SocketEntry& socket : ReadSocketTable(host_)) {
            if (socket.protocol != "tcp" || socket.localAddress != "127.0.0.1" ||
                socket.localPort != context.nPeerPort || socket.remotePort != context.nLocalPort ||
                socket.inode == 0) {
                continue;
            }
            std::optional<pid_t> owner = owners_.OwnerOf(socket.inode);
            if (owner && *owner > 0) {
                pid_t browser = BrowserMainProcess(*owner, host_);
                VESK_DEBUG(DEBUG_INFO, "The request came from process %d, browser %d \n",
                           static_cast<int>(*owner), static_cast<int>(browser));
                if (browser > 0 && IsBrowserInSession(browser)) {
                    return browser;
                }
            }
        }
    }
    // No owner (the client closed or reset its connection, or the request did
    // not come over loopback): no caller. A browser is never guessed by its
    // name; that would hand another user's desktop to whoever asked.
    VESK_DEBUG(DEBUG_WARNING, "The request's owner is unknown: refused \n");
    return 0;
}

bool ProtectedSession::IsBrowserInSession(pid_t browser) const {
    // The program the kernel runs for it: an installed browser's own file,
    // the same file at that path in the daemon's view of the machine (not one a
    // user's namespace shows there).
    const std::string program = ExecutableOf(host_, browser);
    const bool sameFile = host_.Path("/") != "/" || RunsFileAt(browser, program);
    if (!sameFile || !IsInstalledBrowser(program, host_)) {
        VESK_DEBUG(DEBUG_WARNING, "The caller %d runs %s, no installed browser: refused \n",
                   static_cast<int>(browser), program.c_str());
        return false;
    }
    for (const std::string& variable : SessionEnvironmentOf(browser, host_)) {
        for (const char* display : {"DISPLAY=", "WAYLAND_DISPLAY="}) {
            if (variable.rfind(display, 0) == 0 && variable.size() > strlen(display)) {
                return true;
            }
        }
    }
    VESK_DEBUG(DEBUG_WARNING, "The caller %d has no graphical session: refused \n",
               static_cast<int>(browser));
    return false;
}

bool ProtectedSession::UpdateNeeded(const server_context& /*context*/) {
    if (!CheckInstallManifest(GetInstallDir())) {
        return true;
    }
    MarkAlive();
    if (FWHandler::isRunTray()) {
        return false;
    }
    return handler_.mustUpdate();
}

void ProtectedSession::Start(const server_context& context) {
    const pid_t browser = CallingBrowser(context);
    if (browser <= 0) {
        return;  // no session for a caller that is not known
    }
    {
        MutexLock guard(handler_.mutex());
        handler_.m_sessionActive = true;
        handler_.m_lastAliveTime = time(nullptr);
        handler_.m_browserPids.insert(browser);
    }
    WatchSessionBrowser(browser);
    if (FWHandler::isRunTray()) {
        VESK_DEBUG(DEBUG_INFO, "The GUI runs: the session's data stays as registered \n");
        return;
    }
    if (FWHandler::canRunUI()) {
        LaunchGui(browser);
    }
    registerProcessID(engine_, kSessionKey);
}

void ProtectedSession::Alive(const server_context& /*context*/) {
    MarkAlive();
}

bool ProtectedSession::AllowedOrigin(const server_context& /*context*/, const std::string& origin) {
    return !origin.empty() && IsAllowedOrigin(origin, handler_.allowedUrls());
}
