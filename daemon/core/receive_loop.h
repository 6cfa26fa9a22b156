// The main thread's loop: GUI requests from the message queue, one record at a
// time, handed to the dispatcher. Messages of any other type are taken off the
// queue and dropped.
#pragma once

#include "ipc_message.h"

class FirewallEngine;
class FWHandler;

// Receives until the queue fails for good; returns that error number. Returns 0
// when the queue went away because the daemon is exiting.
int RunReceiveLoop(FWHandler* handler, FirewallEngine& engine);

// A receive failure: E2BIG and EFAULT are answered with a failure
// acknowledgement for the message type in the record and return 0 (go on);
// any other error is returned.
int HandleErrorMessage(int error, _S_IPC_MSG* msg);
