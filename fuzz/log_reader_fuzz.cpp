// The log files the GUI's log page and veskctl read: debug logs and both
// end-user formats, whatever a damaged or planted file holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "shared/log_file_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = [] {
        char name[] = "/tmp/log-fuzz.XXXXXX";
        return std::string(mkdtemp(name));
    }();
    // The file's name decides how it is read.
    for (const char* name : {"/Debug.log", "/12_12_2026.log", "/12-12-2026.log"}) {
        const std::string path = folder + name;
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            << std::string(reinterpret_cast<const char*>(data), size);
        LogFileContents contents;
        ReadLogFile(path, contents);
    }
    return 0;
}
