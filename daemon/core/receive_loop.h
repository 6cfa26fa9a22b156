// The main thread's loop: GUI requests from the message queue, one record at a
// time, handed to the dispatcher. Messages of any other type are taken off the
// queue and dropped.
#pragma once

#include "os/status.h"
#include "shared/ipc_message.h"

class FirewallEngine;
class FWHandler;

// Receives until the queue fails for good: fails with that error number as its
// detail; succeeds when the queue went away because the daemon is exiting.
Status RunReceiveLoop(FWHandler* handler, FirewallEngine& engine);

// A receive failure: E2BIG and EFAULT are answered with a failure
// acknowledgement for the message type in the record, and the loop goes on
// (true); any other error ends it.
bool HandleErrorMessage(int error, _S_IPC_MSG* msg);
