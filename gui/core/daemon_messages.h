// What the daemon says to the GUI on its pipe, decoded into what the GUI does,
// and what each acknowledgement changes: the page, the stored configuration
// and the end-user log. Nothing here needs a display; the GUI manager supplies
// the effects (signals to the pages, the configuration store, the log).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "shared/ipc_message.h"
#include "shared/log_manager.h"
#include "shared/rule_records.h"

enum class DaemonCommand {
    Show,            // 5
    Hide,            // 6
    ProgramAlert,    // 11
    SecLevelAck,     // 12
    Conflict,        // 15
    ExcStatusAck,    // 18
    ProgramRuleAck,  // 24
    PortRuleAck,     // 25, 28
    IpRuleAck,       // 26, 29
    MonitorReady,    // 31
    Ignored,         // any other type
};

struct DaemonMessage {
    DaemonCommand command = DaemonCommand::Ignored;
    bool result = false;
    _E_SEC_LEVEL level = SEC_LOW;
    _E_IOBOUND_EXCEPTION status = OUTBOUND_EXCEPTION_ON;
    std::string name;  // the program alert's program
    std::string path;
    std::string destination;                 // where its connection goes: "203.0.113.5:443 (TCP)"
    std::unique_ptr<_S_FIREWALL_RULE> rule;  // the rule acknowledged
};

// Decodes one record read from the pipe. The rule of an acknowledgement is
// built as the GUI's dispatch builds it (the second rule holds the old values
// of a modify).
DaemonMessage DecodeDaemonMessage(const _S_IPC_MSG& msg);

// A change the pages show, as one of the manager's page signals carries it.
struct PageChange {
    enum Kind {
        AddProgram,
        DeleteProgram,
        AddPort,
        DeletePort,
        ModifyPort,
        AddIp,
        DeleteIp,
        ModifyIp,
        SetSecLevel,
    } kind;
    explicit PageChange(Kind change, std::string first = {}, std::string second = {})
        : kind(change), text1(std::move(first)), text2(std::move(second)) {}
    std::string text1, text2, text3, text4;  // name/path, port/old port, addresses
    _E_INTERNET_ACT action = ACT_BLOCK;
    _E_INTERNET_ACT oldAction = ACT_BLOCK;
    _E_PROTOCOL protocol = PROTO_TCP;
    _E_PROTOCOL oldProtocol = PROTO_TCP;
    _E_RULE_TYPE type = IP_RULE;
    _E_RULE_TYPE oldType = IP_RULE;
    _E_SEC_LEVEL level = SEC_LOW;
};

// Where an acknowledgement's effects go.
struct AckEffects {
    std::function<void(const PageChange&)> page;
    // SaveLocalPolicy: called with the rule as it is at that moment.
    std::function<bool(const _S_FIREWALL_RULE*)> saveRule;
    std::function<bool(int)> saveSecLevel;
    std::function<bool(int)> saveOutbound;
    std::function<void(_S_END_USR_MSG)> log;
    // The shown texts of "Allowed" and "Blocked" (translated by the GUI).
    std::function<std::string(const char*)> translate = [](const char* text) { return text; };
};

void HandleProgramRuleAck(std::unique_ptr<_S_FIREWALL_RULE> rule, bool ok,
                          const AckEffects& effects);
void HandlePortRuleAck(std::unique_ptr<_S_FIREWALL_RULE> rule, bool ok, const AckEffects& effects);
void HandleIpRuleAck(std::unique_ptr<_S_FIREWALL_RULE> rule, bool ok, const AckEffects& effects);
// firewallEnabled: the daemon's show command has been carried out.
void HandleSecLevelAck(bool ok, _E_SEC_LEVEL level, bool firewallEnabled,
                       const AckEffects& effects);
void HandleExecStatusAck(bool ok, _E_IOBOUND_EXCEPTION status, bool firewallEnabled,
                         const AckEffects& effects);

// An end-user log entry, stamped now (time and date key).
_S_END_USR_MSG EndUserEntry(int eventType, const std::string& task, const std::string& result,
                            const std::string& state);

// An alert's destination as a person reads it: "203.0.113.5:443 (TCP)",
// "[2001:db8::1]:53 (UDP)"; empty when the daemon gave no address.
std::string AlertDestination(const _S_IPC_MSG& msg);

// The GUI speaks Korean when LANG begins with "ko" (two characters compared).
bool IsKoreanLanguage(const char* lang);
