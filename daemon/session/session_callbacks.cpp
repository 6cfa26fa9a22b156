#include "session_callbacks.h"

#include "daemon_state.h"
#include "debug_log.h"
#include "tcp_server_ssl.h"

std::atomic<pthread_t> gtBrowserUrlThreadID{kNoThread};
std::atomic<pthread_t> gtBrowserCloseThreadID{kNoThread};
std::atomic<int> gnFdBrowserClose{-1};

// Sessions are not tracked yet: the callbacks report the call and answer 0
// (no update needed, nothing started).
int vesk_is_updated(server_context* context) {
    VESK_DEBUG(DEBUG_INFO, "vesk_is_updated called (browser type %d)",
               context != nullptr ? context->nBrowserType : -1);
    return 0;
}

int vesk_start(server_context* context) {
    VESK_DEBUG(DEBUG_INFO, "vesk_start called (browser type %d)",
               context != nullptr ? context->nBrowserType : -1);
    return 0;
}

int vesk_alive(server_context* context) {
    VESK_DEBUG(DEBUG_INFO, "vesk_alive called (browser type %d)",
               context != nullptr ? context->nBrowserType : -1);
    return 0;
}

bool createHTTPSServer(void* handler) {
    server_callbacks callbacks = {vesk_is_updated, vesk_start, vesk_alive};
    return CTCPServerSSL::GetInstance().StartServer(handler, callbacks);
}
