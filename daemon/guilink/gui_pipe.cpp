#include "guilink/gui_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "host/daemon_state.h"
#include "os/thread_annotations.h"
#include "os/unique_fd.h"
#include "shared/debug_log.h"

namespace {

// How long a writer waits for room in a pipe whose reader is slow.
constexpr int kFullPipeWaitMs = 2000;

// The user of the GUI the daemon launched last; root's own pipes are always
// written to.
std::atomic<uid_t> gGuiUser{0};

}  // namespace

void SetGuiUser(uid_t uid) {
    gGuiUser = uid;
}

namespace {

enum class PipeWrite { kWritten, kFull, kFailed };

// One record to the pipe at path; when it is full, waits up to waitMs for room.
PipeWrite WriteRecord(const char* path, const _S_IPC_MSG& msg, int waitMs) {
    UniqueFd fd(open(path, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        VESK_DEBUG(DEBUG_WARNING, "Unable to open the pipe %s: %s \n", path, strerror(errno));
        return PipeWrite::kFailed;
    }
    struct stat info;
    if (fstat(fd.get(), &info) != 0 || !S_ISFIFO(info.st_mode)) {
        VESK_DEBUG(DEBUG_ERROR, "%s is not a pipe, message dropped \n", path);
        return PipeWrite::kFailed;
    }
    // In /tmp anyone can make a FIFO under the name: only root's or the GUI's
    // user's is the GUI's.
    if (info.st_uid != 0 && info.st_uid != gGuiUser) {
        VESK_DEBUG(DEBUG_ERROR, "%s belongs to user %u, not the GUI's: message dropped \n", path,
                   static_cast<unsigned>(info.st_uid));
        return PipeWrite::kFailed;
    }
    // A record is smaller than PIPE_BUF: a non-blocking write puts all of it or
    // nothing, so records of different threads never interleave.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ssize_t count = write(fd.get(), &msg, sizeof msg);
        if (count == static_cast<ssize_t>(sizeof msg)) {
            return PipeWrite::kWritten;
        }
        if (count < 0 && errno == EINTR) {
            attempt--;
        } else if (count < 0 && errno == EAGAIN && waitMs == 0) {
            return PipeWrite::kFull;
        } else if (count < 0 && errno == EAGAIN && attempt == 0) {
            pollfd room = {fd.get(), POLLOUT, 0};
            poll(&room, 1, waitMs);
        } else {
            break;
        }
    }
    VESK_DEBUG(DEBUG_WARNING, "Writing to the pipe %s failed, message dropped \n", path);
    return PipeWrite::kFailed;
}

}  // namespace

bool WriteRecordToPipe(const char* path, const _S_IPC_MSG& msg) {
    return WriteRecord(path, msg, kFullPipeWaitMs) == PipeWrite::kWritten;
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
std::string gPipePath GUARDED_BY(gPipePath_Mutex);  // empty: the GUI's user's
}  // namespace

void SetGuiPipePath(const std::string& path) {
    MutexLock guard(gPipePath_Mutex);
    gPipePath = path;
}

std::string GuiPipePath() {
    MutexLock guard(gPipePath_Mutex);
    return gPipePath.empty() ? UserPipePath(gGuiUser) : gPipePath;
}

UniqueFd OpenGuiOutput(uid_t uid, const std::string& folder) {
    const std::string path = folder + "/vesk-ui-" + std::to_string(uid) + ".err";
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        VESK_DEBUG(DEBUG_WARNING, "%s cannot be replaced (%s) \n", path.c_str(), strerror(errno));
        return UniqueFd();
    }
    UniqueFd file(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640));
    if (!file) {
        VESK_DEBUG(DEBUG_WARNING, "%s cannot be made (%s) \n", path.c_str(), strerror(errno));
    }
    return file;
}

