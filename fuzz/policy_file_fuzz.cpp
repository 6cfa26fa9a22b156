// The policy server's encoded file: decoded and parsed as the daemon reads its
// download (the decoder, the XML and the allowed programs and URLs).
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <list>
#include <string>

#include "config_store.h"
#include "policy_file.h"

namespace {

// An installation in a folder of its own, as the daemon's start prepares it.
std::string Setup() {
    char folder[] = "/tmp/policy-fuzz.XXXXXX";
    const std::string root = mkdtemp(folder);
    mkdir((root + "/ConfigFile").c_str(), 0755);
    InitConfigManager((root + "/veskdaemon").c_str());
    std::string unused;
    GetData(DATA_LOG_LEVEL, unused);  // writes the key list, as start-up does
    return root + "/policy.html";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = Setup();
    // Half the inputs are plain policy text, encoded as the server encodes it.
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (size > 0 && data[0] % 2 == 0) {
        std::string encoded;
        if (EncodeAuthContent(bytes.substr(1), encoded)) {
            bytes = encoded;
        }
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    RuleList programs;
    std::list<_S_PROGRAM_RULE*> firewalls;
    std::list<std::string> urls;
    std::string help;
    GetAuthData(path, programs, firewalls, urls, help);
    FreeRuleList(programs);
    FreeProgramList(firewalls);
    return 0;
}
