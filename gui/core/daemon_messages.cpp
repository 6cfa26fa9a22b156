/*
 * Turns daemon records into DaemonMessage values and applies the acks through AckEffects
 * callbacks, so the logic runs without widgets. Decoding copies the record's fixed text fields
 * into strings and builds an owned rule. Each Handle*Ack then changes a page, stores the rule and
 * writes one end-user entry, unless it returns early. Task and result texts are stored in English
 * and marked for translation in the "LogEntry" context, while the state text is translated at once
 * through effects.translate.
 */
#include "daemon_messages.h"

#include <QtGlobal>

#include "shared/debug_log.h"

namespace {

// The old port values are copied only for a modify; for add and delete the second rule keeps what
// the constructor gave it.
std::unique_ptr<_S_FIREWALL_RULE> PortRuleOf(const _S_IPC_MSG& msg) {
    auto rule = std::make_unique<_S_FIREWALL_RULE>(PORT_RULE, nullptr, nullptr);
    rule->nRequest = msg.nRequest;
    rule->psFirstPortRule->nPort = msg.nPort;
    rule->psFirstPortRule->eProtocol = msg.eProtocol;
    rule->psFirstPortRule->eAction = msg.ePortAction;
    if (msg.nRequest == REQ_MODIFY) {
        rule->psSecondPortRule->nPort = msg.nOldPort;
        rule->psSecondPortRule->eProtocol = msg.eOldProtocol;
        rule->psSecondPortRule->eAction = msg.eOldPortAction;
    }
    return rule;
}

// An IP_RULE passes no second address; any other type is built as a range with both addresses.
std::unique_ptr<_S_FIREWALL_RULE> IpRuleOf(const _S_IPC_MSG& msg) {
    const std::string first = IpcFieldText(msg.szAddress1);
    const std::string second = IpcFieldText(msg.szAddress2);
    const bool single = msg.eIPRuleType == IP_RULE;
    auto rule = std::make_unique<_S_FIREWALL_RULE>(single ? IP_RULE : IP_RANGE_RULE, first.c_str(),
                                                   single ? nullptr : second.c_str());
    rule->nRequest = msg.nRequest;
    rule->psFirstNetRule->eAction = msg.eIPAction;
    rule->eRuleType = msg.eIPRuleType;
    if (msg.nRequest == REQ_MODIFY) {
        const std::string oldFirst = IpcFieldText(msg.szOldAddress1);
        // The old second address is read only when the old rule was a range; otherwise it stays
        // empty.
        const std::string oldSecond =
            msg.eOldIPRuleType == IP_RANGE_RULE ? IpcFieldText(msg.szOldAddress2) : std::string();
        *rule->psSecondNetRule = _S_NETWORK_RULE(oldFirst.c_str(), oldSecond.c_str());
        rule->eSecondRuleType = msg.eOldIPRuleType;
        rule->psSecondNetRule->eAction = msg.eOldIPAction;
    }
    return rule;
}

// An entry's texts are stored in English and shown in the reader's language
// (the log page translates them in the context "LogEntry").
const char* const kSuccess = QT_TRANSLATE_NOOP("LogEntry", "SUCCESS");
// kFailed fills the result column of the rule acks; kFailedState fills the state column of the
// level and exception acks.
const char* const kFailed = QT_TRANSLATE_NOOP("LogEntry", "FAILED");
const char* const kFailedState = QT_TRANSLATE_NOOP("LogEntry", "Failed");

// Translated now in the "GuiManager" context, so the state is stored already translated. ACT_ALLOW
// gives "Allowed"; every other action gives "Blocked".
std::string StateText(_E_INTERNET_ACT action, const AckEffects& effects) {
    return effects.translate(action == ACT_ALLOW ? "Allowed" : "Blocked");
}

// Any request other than delete or add, an unknown value included, is logged as a modify.
const char* NetworkTask(int request) {
    return request == REQ_DELETE ? QT_TRANSLATE_NOOP("LogEntry", "Delete network rule")
           : request == REQ_ADD  ? QT_TRANSLATE_NOOP("LogEntry", "Add network rule")
                                 : QT_TRANSLATE_NOOP("LogEntry", "Modify network rule");
}

}  // namespace

