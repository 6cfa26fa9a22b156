/*
 * Keeps one instance per user by holding an exclusive flock on a lock file: tryToRun opens and
 * locks it once, and the descriptor stays open until the destructor closes it, which releases the
 * lock.
 */
#include "guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shared/debug_log.h"

Guard::~Guard() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool Guard::tryToRun() {
    if (fd_ >= 0) {
        return true;
    }
    // O_NOFOLLOW refuses a link at the path, and O_CLOEXEC keeps the programs this process starts
    // from inheriting the lock.
    const int fd = open(lockPath_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                        0600);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
        VESK_DEBUG(DEBUG_ERROR, "The lock %s cannot be had: %s \n", lockPath_.c_str(),
                   fd < 0 ? strerror(errno) : "not this user's file");
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);  // another GUI of this user runs
        return false;
    }
    fd_ = fd;
    return true;
}
