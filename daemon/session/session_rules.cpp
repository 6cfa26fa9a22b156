#include "session_rules.h"

#include <pthread.h>
#include <signal.h>

#include <list>
#include <mutex>
#include <string>

#include "debug_log.h"
#include "engine_state.h"
#include "fw_handler.h"
#include "ip_monitor.h"
#include "policy_file.h"
#include "white_list.h"

void registerProcessID(int key) {
    {
        std::lock_guard<std::mutex> guard(gFWRule_Mutex);
        if (UpdateConfigurationList() != 0) {
            VESK_DEBUG(DEBUG_ERROR, "Loading the configured rules failed \n");
            return;
        }
        auto* rules = new RuleList();
        auto* urls = new std::list<std::string>();
        // The other firewalls are those of the policy this session runs under.
        FreeProgramList(LProgList);
        if (GetAuthData(FWHandler::installedPolicyPath(), *rules, LProgList, *urls, "") < 0) {
            FreeRuleList(*rules);
            delete rules;
            delete urls;
            VESK_DEBUG(DEBUG_ERROR, "Reading the session's policy failed \n");
            return;
        }
        gmPid_List_Pair.emplace(key, rules);
        gPid2AllowedUrlList.emplace(key, urls);
    }
    if (!gbIsIPMonitorRunning) {
        gSync_Mutex.lock();
        pthread_t monitor = StartIPMonitor();
        if (monitor == kNoThread) {
            gSync_Mutex.unlock();
            VESK_DEBUG(DEBUG_ERROR, "The IP monitor could not be started \n");
            return;
        }
        gtIPMgrThreadID = monitor;
        gbIsIPMonitorRunning = true;
    }
    // Waits for a new monitor's readiness, then asks for the rebuild.
    WakeIPMonitor("Raise SIGUSR1 for the session's rules");
}
