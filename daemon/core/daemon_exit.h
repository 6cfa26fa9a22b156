// The orderly exit of the whole daemon. (Stopping only the firewall engine is
// FirewallEngine::Stop, the safe termination.)
#pragma once

#include "core/daemon_parts.h"

// The orderly exit: undoes everything the daemon put in place, then ends the
// process with status 0. Runs once: a second call while an exit is in progress
// returns at once. Never call it from a signal handler.
void ExitFireWall(DaemonParts& parts);

// True once ExitFireWall has begun.
bool IsExitInProgress();
