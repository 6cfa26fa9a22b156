// The encoded application INI ("ConfigFile/appconfig.xml") as the daemon's
// start reads it: the decoder, then the INI reader and the URL fields.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz_installation.h"
#include "host/fw_util.h"
#include "shared/policy_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path =
        FuzzInstallation("appconfig-fuzz", true) + "/ConfigFile/appconfig.xml";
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
