// What the pages ask of the daemon and of the stored settings: the requests
// they send and the one setting they write. The GUI gives its pages the client
// of the daemon's message queue; tests give them a fake that records.
#pragma once

#include <QString>

#include "shared/rule_records.h"

class DaemonClient {
  public:
    virtual ~DaemonClient() = default;

    // Each returns what the queue's sender returns (0: sent, or no daemon).
    virtual int sendProgramRule(const QString& name, const QString& path, _E_INTERNET_ACT action,
                                int request) = 0;
    virtual int sendPortRule(const QString& port, _E_PROTOCOL protocol, _E_INTERNET_ACT action,
                             int request, const QString& oldPort, _E_PROTOCOL oldProtocol,
                             _E_INTERNET_ACT oldAction) = 0;
    virtual int sendIpRule(const QString& first, const QString& second, _E_RULE_TYPE type,
                           _E_INTERNET_ACT action, int request, const QString& oldFirst,
                           const QString& oldSecond, _E_RULE_TYPE oldType,
                           _E_INTERNET_ACT oldAction) = 0;
    virtual int sendSecLevel(_E_SEC_LEVEL level) = 0;
    virtual int sendExcStatus(_E_IOBOUND_EXCEPTION status) = 0;
    // The end-user log's retention in days, stored in the configuration.
    virtual bool saveLogPolicy(int days) = 0;
};

// The daemon's message queue and the configuration file.
class QueueDaemonClient : public DaemonClient {
  public:
    int sendProgramRule(const QString& name, const QString& path, _E_INTERNET_ACT action,
                        int request) override;
    int sendPortRule(const QString& port, _E_PROTOCOL protocol, _E_INTERNET_ACT action, int request,
                     const QString& oldPort, _E_PROTOCOL oldProtocol,
                     _E_INTERNET_ACT oldAction) override;
    int sendIpRule(const QString& first, const QString& second, _E_RULE_TYPE type,
                   _E_INTERNET_ACT action, int request, const QString& oldFirst,
                   const QString& oldSecond, _E_RULE_TYPE oldType,
                   _E_INTERNET_ACT oldAction) override;
    int sendSecLevel(_E_SEC_LEVEL level) override;
    int sendExcStatus(_E_IOBOUND_EXCEPTION status) override;
    bool saveLogPolicy(int days) override;
};
