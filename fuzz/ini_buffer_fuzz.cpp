// The application INI text (decoded from the policy server's file).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/ini_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t seen = 0;
    ini_parse_buf(
        reinterpret_cast<const char*>(data), size,
        [](const char* section, const char* name, const char* value, void* user) {
            // Every piece handed over is a whole string.
            *static_cast<size_t*>(user) += (section ? strlen(section) : 0) +
                                           (name ? strlen(name) : 0) + (value ? strlen(value) : 0);
        },
        &seen);
    return 0;
}
