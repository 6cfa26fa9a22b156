// The GUI-to-daemon System V message queue. The daemon creates it and is its
// only reader.
#pragma once

#include <atomic>

#include "os/status.h"

// The queue's id, -1 when none.
extern std::atomic<int> gnMsgID;

// Owner (root) reads and writes, the group writes, others nothing.
constexpr int kQueueMode = 0620;

// Leaves the daemon with a freshly created, empty queue under the fixed key,
// owned by root and the product's group (kProductGroup) with kQueueMode, and its id in
// gnMsgID: a queue left behind, even one holding unread requests, is replaced.
Status CreateMessageQueue();

// Removes the queue named by gnMsgID, if any, and forgets it.
void RemoveMessageQueue();
