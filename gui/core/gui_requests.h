// The GUI's requests to the daemon: the records that the senders put on the
// message queue, built without a display so that tests can read them back.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "shared/ipc_message.h"

// Program rule request (type 24). Nothing is built when the name or the path
// does not fit its 256-byte field with its terminator: a cut path would name
// another program.
std::optional<_S_IPC_MSG> ProgramRuleRequest(const std::string& name, const std::string& path,
                                             _E_INTERNET_ACT action, int request);

// Port rule request (type 25); the old values only for REQ_MODIFY.
_S_IPC_MSG PortRuleRequest(int port, _E_PROTOCOL protocol, _E_INTERNET_ACT action, int request,
                           int oldPort, _E_PROTOCOL oldProtocol, _E_INTERNET_ACT oldAction);

// IP rule request (type 26): the second address only for a range, the old
// values only for REQ_MODIFY (the old second address only when the old rule
// was a range). Nothing is built when an address does not fit 16 bytes with
// its terminator.
struct IpRuleFields {
    std::string first;
    std::string second;
    _E_RULE_TYPE type = IP_RULE;
    _E_INTERNET_ACT action = ACT_BLOCK;
};
std::optional<_S_IPC_MSG> IpRuleRequest(const IpRuleFields& rule, int request,
                                        const IpRuleFields& old);

// Security level (type 12), outbound exception (type 18), the GUI's process
// id (type 22) and the GUI's exit (type 14).
_S_IPC_MSG SecLevelRequest(_E_SEC_LEVEL level);
_S_IPC_MSG ExcStatusRequest(_E_IOBOUND_EXCEPTION status);
_S_IPC_MSG PidRequest(pid_t pid);
_S_IPC_MSG GuiExitRequest();
