#include "daemon_state.h"

#include <cstdio>
#include <mutex>
#include <new>

std::atomic<_E_SEC_LEVEL> geSec_Level{SEC_MEDIUM};
std::atomic<_E_IOBOUND_EXCEPTION> geIO_Check{OUTBOUND_EXCEPTION_ON};
char* gpwchErrorMsg = nullptr;

namespace {
// Writers run on several threads and the exit sequence frees the buffer.
std::mutex gErrorMsg_Mutex;
}  // namespace

bool AllocateErrorMessage() {
    std::lock_guard<std::mutex> guard(gErrorMsg_Mutex);
    if (gpwchErrorMsg == nullptr) {
        gpwchErrorMsg = new (std::nothrow) char[kErrorMsgSize]();
    }
    return gpwchErrorMsg != nullptr;
}

void SetErrorMessage(const char* text) {
    std::lock_guard<std::mutex> guard(gErrorMsg_Mutex);
    if (gpwchErrorMsg != nullptr && text != nullptr) {
        snprintf(gpwchErrorMsg, kErrorMsgSize, "%s", text);
    }
}

std::string GetErrorMessage() {
    std::lock_guard<std::mutex> guard(gErrorMsg_Mutex);
    return gpwchErrorMsg != nullptr ? std::string(gpwchErrorMsg) : std::string();
}

void FreeErrorMessage() {
    std::lock_guard<std::mutex> guard(gErrorMsg_Mutex);
    delete[] gpwchErrorMsg;
    gpwchErrorMsg = nullptr;
}
