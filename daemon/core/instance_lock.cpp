/*
 * Takes an exclusive, non-blocking flock on the lock file and parks its descriptor in
 * gpFilePointer; ReleaseInstanceLock swaps that slot to -1 first, so a second release finds
 * nothing to unlock.
 */
#include "core/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "os/unique_fd.h"

std::atomic<int> gpFilePointer{-1};

LockResult AcquireInstanceLock(const char* path) {
    UniqueFd fd(open(path, O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd) {
        return LockResult::OpenFailed;
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return LockResult::AlreadyHeld;
    }
    gpFilePointer = fd.release();  // held until exit
    return LockResult::Acquired;
}

void ReleaseInstanceLock() {
    UniqueFd fd(gpFilePointer.exchange(-1));
    if (fd) {
        flock(fd.get(), LOCK_UN);
    }
}
