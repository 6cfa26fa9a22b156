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
