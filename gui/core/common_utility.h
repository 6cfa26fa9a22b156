// The GUI's senders: every request it makes of the daemon, on the daemon's
// message queue. Each returns 0 when sent or when there is no queue (the daemon
// is not running), 4 when the send failed or the request could not be built;
// SendPID returns 1 when there is no queue.
#pragma once

#include <QString>

#include "shared/rule_records.h"

class CommonUtility {
  public:
    // The queue's id, or -1 when there is none (1 is a queue id like any
    // other). The GUI asks for no rights: its group may only write to the
    // queue, which the kernel checks at send.
    static int getMsgID();

    static int SendPID();
    static int SendKorGuiExit();
    // A name or path longer than 255 bytes (UTF-8) is refused, not cut.
    static int SendProgramRule(const QString& name, const QString& path, _E_INTERNET_ACT action,
                               int request);
    static int SendPortRule(const QString& port, _E_PROTOCOL protocol, _E_INTERNET_ACT action,
                            int request, const QString& oldPort, _E_PROTOCOL oldProtocol,
                            _E_INTERNET_ACT oldAction);
    static int SendIPRule(const QString& first, const QString& second, _E_RULE_TYPE type,
                          _E_INTERNET_ACT action, int request, const QString& oldFirst,
                          const QString& oldSecond, _E_RULE_TYPE oldType,
                          _E_INTERNET_ACT oldAction);
    static int SendSecLevel(_E_SEC_LEVEL level);
    static int SendExcStatus(_E_IOBOUND_EXCEPTION status);
};
