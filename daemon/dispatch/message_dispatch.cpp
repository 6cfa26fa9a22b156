/*
 * Checks and carries out GUI requests taken off the message queue. ProcessMessageQueue drops
 * everything while the engine is not running, drops unknown types, refuses bad fields through
 * ValidateRequest, then hands settings to their handlers and rule requests, built by
 * BuildRuleRecord, to HandleConfigData. Additions go into the engine's configured rules; deletions
 * and changes find the stored record through FindConfiguredRule and the Compare functions, which
 * also apply a change in place and mark it bChanged. Settings are stored in globals, the engine is
 * woken on success, and answers go back through SendStatusToGUI.
 */
#include "dispatch/message_dispatch.h"

#include <arpa/inet.h>

#include <cstring>
#include <utility>

#include "engine/firewall_engine.h"
#include "guilink/gui_link.h"
#include "guilink/gui_pipe.h"
#include "host/daemon_state.h"
#include "integration/fw_handler.h"
#include "shared/debug_log.h"

namespace {

// True only if a NUL lies within the N bytes, so a fixed field from the queue can be read as a C
// string without running past its end.
template <size_t N>
bool Terminated(const char (&field)[N]) {
    return memchr(field, '\0', N) != nullptr;
}

// An empty string is refused as well as an unterminated one.
template <size_t N>
bool NonEmptyText(const char (&field)[N]) {
    return Terminated(field) && field[0] != '\0';
}

bool ValidAction(int32_t action) {
    return action == ACT_BLOCK || action == ACT_ALLOW;
}

bool ValidProtocol(int32_t protocol) {
    return protocol == PROTO_UDP || protocol == PROTO_TCP || protocol == PROTO_TCP_UDP;
}

// 0 and anything above 65535 are refused; 70000, for example, fails.
bool ValidPort(int32_t port) {
    return port >= 1 && port <= 65535;
}

// 0 is accepted along with the three requests and is handled as an add by HandleConfigData.
bool ValidRequest(int32_t request) {
    return request == 0 || request == REQ_ADD || request == REQ_DELETE || request == REQ_MODIFY;
}

bool ValidIPType(int32_t type) {
    return type == IP_RULE || type == IP_RANGE_RULE;
}

// Dotted IPv4 in its field; as a number for comparing range ends.
template <size_t N>
bool ValidAddress(const char (&field)[N], uint32_t* value = nullptr) {
    in_addr address;
    if (!Terminated(field) || inet_pton(AF_INET, field, &address) != 1) {
        return false;
    }
    if (value != nullptr) {
        *value = ntohl(address.s_addr);
    }
    return true;
}

template <size_t N>
bool ValidAddresses(_E_RULE_TYPE type, const char (&first)[N], const char (&second)[N]) {
    uint32_t low = 0;
    uint32_t high = 0;
    if (!ValidAddress(first, &low)) {
        return false;
    }
    return type == IP_RULE || (ValidAddress(second, &high) && low <= high);
}

// Copies the whole fixed address arrays and the action; no other field of the target changes.
void CopyNetworkRule(_S_NETWORK_RULE& to, const _S_NETWORK_RULE& from) {
    memcpy(to.szAddress1, from.szAddress1, sizeof to.szAddress1);
    memcpy(to.szAddress2, from.szAddress2, sizeof to.szAddress2);
    to.eAction = from.eAction;
}

}  // namespace

bool ValidateRequest(const _S_IPC_MSG& msg) {
    switch (msg.eMsgType) {
        case MSG_SEC_LEVEL:
        case MSG_IO_BOUND:
        case MSG_GUI_EXIT:
            return true;  // the handlers answer values they do not accept
        case MSG_TRAY_PID:
            // The tray PID must be positive.
            return msg.nPid > 0;
        case MSG_PROGRAM_RULE:
            return ValidRequest(msg.nRequest) && NonEmptyText(msg.szProgName) &&
                   NonEmptyText(msg.szProgPath) && ValidAction(msg.eProgAction);
        // The old port fields are checked only for a change, the one request in which
        // BuildRuleRecord reads them.
        case MSG_PORT_RULE:
            return ValidRequest(msg.nRequest) && ValidPort(msg.nPort) &&
                   ValidProtocol(msg.eProtocol) && ValidAction(msg.ePortAction) &&
                   (msg.nRequest != REQ_MODIFY ||
                    (ValidPort(msg.nOldPort) && ValidProtocol(msg.eOldProtocol) &&
                     ValidAction(msg.eOldPortAction)));
        // The type is checked before the addresses, so ValidAddresses sees only IP_RULE or
        // IP_RANGE_RULE.
        case MSG_IP_RULE:
            return ValidRequest(msg.nRequest) && ValidIPType(msg.eIPRuleType) &&
                   ValidAddresses(msg.eIPRuleType, msg.szAddress1, msg.szAddress2) &&
                   ValidAction(msg.eIPAction) &&
                   (msg.nRequest != REQ_MODIFY ||
                    (ValidIPType(msg.eOldIPRuleType) &&
                     ValidAddresses(msg.eOldIPRuleType, msg.szOldAddress1, msg.szOldAddress2) &&
                     ValidAction(msg.eOldIPAction)));
        default:
            return false;
    }
}

