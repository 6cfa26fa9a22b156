// The protected session as the web service meets it: a page's update question
// ("hello"), session start ("initForML"), keep-alive ("alive") and the
// allowed-origin check. Holds the daemon's integration object and firewall
// engine, which the daemon's start-up owns.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>

#include "engine/firewall_engine.h"
#include "engine/socket_owner.h"
#include "integration/fw_handler.h"
#include "os/host_root.h"
#include "os/thread_annotations.h"
#include "os/unique_fd.h"
#include "web/web_api.h"

class ProtectedSession : public SessionCallbacks {
  public:
    ProtectedSession(FWHandler& handler, FirewallEngine& engine, HostRoot host = HostRoot())
        : handler_(handler), engine_(engine), host_(host), owners_(std::move(host)) {}

    // vesk_is_updated: when the installation must be updated (or differs from
    // its manifest).
    bool UpdateNeeded(const server_context& context) override;
    // vesk_start: a caller whose connection has no owner, or whose owner is no
    // installed browser in a graphical session, is refused; the calling browser joins the session's browsers, and while
    // the GUI does not run it is launched in that browser's user session and
    // the session's rules are registered.
    void Start(const server_context& context) override;
    // vesk_alive.
    void Alive(const server_context& context) override;
    // vesk_allowed_origin: the origin matches an allowed URL of the policy
    // last read.
    bool AllowedOrigin(const server_context& context, const std::string& origin) override;

    // The browser that sent a request: the owner of the request's client socket
    // (127.0.0.1:nPeerPort to nLocalPort), led up to the browser's main process;
    // 0 when the socket has no owner any more (never a guess by name) or the
    // owner is no installed browser in a graphical session.
    pid_t CallingBrowser(const server_context& context);
    // Whether a browser's main process runs an installed browser's program in
    // a graphical session (a display in its environment).
    bool IsBrowserInSession(pid_t browser) const;

  private:
    void MarkAlive();
    void LaunchGui(pid_t browser) EXCLUDES(launchMutex_);

    FWHandler& handler_;
    FirewallEngine& engine_;
    const HostRoot host_;
    SocketOwners owners_;  // its cache lives with the session's object
    // The GUI this daemon launched last: while it runs (it reports its process
    // id once it is up), a page that calls "initForML" again starts no second one.
    Mutex launchMutex_;
    UniqueFd launchedGui_ GUARDED_BY(launchMutex_);
};
