// The rule lists the firewall engine enforces, and the locks that guard them.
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
#include "daemon_state.h"
#include "rule_records.h"

// Keys of gmPid_List_Pair and gPid2AllowedUrlList.
constexpr int kConfigListKey = 0;
constexpr int kWhiteListKey = 1;
constexpr int kSessionKey = 10;

extern std::atomic<pthread_t> gtIPMgrThreadID;
extern std::atomic<bool> gbIsIPMonitorRunning;

// The rule lists the engine enforces (configuration, white list, session) and
// the session's allowed URLs; guarded by gFWRule_Mutex.
extern std::multimap<int, RuleList*> gmPid_List_Pair;
extern std::multimap<int, std::list<std::string>*> gPid2AllowedUrlList;
// The configured rules, and the other security programs named by the policy.
extern RuleList GConfStList;
extern std::list<_S_PROGRAM_RULE*> LProgList;

extern std::mutex gFWRule_Mutex;
extern BinarySemaphore gSync_Mutex;
extern std::mutex gSendData_Mutex;
