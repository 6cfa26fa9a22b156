// The facts about the PC that the PC log reports. This part holds the rules
// that turn raw facts into the reported texts; they need no machine.
#pragma once

#include <string>
#include <vector>

class CLogAgent {
  public:
    static std::string getLogVersion() { return "1.0.0.1"; }
    // "Y" when the text is 12 hexadecimal digits, with no separators or with
    // one ":" or "-" after every pair; else "N".
    static std::string getMACValid(const std::string& address);
    // "20-MMM-mmm" for Firefox, "30-MMM-mmm" for Chrome, from the user agent.
    static std::string getBrowser(const std::string& userAgent);
    // "30-MMM-mmm-20" (Ubuntu) or "30-MMM-mmm-10" (anything else) from the
    // VERSION_ID text (a missing minor is 0).
    static std::string OsVersionCode(bool ubuntu, const std::string& versionId);
    // The serials of USB devices whose product number is 3 or more, from the
    // text of the kernel's USB device list.
    static std::vector<std::string> ParseUSBSerials(const std::string& devices);
    // The country code of a dotted address in an IP range database (table t:
    // START, END, CODE); empty when none, or the database cannot be read.
    static std::string getIPCountryCode(const std::string& address, const std::string& database);
};

// The longest beginning of the text made of letters, digits, "." and ":".
std::string getIpAddrString(const std::string& text);
