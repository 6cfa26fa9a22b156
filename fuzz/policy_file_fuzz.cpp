// The policy server's encoded file: decoded and parsed as the daemon reads its
// download (the decoder, the XML and the allowed programs and URLs).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <list>
#include <string>

#include "fuzz_installation.h"
#include "shared/policy_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = FuzzInstallation("policy-fuzz", true) + "/policy.html";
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
