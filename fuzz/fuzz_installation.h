// An installation of the fuzzers' own in a fresh folder under /tmp, with its
// ConfigFile/ folder; with keys, also the policy key list written as the
// daemon's start writes it (before that no encoded file can be read).
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "shared/config_store.h"

// The installation's root folder.
inline std::string FuzzInstallation(const char* name, bool keys) {
    std::string folder = std::string("/tmp/") + name + ".XXXXXX";
    const std::string root = mkdtemp(folder.data());
    mkdir((root + "/ConfigFile").c_str(), 0755);
    if (keys) {
        InitConfigManager((root + "/veskdaemon").c_str());
        std::string unused;
        GetData(DATA_LOG_LEVEL, unused);
    }
    return root;
}
