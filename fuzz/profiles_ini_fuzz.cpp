// A user's Firefox profiles.ini (the user writes it; root reads it) and the
// INI file reader under it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "host/browser_util.h"
#include "host/ini_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = [] {
        char name[] = "/tmp/profiles-fuzz.XXXXXX";
        return std::string(mkdtemp(name));
    }();
    const std::string path = folder + "/profiles.ini";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << std::string(reinterpret_cast<const char*>(data), size);
    FirefoxProfilesIn(folder);
    ini_parse_file(
        path.c_str(), [](void*, const char*, const char*, const char*) { return 1; }, nullptr);
    return 0;
}
