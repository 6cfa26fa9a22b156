// The daemon's whole life: start-up, the receive loop, the exits.
#pragma once

#include <functional>

#include "core/daemon_parts.h"

// Runs the daemon; argv[0] is its full path. beforeReceiving, when given, runs
// on the main thread once start-up is complete, just before the receive loop.
int DaemonMain(int argc, char* argv[],
               const std::function<void(DaemonParts&)>& beforeReceiving = nullptr);
