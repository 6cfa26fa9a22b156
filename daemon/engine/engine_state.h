// The rules the firewall engine enforces, reachable only through these
// functions. Every rule record of the rule map (the configured rules under key
// 0, the white list under key 1, a session's rules under its key) is owned by
// the engine's rule store; the lists and the engine's working list only borrow
// records, and a record ends through the store, which first takes it out of
// every list.
#pragma once

#include <pthread.h>

#include <atomic>
#include <functional>
#include <list>
#include <string>

#include "daemon_state.h"
#include "host_root.h"
#include "rule_records.h"

// Keys of the rule map (gmPid_List_Pair) and of the allowed URLs (gPid2AllowedUrlList).
constexpr int kConfigListKey = 0;
constexpr int kWhiteListKey = 1;
constexpr int kSessionKey = 10;

extern std::atomic<pthread_t> gtIPMgrThreadID;
extern std::atomic<bool> gbIsIPMonitorRunning;

// Loads the configured rules and the white list (once per daemon run), then
// the session's rules and allowed URLs from the policy file at policyPath under
// key. What the key held before ends with it: a session registered twice is
// enforced once. The policy's other firewalls replace the known ones. 0, or -1
// when nothing was registered.
int LoadSessionRules(int key, const std::string& policyPath, const HostRoot& host = HostRoot());
// Ends the rules and URLs registered under key.
void ReleaseSessionRules(int key);
// The allowed URLs registered under key.
std::list<std::string> SessionAllowedUrls(int key);

// Whether a program of the policy's other firewalls runs.
bool OtherFirewallRuns(const HostRoot& host = HostRoot());
// Replaces the other firewalls; their records become the engine's.
void SetOtherFirewalls(std::list<_S_PROGRAM_RULE*> programs);

// The configured rules (GConfStList), changed under the rule records' locks.
// The record becomes the engine's; it is marked changed until a rebuild has
// enforced it.
void AddConfiguredRule(_S_FIREWALL_RULE* rule);
// Offers each configured rule of the kind, in order, to matches (which may
// change it) until one matches; that one ends when release is set. False when
// none matched.
bool FindConfiguredRule(_E_RULE_TYPE kind, const std::function<bool(_S_FIREWALL_RULE*)>& matches,
                        bool release);
// Clears the changed mark of a configured rule record.
void ClearChangedMark(_S_FIREWALL_RULE* rule);
// Calls visit with each configured rule, in order, under the locks.
void VisitConfiguredRules(const std::function<void(_S_FIREWALL_RULE*)>& visit);

// Ends every list of the rule map, the allowed URLs, the other firewalls and
// every record, and forgets that the configuration was loaded (the daemon's
// exit; tests).
void ReleaseAllRules();

// A new engine run: the first rebuild is the run's first again (it checks for
// other firewalls and sends no acknowledgements) and connection events wait
// for it. The IP monitor calls it when it starts.
void BeginEngineRun();
