// A record on the GUI's pipe, as whatever can write to it sends it: the GUI's
// decoding and the effects of each acknowledgement on its pages, stored
// configuration and log (here recorded, not carried out).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "daemon_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    _S_IPC_MSG msg;
    memset(&msg, 0, sizeof msg);
    memcpy(&msg, data, size < sizeof msg ? size : sizeof msg);
    DaemonMessage decoded = DecodeDaemonMessage(msg);
    size_t seen = 0;
    AckEffects effects;
    effects.page = [&seen](const PageChange& change) {
        seen += change.text1.size() + change.text2.size() + change.text3.size() +
                change.text4.size();
    };
    effects.saveRule = [](const _S_FIREWALL_RULE*) { return true; };
    effects.saveSecLevel = [](int) { return true; };
    effects.saveOutbound = [](int) { return true; };
    effects.log = [&seen](_S_END_USR_MSG entry) { seen += entry.task.size() + entry.progPath.size(); };
    switch (decoded.command) {
        case DaemonCommand::ProgramRuleAck:
            HandleProgramRuleAck(std::move(decoded.rule), decoded.result, effects);
            break;
        case DaemonCommand::PortRuleAck:
            HandlePortRuleAck(std::move(decoded.rule), decoded.result, effects);
            break;
        case DaemonCommand::IpRuleAck:
            HandleIpRuleAck(std::move(decoded.rule), decoded.result, effects);
            break;
        case DaemonCommand::SecLevelAck:
            HandleSecLevelAck(decoded.result, decoded.level, true, effects);
            break;
        case DaemonCommand::ExcStatusAck:
            HandleExecStatusAck(decoded.result, decoded.status, true, effects);
            break;
        default:
            seen += decoded.name.size() + decoded.path.size();
            break;
    }
    return seen == SIZE_MAX;
}
