// Firewall rule records and setting enumerations shared by the daemon and the GUI.
//
// Every number here is stored in the configuration file or sent on the message
// queue, so the values are fixed. Enumerations have a 32-bit underlying type so a
// value read from a file or a message is always representable and can be
// validated after reading.
#pragma once

#include <cstdint>
#include <list>

enum _E_RULE_TYPE : int32_t {
    PROGRAM_RULE = 1,
    IP_RULE = 2,
    IP_RANGE_RULE = 3,
    PORT_RULE = 4,
};

enum _E_INTERNET_ACT : int32_t {
    ACT_BLOCK = 0,
    ACT_ALLOW = 1,
};

enum _E_PROTOCOL : int32_t {
    PROTO_UDP = 0,
    PROTO_TCP = 1,
    PROTO_TCP_UDP = 2,
};

enum _E_SEC_LEVEL : int32_t {
    SEC_LOW = 0,
    SEC_MEDIUM = 1,
};

// The value is the retention in days, not an index.
enum _E_LOG_POLICY : int32_t {
    LOG_POLICY_30 = 30,
    LOG_POLICY_90 = 90,
    LOG_POLICY_365 = 365,
};

// 0 means the exception is on (rules apply to incoming traffic only).
enum _E_IOBOUND_EXCEPTION : int32_t {
    OUTBOUND_EXCEPTION_ON = 0,
    OUTBOUND_EXCEPTION_OFF = 1,
};

// Settings answered by the configuration store's GetData; 0 and 3 are reserved.
enum _E_DATA_TYPE : int32_t {
    DATA_LOG_LEVEL = 1,
    DATA_LOG_POLICY = 2,
    DATA_SEC_LEVEL = 4,
    DATA_OUTBOUND = 5,
};

// The change a rule record carries when it travels as a request. 0 is sent by an
// alert closed without an answer and is handled like REQ_ADD.
enum : int32_t {
    REQ_ADD = 1,
    REQ_DELETE = 2,
    REQ_MODIFY = 3,
};

// Their width is part of the formats: a change of underlying type would move
// every field after them in a message.
static_assert(sizeof(_E_RULE_TYPE) == 4 && sizeof(_E_INTERNET_ACT) == 4 &&
              sizeof(_E_PROTOCOL) == 4 && sizeof(_E_SEC_LEVEL) == 4 &&
              sizeof(_E_LOG_POLICY) == 4 && sizeof(_E_IOBOUND_EXCEPTION) == 4 &&
              sizeof(_E_DATA_TYPE) == 4 && sizeof(REQ_ADD) == 4);

// Texts the GUI shows for the enumerations.
const char* ActionText(_E_INTERNET_ACT action);   // "Blocked" / "Allowed"
const char* ProtocolText(_E_PROTOCOL protocol);   // "UDP" / "TCP" / "TCP/UDP"
const char* SecLevelText(_E_SEC_LEVEL level);     // "Low" / "Medium(Recommended)"
const char* LogPolicyText(_E_LOG_POLICY policy);  // "Last 30 days" ...

// Normalisation of numbers read back from the configuration file.
_E_INTERNET_ACT ActionFromStored(long value);   // any non-zero number is allow
_E_SEC_LEVEL SecLevelFromStored(long value);    // any non-zero level is medium
_E_LOG_POLICY LogPolicyFromStored(long value);  // anything but 30/90/365 is 30

// One executable that is allowed or blocked. Owns both texts.
struct _S_PROGRAM_RULE {
    char* pchAppName;  // null when constructed from null
    char* pchAppPath;  // "NONE" when constructed without a path
    _E_INTERNET_ACT eAction;

    _S_PROGRAM_RULE(const char* name, const char* path);
    ~_S_PROGRAM_RULE();
    _S_PROGRAM_RULE(const _S_PROGRAM_RULE&) = delete;
    _S_PROGRAM_RULE& operator=(const _S_PROGRAM_RULE&) = delete;
};

// Dotted IPv4 texts fit in 15 characters plus the terminator.
constexpr int kAddressFieldSize = 16;

// One address, or a range when the second address is set.
struct _S_NETWORK_RULE {
    char szAddress1[kAddressFieldSize];
    char szAddress2[kAddressFieldSize];
    _E_INTERNET_ACT eAction;

    // A text that does not fit its field is refused: the field stays empty.
    _S_NETWORK_RULE(const char* first, const char* second);
};

struct _S_PORT_RULE {
    int32_t nPort = 0;
    _E_PROTOCOL eProtocol = PROTO_TCP;
    _E_INTERNET_ACT eAction = ACT_ALLOW;
};

// The record that rule lists hold. Exactly one family of rule pointers is set,
// the one that eRuleType names. In a modify request the first rule holds the new
// values and the second rule (IP and port rules) the old ones.
struct _S_FIREWALL_RULE {
    _E_RULE_TYPE eRuleType;
    int32_t nRequest = REQ_ADD;
    _S_PROGRAM_RULE* psProgRule = nullptr;
    _S_NETWORK_RULE* psFirstNetRule = nullptr;
    _S_NETWORK_RULE* psSecondNetRule = nullptr;
    _S_PORT_RULE* psFirstPortRule = nullptr;
    _S_PORT_RULE* psSecondPortRule = nullptr;
    // Set only by whoever builds a modify request of an IP rule.
    _E_RULE_TYPE eSecondRuleType;
    bool bChanged = false;

    _S_FIREWALL_RULE(_E_RULE_TYPE type, const char* text1, const char* text2);
    ~_S_FIREWALL_RULE();
    _S_FIREWALL_RULE(const _S_FIREWALL_RULE&) = delete;
    _S_FIREWALL_RULE& operator=(const _S_FIREWALL_RULE&) = delete;
};

// A list of rules that owns them.
using RuleList = std::list<_S_FIREWALL_RULE*>;
// Deletes every rule of the list and empties it.
void FreeRuleList(RuleList& list);

// Rule identity: a program by (name, path); a single address by its first
// address; a range by both addresses; a port by (port, protocol).
bool IsSameProgram(const _S_PROGRAM_RULE& a, const _S_PROGRAM_RULE& b);
bool IsSameNetwork(const _S_NETWORK_RULE& a, const _S_NETWORK_RULE& b, _E_RULE_TYPE type);
bool IsSamePort(const _S_PORT_RULE& a, const _S_PORT_RULE& b);

// The settings the configuration store keeps in memory.
struct _S_APPDATA {
    int32_t nLogLevel = 3;
    _E_SEC_LEVEL eSecLevel = SEC_MEDIUM;
    _E_LOG_POLICY eLogPolicy = LOG_POLICY_30;
    int32_t nReserved1 = 3;
    int32_t nReserved2 = 5;
    bool bOutbound = true;  // holds _E_IOBOUND_EXCEPTION, 1 by default
};

// A dotted version "major.minor.build.revision". Components the text does not
// supply are 0, and negative components are read as 0.
struct _S_Version {
    int32_t nMajor = 0;
    int32_t nMinor = 0;
    int32_t nBuild = 0;
    int32_t nRevision = 0;

    explicit _S_Version(const char* text);

    // Three-way, not a boolean: 1 when this version is lower than other, -1 when
    // it is higher, 0 when equal.
    int operator<(const _S_Version& other) const;
};
