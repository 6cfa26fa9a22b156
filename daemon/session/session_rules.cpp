#include "session/session_rules.h"

#include "engine/firewall_engine.h"
#include "integration/fw_handler.h"
#include "shared/debug_log.h"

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
