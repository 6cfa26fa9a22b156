// The web service's session callbacks: a page's update question ("hello"),
// session start ("initForML") and keep-alive ("alive").
#pragma once

#include <sys/types.h>

#include "host_root.h"
#include "web_api.h"

// 1 when the installation must be updated (or differs from its manifest),
// else 0.
int vesk_is_updated(server_context* context);
// Starts or joins the protected session: the calling browser joins the
// session's browsers, and while the GUI does not run it is launched in that
// browser's user session and the session's rules are registered. 0.
int vesk_start(server_context* context);
// Keeps the session alive. 0.
int vesk_alive(server_context* context);
// 1 when the origin matches an allowed URL of the policy last read.
int vesk_allowed_origin(server_context* context, const std::string& origin);

// The browser that sent a request: the owner of the request's client socket
// (127.0.0.1:nPeerPort to nLocalPort), led up to the browser's main process;
// without an owner, the lowest process of the browser type's name. 0 when
// neither is found.
pid_t CallingBrowser(const server_context& context, const HostRoot& host = HostRoot());

// Starts the TLS server with the three callbacks; the handler is their context.
bool createHTTPSServer(void* handler);
