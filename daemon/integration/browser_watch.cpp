/*
 * Runs one watcher thread that waits on an eventfd plus one pidfd per watched process.
 * AddBrowserWatch opens a pidfd, appends it to the shared list under gWatch_Mutex and writes the
 * eventfd, so a blocked poll returns and rebuilds its descriptor set from the list. When a pidfd
 * turns readable because its process ended, the thread runs the callback, drops that watch and
 * returns. StopBrowserWatch sets the stop flag, wakes the thread, joins it, and then closes every
 * pidfd and the eventfd.
 */
#include "integration/browser_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "os/thread_annotations.h"
#include "shared/debug_log.h"

// Set to the native handle only after the thread object exists, and put back to kNoThread when
// creating the thread throws.
std::atomic<pthread_t> gtBrowserCloseThreadID{kNoThread};
std::atomic<int> gnFdBrowserClose{-1};

namespace {

struct WatchRecord {
    pid_t pid;
    int fd;  // pidfd
};

Mutex gWatch_Mutex;
std::list<WatchRecord> llWatchPId GUARDED_BY(gWatch_Mutex);
bool gStopWatch GUARDED_BY(gWatch_Mutex) = false;
// The thread object: started by a registration, joined by the exit, which may
// run on the signal thread.
Mutex gWatcherThread_Mutex;
std::thread gWatcher GUARDED_BY(gWatcherThread_Mutex);

// Writing 1 adds to the eventfd counter, so poll reports the descriptor readable; with no eventfd
// yet (-1) nothing is written, and the thread sees the list anyway when it builds its first set.
void Wake() {
    uint64_t one = 1;
    int fd = gnFdBrowserClose;
    if (fd >= 0) {
        (void)!write(fd, &one, sizeof one);
    }
}

// Removes a watch and closes its descriptor.
void DropWatch(int wd) REQUIRES(gWatch_Mutex) {
    for (auto it = llWatchPId.begin(); it != llWatchPId.end(); ++it) {
        if (it->fd == wd) {
            close(it->fd);
            llWatchPId.erase(it);
            return;
        }
    }
}

// Each round copies the descriptors under the lock and then polls without it, so AddBrowserWatch
// is never blocked by a waiting poll.
void CatchBrowserClose(std::function<void()> onClose, int wakeFd) {
    for (;;) {
        std::vector<pollfd> fds = {{wakeFd, POLLIN, 0}};
        {
            MutexLock guard(gWatch_Mutex);
            if (gStopWatch) {
                return;
            }
            for (const WatchRecord& watch : llWatchPId) {
                fds.push_back({watch.fd, POLLIN, 0});
            }
        }
        // On EINTR the revents fields stay 0 as initialised, so the loop simply builds the set
        // again and polls once more.
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
            VESK_DEBUG(DEBUG_ERROR, "Browser close watch failed: %s \n", strerror(errno));
            return;
        }
        // Reading resets the eventfd counter to 0; without this the next poll would return at once
        // and the loop would spin.
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            (void)!read(wakeFd, &count, sizeof count);
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) {
                continue;
            }
            const pid_t pid = GetPIdFromWd(fds[i].fd);
            // 0 means no record holds this descriptor any more, so it is not reported as a close.
            if (pid <= 0) {
                continue;
            }
            VESK_DEBUG(DEBUG_INFO, "Browser %d closed \n", static_cast<int>(pid));
            // The callback runs before gWatch_Mutex is taken, so it may call functions that lock
            // it without deadlocking.
            onClose();
            MutexLock guard(gWatch_Mutex);
            DropWatch(fds[i].fd);
            // The thread ends after the first close; other watches stay listed until
            // StopBrowserWatch closes them.
            return;
        }
    }
}

}  // namespace

Status WatchBrowserClose(std::function<void()> onClose) {
    // Non-blocking, so neither the drain read nor Wake can block.
    int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        int error = errno;
        VESK_DEBUG(
            DEBUG_ERROR,
            "inotify_init failed in Watch Browser Close                     with error: %s\n",
            strerror(error));
        return Status::Unavailable(strerror(error), error);
    }
    // Published before the thread starts, so Wake from a later AddBrowserWatch reaches it.
    gnFdBrowserClose = wakeFd;
    MutexLock guard(gWatcherThread_Mutex);
    try {
        gWatcher = std::thread(CatchBrowserClose, std::move(onClose), wakeFd);
    } catch (const std::system_error& error) {
        gtBrowserCloseThreadID = kNoThread;
        VESK_DEBUG(DEBUG_ERROR, "WatchBrowserClose thread creation failed: %s \n", error.what());
        return Status::Unavailable(kThreadCreationFailedText, error.code().value());
    }
    gtBrowserCloseThreadID = gWatcher.native_handle();
    return Status::Ok();
}

int AddBrowserWatch(pid_t pid) {
    // A pidfd turns readable when its process ends, which is what the poll in CatchBrowserClose
    // waits for.
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        VESK_DEBUG(DEBUG_ERROR, "failed %d  %s\n", static_cast<int>(pid), strerror(errno));
        return -1;
    }
    {
        MutexLock guard(gWatch_Mutex);
        llWatchPId.push_back({pid, fd});
    }
    Wake();
    return fd;
}

pid_t GetPIdFromWd(int wd) {
    MutexLock guard(gWatch_Mutex);
    for (const WatchRecord& watch : llWatchPId) {
        if (watch.fd == wd) {
            return watch.pid;
        }
    }
    return 0;
}

// The flag is set before the wake, so the woken thread sees it at the top of its loop; descriptors
// are closed only after the join, so poll never uses a closed one.
void StopBrowserWatch() {
    {
        MutexLock guard(gWatch_Mutex);
        gStopWatch = true;
    }
    Wake();
    std::thread watcher;
    {
        MutexLock guard(gWatcherThread_Mutex);
        // Moved out under the lock and joined outside it, so the join does not hold
        // gWatcherThread_Mutex.
        watcher = std::move(gWatcher);
    }
    if (watcher.joinable()) {
        watcher.join();
    }
    MutexLock guard(gWatch_Mutex);
    for (const WatchRecord& watch : llWatchPId) {
        close(watch.fd);
    }
    llWatchPId.clear();
    // exchange(-1) makes any later Wake write nothing instead of writing to a closed descriptor.
    int fd = gnFdBrowserClose.exchange(-1);
    if (fd >= 0) {
        close(fd);
    }
}
