/*
 * Owns every rule record the engine enforces and keeps the working list that the rebuild reads.
 * Configured, white-list and per-session rules live in unique_ptr lists under rulesMutex_;
 * working_ only borrows raw pointers into them, so a record must leave working_ before its owning
 * list frees it. Methods that touch both lists take workingMutex_ first, then rulesMutex_. The
 * configuration file and the white list are read on the first session registration; a session's
 * policy is read without any lock and then registered under its key.
 */
#include "engine/rule_store.h"

#include <cstring>
#include <memory>
#include <utility>

#include "engine/white_list.h"
#include "host/process_lookup.h"
#include "shared/config_store.h"
#include "shared/debug_log.h"
#include "shared/policy_file.h"

namespace {

// Takes the record out of the list that owns it; null when it is not there.
OwnedRule Extract(OwnedRules& rules, const _S_FIREWALL_RULE* rule) {
    // The pointer is moved out before the erase, so the record stays alive for the caller; a
    // caller that drops the result destroys the record.
    for (auto it = rules.begin(); it != rules.end(); ++it) {
        if (it->get() == rule) {
            OwnedRule taken = std::move(*it);
            rules.erase(it);
            return taken;
        }
    }
    return nullptr;
}

}  // namespace

// Each non-null pointer becomes owned and the list is cleared, so the caller keeps no copy of a
// pointer that the result will free.
OwnedRules TakeRules(RuleList& list) {
    OwnedRules owned;
    for (_S_FIREWALL_RULE* rule : list) {
        if (rule != nullptr) {
            owned.emplace_back(rule);
        }
    }
    list.clear();
    return owned;
}

// The policy names the programs it allows, without a path: each stands for
// its browser's installed folders, never for any program of that name (a copy
// renamed "opera" in a home folder is no browser). A name with no installed
// folder allows nothing.
OwnedRules PinToInstalledFolders(OwnedRules rules, const HostRoot& host) {
    OwnedRules pinned;
    for (OwnedRule& rule : rules) {
        const _S_PROGRAM_RULE* program = rule->psProgRule;
        // Only a named program rule whose path is "NONE" is pinned; every other rule is moved
        // through unchanged.
        if (rule->eRuleType != PROGRAM_RULE || program == nullptr ||
            program->pchAppName == nullptr || strcmp(program->pchAppPath, "NONE") != 0) {
            pinned.push_back(std::move(rule));
            continue;
        }
        const std::vector<std::string> folders = InstalledBrowserFolders(program->pchAppName, host);
        if (folders.empty()) {
            VESK_DEBUG(DEBUG_WARNING, "The allowed process %s is not installed: not allowed \n",
                       program->pchAppName);
        }
        // Makes one rule per installed folder, copying the name and the action, so a name with two
        // folders gives two rules. The unpinned rule stays in rules and is freed on return.
        for (const std::string& folder : folders) {
            auto installed = std::make_unique<_S_FIREWALL_RULE>(PROGRAM_RULE, program->pchAppName,
                                                                folder.c_str());
            installed->psProgRule->eAction = program->eAction;
            pinned.push_back(std::move(installed));
        }
    }
    return pinned;
}

Status RuleStore::LoadConfiguration() {
    // Once the configuration is loaded, later calls return at once, until ReleaseAll resets the
    // flag.
    if (configurationLoaded_) {
        return Status::Ok();
    }
    RuleList read;
    int unreadable = GetConfigData(read);
    if (unreadable > 0) {
        VESK_DEBUG(DEBUG_WARNING,
                   "%d entries cannot be read from \t\t\t\t\t\tthe configuration file \n",
                   unreadable);
    }
    configured_.splice(configured_.end(), TakeRules(read));
    // The flag is set before the white list is made, so when CreateWhiteList fails the
    // configuration is kept, but a later call neither rereads it nor retries the white list.
    configurationLoaded_ = true;

    std::multimap<std::string, std::list<std::string>> paths;
    Status listed = CreateWhiteList(paths, host_);
    if (!listed.ok()) {
        VESK_DEBUG(DEBUG_ERROR, "Creating the white list failed \n");
        return listed;
    }
    whiteList_.clear();
    // A name may list several paths, and each name-path pair becomes its own program rule.
    for (const auto& entry : paths) {
        for (const std::string& path : entry.second) {
            whiteList_.push_back(std::make_unique<_S_FIREWALL_RULE>(
                PROGRAM_RULE, entry.first.c_str(), path.c_str()));
        }
    }
    return Status::Ok();
}

