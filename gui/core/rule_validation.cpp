/*
 * Validates IP rules and port rules for the rule pages. Addresses are compared through their
 * twelve-digit form, where string order equals numeric order, so range order, containment and
 * overlap all reduce to QString comparisons. validateIP and validateEditIP first run CheckAlone on
 * the addresses by themselves (format, loopback, order). When that yields 1, they run CheckListed
 * against each listed rule, and the edit variant passes the old addresses so the rule being
 * modified is skipped. Port checks scan the listed rows for the same port with a clashing
 * protocol.
 */
#include "rule_validation.h"

#include <QStringList>

namespace {

const QString kLoopbackStart = "127000000000";

int PartValue(const QString& part) {
    bool ok = false;
    const int value = part.toInt(&ok, 10);
    return ok ? value : 0;
}

QStringList PartsOf(const QString& address) {
    return address.split('.');
}

// A part of a well-formed address: 1 to 3 decimal digits, 0 to 255.
bool IsAddressPart(const QString& part) {
    if (part.isEmpty() || part.size() > 3) {
        return false;
    }
    // Only ASCII digits pass, so a sign or space is rejected here; three digits keep the value at
    // most 999 before the 255 check.
    for (QChar c : part) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return part.toInt() <= 255;
}

bool SameAddress(const QString& a, const QString& b) {
    const QStringList x = PartsOf(a);
    const QStringList y = PartsOf(b);
    for (int i = 0; i < 4; ++i) {
        if (PartValue(x.value(i)) != PartValue(y.value(i))) {
            return false;
        }
    }
    return true;
}

// Steps 1 to 4 of a new or modified rule; 1 to go on with the listed rules.
int CheckAlone(const std::vector<SIPInfo_t>& listed, const QString& first, const QString& second) {
    // Each nonempty address must be well formed; the first failing code, IP_MALFORMED or
    // IP_LOOPBACK, is returned as is.
    for (const QString& address : {first, second}) {
        if (!address.isEmpty()) {
            const int single = validateSingleIP(address);
            if (single != 1) {
                return single;
            }
        }
    }
    if (!first.isEmpty() && !second.isEmpty()) {
        const int range = validateRangeIP(first, second);
        // -1 from validateRangeIP means start >= end; only the order and loopback outcomes stop
        // here.
        if (range == -1) {
            return IP_RANGE_ORDER;
        }
        if (range == IP_LOOPBACK) {
            return IP_LOOPBACK;
        }
    }
    // With listed rules present the caller goes on to CheckListed; the part-by-part walk below
    // runs only on an empty list.
    if (!listed.empty()) {
        return 1;
    }
    if (second.isEmpty()) {
        return IP_VALID;
    }
    const QStringList a = PartsOf(first);
    const QStringList b = PartsOf(second);
    for (int i = 0; i < 4; ++i) {
        const int x = PartValue(a.value(i));
        const int y = PartValue(b.value(i));
        if (x > y) {
            return IP_RANGE_ORDER;
        }
        if (x != y) {
            return IP_VALID;
        }
    }
    return IP_MALFORMED;
}

// Step 5: the first listed rule that the new one clashes with decides.
int CheckListed(const std::vector<SIPInfo_t>& listed, const QString& first, const QString& second,
                const QString* oldFirst, const QString* oldSecond) {
    // An empty first address has nothing to compare against.
    if (first.isEmpty()) {
        return IP_VALID;
    }
    for (const SIPInfo_t& entry : listed) {
        if (entry.first.isEmpty()) {
            continue;
        }
        // Any listed entry whose first address equals the old first is skipped, whatever its
        // second.
        if (oldFirst != nullptr &&
            ((entry.first == *oldFirst && entry.second == *oldSecond) || entry.first == *oldFirst)) {
            continue;  // the rule being modified
        }
        const bool listedRange = !entry.second.isEmpty();
        const bool newRange = !second.isEmpty();
        // Four cases by which side is a range: two singles compare part by part, a single against
        // a range uses containment, two ranges use overlap.
        if (!listedRange && !newRange && SameAddress(entry.first, first)) {
            return IP_DUPLICATE;
        }
        if (listedRange && !newRange && validateMyIP(entry.first, entry.second, first) == -1) {
            return IP_OVERLAP;
        }
        if (!listedRange && newRange && validateMyIP(first, second, entry.first) == -1) {
            return IP_OVERLAP;
        }
        if (listedRange && newRange &&
            validate4IP(entry.first, entry.second, first, second) == -1) {
            return IP_OVERLAP;
        }
    }
    return IP_VALID;
}

}  // namespace

