// The rules the firewall engine enforces, and the one owner of their records:
// the configured rules (the configuration file and the GUI's changes), the
// built-in white list, each protected session's rules and allowed URLs, the
// other firewalls the policy names, and the working list of the last rebuild,
// which only borrows records. A record ends here, after it has been taken out
// of the working list.
//
// Lock order: the working list's lock (gIPMonitor_Mutex), then the rules' lock
// (gFWRule_Mutex).
#pragma once

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "os/host_root.h"
#include "os/status.h"
#include "os/thread_annotations.h"
#include "shared/rule_records.h"

// Session keys of the rule map: 0 and 1 were the configuration and the white
// list; a protected session registers under kSessionKey.
constexpr int kSessionKey = 10;

using OwnedRule = std::unique_ptr<_S_FIREWALL_RULE>;
using OwnedRules = std::list<OwnedRule>;

// What the policy file grants one session.
struct SessionGrant {
    OwnedRules rules;
    std::list<std::string> urls;
};

// A policy's allowed programs, each named without a path, pinned to its
// browser's installed folders (InstalledBrowserFolders); other rules pass.
OwnedRules PinToInstalledFolders(OwnedRules rules, const HostRoot& host);

class RuleStore {
  public:
    explicit RuleStore(HostRoot host = HostRoot()) : host_(std::move(host)) {}
    RuleStore(const RuleStore&) = delete;
    RuleStore& operator=(const RuleStore&) = delete;

    // Reads the policy file at policyPath and registers what it grants under
    // key (RegisterSession); its other firewalls replace the known ones.
    Status LoadSessionRules(int key, const std::string& policyPath)
        EXCLUDES(workingMutex_, rulesMutex_);
    // Loads the configured rules and the white list (once per daemon run),
    // then puts grant under key: what the key held before ends with it, so a
    // session registered twice is enforced once.
    Status RegisterSession(int key, SessionGrant grant) EXCLUDES(workingMutex_, rulesMutex_);
    // Ends the rules and URLs registered under key.
    void ReleaseSessionRules(int key) EXCLUDES(workingMutex_, rulesMutex_);
    // The allowed URLs registered under key.
    std::list<std::string> SessionAllowedUrls(int key) EXCLUDES(rulesMutex_);

    // Whether a program of the policy's other firewalls runs.
    bool OtherFirewallRuns() EXCLUDES(rulesMutex_);
    // Replaces the other firewalls (LProgList); the records become the store's.
    void SetOtherFirewalls(std::list<_S_PROGRAM_RULE*> programs) EXCLUDES(rulesMutex_);

    // Adds a configured rule (GConfStList). A port or IP rule is marked changed
    // until a rebuild has enforced and acknowledged it; a program rule is
    // acknowledged when it is added.
    void AddConfiguredRule(OwnedRule rule) EXCLUDES(workingMutex_, rulesMutex_);
    // Offers each configured rule of the kind, in order, to matches (which may
    // change it) until one matches; that one ends when release is set. False
    // when none matched.
    bool FindConfiguredRule(_E_RULE_TYPE kind,
                            const std::function<bool(_S_FIREWALL_RULE*)>& matches, bool release)
        EXCLUDES(workingMutex_, rulesMutex_);
    // Calls visit with each configured rule, in order, under the locks.
    void VisitConfiguredRules(const std::function<void(_S_FIREWALL_RULE&)>& visit)
        EXCLUDES(workingMutex_, rulesMutex_);

    // Ends every rule, URL and other firewall, and forgets that the
    // configuration was loaded (the daemon's exit).
    void ReleaseAll() EXCLUDES(workingMutex_, rulesMutex_);

    // The working list (gBackUPDataStList), for the rebuild.
    Mutex& WorkingMutex() RETURN_CAPABILITY(workingMutex_) { return workingMutex_; }
    // Makes the working list again (UpdateDataStructure): every session's
    // rules first (the last one first), then the configured rules in order,
    // then the white list. The number of configured and white-list rules.
    int RefillWorkingList() REQUIRES(workingMutex_) EXCLUDES(rulesMutex_);
    const std::list<_S_FIREWALL_RULE*>& WorkingList() const REQUIRES(workingMutex_) {
        return working_;
    }
    void ClearWorkingList() REQUIRES(workingMutex_) { working_.clear(); }
    // Ends a configured rule of the working list (a one-time allowance).
    void ReleaseRule(const _S_FIREWALL_RULE* rule) REQUIRES(workingMutex_) EXCLUDES(rulesMutex_);
    // Calls visit with each program rule of the working list until it returns
    // true.
    void VisitWorkingPrograms(const std::function<bool(const _S_PROGRAM_RULE&)>& visit)
        EXCLUDES(workingMutex_);

  private:
    Status LoadConfiguration() REQUIRES(rulesMutex_);
    void Release(const _S_FIREWALL_RULE* rule) REQUIRES(workingMutex_, rulesMutex_);
    void ReleaseSession(int key) REQUIRES(workingMutex_, rulesMutex_);

    const HostRoot host_;
    Mutex workingMutex_;                              // gIPMonitor_Mutex
    Mutex rulesMutex_ ACQUIRED_AFTER(workingMutex_);  // gFWRule_Mutex
    // gBackUPDataStList: borrowed from the lists below.
    std::list<_S_FIREWALL_RULE*> working_ GUARDED_BY(workingMutex_);
    // gmPid_List_Pair: key 0 (GConfStList), key 1 (the white list), sessions.
    OwnedRules configured_ GUARDED_BY(rulesMutex_);
    OwnedRules whiteList_ GUARDED_BY(rulesMutex_);
    std::map<int, SessionGrant> sessions_ GUARDED_BY(rulesMutex_);  // and gPid2AllowedUrlList
    std::vector<std::unique_ptr<_S_PROGRAM_RULE>> otherFirewalls_ GUARDED_BY(rulesMutex_);
    bool configurationLoaded_ GUARDED_BY(rulesMutex_) = false;
};

// Takes the records of a list of the shared readers (which hand out owning
// raw pointers) into owned values.
OwnedRules TakeRules(RuleList& list);