Status RuleStore::LoadSessionRules(int key, const std::string& policyPath) {
    // The policy is read before any lock is taken: the engine's workers wait on
    // none of it.
    RuleList rules;
    std::list<_S_PROGRAM_RULE*> firewalls;
    SessionGrant grant;
    if (GetAuthData(policyPath, rules, firewalls, grant.urls, "") < 0) {
        // No one else owns the partly filled lists, so they are freed here.
        FreeRuleList(rules);
        FreeProgramList(firewalls);
        VESK_DEBUG(DEBUG_ERROR, "Reading the session's policy failed \n");
        return Status::Invalid("Reading the session's policy failed");
    }
    grant.rules = PinToInstalledFolders(TakeRules(rules), host_);
    Status status = RegisterSession(key, std::move(grant));
    // The policy's other firewalls become the store's only when the grant is registered; otherwise
    // they are freed. SetOtherFirewalls takes rulesMutex_ itself, which RegisterSession has
    // released by then.
    if (status.ok()) {
        // The other firewalls are those of the policy this session runs under.
        SetOtherFirewalls(std::move(firewalls));
    } else {
        FreeProgramList(firewalls);
    }
    return status;
}

Status RuleStore::RegisterSession(int key, SessionGrant grant) {
    MutexLock workingLock(workingMutex_);
    MutexLock rulesLock(rulesMutex_);
    Status loaded = LoadConfiguration();
    if (!loaded.ok()) {
        VESK_DEBUG(DEBUG_ERROR, "Loading the configured rules failed \n");
        return loaded;
    }
    // The old grant leaves first because emplace does not replace an existing key, so without this
    // step the new grant would be dropped.
    ReleaseSession(key);
    sessions_.emplace(key, std::move(grant));
    return Status::Ok();
}

void RuleStore::ReleaseSession(int key) {
    auto found = sessions_.find(key);
    if (found == sessions_.end()) {
        return;
    }
    // Each pointer is removed from working_ before the erase frees its record, so the working list
    // never holds a freed pointer.
    for (const OwnedRule& rule : found->second.rules) {
        working_.remove(rule.get());
    }
    sessions_.erase(found);
}

void RuleStore::ReleaseSessionRules(int key) {
    MutexLock workingLock(workingMutex_);
    MutexLock rulesLock(rulesMutex_);
    ReleaseSession(key);
}

std::list<std::string> RuleStore::SessionAllowedUrls(int key) {
    MutexLock rulesLock(rulesMutex_);
    auto found = sessions_.find(key);
    // Returns a copy that stays usable after the lock is released; an unknown key gives an empty
    // list.
    return found != sessions_.end() ? found->second.urls : std::list<std::string>();
}

bool RuleStore::OtherFirewallRuns() {
    MutexLock rulesLock(rulesMutex_);
    std::list<_S_PROGRAM_RULE*> programs;
    // The list borrows the records, and CheckProcessRun runs while the lock is held, so
    // SetOtherFirewalls cannot free them meanwhile.
    for (const auto& program : otherFirewalls_) {
        programs.push_back(program.get());
    }
    return CheckProcessRun(programs, host_);
}

void RuleStore::SetOtherFirewalls(std::list<_S_PROGRAM_RULE*> programs) {
    MutexLock rulesLock(rulesMutex_);
    // The clear frees the earlier firewalls; null entries are skipped below.
    otherFirewalls_.clear();
    for (_S_PROGRAM_RULE* program : programs) {
        if (program != nullptr) {
            otherFirewalls_.emplace_back(program);
        }
    }
}

