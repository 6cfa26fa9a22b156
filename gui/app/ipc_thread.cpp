/*
 * Runs a blocking poll on its own thread over the daemon's pipe and an eventfd. Each complete
 * record read from the pipe is emitted to the GUI thread; a write to the eventfd by requestExit
 * ends the loop at its next wake-up.
 */
#include "ipc_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shared/debug_log.h"

// If eventfd fails, stopFd_ is -1: poll skips a negative descriptor and requestExit writes
// nothing, so the loop then ends only on a pipe error.
IPCThread::IPCThread(int pipeFd, QObject* parent)
    : QThread(parent), pipeFd_(pipeFd), stopFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

IPCThread::~IPCThread() {
    requestExit();
    wait();
    if (stopFd_ >= 0) {
        close(stopFd_);
    }
}

void IPCThread::requestExit() {
    uint64_t one = 1;
    if (stopFd_ >= 0) {
        (void)!write(stopFd_, &one, sizeof one);
    }
}

void IPCThread::run() {
    if (pipeFd_ < 0) {
        // No pipe: nothing can ever arrive, and nothing is retried.
        VESK_DEBUG(DEBUG_ERROR, "No pipe to receive from \n");
        return;
    }
    for (;;) {
        pollfd fds[2] = {{pipeFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            VESK_DEBUG(DEBUG_ERROR, "Waiting on the pipe failed: %s \n", strerror(errno));
            return;
        }
        // The stop descriptor is checked before the pipe, so an exit request wins even when
        // records are still waiting.
        if (fds[1].revents & POLLIN) {
            return;
        }
        if (fds[0].revents & (POLLERR | POLLNVAL)) {
            VESK_DEBUG(DEBUG_ERROR, "The pipe is no longer readable \n");
            return;
        }
        if (!(fds[0].revents & POLLIN)) {
            continue;
        }
        _S_IPC_MSG buffer = ZeroedIpcMsg();
        ssize_t count = read(pipeFd_, &buffer, sizeof buffer);
        if (count < 0) {
            continue;  // EINTR or EAGAIN: the next wait tells
        }
        // A short read is dropped whole rather than joined to the next read; for example 12 bytes
        // of a record are logged and discarded.
        if (count != static_cast<ssize_t>(sizeof buffer)) {
            VESK_DEBUG(DEBUG_WARNING, "A record of %zd bytes was dropped \n", count);
            continue;
        }
        emit signalProcessIPCMsg(buffer);
    }
}
