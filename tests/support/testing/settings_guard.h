// For daemon tests: the daemon-wide settings as they were before the test, put
// back when the guard goes, so no test depends on what another left behind.
#pragma once

#include "host/daemon_state.h"

class SettingsGuard {
  public:
    SettingsGuard() : level_(geSec_Level), outbound_(geIO_Check) {}
    ~SettingsGuard() {
        geSec_Level = level_;
        geIO_Check = outbound_;
    }
    SettingsGuard(const SettingsGuard&) = delete;
    SettingsGuard& operator=(const SettingsGuard&) = delete;

  private:
    _E_SEC_LEVEL level_;
    _E_IOBOUND_EXCEPTION outbound_;
};