void RuleStore::AddConfiguredRule(OwnedRule rule) {
    MutexLock workingLock(workingMutex_);
    MutexLock rulesLock(rulesMutex_);
    rule->bChanged = rule->eRuleType != PROGRAM_RULE;
    configured_.push_back(std::move(rule));
}

bool RuleStore::FindConfiguredRule(_E_RULE_TYPE kind,
                                   const std::function<bool(_S_FIREWALL_RULE*)>& matches,
                                   bool release) {
    MutexLock workingLock(workingMutex_);
    MutexLock rulesLock(rulesMutex_);
    for (const OwnedRule& entry : configured_) {
        if (entry->eRuleType != kind || !matches(entry.get())) {
            continue;
        }
        // Returns right after Release because Release erases this element from configured_, and
        // going on with the loop would use an erased entry.
        if (release) {
            Release(entry.get());
        }
        return true;
    }
    return false;
}

void RuleStore::VisitConfiguredRules(const std::function<void(_S_FIREWALL_RULE&)>& visit) {
    MutexLock workingLock(workingMutex_);
    MutexLock rulesLock(rulesMutex_);
    for (const OwnedRule& rule : configured_) {
        visit(*rule);
    }
}

void RuleStore::ReleaseAll() {
    MutexLock workingLock(workingMutex_);
    MutexLock rulesLock(rulesMutex_);
    working_.clear();
    configured_.clear();
    whiteList_.clear();
    sessions_.clear();
    otherFirewalls_.clear();
    configurationLoaded_ = false;
}

int RuleStore::RefillWorkingList() {
    MutexLock rulesLock(rulesMutex_);
    // The logged size counts the sessions, plus 2 for the configuration and white-list lists once
    // they are loaded.
    VESK_DEBUG(DEBUG_INFO, "gmPid_List_Pair size in UpdateDataStructure: %d",
               static_cast<int>(sessions_.size() + (configurationLoaded_ ? 2 : 0)));
    working_.clear();
    int counted = 0;
    for (const OwnedRule& rule : configured_) {
        working_.push_back(rule.get());
        ++counted;
    }
    for (const OwnedRule& rule : whiteList_) {
        working_.push_back(rule.get());
        ++counted;
    }
    // Sessions are walked in ascending key order and each rule is pushed to the front, so later
    // keys come first and each session's rules are reversed. For example, key 10 {s1, s2} and key
    // 11 {t1} give t1, s2, s1, followed by the configured rules and the white list.
    for (const auto& session : sessions_) {
        for (const OwnedRule& rule : session.second.rules) {
            working_.push_front(rule.get());
        }
    }
    return counted;
}

void RuleStore::Release(const _S_FIREWALL_RULE* rule) {
    // The pointer leaves the working list first. The owning lists are then searched (configured,
    // white list, sessions), and the extracted record is freed as the condition ends. A pointer
    // found in none of them is only removed from the working list.
    working_.remove(const_cast<_S_FIREWALL_RULE*>(rule));
    if (Extract(configured_, rule) || Extract(whiteList_, rule)) {
        return;
    }
    for (auto& session : sessions_) {
        if (Extract(session.second.rules, rule)) {
            return;
        }
    }
}

void RuleStore::ReleaseRule(const _S_FIREWALL_RULE* rule) {
    MutexLock rulesLock(rulesMutex_);
    Release(rule);
}

void RuleStore::VisitWorkingPrograms(const std::function<bool(const _S_PROGRAM_RULE&)>& visit) {
    MutexLock workingLock(workingMutex_);
    for (const _S_FIREWALL_RULE* rule : working_) {
        // Rules without a program record or a name are skipped, and the walk stops at the first
        // visit that returns true.
        if (rule->eRuleType == PROGRAM_RULE && rule->psProgRule != nullptr &&
            rule->psProgRule->pchAppName != nullptr && visit(*rule->psProgRule)) {
            return;
        }
    }
}
