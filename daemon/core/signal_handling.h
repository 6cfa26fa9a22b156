// The daemon's signals. SIGTERM and SIGINT are blocked in every thread and taken
// by one signal thread (signalfd), which runs the exit sequence in normal
// context. A SIGSEGV handler only hands the fault to that thread, waits for the
// safe termination to restore networking, and then lets the default action end
// the process. SIGPIPE is ignored.
#pragma once

#include "core/daemon_parts.h"

// First thing in main, before any thread exists, so every thread inherits it:
// blocks SIGTERM and SIGINT (and SIGUSR1, which no thread may take by default).
void BlockTerminationSignals();

// Installs the SIGSEGV handler, ignores SIGPIPE and starts the signal thread,
// which acts on the daemon's parts (they live for the process). False when
// that fails.
bool InstallSignalHandling(DaemonParts& parts);

// What the daemon does for a signal, in normal context: SIGTERM exits, SIGINT
// waits one second and exits, SIGSEGV runs the safe termination.
void SigFunc(int signo, DaemonParts& parts);
