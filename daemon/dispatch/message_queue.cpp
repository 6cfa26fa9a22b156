#include "dispatch/message_queue.h"

#include <sys/ipc.h>
#include <sys/msg.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "shared/debug_log.h"
#include "shared/install_layout.h"
#include "shared/ipc_message.h"

std::atomic<int> gnMsgID{-1};

namespace {

// The queue belongs to root and the product's group: root reads and writes,
// the group (given only to the GUI the daemon starts) only writes, nobody
// else may do either. Without the group on this machine only root can send.
void RestrictQueue(int id) {
    msqid_ds info = {};
    if (msgctl(id, IPC_STAT, &info) != 0) {
        VESK_DEBUG(DEBUG_ERROR, "Reading the queue's owner failed: %s \n", strerror(errno));
        return;
    }
    if (std::optional<gid_t> group = FindProductGroup()) {
        info.msg_perm.gid = *group;
    } else {
        VESK_DEBUG(DEBUG_WARNING, "No group %s: only root can send requests \n", kProductGroup);
        info.msg_perm.gid = 0;
    }
    info.msg_perm.uid = 0;
    info.msg_perm.mode = kQueueMode;
    if (msgctl(id, IPC_SET, &info) != 0) {
        VESK_DEBUG(DEBUG_ERROR, "Setting the queue's owner failed: %s \n", strerror(errno));
    }
}

}  // namespace

Status CreateMessageQueue() {
    const int mode = kQueueMode;
    msgget(kVeskMsgQueueKey, IPC_CREAT | IPC_EXCL | mode);
    syslog(LOG_INFO, "ftok1 : %d", kVeskMsgQueueKey);

    // Whatever that found: a queue of an earlier instance may hold requests that
    // nobody asked this daemon for, so it is cleared by creating it anew.
    VESK_DEBUG(DEBUG_INFO, "Clearing any existing message queue and creating it again \n");
    int id = msgget(kVeskMsgQueueKey, IPC_CREAT | mode);
    if (id < 0) {
        VESK_DEBUG(DEBUG_ERROR, "Message Queue Error IPC_CREATE\t\t\t\t\t\twith error: %s\n",
                   strerror(errno));
        syslog(LOG_ERR, "ftok2 : %d", kVeskMsgQueueKey);
        return Status::Unavailable("The message queue cannot be created", errno);
    }
    VESK_DEBUG(DEBUG_INFO, "Remove Msg id \n");
    msgctl(id, IPC_RMID, nullptr);
    id = msgget(kVeskMsgQueueKey, IPC_CREAT | IPC_EXCL | mode);
    syslog(id < 0 ? LOG_ERR : LOG_INFO, "ftok2 : %d", kVeskMsgQueueKey);
    if (id < 0) {
        VESK_DEBUG(DEBUG_ERROR, "Message Queue Error IPC_EXCL\t\t\t\t\t\tRetry with error: %s\n",
                   strerror(errno));
        return Status::Unavailable("The message queue cannot be created", errno);
    }
    RestrictQueue(id);
    gnMsgID = id;
    return Status::Ok();
}

void RemoveMessageQueue() {
    int id = gnMsgID.exchange(-1);
    if (id >= 0 && msgctl(id, IPC_RMID, nullptr) != 0) {
        VESK_DEBUG(DEBUG_WARNING, "Removing message queue %d failed: %s \n", id, strerror(errno));
    }
}