// In a change the second sub-rule carries the old values used to find the stored record, and the
// first carries the new ones; types other than the three rule messages yield null.
std::unique_ptr<_S_FIREWALL_RULE> BuildRuleRecord(const _S_IPC_MSG& msg) {
    std::unique_ptr<_S_FIREWALL_RULE> rule;
    switch (msg.eMsgType) {
        case MSG_PROGRAM_RULE:
            rule = std::make_unique<_S_FIREWALL_RULE>(PROGRAM_RULE, msg.szProgName, msg.szProgPath);
            rule->psProgRule->eAction = msg.eProgAction;
            break;
        case MSG_PORT_RULE:
            rule = std::make_unique<_S_FIREWALL_RULE>(PORT_RULE, nullptr, nullptr);
            if (msg.nRequest == REQ_MODIFY) {
                rule->psSecondPortRule->nPort = msg.nOldPort;
                rule->psSecondPortRule->eProtocol = msg.eOldProtocol;
                rule->psSecondPortRule->eAction = msg.eOldPortAction;
            }
            rule->psFirstPortRule->nPort = msg.nPort;
            rule->psFirstPortRule->eProtocol = msg.eProtocol;
            rule->psFirstPortRule->eAction = msg.ePortAction;
            break;
        case MSG_IP_RULE:
            // The second address is passed only for a range, so a single-address rule never
            // carries szAddress2.
            rule = msg.eIPRuleType == IP_RULE
                       ? std::make_unique<_S_FIREWALL_RULE>(IP_RULE, msg.szAddress1, nullptr)
                       : std::make_unique<_S_FIREWALL_RULE>(IP_RANGE_RULE, msg.szAddress1,
                                                            msg.szAddress2);
            rule->psFirstNetRule->eAction = msg.eIPAction;
            // The old rule keeps its own type in eSecondRuleType, so a change can find a single
            // address and turn it into a range.
            if (msg.nRequest == REQ_MODIFY) {
                *rule->psSecondNetRule = _S_NETWORK_RULE(
                    msg.szOldAddress1,
                    msg.eOldIPRuleType == IP_RANGE_RULE ? msg.szOldAddress2 : nullptr);
                rule->eSecondRuleType = msg.eOldIPRuleType;
                rule->psSecondNetRule->eAction = msg.eOldIPAction;
            }
            break;
        default:
            return nullptr;
    }
    rule->nRequest = msg.nRequest;
    return rule;
}

// The engine check comes first: while it is not running even a valid request gets no answer.
void ProcessMessageQueue(_S_IPC_MSG msg, FWHandler* handler, FirewallEngine& engine) {
    if (!engine.Running()) {
        VESK_DEBUG(DEBUG_INFO, "IP monitor is not running, message type %d dropped \n",
                   static_cast<int>(msg.eMsgType));
        return;
    }
    switch (msg.eMsgType) {
        case MSG_UPDATE_CONFIG:
            // Sent by nobody; its value slot is never followed.
            VESK_DEBUG(DEBUG_WARNING, "Value received in UPDATE_CONFIG_DATA is invalid");
            SendStatusToGUI(msg, false, msg.eMsgType);
            return;
        case MSG_SEC_LEVEL:
        case MSG_GUI_EXIT:
        case MSG_IO_BOUND:
        case MSG_TRAY_PID:
        case MSG_PROGRAM_RULE:
        case MSG_PORT_RULE:
        case MSG_IP_RULE:
            break;
        // Unknown types are dropped without an answer, unlike requests whose fields fail
        // validation.
        default:
            VESK_DEBUG(DEBUG_WARNING, "Unknown message type %d dropped \n",
                       static_cast<int>(msg.eMsgType));
            return;
    }
    if (!ValidateRequest(msg)) {
        VESK_DEBUG(DEBUG_ERROR, "Message type %d with invalid fields refused \n",
                   static_cast<int>(msg.eMsgType));
        SendStatusToGUI(msg, false, msg.eMsgType);
        return;
    }
    switch (msg.eMsgType) {
        case MSG_SEC_LEVEL:
            HandleSecLevel(msg, engine);
            break;
        case MSG_GUI_EXIT:
            // GUI exit stops the engine and sends no answer.
            engine.Stop();
            break;
        case MSG_IO_BOUND:
            HandleIOBound(msg, engine);
            break;
        case MSG_TRAY_PID:
            HandleTrayPID(msg, handler, engine);
            break;
        default:
            // Only the three rule types reach this branch.
            HandleConfigData(msg, BuildRuleRecord(msg), engine);
            break;
    }
}

