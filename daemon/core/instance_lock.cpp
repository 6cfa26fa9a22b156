#include "instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

std::atomic<int> gpFilePointer{-1};

LockResult AcquireInstanceLock(const char* path) {
    int fd = open(path, O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        return LockResult::OpenFailed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return LockResult::AlreadyHeld;
    }
    gpFilePointer = fd;
    return LockResult::Acquired;
}

void ReleaseInstanceLock() {
    int fd = gpFilePointer.exchange(-1);
    if (fd >= 0) {
        flock(fd, LOCK_UN);
        close(fd);
    }
}
