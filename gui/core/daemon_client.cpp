/*
 * Forwards each DaemonClient call unchanged: the request senders go to CommonUtility's
 * message-queue senders, and the log retention goes to the configuration store. The class holds no
 * state, so every call depends only on its arguments and one instance can serve all pages.
 */
#include "daemon_client.h"

#include "common_utility.h"
#include "shared/config_store.h"

// The return value is CommonUtility's code as it stands, so 0 covers both a sent request and a
// missing queue.
int QueueDaemonClient::sendProgramRule(const QString& name, const QString& path,
                                       _E_INTERNET_ACT action, int request) {
    return CommonUtility::SendProgramRule(name, path, action, request);
}

int QueueDaemonClient::sendPortRule(const QString& port, _E_PROTOCOL protocol,
                                    _E_INTERNET_ACT action, int request, const QString& oldPort,
                                    _E_PROTOCOL oldProtocol, _E_INTERNET_ACT oldAction) {
    return CommonUtility::SendPortRule(port, protocol, action, request, oldPort, oldProtocol,
                                       oldAction);
}

int QueueDaemonClient::sendIpRule(const QString& first, const QString& second, _E_RULE_TYPE type,
                                  _E_INTERNET_ACT action, int request, const QString& oldFirst,
                                  const QString& oldSecond, _E_RULE_TYPE oldType,
                                  _E_INTERNET_ACT oldAction) {
    return CommonUtility::SendIPRule(first, second, type, action, request, oldFirst, oldSecond,
                                     oldType, oldAction);
}

int QueueDaemonClient::sendSecLevel(_E_SEC_LEVEL level) {
    return CommonUtility::SendSecLevel(level);
}

int QueueDaemonClient::sendExcStatus(_E_IOBOUND_EXCEPTION status) {
    return CommonUtility::SendExcStatus(status);
}

// Unlike the senders, this writes the configuration directly and involves the daemon not at all;
// the result is SaveLogPolicy's.
bool QueueDaemonClient::saveLogPolicy(int days) {
    return SaveLogPolicy(days);
}