// Type and request are read before the switch because an add moves the record into the engine.
void HandleConfigData(_S_IPC_MSG msg, std::unique_ptr<_S_FIREWALL_RULE> rule,
                      FirewallEngine& engine) {
    if (rule == nullptr) {
        VESK_DEBUG(DEBUG_ERROR, "Value received in UPDATE_CONFIG_DATA is invalid");
        return;
    }
    const _E_RULE_TYPE type = rule->eRuleType;
    const int32_t request = rule->nRequest;
    bool result = false;
    switch (request) {
        case 0:
        case REQ_ADD:
            // The record becomes the engine's: marked changed, it is
            // acknowledged by the rebuild that enforces it.
            engine.rules().AddConfiguredRule(std::move(rule));
            result = true;
            break;
        case REQ_DELETE:
            result = HandleConfigDelete(*rule, false, engine);
            break;
        case REQ_MODIFY:
            result = HandleConfigDelete(*rule, true, engine);
            break;
        default:
            break;
    }
    // Additions and changes of port and IP rules are acknowledged by the engine
    // once they are enforced.
    if (request == REQ_DELETE || type == PROGRAM_RULE || !result) {
        SendStatusToGUI(msg, result, msg.eMsgType);
    }
    // The engine is woken only when something changed.
    if (result) {
        engine.Wake("Raise SIGUSR1 in HandleConfigData");
    }
}

// For an IP change the search uses the old rule's type, so a single address becoming a range is
// looked up among single-address rules, with the old values.
bool HandleConfigDelete(const _S_FIREWALL_RULE& rule, bool modify, FirewallEngine& engine) {
    _E_RULE_TYPE kind = rule.eRuleType;
    if (modify && (kind == IP_RULE || kind == IP_RANGE_RULE)) {
        kind = rule.eSecondRuleType;  // a change may turn a single address into a range
    }
    // A deletion ends the record, which also takes it out of the engine's
    // working list; a change edits it in place.
    return engine.rules().FindConfiguredRule(
        kind,
        [&](_S_FIREWALL_RULE* entry) {
            switch (kind) {
                case PORT_RULE:
                    return ComparePortRule(entry, &rule, modify);
                case IP_RULE:
                case IP_RANGE_RULE:
                    // The stored entry's own type decides how its addresses are compared.
                    return CompareIPRule(entry, &rule, entry->eRuleType, modify);
                case PROGRAM_RULE:
                    return CompareProgRule(entry, &rule, modify);
            }
            return false;
        },
        !modify);
}

// Programs match through IsSameProgram; a change copies only the action and marks the record
// changed.
bool CompareProgRule(_S_FIREWALL_RULE* config, const _S_FIREWALL_RULE* request, bool update) {
    if (config->psProgRule == nullptr || request->psProgRule == nullptr ||
        config->psProgRule->pchAppName == nullptr || request->psProgRule->pchAppName == nullptr) {
        VESK_DEBUG(DEBUG_ERROR, "Invalid pointer values in pvConfig_Rule \n");
        return false;
    }
    if (!IsSameProgram(*config->psProgRule, *request->psProgRule)) {
        return false;
    }
    if (update) {
        config->psProgRule->eAction = request->psProgRule->eAction;
        config->bChanged = true;
    }
    return true;
}

