// The checks the rule pages make before they send a rule: IP addresses and
// ranges against the loopback block, their order and the rules already listed;
// ports, protocols and port clashes. Plain functions, without a display.
#pragma once

#include <QString>

#include <vector>

#include "shared/rule_records.h"

// IP validation results, in the IP page's own scale.
enum IpCheck : int {
    IP_VALID = 0,         // 0 or 1 are valid
    IP_MALFORMED = -1,    // "Invalid IP address."
    IP_DUPLICATE = -2,    // "The same rule already exists."
    IP_RANGE_ORDER = -3,  // "The starting IP address must be smaller than ..."
    IP_LOOPBACK = -4,     // "An IP address starting with 127 ..."
    IP_OVERLAP = -5,      // "The given IP address/range falls under ..."
};

// One listed IP rule: its first address, and its second (empty for a single).
struct SIPInfo_t {
    QString first;
    QString second;
};

// Each of the four parts as three digits with leading zeros, one after the
// other ("1.0.0.0" -> "001000000000"); a part that is not a number, or is
// missing, counts as 0. Byte order of these strings is numeric order.
QString TwelveDigitForm(const QString& address);

// 1 for a well-formed address outside the loopback block: four parts, each a
// decimal number from 0 to 255 of at most three digits, the first not 0; -4
// for a first part of 127; -1 otherwise.
int validateSingleIP(const QString& address);
// 1 when first < second and the range stays out of the loopback block (or an
// address is empty); -1 for the wrong order; -4 when it reaches 127.0.0.0.
int validateRangeIP(const QString& first, const QString& second);
// -1 when start <= address <= end, otherwise 1.
int validateMyIP(const QString& start, const QString& end, const QString& address);
// -1 when the ranges [a1, a2] and [b1, b2] overlap, otherwise 1.
int validate4IP(const QString& a1, const QString& a2, const QString& b1, const QString& b2);

// A new rule (second empty for a single address) against the listed rules.
int validateIP(const std::vector<SIPInfo_t>& listed, const QString& first, const QString& second);
// A modified rule: the same, leaving the rule being modified out; unchanged
// addresses (only the action changes) are valid at once.
int validateEditIP(const std::vector<SIPInfo_t>& listed, const QString& oldFirst,
                   const QString& oldSecond, const QString& first, const QString& second);

// Whether a range is wide enough to delay connections by seconds (the page
// then shows the delay information).
bool rangeAlert(const QString& first, const QString& second);
// Each part as a number without leading zeros ("010.001.000.001" -> "10.1.0.1").
QString regulateIP(const QString& address);

// A port number that a rule may have: 1 to 65534; text that is not a number
// counts as 0.
bool IsValidPort(const QString& text);
// The protocol of the two boxes; false when neither is ticked.
bool ProtocolOfBoxes(bool tcp, bool udp, _E_PROTOCOL& protocol);

// One listed port rule.
struct PortRow {
    int port;
    _E_PROTOCOL protocol;
};
// Two rules of one port clash when their protocols are the same or one of them
// covers both: TCP and UDP rules of a port live side by side.
bool PortProtocolsClash(_E_PROTOCOL a, _E_PROTOCOL b);
// A new rule against every listed row.
bool isPortRuleExist(const std::vector<PortRow>& rows, int port, _E_PROTOCOL protocol);
// A modified rule against every listed row but its own (currentRow).
bool isEditPortRuleExist(const std::vector<PortRow>& rows, int currentRow, int port,
                         _E_PROTOCOL protocol);
