// The one record the daemon and the GUI exchange, in both directions.
//
// GUI -> daemon: System V message queue under a fixed key, queue type 20.
// Daemon -> GUI: the named pipe "VeskFIFO" in the GUI's user's own folder
// (/run/korvel-vesk/UID), one whole record per write.
// The layout is the wire format: offsets and the 1432-byte size are checked at
// compile time. Text fields are NUL-terminated only when shorter than their
// field; read them with IpcFieldText, never with a plain strlen.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "shared/rule_records.h"

enum _E_MSG_TYPE : int32_t {
    MSG_SHOW_GUI = 5,
    MSG_HIDE_GUI = 6,
    MSG_UPDATE_CONFIG = 10,  // reserved: accepted by the dispatcher, sent by nobody
    MSG_PROGRAM_ALERT = 11,
    MSG_SEC_LEVEL = 12,
    MSG_GUI_EXIT = 14,
    MSG_DISPLAY_CONFLICT = 15,
    MSG_IO_BOUND = 18,
    MSG_TRAY_PID = 22,
    MSG_PROGRAM_RULE = 24,
    MSG_PORT_RULE = 25,
    MSG_IP_RULE = 26,
    MSG_PORT_RULE_APPLIED = 28,
    MSG_IP_RULE_APPLIED = 29,
    MSG_MONITOR_READY = 31,
};

// System V key of the GUI-to-daemon queue (no ftok path).
constexpr key_t kVeskMsgQueueKey = 0x75CA61F;
// Queue message types: GUI requests, daemon acknowledgements and alerts, and the
// daemon's show, hide and ready commands.
constexpr long kMsgQTypeGuiRequest = 20;
constexpr long kMsgQTypeDaemonReply = 91;
constexpr long kMsgQTypeDaemonCommand = 0;
// Each desktop user's folder: made by the daemon under a parent only root may
// change, owned by the user, mode 0700, so that no other local user can take a
// name in it first. It holds the pipe the GUI creates and reads and the daemon
// writes, and the lock file that keeps one GUI per user.
constexpr const char* kUserFoldersParent = "/run/korvel-vesk";
inline std::string UserFolder(uid_t uid) {
    return std::string(kUserFoldersParent) + "/" + std::to_string(uid);
}
inline std::string UserPipePath(uid_t uid) {
    return UserFolder(uid) + "/VeskFIFO";
}
inline std::string UserLockPath(uid_t uid) {
    return UserFolder(uid) + "/vesk-ui.lock";
}

struct _S_IPC_MSG {
    long lMsgQType;     // queue message type
    uint64_t ullValue;  // value slot: a number, or opaque to the receiver
    _E_MSG_TYPE eMsgType;
    int32_t nValueSize;  // 4 for a number, 8 for an address, else 0
    uint8_t bResult;     // 1 success, 0 failure; a byte, so any wire value is valid
    _E_SEC_LEVEL eSecLevel;
    _E_IOBOUND_EXCEPTION eIOBound;
    int32_t nPid;
    // Alert: the address the program's connection goes to (IPv4 or IPv6 text);
    // its port and protocol travel in nPort and eProtocol. Zero otherwise.
    char szAlertAddress[48];
    char achReserved[464];
    char szHelpUrl[256];
    int32_t nRequest;
    char szProgName[256];
    char szProgPath[256];
    _E_INTERNET_ACT eProgAction;
    int32_t nPort;
    _E_PROTOCOL eProtocol;
    _E_INTERNET_ACT ePortAction;
    int32_t nOldPort;
    _E_PROTOCOL eOldProtocol;
    _E_INTERNET_ACT eOldPortAction;
    char szAddress1[16];
    char szAddress2[16];
    _E_INTERNET_ACT eIPAction;
    _E_RULE_TYPE eIPRuleType;
    char szOldAddress1[16];
    char szOldAddress2[16];
    _E_INTERNET_ACT eOldIPAction;
    _E_RULE_TYPE eOldIPRuleType;
};

constexpr size_t kIpcMsgSize = 1432;
// What msgsnd and msgrcv are given: the record less its queue message type.
constexpr size_t kIpcMsgBodySize = kIpcMsgSize - sizeof(long);

static_assert(sizeof(long) == 8, "the record's layout is that of x86-64");
static_assert(sizeof(_S_IPC_MSG) == kIpcMsgSize, "record size is part of the format");
static_assert(offsetof(_S_IPC_MSG, lMsgQType) == 0);
static_assert(offsetof(_S_IPC_MSG, ullValue) == 8);
static_assert(offsetof(_S_IPC_MSG, eMsgType) == 16);
static_assert(offsetof(_S_IPC_MSG, nValueSize) == 20);
static_assert(offsetof(_S_IPC_MSG, bResult) == 24);
static_assert(offsetof(_S_IPC_MSG, eSecLevel) == 28);
static_assert(offsetof(_S_IPC_MSG, eIOBound) == 32);
static_assert(offsetof(_S_IPC_MSG, nPid) == 36);
static_assert(offsetof(_S_IPC_MSG, szAlertAddress) == 40);
static_assert(offsetof(_S_IPC_MSG, achReserved) == 88);
static_assert(offsetof(_S_IPC_MSG, szHelpUrl) == 552);
static_assert(offsetof(_S_IPC_MSG, nRequest) == 808);
static_assert(offsetof(_S_IPC_MSG, szProgName) == 812);
static_assert(offsetof(_S_IPC_MSG, szProgPath) == 1068);
static_assert(offsetof(_S_IPC_MSG, eProgAction) == 1324);
static_assert(offsetof(_S_IPC_MSG, nPort) == 1328);
static_assert(offsetof(_S_IPC_MSG, eProtocol) == 1332);
static_assert(offsetof(_S_IPC_MSG, ePortAction) == 1336);
static_assert(offsetof(_S_IPC_MSG, nOldPort) == 1340);
static_assert(offsetof(_S_IPC_MSG, eOldProtocol) == 1344);
static_assert(offsetof(_S_IPC_MSG, eOldPortAction) == 1348);
static_assert(offsetof(_S_IPC_MSG, szAddress1) == 1352);
static_assert(offsetof(_S_IPC_MSG, szAddress2) == 1368);
static_assert(offsetof(_S_IPC_MSG, eIPAction) == 1384);
static_assert(offsetof(_S_IPC_MSG, eIPRuleType) == 1388);
static_assert(offsetof(_S_IPC_MSG, szOldAddress1) == 1392);
static_assert(offsetof(_S_IPC_MSG, szOldAddress2) == 1408);
static_assert(offsetof(_S_IPC_MSG, eOldIPAction) == 1424);
static_assert(offsetof(_S_IPC_MSG, eOldIPRuleType) == 1428);

// A record with every byte zero, as every sender starts.
inline _S_IPC_MSG ZeroedIpcMsg() {
    _S_IPC_MSG msg;
    memset(&msg, 0, sizeof msg);
    return msg;
}

// The text of a fixed-width field, bounded by the field's width.
template <size_t N>
std::string IpcFieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// Copies text into a fixed-width field; false (field left empty) when it does
// not fit with its terminator.
template <size_t N>
bool SetIpcFieldText(char (&field)[N], const char* text) {
    memset(field, 0, N);
    size_t length = text != nullptr ? strnlen(text, N) : 0;
    if (length >= N) {
        return false;
    }
    memcpy(field, text, length);
    return true;
}