// A change looks for the old port (second sub-rule) and, on a match, copies both sub-rules and the
// request into the stored record.
bool ComparePortRule(_S_FIREWALL_RULE* config, const _S_FIREWALL_RULE* request, bool modify) {
    const _S_PORT_RULE* wanted = modify ? request->psSecondPortRule : request->psFirstPortRule;
    if (config->psFirstPortRule == nullptr || wanted == nullptr) {
        VESK_DEBUG(DEBUG_ERROR, "Invalid pointer values \n");
        return false;
    }
    if (!IsSamePort(*config->psFirstPortRule, *wanted)) {
        return false;
    }
    if (modify) {
        config->nRequest = request->nRequest;
        *config->psFirstPortRule = *request->psFirstPortRule;
        *config->psSecondPortRule = *request->psSecondPortRule;
        config->bChanged = true;
    }
    return true;
}

// As for ports, but the rule types are copied too, so the stored record can change between a
// single address and a range.
bool CompareIPRule(_S_FIREWALL_RULE* config, const _S_FIREWALL_RULE* request, _E_RULE_TYPE type,
                   bool modify) {
    const _S_NETWORK_RULE* wanted = modify ? request->psSecondNetRule : request->psFirstNetRule;
    if (config->psFirstNetRule == nullptr || wanted == nullptr) {
        VESK_DEBUG(DEBUG_ERROR, "Invalid pointer values \n");
        return false;
    }
    if (!IsSameNetwork(*config->psFirstNetRule, *wanted, type)) {
        return false;
    }
    if (modify) {
        config->nRequest = request->nRequest;
        CopyNetworkRule(*config->psFirstNetRule, *request->psFirstNetRule);
        CopyNetworkRule(*config->psSecondNetRule, *request->psSecondNetRule);
        // After the copy the stored record takes the new type, and the old type stays in
        // eSecondRuleType.
        config->eRuleType = request->eRuleType;
        config->eSecondRuleType = request->eSecondRuleType;
        config->bChanged = true;
    }
    return true;
}

void HandleSecLevel(_S_IPC_MSG msg, FirewallEngine& engine) {
    VESK_DEBUG(DEBUG_INFO, "NEW SEC LEVEL IS :%d \n", static_cast<int>(msg.eSecLevel));
    // Medium is refused while another firewall runs: the level is forced low, the engine woken,
    // and the GUI told through MSG_DISPLAY_CONFLICT with a true result.
    const bool competitor = msg.eSecLevel == SEC_MEDIUM && engine.rules().OtherFirewallRuns();
    if (competitor) {
        VESK_DEBUG(DEBUG_WARNING, "Another firewall runs: the security level stays low \n");
        msg.eSecLevel = SEC_LOW;
        geSec_Level = SEC_LOW;
        engine.Wake("Raise SIGUSR1 signal for SecLevel 0\n");
        SendStatusToGUI(msg, true, MSG_DISPLAY_CONFLICT);
    } else if (msg.eSecLevel == SEC_LOW || msg.eSecLevel == SEC_MEDIUM) {
        geSec_Level = msg.eSecLevel;
        engine.Wake("Raise SIGUSR1 signal for SecLevel 1\n");
        SendStatusToGUI(msg, true, MSG_SEC_LEVEL);
    } else {
        SendStatusToGUI(msg, false, MSG_SEC_LEVEL);
    }
}

void HandleIOBound(_S_IPC_MSG msg, FirewallEngine& engine) {
    VESK_DEBUG(DEBUG_INFO, "NEW IO BOUND LEVEL IS :%d \n", static_cast<int>(msg.eIOBound));
    // Any value other than the two exception settings leaves geIO_Check as it was and is answered
    // with failure.
    if (msg.eIOBound == OUTBOUND_EXCEPTION_ON || msg.eIOBound == OUTBOUND_EXCEPTION_OFF) {
        geIO_Check = msg.eIOBound;
        engine.Wake("Raise SIGUSR1 signal for CHECK\n");
        SendStatusToGUI(msg, true, MSG_IO_BOUND);
    } else {
        SendStatusToGUI(msg, false, MSG_IO_BOUND);
    }
}

// The PID is stored before showTray runs; no answer is sent, and the engine is stopped if showTray
// fails.
void HandleTrayPID(_S_IPC_MSG msg, FWHandler* handler, FirewallEngine& engine) {
    gnTrayPID = msg.nPid;
    VESK_DEBUG(DEBUG_INFO, "NEW Tray PID IS :%d \n", msg.nPid);
    if (engine.Running() && !showTray(handler)) {
        engine.Stop();
    }
}
