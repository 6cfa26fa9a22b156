// Daemon-wide state shared by the daemon's threads, and the locks that guard it.
//
// Lock order: gFWHandler_Mutex before gFWRule_Mutex before gSync_Mutex.
#pragma once

#include <pthread.h>

#include <atomic>
#include <list>
#include <map>
#include <mutex>
#include <string>

#include "binary_semaphore.h"
#include "rule_records.h"

// A thread identifier that names no thread.
inline const pthread_t kNoThread = static_cast<pthread_t>(-1);

// Keys of gmPid_List_Pair and gPid2AllowedUrlList.
constexpr int kConfigListKey = 0;
constexpr int kWhiteListKey = 1;
constexpr int kSessionKey = 10;

extern std::atomic<int> gnMsgID;        // the GUI-to-daemon message queue, -1 when none
extern std::atomic<int> gpFilePointer;  // descriptor of the held lock file, -1 when none
extern char* gpwchErrorMsg;             // 512 bytes; write it through SetErrorMessage
constexpr size_t kErrorMsgSize = 512;

extern std::atomic<pthread_t> gtFWAgentThreadID;
extern std::atomic<pthread_t> gtIPMgrThreadID;
extern std::atomic<pthread_t> gtBrowserUrlThreadID;
extern std::atomic<pthread_t> gtBrowserCloseThreadID;

extern std::atomic<bool> gbIsIPMonitorRunning;
extern std::atomic<_E_SEC_LEVEL> geSec_Level;
extern std::atomic<_E_IOBOUND_EXCEPTION> geIO_Check;
extern std::atomic<int> gnTrayPID;
extern std::atomic<int> gnFdBrowserClose;

// The rule lists the engine enforces (configuration, white list, session) and
// the session's allowed URLs; guarded by gFWRule_Mutex.
extern std::multimap<int, RuleList*> gmPid_List_Pair;
extern std::multimap<int, std::list<std::string>*> gPid2AllowedUrlList;
// The configured rules, and the other security programs named by the policy.
extern RuleList GConfStList;
extern std::list<_S_PROGRAM_RULE*> LProgList;

extern std::mutex gFWRule_Mutex;
extern std::mutex gFWHandler_Mutex;
extern BinarySemaphore gSync_Mutex;
extern std::mutex gSendData_Mutex;

// Allocates the error buffer; false when memory is short.
bool AllocateErrorMessage();
// Copies a fatal error text into gpwchErrorMsg (cut to fit); ignored once freed.
void SetErrorMessage(const char* text);
// The current text, empty when none.
std::string GetErrorMessage();
void FreeErrorMessage();
