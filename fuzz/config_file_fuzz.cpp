// The configuration file as the daemon and the GUI load it: decrypted, parsed
// and turned into rules and settings, whatever the group's writers put there.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz_installation.h"
#include "shared/config_store.h"
#include "shared/file_cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string root = FuzzInstallation("config-fuzz", false);
    // Most inputs are configuration text, encrypted as the store writes it.
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (size > 0 && data[0] % 4 != 0) {
        bytes = DoEncryption(bytes.substr(1));
    }
    std::ofstream(root + "/ConfigFile/config.xml", std::ios::binary | std::ios::trunc) << bytes;
    InitConfigManager((root + "/veskdaemon").c_str());
    RuleList rules;
    GetConfigData(rules);
    FreeRuleList(rules);
    ReadLogPolicyAndSecLevel();
    DeInitConfigManager();
    return 0;
}
