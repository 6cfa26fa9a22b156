// The browser-close watcher: when a watched browser process ends, a callback
// runs (the daemon registers its certificate authority again, since a browser
// may rewrite its certificate store when it closes). A watch is a pidfd, so it
// fires when that process ends and at no other time. The watcher ends after
// its first watched close, or when stopped.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <functional>

#include "host/daemon_state.h"
#include "os/status.h"

// The watcher thread, kNoThread before it was started; it keeps its value
// after the thread ended, so that one watcher runs per daemon life.
extern std::atomic<pthread_t> gtBrowserCloseThreadID;
// The descriptor that wakes the watcher for a new watch or its stop; -1 when none.
extern std::atomic<int> gnFdBrowserClose;

// Starts the watcher with the callback for a watched close.
Status WatchBrowserClose(std::function<void()> onClose);
// Watches a process; its watch descriptor (a pidfd), or -1.
int AddBrowserWatch(pid_t pid);
// The process a watch descriptor watches, 0 when none.
pid_t GetPIdFromWd(int wd);
// Ends the watcher (without cancelling it) and drops every watch.
void StopBrowserWatch();
