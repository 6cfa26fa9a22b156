// The engine's state, and the rule store: the one owner of the rule records.
#include <set>

#include "debug_log.h"
#include "engine_globals.h"
#include "policy_file.h"
#include "process_lookup.h"

std::atomic<pthread_t> gtIPMgrThreadID{kNoThread};
std::atomic<bool> gbIsIPMonitorRunning{false};
BinarySemaphore gSync_Mutex;

Mutex gIPMonitor_Mutex;
Mutex gFWRule_Mutex;
Mutex gSendData_Mutex;
Mutex gIPTable_Mutex;

std::multimap<int, RuleList*> gmPid_List_Pair;
std::multimap<int, std::list<std::string>*> gPid2AllowedUrlList;
RuleList GConfStList;
std::list<_S_PROGRAM_RULE*> LProgList;
bool gbConfigurationLoaded = false;

RuleList gBackUPDataStList;
std::list<OutstandingAlert> glpchProcessName;
std::atomic<int> gnIPRuleCount{0};
std::atomic<bool> gbIsProgRuleChanged{false};

std::atomic<bool> gbFirstRebuild{true};
std::atomic<bool> gbBeforeFirstRebuild{true};

namespace {

// The lists of the rule map under key, and the URL lists, taken out of the maps.
void EraseKey(int key, std::vector<RuleList*>& rules, std::vector<std::list<std::string>*>& urls)
    REQUIRES(gFWRule_Mutex) {
    auto ruleRange = gmPid_List_Pair.equal_range(key);
    for (auto it = ruleRange.first; it != ruleRange.second; ++it) {
        rules.push_back(it->second);
    }
    gmPid_List_Pair.erase(key);
    auto urlRange = gPid2AllowedUrlList.equal_range(key);
    for (auto it = urlRange.first; it != urlRange.second; ++it) {
        urls.push_back(it->second);
    }
    gPid2AllowedUrlList.erase(key);
}

// Ends lists already taken out of the rule map, with their records.
void ReleaseLists(const std::vector<RuleList*>& rules,
                  const std::vector<std::list<std::string>*>& urls)
    REQUIRES(gIPMonitor_Mutex, gFWRule_Mutex) {
    std::set<RuleList*> done;
    for (RuleList* list : rules) {
        if (list == nullptr || !done.insert(list).second) {
            continue;
        }
        while (!list->empty()) {
            _S_FIREWALL_RULE* rule = list->front();
            list->pop_front();
            ReleaseRule(rule);
        }
        if (list != &GConfStList) {
            delete list;
        }
    }
    for (std::list<std::string>* list : urls) {
        delete list;
    }
}

}  // namespace

void ReleaseRule(_S_FIREWALL_RULE* rule) {
    if (rule == nullptr) {
        return;
    }
    GConfStList.remove(rule);
    for (auto& entry : gmPid_List_Pair) {
        if (entry.second != nullptr && entry.second != &GConfStList) {
            entry.second->remove(rule);
        }
    }
    gBackUPDataStList.remove(rule);
    delete rule;
}

int LoadSessionRules(int key, const std::string& policyPath, const HostRoot& host) {
    // The policy is read before any lock is taken: the engine's workers wait on
    // none of it.
    auto* sessionRules = new RuleList();
    auto* urls = new std::list<std::string>();
    std::list<_S_PROGRAM_RULE*> firewalls;
    auto discard = [&] {  // never shared: freed here
        FreeRuleList(*sessionRules);
        FreeProgramList(firewalls);
        delete sessionRules;
        delete urls;
    };
    if (GetAuthData(policyPath, *sessionRules, firewalls, *urls, "") < 0) {
        VESK_DEBUG(DEBUG_ERROR, "Reading the session's policy failed \n");
        discard();
        return -1;
    }
    MutexLock monitor(gIPMonitor_Mutex);
    MutexLock rules(gFWRule_Mutex);
    if (UpdateConfigurationList(host) != 0) {
        VESK_DEBUG(DEBUG_ERROR, "Loading the configured rules failed \n");
        discard();
        return -1;
    }
    // The other firewalls are those of the policy this session runs under.
    FreeProgramList(LProgList);
    LProgList = std::move(firewalls);
    std::vector<RuleList*> oldRules;
    std::vector<std::list<std::string>*> oldUrls;
    EraseKey(key, oldRules, oldUrls);
    ReleaseLists(oldRules, oldUrls);
    gmPid_List_Pair.emplace(key, sessionRules);
    gPid2AllowedUrlList.emplace(key, urls);
    return 0;
}