// The result is true for any nonzero bResult. A type not listed below leaves the command at
// DaemonMessage's default and fills no other field.
DaemonMessage DecodeDaemonMessage(const _S_IPC_MSG& msg) {
    DaemonMessage decoded;
    decoded.result = msg.bResult != 0;
    VESK_DEBUG(DEBUG_INFO, "IPCMSG ltype: %ld \n", msg.lMsgQType);
    VESK_DEBUG(DEBUG_INFO, "IPCMSG eMsgType: %d \n", static_cast<int>(msg.eMsgType));
    switch (msg.eMsgType) {
        case MSG_SHOW_GUI:
            decoded.command = DaemonCommand::Show;
            break;
        case MSG_HIDE_GUI:
            decoded.command = DaemonCommand::Hide;
            break;
        case MSG_PROGRAM_ALERT:
            decoded.command = DaemonCommand::ProgramAlert;
            decoded.name = IpcFieldText(msg.szProgName);
            decoded.path = IpcFieldText(msg.szProgPath);
            decoded.destination = AlertDestination(msg);
            break;
        case MSG_SEC_LEVEL:
            decoded.command = DaemonCommand::SecLevelAck;
            decoded.level = msg.eSecLevel;
            break;
        case MSG_DISPLAY_CONFLICT:
            decoded.command = DaemonCommand::Conflict;
            break;
        case MSG_IO_BOUND:
            decoded.command = DaemonCommand::ExcStatusAck;
            decoded.status = msg.eIOBound;
            break;
        case MSG_PROGRAM_RULE: {
            decoded.command = DaemonCommand::ProgramRuleAck;
            const std::string name = IpcFieldText(msg.szProgName);
            const std::string path = IpcFieldText(msg.szProgPath);
            decoded.rule =
                std::make_unique<_S_FIREWALL_RULE>(PROGRAM_RULE, name.c_str(), path.c_str());
            decoded.rule->nRequest = msg.nRequest;
            decoded.rule->psProgRule->eAction = msg.eProgAction;
            break;
        }
        // The applied variants decode exactly like the plain acks, so they lead to the same page
        // change, store and log entry.
        case MSG_PORT_RULE:
        case MSG_PORT_RULE_APPLIED:
            decoded.command = DaemonCommand::PortRuleAck;
            decoded.rule = PortRuleOf(msg);
            break;
        case MSG_IP_RULE:
        case MSG_IP_RULE_APPLIED:
            decoded.command = DaemonCommand::IpRuleAck;
            decoded.rule = IpRuleOf(msg);
            break;
        case MSG_MONITOR_READY:
            decoded.command = DaemonCommand::MonitorReady;
            break;
        default:
            break;
    }
    return decoded;
}

// getCurrentTime writes the readable time into the buffer and returns the date key; both are kept
// in the entry.
_S_END_USR_MSG EndUserEntry(int eventType, const std::string& task, const std::string& result,
                            const std::string& state) {
    _S_END_USR_MSG entry;
    char stamp[256] = {};
    entry.nDateKey = LogManager::getCurrentTime(stamp);
    entry.time = stamp;
    entry.nEventType = eventType;
    entry.task = task;
    entry.result = result;
    entry.state = state;
    return entry;
}

void HandleProgramRuleAck(std::unique_ptr<_S_FIREWALL_RULE> rule, bool ok,
                          const AckEffects& effects) {
    const _S_PROGRAM_RULE& program = *rule->psProgRule;
    const std::string name = program.pchAppName != nullptr ? program.pchAppName : "";
    const std::string path = program.pchAppPath != nullptr ? program.pchAppPath : "";
    const std::string state = StateText(program.eAction, effects);
    const int request = rule->nRequest;
    // The task is chosen before the early return below so that a failed ack with an unknown
    // request still logs as "Modify program rule".
    const char* task = request == REQ_DELETE ? QT_TRANSLATE_NOOP("LogEntry", "Delete program rule")
                       : request == REQ_ADD  ? QT_TRANSLATE_NOOP("LogEntry", "Add program rule")
                                             : QT_TRANSLATE_NOOP("LogEntry", "Modify program rule");
    if (ok && (request < REQ_ADD || request > REQ_MODIFY)) {
        return;  // the alert closed without an answer: nothing changed
    }
    // On success only delete and add change the page; a modify stores the rule and logs, but
    // leaves the table as it is.
    if (ok) {
        if (request == REQ_DELETE) {
            effects.page(PageChange(PageChange::DeleteProgram, name));
        } else if (request == REQ_ADD) {
            PageChange change(PageChange::AddProgram, name, path);
            change.action = program.eAction;
            effects.page(change);
        }
        effects.saveRule(rule.get());
    }
    _S_END_USR_MSG entry = EndUserEntry(PROGRAM_RULE, task, ok ? kSuccess : kFailed, state);
    entry.progName = name;
    entry.progPath = path;
    effects.log(std::move(entry));
}

