/*
 * Defines the engine's shared state: the IP monitor's thread and running flag, the rule map,
 * allowed URLs, program lists and locks.
 */
#include "engine_state.h"

std::atomic<pthread_t> gtIPMgrThreadID{kNoThread};
std::atomic<bool> gbIsIPMonitorRunning{false};

std::multimap<int, RuleList*> gmPid_List_Pair;
std::multimap<int, std::list<std::string>*> gPid2AllowedUrlList;
RuleList GConfStList;
std::list<_S_PROGRAM_RULE*> LProgList;

std::mutex gFWRule_Mutex;
BinarySemaphore gSync_Mutex;
std::mutex gSendData_Mutex;
