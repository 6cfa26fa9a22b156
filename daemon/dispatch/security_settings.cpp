/*
 * Reads the stored security level and outbound setting and applies them to the globals geSec_Level
 * and geIO_Check.
 */
#include "dispatch/security_settings.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/firewall_engine.h"
#include "host/daemon_state.h"
#include "shared/config_store.h"
#include "shared/debug_log.h"

namespace {

// Succeeds only for non-empty text that strtol reads to its end: "12x" stops at 'x' and fails.
bool ReadSetting(_E_DATA_TYPE type, long& value) {
    std::string text;
    if (!GetData(type, text) || text.empty()) {
        return false;
    }
    char* end = nullptr;
    value = strtol(text.c_str(), &end, 10);
    return *end == '\0';
}

}  // namespace

void initSecurityLevel(FirewallEngine& engine) {
    long level = SEC_MEDIUM;
    if (!ReadSetting(DATA_SEC_LEVEL, level)) {
        VESK_DEBUG(DEBUG_ERROR, "Error in getting security level");
        // A failed read may already have changed level, so medium is set again.
        level = SEC_MEDIUM;
    }
    if (level == SEC_MEDIUM && engine.rules().OtherFirewallRuns()) {
        VESK_DEBUG(DEBUG_WARNING, "Another firewall runs: security level is kept low \n");
        geSec_Level = SEC_LOW;
    } else if (level == SEC_LOW || level == SEC_MEDIUM) {
        geSec_Level = static_cast<_E_SEC_LEVEL>(level);
    }
    long outbound = 0;
    if (ReadSetting(DATA_OUTBOUND, outbound)) {
        // A stored nonzero turns the exception off and 0 turns it on.
        geIO_Check = outbound != 0 ? OUTBOUND_EXCEPTION_OFF : OUTBOUND_EXCEPTION_ON;
    } else {
        VESK_DEBUG(DEBUG_ERROR, "Error in getting outbound exception");
    }
}
