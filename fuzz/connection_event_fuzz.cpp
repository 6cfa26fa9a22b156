// A connection-tracking event line and a /proc/net socket table line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/connection_monitor.h"
#include "engine/socket_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    _S_IP_DATA event;
    ExtractIPData(text, event);
    SocketEntry entry;
    ParseSocketLine(text, "tcp", entry);
    ParseSocketLine(text, "udp", entry);
    return 0;
}
