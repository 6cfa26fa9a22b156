#include "session_rules.h"

#include "debug_log.h"
#include "engine_state.h"
#include "fw_handler.h"
#include "ip_monitor.h"

void registerProcessID(int key) {
    if (LoadSessionRules(key, FWHandler::installedPolicyPath()) != 0) {
        return;
    }
    StartOrWakeIPMonitor("Raise SIGUSR1 for the session's rules");
}

int CleanProcessData(int key) {
    VESK_DEBUG(DEBUG_INFO, "the Process %d is closed", key);
    ReleaseSessionRules(key);
    WakeIPMonitor("Raise SIGUSR1 signal in CleanProcessData");
    return 0;
}
