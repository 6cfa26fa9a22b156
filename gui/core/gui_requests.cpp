/*
 * Builds each request record on a common base carrying the GUI request queue type and the message
 * type. The program and IP builders return nothing when a text field is refused; the others always
 * return a record.
 */
#include "gui_requests.h"

namespace {

_S_IPC_MSG Request(_E_MSG_TYPE type) {
    _S_IPC_MSG msg = ZeroedIpcMsg();
    msg.lMsgQType = kMsgQTypeGuiRequest;
    msg.eMsgType = type;
    return msg;
}

}  // namespace

std::optional<_S_IPC_MSG> ProgramRuleRequest(const std::string& name, const std::string& path,
                                             _E_INTERNET_ACT action, int request) {
    _S_IPC_MSG msg = Request(MSG_PROGRAM_RULE);
    msg.nRequest = request;
    // c_str() stops at the first NUL, so a name or path containing one would reach the daemon
    // shortened; it is refused before any copy.
    if (name.find('\0') != std::string::npos || path.find('\0') != std::string::npos ||
        !SetIpcFieldText(msg.szProgName, name.c_str()) ||
        !SetIpcFieldText(msg.szProgPath, path.c_str())) {
        return std::nullopt;
    }
    msg.eProgAction = action;
    return msg;
}

_S_IPC_MSG PortRuleRequest(int port, _E_PROTOCOL protocol, _E_INTERNET_ACT action, int request,
                           int oldPort, _E_PROTOCOL oldProtocol, _E_INTERNET_ACT oldAction) {
    _S_IPC_MSG msg = Request(MSG_PORT_RULE);
    msg.nRequest = request;
    msg.nPort = port;
    msg.eProtocol = protocol;
    msg.ePortAction = action;
    // For any other request the old fields stay as Request left them.
    if (request == REQ_MODIFY) {
        msg.nOldPort = oldPort;
        msg.eOldProtocol = oldProtocol;
        msg.eOldPortAction = oldAction;
    }
    return msg;
}

std::optional<_S_IPC_MSG> IpRuleRequest(const IpRuleFields& rule, int request,
                                        const IpRuleFields& old) {
    _S_IPC_MSG msg = Request(MSG_IP_RULE);
    msg.nRequest = request;
    bool fits = SetIpcFieldText(msg.szAddress1, rule.first.c_str());
    if (rule.type == IP_RANGE_RULE) {
        // The call comes before && fits so every field is still written after an earlier one
        // fails; fits stays false once any copy has failed.
        fits = SetIpcFieldText(msg.szAddress2, rule.second.c_str()) && fits;
    }
    msg.eIPAction = rule.action;
    msg.eIPRuleType = rule.type;
    if (request == REQ_MODIFY) {
        fits = SetIpcFieldText(msg.szOldAddress1, old.first.c_str()) && fits;
        msg.eOldIPAction = old.action;
        msg.eOldIPRuleType = old.type;
        if (old.type == IP_RANGE_RULE) {
            fits = SetIpcFieldText(msg.szOldAddress2, old.second.c_str()) && fits;
        }
    }
    if (!fits) {
        return std::nullopt;
    }
    return msg;
}

_S_IPC_MSG SecLevelRequest(_E_SEC_LEVEL level) {
    _S_IPC_MSG msg = Request(MSG_SEC_LEVEL);
    // The level travels twice: as a 4-byte value in ullValue and in eSecLevel.
    msg.nValueSize = 4;
    msg.ullValue = static_cast<uint32_t>(level);
    msg.eSecLevel = level;
    return msg;
}

_S_IPC_MSG ExcStatusRequest(_E_IOBOUND_EXCEPTION status) {
    _S_IPC_MSG msg = Request(MSG_IO_BOUND);
    msg.nValueSize = 4;
    msg.ullValue = static_cast<uint32_t>(status);
    msg.eIOBound = status;
    return msg;
}

_S_IPC_MSG PidRequest(pid_t pid) {
    _S_IPC_MSG msg = Request(MSG_TRAY_PID);
    msg.nValueSize = 4;
    msg.nPid = pid;
    return msg;
}

_S_IPC_MSG GuiExitRequest() {
    _S_IPC_MSG msg = Request(MSG_GUI_EXIT);
    // Only the size is set; the value is left as Request built it.
    msg.nValueSize = 8;
    return msg;
}
