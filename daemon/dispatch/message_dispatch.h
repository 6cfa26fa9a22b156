// The dispatcher of GUI requests, called on the main thread for each record
// received from the queue: rule changes on the engine's configured rules,
// the security level, the outbound exception, the GUI's process id and its exit
// request, with the acknowledgements sent back over the pipe and the firewall
// engine woken after each change.
//
// Every record comes from a queue any local user may write to: each field a
// request uses is validated before anything is built from it, and a record that
// fails is answered with a failure acknowledgement of its own type.
#pragma once

#include <memory>

#include "shared/ipc_message.h"
#include "shared/rule_records.h"

class FirewallEngine;
class FWHandler;

// Requests are served only while the firewall engine runs (a protected session
// started it); before that every request is logged and dropped unanswered.
void ProcessMessageQueue(_S_IPC_MSG msg, FWHandler* handler, FirewallEngine& engine);

// The fields the record's message type uses hold values the daemon accepts:
// known request codes and enumerations, ports 1 to 65535, dotted IPv4 addresses
// (a range not reversed), texts terminated inside their fields and not empty.
bool ValidateRequest(const _S_IPC_MSG& msg);

// The rule record of a program (24), port (25) or IP (26) request.
std::unique_ptr<_S_FIREWALL_RULE> BuildRuleRecord(const _S_IPC_MSG& msg);

// One rule request: an addition becomes a configured rule of the engine; a
// deletion or change finds the configured rule it names.
void HandleConfigData(_S_IPC_MSG msg, std::unique_ptr<_S_FIREWALL_RULE> rule,
                      FirewallEngine& engine);
bool HandleConfigDelete(const _S_FIREWALL_RULE& rule, bool modify, FirewallEngine& engine);
bool CompareProgRule(_S_FIREWALL_RULE* config, const _S_FIREWALL_RULE* request, bool update);
bool ComparePortRule(_S_FIREWALL_RULE* config, const _S_FIREWALL_RULE* request, bool modify);
bool CompareIPRule(_S_FIREWALL_RULE* config, const _S_FIREWALL_RULE* request, _E_RULE_TYPE type,
                   bool modify);

void HandleSecLevel(_S_IPC_MSG msg, FirewallEngine& engine);
void HandleIOBound(_S_IPC_MSG msg, FirewallEngine& engine);
void HandleTrayPID(_S_IPC_MSG msg, FWHandler* handler, FirewallEngine& engine);
