/*
 * Creates or reuses the GUI's FIFO only after checking that its folder is private to this user,
 * then checks the object actually opened before returning its descriptor.
 */
#include "gui_pipe_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "shared/debug_log.h"

int CreateGuiPipe(const char* path) {
    // The folder is the path up to its last slash; for "/pipe" that is empty, and "/" is checked
    // instead.
    const std::string folder = std::string(path).substr(0, std::string(path).rfind('/'));
    struct stat own;
    if (lstat(folder.empty() ? "/" : folder.c_str(), &own) != 0 || !S_ISDIR(own.st_mode) ||
        own.st_uid != geteuid() || (own.st_mode & 077) != 0) {
        VESK_DEBUG(DEBUG_ERROR, "%s is not this user's own folder: no pipe \n", folder.c_str());
        return -1;
    }
    // EEXIST lets a FIFO from an earlier run be reused; the fstat below decides whether it is
    // accepted.
    if (mkfifo(path, 0600) != 0 && errno != EEXIST) {
        VESK_DEBUG(DEBUG_ERROR, "Creating the pipe %s failed: %s \n", path, strerror(errno));
        return -1;
    }
    int fd = open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode) || info.st_uid != geteuid()) {
        VESK_DEBUG(DEBUG_ERROR, "%s is not this user's pipe: refused \n", path);
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    // Reads block again; only the open had to be sure not to.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // A reused FIFO keeps the mode it was made with, so it is tightened here.
    if ((info.st_mode & 0777) != 0600) {
        fchmod(fd, 0600);
    }
    return fd;
}