void ReleaseSessionRules(int key) {
    MutexLock monitor(gIPMonitor_Mutex);
    MutexLock rules(gFWRule_Mutex);
    std::vector<RuleList*> oldRules;
    std::vector<std::list<std::string>*> oldUrls;
    EraseKey(key, oldRules, oldUrls);
    ReleaseLists(oldRules, oldUrls);
}

std::list<std::string> SessionAllowedUrls(int key) {
    MutexLock rules(gFWRule_Mutex);
    std::list<std::string> urls;
    auto range = gPid2AllowedUrlList.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second != nullptr) {
            urls.insert(urls.end(), it->second->begin(), it->second->end());
        }
    }
    return urls;
}

bool OtherFirewallRuns(const HostRoot& host) {
    MutexLock rules(gFWRule_Mutex);
    return CheckProcessRun(LProgList, host) != 0;
}

void SetOtherFirewalls(std::list<_S_PROGRAM_RULE*> programs) {
    MutexLock rules(gFWRule_Mutex);
    FreeProgramList(LProgList);
    LProgList = std::move(programs);
}

void AddConfiguredRule(_S_FIREWALL_RULE* rule) {
    MutexLock monitor(gIPMonitor_Mutex);
    MutexLock rules(gFWRule_Mutex);
    rule->bChanged = true;
    GConfStList.push_back(rule);
}

bool FindConfiguredRule(_E_RULE_TYPE kind, const std::function<bool(_S_FIREWALL_RULE*)>& matches,
                        bool release) {
    MutexLock monitor(gIPMonitor_Mutex);
    MutexLock rules(gFWRule_Mutex);
    for (_S_FIREWALL_RULE* entry : GConfStList) {
        if (entry == nullptr) {
            VESK_DEBUG(DEBUG_ERROR, "GConfStList has null value \n");
            return false;
        }
        if (entry->eRuleType != kind || !matches(entry)) {
            continue;
        }
        if (release) {
            ReleaseRule(entry);
        }
        return true;
    }
    return false;
}

void ClearChangedMark(_S_FIREWALL_RULE* rule) {
    MutexLock monitor(gIPMonitor_Mutex);
    MutexLock rules(gFWRule_Mutex);
    rule->bChanged = false;
}

void VisitConfiguredRules(const std::function<void(_S_FIREWALL_RULE*)>& visit) {
    MutexLock monitor(gIPMonitor_Mutex);
    MutexLock rules(gFWRule_Mutex);
    for (_S_FIREWALL_RULE* rule : GConfStList) {
        visit(rule);
    }
}

void ReleaseAllRules() {
    MutexLock monitor(gIPMonitor_Mutex);
    MutexLock rules(gFWRule_Mutex);
    std::vector<RuleList*> lists;
    std::vector<std::list<std::string>*> urls;
    for (auto& entry : gmPid_List_Pair) {
        lists.push_back(entry.second);
    }
    for (auto& entry : gPid2AllowedUrlList) {
        urls.push_back(entry.second);
    }
    lists.push_back(&GConfStList);  // also when it was never put in the map
    gmPid_List_Pair.clear();
    gPid2AllowedUrlList.clear();
    ReleaseLists(lists, urls);
    gBackUPDataStList.clear();
    FreeProgramList(LProgList);
    gbConfigurationLoaded = false;
}

void BeginEngineRun() {
    gbFirstRebuild = true;
    gbBeforeFirstRebuild = true;
}