QString TwelveDigitForm(const QString& address) {
    const QStringList parts = PartsOf(address);
    QString form;
    for (int i = 0; i < 4; ++i) {
        form += QString("%1").arg(PartValue(parts.value(i)), 3, 10, QChar('0'));
    }
    return form;
}

int validateSingleIP(const QString& address) {
    const QStringList parts = PartsOf(address);
    if (PartValue(parts.value(0)) == 0) {
        return IP_MALFORMED;
    }
    if (PartValue(parts.value(0)) == 127) {
        return IP_LOOPBACK;
    }
    if (parts.size() != 4) {
        return IP_MALFORMED;
    }
    for (const QString& part : parts) {
        if (!IsAddressPart(part)) {
            return IP_MALFORMED;
        }
    }
    return 1;
}

int validateRangeIP(const QString& first, const QString& second) {
    if (first.isEmpty() || second.isEmpty()) {
        return 1;
    }
    const QString start = TwelveDigitForm(first);
    const QString end = TwelveDigitForm(second);
    // Equal addresses count as wrong order, so a range spans at least two addresses.
    if (start >= end) {
        return -1;
    }
    if (start > kLoopbackStart) {
        return 1;
    }
    return end < kLoopbackStart ? 1 : IP_LOOPBACK;
}

int validateMyIP(const QString& start, const QString& end, const QString& address) {
    const QString x = TwelveDigitForm(address);
    // Bounds are inclusive: an address equal to start or end counts as inside.
    return TwelveDigitForm(start) <= x && x <= TwelveDigitForm(end) ? -1 : 1;
}

int validate4IP(const QString& a1, const QString& a2, const QString& b1, const QString& b2) {
    // The ranges are apart when a starts after b ends or b starts after a ends; touching ends
    // count as overlap.
    if (TwelveDigitForm(a1) > TwelveDigitForm(b2)) {
        return 1;
    }
    return TwelveDigitForm(b1) <= TwelveDigitForm(a2) ? -1 : 1;
}

int validateIP(const std::vector<SIPInfo_t>& listed, const QString& first, const QString& second) {
    const int alone = CheckAlone(listed, first, second);
    if (alone != 1) {
        return alone;
    }
    return CheckListed(listed, first, second, nullptr, nullptr);
}

int validateEditIP(const std::vector<SIPInfo_t>& listed, const QString& oldFirst,
                   const QString& oldSecond, const QString& first, const QString& second) {
    // Unchanged addresses skip every check.
    if (first == oldFirst && second == oldSecond) {
        return IP_VALID;
    }
    const int alone = CheckAlone(listed, first, second);
    if (alone != 1) {
        return alone;
    }
    return CheckListed(listed, first, second, &oldFirst, &oldSecond);
}

bool rangeAlert(const QString& first, const QString& second) {
    const QString start = TwelveDigitForm(first);
    const QString end = TwelveDigitForm(second);
    return (start == "001000000000" && end <= "128000000000") ||
           (end <= "191255255255" && start >= "128000000000");
}

QString regulateIP(const QString& address) {
    const QStringList parts = PartsOf(address);
    QStringList numbers;
    for (int i = 0; i < 4; ++i) {
        numbers << QString::number(PartValue(parts.value(i)));
    }
    return numbers.join('.');
}

bool IsValidPort(const QString& text) {
    bool ok = false;
    const int port = text.toInt(&ok, 10);
    // 65535 is rejected along with 0, negatives and non-numbers.
    return ok && port >= 1 && port <= 65534;
}

bool ProtocolOfBoxes(bool tcp, bool udp, _E_PROTOCOL& protocol) {
    if (!tcp && !udp) {
        return false;
    }
    // Both ticked gives PROTO_TCP_UDP; protocol is left untouched when false is returned.
    protocol = tcp && udp ? PROTO_TCP_UDP : tcp ? PROTO_TCP : PROTO_UDP;
    return true;
}

bool PortProtocolsClash(_E_PROTOCOL a, _E_PROTOCOL b) {
    return a == b || a == PROTO_TCP_UDP || b == PROTO_TCP_UDP;
}

bool isPortRuleExist(const std::vector<PortRow>& rows, int port, _E_PROTOCOL protocol) {
    return isEditPortRuleExist(rows, -1, port, protocol);
}

bool isEditPortRuleExist(const std::vector<PortRow>& rows, int currentRow, int port,
                         _E_PROTOCOL protocol) {
    // A currentRow of -1 matches no index, so isPortRuleExist checks every row; e.g. a listed 80
    // TCP_UDP rule clashes with a new 80 UDP one.
    for (size_t row = 0; row < rows.size(); ++row) {
        if (static_cast<int>(row) != currentRow && rows[row].port == port &&
            PortProtocolsClash(rows[row].protocol, protocol)) {
            return true;
        }
    }
    return false;
}