void HandlePortRuleAck(std::unique_ptr<_S_FIREWALL_RULE> rule, bool ok, const AckEffects& effects) {
    _S_PORT_RULE* newRule = rule->psFirstPortRule;
    // current is copied before a modify swaps the first rule's pointer, so the page change and the
    // log entry always carry the new port.
    const _S_PORT_RULE current = *newRule;
    const std::string port = std::to_string(current.nPort);
    const std::string state = StateText(current.eAction, effects);
    const int request = rule->nRequest;
    if (ok) {
        // The change starts as an add and is re-kinded below. Example: modifying TCP port 80 to
        // 8080 gives text "8080" and text2 "80", then stores a deletion of 80 and an addition of
        // 8080.
        PageChange change(PageChange::AddPort, port);
        change.protocol = current.eProtocol;
        change.action = current.eAction;
        if (request == REQ_DELETE) {
            change.kind = PageChange::DeletePort;
            effects.page(change);
            effects.saveRule(rule.get());
        } else if (request == REQ_MODIFY) {
            change.kind = PageChange::ModifyPort;
            change.text2 = std::to_string(rule->psSecondPortRule->nPort);
            change.oldProtocol = rule->psSecondPortRule->eProtocol;
            effects.page(change);
            // Stored as the old rule's deletion, then the new rule's addition.
            rule->nRequest = REQ_DELETE;
            rule->psFirstPortRule = rule->psSecondPortRule;
            effects.saveRule(rule.get());
            rule->nRequest = REQ_ADD;
            rule->psFirstPortRule = newRule;
            effects.saveRule(rule.get());
            // The request and the first pointer are put back as decoded before the rule is
            // destroyed at the end of the function.
            rule->nRequest = REQ_MODIFY;
        } else if (request == REQ_ADD) {
            effects.page(change);
            effects.saveRule(rule.get());
        }
    }
    _S_END_USR_MSG entry =
        EndUserEntry(PORT_RULE, NetworkTask(request), ok ? kSuccess : kFailed, state);
    entry.nPort = current.nPort;
    effects.log(std::move(entry));
}

void HandleIpRuleAck(std::unique_ptr<_S_FIREWALL_RULE> rule, bool ok, const AckEffects& effects) {
    _S_NETWORK_RULE* newRule = rule->psFirstNetRule;
    const std::string state = StateText(newRule->eAction, effects);
    const int request = rule->nRequest;
    const _E_RULE_TYPE type = rule->eRuleType;
    const std::string first = IpcFieldText(newRule->szAddress1);
    // A single address has no second part; for a range both are copied.
    const std::string second = type == IP_RULE ? std::string() : IpcFieldText(newRule->szAddress2);
    if (ok) {
        PageChange change(PageChange::AddIp, first, second);
        change.type = type;
        change.action = newRule->eAction;
        if (request == REQ_DELETE) {
            change.kind = PageChange::DeleteIp;
            effects.page(change);
            effects.saveRule(rule.get());
        } else if (request == REQ_MODIFY) {
            change.kind = PageChange::ModifyIp;
            change.text3 = IpcFieldText(rule->psSecondNetRule->szAddress1);
            change.text4 = IpcFieldText(rule->psSecondNetRule->szAddress2);
            change.oldType = rule->eSecondRuleType;
            change.oldAction = rule->psSecondNetRule->eAction;
            effects.page(change);
            // eRuleType is swapped together with the pointer, so the old rule's deletion is stored
            // under its own type, and both are restored once the new rule is stored.
            rule->nRequest = REQ_DELETE;
            rule->eRuleType = rule->eSecondRuleType;
            rule->psFirstNetRule = rule->psSecondNetRule;
            effects.saveRule(rule.get());
            rule->nRequest = REQ_ADD;
            rule->eRuleType = type;
            rule->psFirstNetRule = newRule;
            effects.saveRule(rule.get());
            rule->nRequest = REQ_MODIFY;
        } else if (request == REQ_ADD) {
            effects.page(change);
            effects.saveRule(rule.get());
        }
    }
    // The rule type (IP_RULE or IP_RANGE_RULE) serves as the event type, and the addresses are
    // written into the entry only on success.
    _S_END_USR_MSG entry = EndUserEntry(type, NetworkTask(request), ok ? kSuccess : kFailed, state);
    if (ok) {
        SetIpcFieldText(entry.szAddress1, first.c_str());
        SetIpcFieldText(entry.szAddress2, second.c_str());
    }
    effects.log(std::move(entry));
}

