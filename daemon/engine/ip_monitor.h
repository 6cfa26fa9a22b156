// The IP monitor thread: the firewall engine's own thread. It sets up the
// chains, tells the GUI that the engine runs, and then serves rebuild requests:
// other threads send it SIGUSR1 (under gSync_Mutex) and it rebuilds the chains
// in normal context, taking the signal with sigwaitinfo.
#pragma once

#include <pthread.h>

// Starts the thread. The caller holds gSync_Mutex, which the new thread releases
// once it can take rebuild requests. The thread id, or kNoThread on failure
// ("Thread Creation Failed").
pthread_t StartIPMonitor();

// Asks the running IP monitor thread to end after what it is doing.
void StopIPMonitorThread();

// The engine's own stop: the IP monitor restores networking (ExitIPMonitor)
// and its thread ends. The daemon keeps running; a later session starts the
// engine again.
void StopFirewallEngine();

// The daemon's safe termination: the firewall engine stops. Called by the
// engine on its own fatal errors, by the GUI's exit request, by an undeliverable
// show command and by the daemon's exit paths. It does not end the process.
void HandleSafeTermination();

// Sends SIGUSR1 to the IP monitor thread under gSync_Mutex, if it runs.
void WakeIPMonitor(const char* why);

// Starts the IP monitor when it does not run (and waits until it is ready),
// then wakes it for a rebuild. False when it could not be started.
bool StartOrWakeIPMonitor(const char* why);
