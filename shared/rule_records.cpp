/*
 * Builds, compares, frees and converts the firewall rule records and the version number. Program
 * rules own heap copies of their name and path, with "NONE" standing for no path, and network
 * rules copy addresses into fixed buffers that stay zero-terminated. A firewall rule allocates
 * only the sub-records that match its type and deletes all five pointers when destroyed. Stored
 * settings become enum values through the FromStored functions, and versions are parsed from
 * dotted text and compared part by part.
 */
#include "shared/rule_records.h"

#include <cctype>
#include <climits>
#include <cstring>

namespace {

char* CopyText(const char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    size_t length = strlen(text);
    // Allocated with new[] so the destructor's delete[] matches.
    char* copy = new char[length + 1];
    memcpy(copy, text, length + 1);
    return copy;
}

void CopyAddress(char (&field)[kAddressFieldSize], const char* text) {
    memset(field, 0, sizeof field);
    if (text == nullptr) {
        return;
    }
    // Text of kAddressFieldSize or more bytes is not truncated but left out, so the zeroed field
    // stays empty and terminated.
    size_t length = strnlen(text, kAddressFieldSize);
    if (length < kAddressFieldSize) {
        memcpy(field, text, length);
    }
}

// Reads one "%d" the way scanf does: blanks, an optional sign, at least one
// digit. Values beyond the int range are clamped instead of wrapping.
bool ReadDecimal(const char*& cursor, int32_t& value) {
    const char* p = cursor;
    while (isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    if (!isdigit(static_cast<unsigned char>(*p))) {
        return false;
    }
    long long magnitude = 0;
    while (isdigit(static_cast<unsigned char>(*p))) {
        // Once past INT_MAX the magnitude stops growing, so long digit runs cannot overflow;
        // "99999999999" becomes INT_MAX, and with a minus sign -INT_MAX.
        if (magnitude <= INT_MAX) {
            magnitude = magnitude * 10 + (*p - '0');
        }
        ++p;
    }
    if (magnitude > INT_MAX) {
        magnitude = INT_MAX;
    }
    value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    // The cursor moves only on success, so a failed read leaves the caller's position unchanged.
    cursor = p;
    return true;
}

}  // namespace

const char* ActionText(_E_INTERNET_ACT action) {
    return action == ACT_BLOCK ? "Blocked" : "Allowed";
}

const char* ProtocolText(_E_PROTOCOL protocol) {
    switch (protocol) {
        case PROTO_UDP:
            return "UDP";
        case PROTO_TCP:
            return "TCP";
        case PROTO_TCP_UDP:
            return "TCP/UDP";
    }
    // Reached only for a value outside the three named protocols.
    return "";
}

const char* SecLevelText(_E_SEC_LEVEL level) {
    return level == SEC_LOW ? "Low" : "Medium(Recommended)";
}

const char* LogPolicyText(_E_LOG_POLICY policy) {
    switch (policy) {
        case LOG_POLICY_90:
            return "Last 90 days";
        case LOG_POLICY_365:
            return "Last 1 year";
        case LOG_POLICY_30:
            break;
    }
    return "Last 30 days";
}

_E_INTERNET_ACT ActionFromStored(long value) {
    // Any nonzero stored value means allow; only 0 means block.
    return value != 0 ? ACT_ALLOW : ACT_BLOCK;
}

_E_SEC_LEVEL SecLevelFromStored(long value) {
    return value != 0 ? SEC_MEDIUM : SEC_LOW;
}

_E_LOG_POLICY LogPolicyFromStored(long value) {
    switch (value) {
        case LOG_POLICY_90:
            return LOG_POLICY_90;
        case LOG_POLICY_365:
            return LOG_POLICY_365;
        default:
            // Unknown stored values, as well as the 30-day value, fall back to 30 days.
            return LOG_POLICY_30;
    }
}

_S_PROGRAM_RULE::_S_PROGRAM_RULE(const char* name, const char* path)
    : pchAppName(CopyText(name)), pchAppPath(nullptr), eAction(ACT_ALLOW) {
    if (path != nullptr) {
        pchAppPath = CopyText(path);
    } else {
        // The stored form of "no path" is a 25-byte buffer holding "NONE".
        pchAppPath = new char[25]();
        memcpy(pchAppPath, "NONE", 5);
    }
}

_S_PROGRAM_RULE::~_S_PROGRAM_RULE() {
    delete[] pchAppName;
    delete[] pchAppPath;
}

_S_NETWORK_RULE::_S_NETWORK_RULE(const char* first, const char* second) : eAction(ACT_ALLOW) {
    CopyAddress(szAddress1, first);
    CopyAddress(szAddress2, second);
}

_S_FIREWALL_RULE::_S_FIREWALL_RULE(_E_RULE_TYPE type, const char* text1, const char* text2)
    : eRuleType(type), eSecondRuleType(type) {
    switch (type) {
        case PROGRAM_RULE:
            psProgRule = new _S_PROGRAM_RULE(text1, text2);
            break;
        case IP_RULE:
        case IP_RANGE_RULE:
            psFirstNetRule = new _S_NETWORK_RULE(text1, text2);
            // Both network records are built from the same two texts.
            psSecondNetRule = new _S_NETWORK_RULE(text1, text2);
            break;
        case PORT_RULE:
            psFirstPortRule = new _S_PORT_RULE();
            psSecondPortRule = new _S_PORT_RULE();
            break;
    }
}

_S_FIREWALL_RULE::~_S_FIREWALL_RULE() {
    delete psProgRule;
    delete psFirstNetRule;
    delete psSecondNetRule;
    delete psFirstPortRule;
    delete psSecondPortRule;
    psProgRule = nullptr;
    psFirstNetRule = psSecondNetRule = nullptr;
    psFirstPortRule = psSecondPortRule = nullptr;
}

void FreeRuleList(RuleList& list) {
    for (_S_FIREWALL_RULE* rule : list) {
        delete rule;
    }
    list.clear();
}

bool IsSameProgram(const _S_PROGRAM_RULE& a, const _S_PROGRAM_RULE& b) {
    auto same = [](const char* x, const char* y) {
        if (x == nullptr || y == nullptr) {
            // A null field matches only another null field.
            return x == y;
        }
        return strcmp(x, y) == 0;
    };
    return same(a.pchAppName, b.pchAppName) && same(a.pchAppPath, b.pchAppPath);
}

bool IsSameNetwork(const _S_NETWORK_RULE& a, const _S_NETWORK_RULE& b, _E_RULE_TYPE type) {
    if (strncmp(a.szAddress1, b.szAddress1, kAddressFieldSize) != 0) {
        return false;
    }
    // The second address is compared only for range rules; single-address rules ignore it.
    return type != IP_RANGE_RULE || strncmp(a.szAddress2, b.szAddress2, kAddressFieldSize) == 0;
}

bool IsSamePort(const _S_PORT_RULE& a, const _S_PORT_RULE& b) {
    return a.nPort == b.nPort && a.eProtocol == b.eProtocol;
}

_S_Version::_S_Version(const char* text) {
    if (text == nullptr) {
        return;
    }
    int32_t* parts[] = {&nMajor, &nMinor, &nBuild, &nRevision};
    const char* cursor = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*cursor != '.') {
                break;
            }
            ++cursor;
        }
        int32_t value = 0;
        if (!ReadDecimal(cursor, value)) {
            break;
        }
        *parts[i] = value < 0 ? 0 : value;
    }
}

int _S_Version::operator<(const _S_Version& other) const {
    const int32_t mine[] = {nMajor, nMinor, nBuild, nRevision};
    const int32_t theirs[] = {other.nMajor, other.nMinor, other.nBuild, other.nRevision};
    for (int i = 0; i < 4; ++i) {
        if (mine[i] != theirs[i]) {
            return mine[i] < theirs[i] ? 1 : -1;
        }
    }
    return 0;
}
