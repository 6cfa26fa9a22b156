#include "gui_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "daemon_state.h"
#include "debug_log.h"
#include "thread_annotations.h"
#include "unique_fd.h"

namespace {

// How long a writer waits for room in a pipe whose reader is slow.
constexpr int kFullPipeWaitMs = 2000;

}  // namespace

bool WriteRecordToPipe(const char* path, const _S_IPC_MSG& msg) {
    UniqueFd fd(open(path, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        VESK_DEBUG(DEBUG_WARNING, "Unable to open the pipe %s: %s \n", path, strerror(errno));
        return false;
    }
    struct stat info;
    if (fstat(fd.get(), &info) != 0 || !S_ISFIFO(info.st_mode)) {
        VESK_DEBUG(DEBUG_ERROR, "%s is not a pipe, message dropped \n", path);
        return false;
    }
    // A record is smaller than PIPE_BUF: a non-blocking write puts all of it or
    // nothing, so records of different threads never interleave.
    bool written = false;
    for (int attempt = 0; attempt < 2 && !written; ++attempt) {
        ssize_t count = write(fd.get(), &msg, sizeof msg);
        if (count == static_cast<ssize_t>(sizeof msg)) {
            written = true;
        } else if (count < 0 && errno == EAGAIN && attempt == 0) {
            pollfd room = {fd.get(), POLLOUT, 0};
            poll(&room, 1, kFullPipeWaitMs);
        } else if (count < 0 && errno == EINTR) {
            attempt--;
        } else {
            break;
        }
    }
    if (!written) {
        VESK_DEBUG(DEBUG_WARNING, "Writing to the pipe %s failed, message dropped \n", path);
    }
    return written;
}

_S_IPC_MSG BuildStatusRecord(_S_IPC_MSG msg, bool result, _E_MSG_TYPE type) {
    msg.lMsgQType = kMsgQTypeDaemonReply;
    msg.eMsgType = type;
    msg.bResult = result ? 1 : 0;
    if (type == MSG_IO_BOUND) {
        msg.eIOBound = geIO_Check;
    } else {
        msg.eSecLevel = geSec_Level;
    }
    return msg;
}

namespace {
Mutex gPipePath_Mutex;
std::string gPipePath GUARDED_BY(gPipePath_Mutex) = kVeskFifoPath;
}  // namespace

void SetGuiPipePath(const std::string& path) {
    MutexLock guard(gPipePath_Mutex);
    gPipePath = path;
}

std::string GuiPipePath() {
    MutexLock guard(gPipePath_Mutex);
    return gPipePath;
}

void SendStatusToGUI(_S_IPC_MSG msg, bool result, _E_MSG_TYPE type) {
    WriteRecordToPipe(GuiPipePath().c_str(), BuildStatusRecord(msg, result, type));
}
