/*
 * Every request to the daemon is built by a gui_requests builder into an optional record and sent
 * through Send, which looks the queue up by its fixed key on each call. Rule, pid and exit
 * requests block while the queue is full; level and exception requests pass IPC_NOWAIT and fail
 * with 4 instead of waiting.
 */
#include "common_utility.h"

#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "gui_requests.h"
#include "shared/debug_log.h"

namespace {

// What SendPID answers when there is no queue.
constexpr int kNoQueue = 1;
// Returned both when the builder gave no record and when msgsnd fails.
constexpr int kSendFailed = 4;

// Sends a built request; blocking unless told otherwise.
int Send(const std::optional<_S_IPC_MSG>& msg, bool wait = true) {
    if (!msg) {
        VESK_DEBUG(DEBUG_ERROR, "The request does not fit its record: not sent \n");
        return kSendFailed;
    }
    // No queue returns 0, the same as a successful send, so callers cannot tell the two apart;
    // only SendPID checks the queue itself beforehand.
    const int id = CommonUtility::getMsgID();
    if (id < 0) {
        return 0;
    }
    // msgsnd's size counts the bytes after the record's leading type field, which is why the body
    // size is passed rather than the size of the whole record.
    if (msgsnd(id, &*msg, kIpcMsgBodySize, wait ? 0 : IPC_NOWAIT) != 0) {
        VESK_DEBUG(DEBUG_ERROR, "Sending request %d failed: %s \n", static_cast<int>(msg->eMsgType),
                   strerror(errno));
        return kSendFailed;
    }
    return 0;
}

}  // namespace

int CommonUtility::getMsgID() {
    const int id = msgget(kVeskMsgQueueKey, 0);
    if (id < 0) {
        VESK_DEBUG(DEBUG_ERROR, "No message queue: %s \n", strerror(errno));
    }
    return id;
}

// The queue is looked up first so that its absence gives 1, which handleIpmonitorMsg takes as the
// cue to quit; otherwise the result is Send's 0 or 4.
int CommonUtility::SendPID() {
    if (getMsgID() < 0) {
        return kNoQueue;
    }
    VESK_DEBUG(DEBUG_INFO, "GUI getpid Tray PID IS :%d \n", static_cast<int>(getpid()));
    return Send(PidRequest(getpid()));
}

int CommonUtility::SendKorGuiExit() {
    return Send(GuiExitRequest());
}

int CommonUtility::SendProgramRule(const QString& name, const QString& path, _E_INTERNET_ACT action,
                                   int request) {
    return Send(ProgramRuleRequest(name.toUtf8().toStdString(), path.toUtf8().toStdString(), action,
                                   request));
}

int CommonUtility::SendPortRule(const QString& port, _E_PROTOCOL protocol, _E_INTERNET_ACT action,
                                int request, const QString& oldPort, _E_PROTOCOL oldProtocol,
                                _E_INTERNET_ACT oldAction) {
    // toInt gives 0 for text that is not a number, so a non-numeric port is sent as port 0.
    return Send(PortRuleRequest(port.toInt(), protocol, action, request, oldPort.toInt(),
                                oldProtocol, oldAction));
}

int CommonUtility::SendIPRule(const QString& first, const QString& second, _E_RULE_TYPE type,
                              _E_INTERNET_ACT action, int request, const QString& oldFirst,
                              const QString& oldSecond, _E_RULE_TYPE oldType,
                              _E_INTERNET_ACT oldAction) {
    // Addresses are converted with toLatin1, unlike the program rule's name and path, which go as
    // UTF-8.
    IpRuleFields rule{first.toLatin1().toStdString(), second.toLatin1().toStdString(), type,
                      action};
    IpRuleFields old{oldFirst.toLatin1().toStdString(), oldSecond.toLatin1().toStdString(), oldType,
                     oldAction};
    return Send(IpRuleRequest(rule, request, old));
}

int CommonUtility::SendSecLevel(_E_SEC_LEVEL level) {
    return Send(SecLevelRequest(level), false);
}

int CommonUtility::SendExcStatus(_E_IOBOUND_EXCEPTION status) {
    return Send(ExcStatusRequest(status), false);
}
