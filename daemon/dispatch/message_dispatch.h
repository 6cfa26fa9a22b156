// The dispatcher of GUI requests, called on the main thread for each record
// received from the queue.
#pragma once

#include "ipc_message.h"

// Requests are served only while the firewall engine runs (a protected session
// started it); before that every request is logged and dropped unanswered.
void ProcessMessageQueue(_S_IPC_MSG msg, void* handler);
