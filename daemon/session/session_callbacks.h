// The web service's session callbacks: a page's update question ("hello"),
// session start ("initForML") and keep-alive ("alive").
#pragma once

#include <pthread.h>

#include <atomic>

#include "web_api.h"

// The session-liveness thread and the browser-close watcher; kNoThread when none.
extern std::atomic<pthread_t> gtBrowserUrlThreadID;
extern std::atomic<pthread_t> gtBrowserCloseThreadID;
// The browser-close watcher's descriptor, -1 when none.
extern std::atomic<int> gnFdBrowserClose;

// 1 when the installation must be updated, else 0.
int vesk_is_updated(server_context* context);
int vesk_start(server_context* context);
int vesk_alive(server_context* context);

// Starts the TLS server with the three callbacks; the handler is their context.
bool createHTTPSServer(void* handler);
