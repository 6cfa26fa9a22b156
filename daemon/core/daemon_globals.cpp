/*
 * Defines the shared daemon state and locks declared in the header, each starting at a value that
 * means none (-1, kNoThread, null). A private mutex guards the error-text buffer, so that
 * allocating it, writing it, reading it and the final free cannot race.
 */
#include "daemon_globals.h"

#include <cstdio>
#include <new>

std::atomic<int> gnMsgID{-1};
std::atomic<int> gpFilePointer{-1};
char* gpwchErrorMsg = nullptr;

std::atomic<pthread_t> gtFWAgentThreadID{kNoThread};
std::atomic<pthread_t> gtIPMgrThreadID{kNoThread};
std::atomic<pthread_t> gtBrowserUrlThreadID{kNoThread};
std::atomic<pthread_t> gtBrowserCloseThreadID{kNoThread};

std::atomic<bool> gbIsIPMonitorRunning{false};
std::atomic<_E_SEC_LEVEL> geSec_Level{SEC_MEDIUM};
std::atomic<_E_IOBOUND_EXCEPTION> geIO_Check{OUTBOUND_EXCEPTION_ON};
std::atomic<int> gnTrayPID{-1};
std::atomic<int> gnFdBrowserClose{-1};

std::multimap<int, RuleList*> gmPid_List_Pair;
std::multimap<int, std::list<std::string>*> gPid2AllowedUrlList;
RuleList GConfStList;
std::list<_S_PROGRAM_RULE*> LProgList;

std::mutex gFWRule_Mutex;
std::mutex gFWHandler_Mutex;
BinarySemaphore gSync_Mutex;
std::mutex gSendData_Mutex;

namespace {
// Writers run on several threads and the exit sequence frees the buffer.
std::mutex gErrorMsg_Mutex;
}  // namespace

bool AllocateErrorMessage() {
    std::lock_guard<std::mutex> guard(gErrorMsg_Mutex);
    if (gpwchErrorMsg == nullptr) {
        // With nothrow a failed allocation yields null instead of throwing. The trailing ()
        // zero-fills the buffer, so GetErrorMessage returns an empty string before the first
        // write. Later calls keep the first buffer.
        gpwchErrorMsg = new (std::nothrow) char[kErrorMsgSize]();
    }
    return gpwchErrorMsg != nullptr;
}

void SetErrorMessage(const char* text) {
    std::lock_guard<std::mutex> guard(gErrorMsg_Mutex);
    if (gpwchErrorMsg != nullptr && text != nullptr) {
        // The text is passed as an argument to "%s", not used as the format, and anything past 511
        // characters is cut before the terminator.
        snprintf(gpwchErrorMsg, kErrorMsgSize, "%s", text);
    }
}

std::string GetErrorMessage() {
    std::lock_guard<std::mutex> guard(gErrorMsg_Mutex);
    return gpwchErrorMsg != nullptr ? std::string(gpwchErrorMsg) : std::string();
}

void FreeErrorMessage() {
    std::lock_guard<std::mutex> guard(gErrorMsg_Mutex);
    // delete[] on null does nothing, so a second free is harmless. Nulling the pointer makes later
    // writes ignored and reads empty.
    delete[] gpwchErrorMsg;
    gpwchErrorMsg = nullptr;
}
