// A record on the daemon's queue, as any member of the product's group can
// send it: the validation every request passes first.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dispatch/message_dispatch.h"
#include "shared/ipc_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    _S_IPC_MSG msg = ZeroedIpcMsg();
    memcpy(&msg, data, size < sizeof msg ? size : sizeof msg);
    ValidateRequest(msg);
    return 0;
}