Status MakeUserFolder(uid_t uid, const std::string& parent) {
    if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) {
        return Status::Failed("The users' folder " + parent + " cannot be made", errno);
    }
    UniqueFd top(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    if (!top || fstat(top.get(), &info) != 0 || info.st_uid != 0 ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return Status::Failed(parent + " is no folder of root's alone: refused");
    }
    const std::string name = std::to_string(uid);
    if (mkdirat(top.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
        return Status::Failed("The folder of user " + name + " cannot be made", errno);
    }
    // Only root can have put anything here: what is there is taken over.
    UniqueFd own(openat(top.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!own || fchown(own.get(), uid, static_cast<gid_t>(-1)) != 0 ||
        fchmod(own.get(), 0700) != 0) {
        return Status::Failed("The folder of user " + name + " cannot be given to the user", errno);
    }
    return Status::Ok();
}

namespace {

// The outgoing queue and its writer thread. Never destroyed: the writer may
// still run while the process ends.
struct Outgoing {
    Mutex mutex;
    std::condition_variable wake;     // records to write
    std::condition_variable drained;  // nothing queued and nothing being written
    std::deque<std::pair<std::string, _S_IPC_MSG>> queue GUARDED_BY(mutex);  // pipe path, record
    bool writing GUARDED_BY(mutex) = false;
    bool started GUARDED_BY(mutex) = false;
    unsigned long dropped GUARDED_BY(mutex) = 0;
};

Outgoing& TheOutgoing() {
    static Outgoing* outgoing = new Outgoing();
    return *outgoing;
}

void WriterLoop() {
    Outgoing& out = TheOutgoing();
    for (;;) {
        std::string path;
        _S_IPC_MSG record;
        {
            MutexLock guard(out.mutex);
            while (out.queue.empty() || out.writing) {
                WaitOn(out.wake, out.mutex);
            }
            path = std::move(out.queue.front().first);
            record = out.queue.front().second;
            out.queue.pop_front();
            out.writing = true;
        }
        const bool written = WriteRecordToPipe(path.c_str(), record);
        MutexLock guard(out.mutex);
        out.writing = false;
        if (!written && !out.queue.empty()) {
            // A GUI that does not read now would cost each record the full wait:
            // what is queued goes too.
            out.dropped += out.queue.size();
            VESK_DEBUG(DEBUG_WARNING, "The GUI does not read: %zu queued messages dropped \n",
                       out.queue.size());
            out.queue.clear();
        }
        if (!written) {
            ++out.dropped;
        }
        if (out.queue.empty()) {
            out.drained.notify_all();
        }
    }
}

}  // namespace

void QueueRecordForGui(const _S_IPC_MSG& record) {
    Outgoing& out = TheOutgoing();
    std::string path;
    {
        MutexLock guard(out.mutex);
        if (!out.started) {
            try {
                std::thread(WriterLoop).detach();
                out.started = true;
            } catch (const std::system_error& error) {
                VESK_DEBUG(DEBUG_ERROR, "The GUI writer cannot start: %s \n", error.what());
            }
        }
        if (!out.started || out.queue.size() >= kGuiQueueLimit) {
            if (++out.dropped % 100 == 1) {
                VESK_DEBUG(DEBUG_WARNING, "GUI message dropped: %lu so far \n", out.dropped);
            }
            return;
        }
        path = GuiPipePath();
        if (!out.queue.empty() || out.writing) {
            out.queue.emplace_back(std::move(path), record);
            out.wake.notify_one();
            return;
        }
        // Nothing waits before it: written here and now, without handing it to
        // the writer (a wake-up of another thread on the alert's way). The
        // writer holds back meanwhile, so records keep their order.
        out.writing = true;
    }
    const PipeWrite result = WriteRecord(path.c_str(), record, 0);
    MutexLock guard(out.mutex);
    out.writing = false;
    if (result == PipeWrite::kFull) {
        out.queue.emplace_front(std::move(path), record);  // the writer waits for room
    } else if (result == PipeWrite::kFailed) {
        ++out.dropped;
    }
    if (out.queue.empty()) {
        out.drained.notify_all();
    } else {
        out.wake.notify_one();
    }
}

void WaitForGuiQueue() {
    Outgoing& out = TheOutgoing();
    MutexLock guard(out.mutex);
    while (!out.queue.empty() || out.writing) {
        WaitOn(out.drained, out.mutex);
    }
}

unsigned long DroppedGuiRecords() {
    Outgoing& out = TheOutgoing();
    MutexLock guard(out.mutex);
    return out.dropped;
}

void SendStatusToGUI(_S_IPC_MSG msg, bool result, _E_MSG_TYPE type) {
    QueueRecordForGui(BuildStatusRecord(msg, result, type));
}
