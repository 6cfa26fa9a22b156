// The engine's state and its locks: for the engine's own code (and its tests)
// only; other layers go through engine_state.h.
//
// Lock order: gIPMonitor_Mutex, then gFWRule_Mutex or gSendData_Mutex, then
// gIPTable_Mutex (always innermost, held around one iptables command).
// gFWHandler_Mutex (outside the engine) comes before gFWRule_Mutex.
#pragma once

#include <atomic>
#include <list>
#include <map>
#include <string>

#include "binary_semaphore.h"
#include "engine_state.h"
#include "ip_data.h"
#include "rule_records.h"
#include "thread_annotations.h"

// Held while the IP monitor thread is started and while it is signalled; the
// new thread releases it once it is ready.
extern BinarySemaphore gSync_Mutex;

extern Mutex gIPMonitor_Mutex;
extern Mutex gFWRule_Mutex ACQUIRED_AFTER(gIPMonitor_Mutex);
extern Mutex gSendData_Mutex ACQUIRED_AFTER(gIPMonitor_Mutex);
extern Mutex gIPTable_Mutex ACQUIRED_AFTER(gFWRule_Mutex, gSendData_Mutex);

// The rule map and the session's allowed URLs.
extern std::multimap<int, RuleList*> gmPid_List_Pair GUARDED_BY(gFWRule_Mutex);
extern std::multimap<int, std::list<std::string>*> gPid2AllowedUrlList GUARDED_BY(gFWRule_Mutex);
// The configured rules (key 0 of the rule map), and the other security programs
// named by the policy.
extern RuleList GConfStList GUARDED_BY(gFWRule_Mutex);
extern std::list<_S_PROGRAM_RULE*> LProgList GUARDED_BY(gFWRule_Mutex);
// Whether the configured rules and the white list were loaded in this daemon run.
extern bool gbConfigurationLoaded GUARDED_BY(gFWRule_Mutex);

// A program awaiting the user's answer, with the connection that raised it.
struct OutstandingAlert {
    std::string name;
    _S_IP_DATA connection;
};

// The working list: the rules of the last rebuild, in enforcement order.
extern RuleList gBackUPDataStList GUARDED_BY(gIPMonitor_Mutex);
extern std::list<OutstandingAlert> glpchProcessName GUARDED_BY(gSendData_Mutex);
extern std::atomic<int> gnIPRuleCount;         // connection rules since the rebuild
extern std::atomic<bool> gbIsProgRuleChanged;  // set by every rebuild

// Per engine run (BeginEngineRun): no rebuild yet; no event examined yet.
extern std::atomic<bool> gbFirstRebuild;
extern std::atomic<bool> gbBeforeFirstRebuild;

// Fills the working list from the rule map; counted gets the number of rules
// under the keys 0 and 1. 0, or -1.
int UpdateDataStructure(int* counted) REQUIRES(gIPMonitor_Mutex) EXCLUDES(gFWRule_Mutex);

// Ends a record: out of the configured rules, every list of the rule map and
// the working list, then freed.
void ReleaseRule(_S_FIREWALL_RULE* rule) REQUIRES(gIPMonitor_Mutex, gFWRule_Mutex);

// Loads the configured rules under key 0 and the white-list rules under key 1,
// once per daemon run. 0 on success, -1 on failure.
int UpdateConfigurationList(const HostRoot& host = HostRoot()) REQUIRES(gFWRule_Mutex);