void HandleSecLevelAck(bool ok, _E_SEC_LEVEL level, bool firewallEnabled,
                       const AckEffects& effects) {
    const char* task = QT_TRANSLATE_NOOP("LogEntry", "Changing security level");
    // A failure is logged whatever firewallEnabled is; a success with a level other than medium or
    // low changes nothing and logs nothing.
    if (!ok) {
        effects.log(EndUserEntry(5, task, "", kFailedState));
        return;
    }
    if (level != SEC_MEDIUM && level != SEC_LOW) {
        VESK_DEBUG(DEBUG_WARNING, "Unknown security level %d acknowledged \n",
                   static_cast<int>(level));
        return;
    }
    PageChange change(PageChange::SetSecLevel);
    change.level = level;
    effects.page(change);
    effects.saveSecLevel(level);
    if (firewallEnabled) {
        effects.log(EndUserEntry(5, task, "",
                                 level == SEC_MEDIUM ? QT_TRANSLATE_NOOP("LogEntry", "Medium")
                                                     : QT_TRANSLATE_NOOP("LogEntry", "Low")));
    }
}

void HandleExecStatusAck(bool ok, _E_IOBOUND_EXCEPTION status, bool firewallEnabled,
                         const AckEffects& effects) {
    const char* task =
        status == OUTBOUND_EXCEPTION_ON
            ? QT_TRANSLATE_NOOP("LogEntry", "The firewall rule has been set to allow exceptions.")
            : QT_TRANSLATE_NOOP("LogEntry",
                                "The firewall rule has been set to not allow exceptions.");
    // Unlike the level ack, a failure here is logged only once the firewall is enabled.
    if (!ok) {
        if (firewallEnabled) {
            effects.log(EndUserEntry(5, task, "", kFailedState));
        }
        return;
    }
    if (status != OUTBOUND_EXCEPTION_ON && status != OUTBOUND_EXCEPTION_OFF) {
        VESK_DEBUG(DEBUG_WARNING, "Unknown exception status %d acknowledged \n",
                   static_cast<int>(status));
        return;
    }
    effects.saveOutbound(status);
    if (firewallEnabled) {
        effects.log(EndUserEntry(5, task, "",
                                 status == OUTBOUND_EXCEPTION_ON
                                     ? QT_TRANSLATE_NOOP("LogEntry", "Exceptions enabled")
                                     : QT_TRANSLATE_NOOP("LogEntry", "Exceptions disabled")));
    }
}

std::string AlertDestination(const _S_IPC_MSG& msg) {
    const std::string address = IpcFieldText(msg.szAlertAddress);
    if (address.empty()) {
        return {};
    }
    const std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
    const char* protocol = msg.eProtocol == PROTO_TCP ? "TCP" : "UDP";
    return host + ":" + std::to_string(msg.nPort) + " (" + protocol + ")";
}

// Only the first two characters count: "ko_KR.UTF-8" and "ko" are Korean, "C" and null are not.
// lang[1] is read only after lang[0] is 'k', so a one-character string stops at its terminator.
bool IsKoreanLanguage(const char* lang) {
    return lang != nullptr && lang[0] == 'k' && lang[1] == 'o';
}
