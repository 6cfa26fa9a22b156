// The daemon's commands to the running GUI: whether it runs, "monitor ready"
// and "hide". The show command, which needs the integration object and stops
// the engine when undeliverable, is showTray (fw_handler.h).
#pragma once

#include <atomic>

// Process id of the running vesk-ui, as the GUI reported it; -1 when none.
extern std::atomic<int> gnTrayPID;

// Whether the GUI whose process id gnTrayPID holds still runs.
bool IsTrayRunning();

// Tells the GUI over its pipe that the engine runs (up to five attempts, one
// second apart).
void readyForIPMonitorRun();

// Tells the GUI to stop, or ends it when its pipe cannot be opened.
void hideTray();
