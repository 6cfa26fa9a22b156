// The encoded application INI ("ConfigFile/appconfig.xml") as the daemon's
// start reads it: the decoder, then the INI reader and the URL fields.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "config_store.h"
#include "fw_util.h"
#include "policy_file.h"

namespace {

// An installation in a folder of its own, with the key list written.
std::string Setup() {
    char folder[] = "/tmp/appconfig-fuzz.XXXXXX";
    const std::string root = mkdtemp(folder);
    mkdir((root + "/ConfigFile").c_str(), 0755);
    InitConfigManager((root + "/veskdaemon").c_str());
    std::string unused;
    GetData(DATA_LOG_LEVEL, unused);
    return root + "/ConfigFile/appconfig.xml";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = Setup();
    // Most inputs are INI text, encoded as the installer encodes it; the rest
    // reach the decoder as they are.
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (size > 0 && data[0] % 4 != 0) {
        std::string encoded;
        if (EncodeAuthContent(bytes.substr(1), encoded)) {
            bytes = encoded;
        }
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    if (FWUtil::readAppConfig()) {
        // Whatever was read is whole text.
        volatile size_t length = FWUtil::getPolicyURL().size() + FWUtil::getVerURL().size();
        (void)length;
    }
    return 0;
}
