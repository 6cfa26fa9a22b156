#include "session_rules.h"

#include "debug_log.h"
#include "firewall_engine.h"
#include "fw_handler.h"

void registerProcessID(FirewallEngine& engine, int key) {
    if (!engine.rules().LoadSessionRules(key, FWHandler::installedPolicyPath()).ok()) {
        return;
    }
    // A failure to start is logged where it happens; the next page tries again.
    (void)engine.StartOrWake("Raise SIGUSR1 for the session's rules");
}

void CleanProcessData(FirewallEngine& engine, int key) {
    VESK_DEBUG(DEBUG_INFO, "the Process %d is closed", key);
    engine.rules().ReleaseSessionRules(key);
    engine.Wake("Raise SIGUSR1 signal in CleanProcessData");
}
