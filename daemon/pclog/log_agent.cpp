/*
 * Text helpers for the PC log, plus one SQLite lookup: a MAC format check, browser and OS version
 * codes, USB serial extraction from device-list text, and the country code of an IPv4 address.
 * None of them keeps state between calls. LocalPcFacts calls several of them on the raw text it
 * gathers.
 */
#include "pclog/log_agent.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "shared/text_util.h"

// Counts hex digits. At each ':' or '-', the separators seen so far must equal the digit pairs
// minus one. So "00:1a:2b:3c:4d:5e" and "001a2b3c4d5e" give Y, while "0:01a2b3c4d5e" stops at its
// first separator and gives N. Any other character sets the separator count to -1.
std::string CLogAgent::getMACValid(const std::string& address) {
    int digits = 0;
    int separators = 0;
    for (char c : address) {
        if (isxdigit(static_cast<unsigned char>(c))) {
            ++digits;
        } else if (c == ':' || c == '-') {
            if (digits == 0 || digits / 2 - 1 != separators) {
                break;
            }
            ++separators;
        } else {
            separators = -1;
        }
    }
    return digits == 12 && (separators == 0 || separators == 5) ? "Y" : "N";
}

namespace {

// "major.minor" after "<name>/" up to the next blank, as "PP-MMM-mmm".
std::string VersionCode(const std::string& agent, size_t at, const char* prefix) {
    // "Firefox/115.0 (X11)" yields version "115.0" and code "20-115-000". A missing minor reads as
    // 0.
    size_t slash = agent.find('/', at);
    if (slash == std::string::npos) {
        return std::string();
    }
    std::string version = agent.substr(slash + 1);
    version = version.substr(0, version.find(' '));
    int major = atoi(version.c_str());
    size_t dot = version.find('.');
    int minor = dot == std::string::npos ? 0 : atoi(version.c_str() + dot + 1);
    char code[32];
    snprintf(code, sizeof code, "%s-%03d-%03d", prefix, major, minor);
    return code;
}

}  // namespace

// Firefox is checked before Chrome. "Chrome/120.0.6099.109" gives 30-120-000, because only the
// number right after the first dot becomes the minor.
std::string CLogAgent::getBrowser(const std::string& userAgent) {
    size_t firefox = userAgent.find("Firefox");
    if (firefox != std::string::npos) {
        return VersionCode(userAgent, firefox, "20");
    }
    size_t chrome = userAgent.find("Chrome");
    if (chrome != std::string::npos) {
        return VersionCode(userAgent, chrome, "30");
    }
    return std::string();
}

// 22.04 on Ubuntu gives 30-022-004-20, and 23 elsewhere gives 30-023-000-10.
std::string CLogAgent::OsVersionCode(bool ubuntu, const std::string& versionId) {
    int major = atoi(versionId.c_str());
    size_t dot = versionId.find('.');
    int minor = dot == std::string::npos ? 0 : atoi(versionId.c_str() + dot + 1);
    char code[32];
    snprintf(code, sizeof code, "30-%03d-%03d-%s", major, minor, ubuntu ? "20" : "10");
    return code;
}

// The product number from the last "P:" line carries over to the lines after it. A serial is kept
// only when that product, read as decimal, is at least 3. Lines are cut at 1023 characters and
// serials at 256 before trimming.
std::vector<std::string> CLogAgent::ParseUSBSerials(const std::string& devices) {
    std::vector<std::string> serials;
    long product = 0;
    size_t start = 0;
    while (start < devices.size()) {
        size_t end = devices.find('\n', start);
        if (end == std::string::npos) {
            end = devices.size();
        }
        const std::string line = devices.substr(start, std::min<size_t>(end - start, 1023));
        start = end + 1;
        if (line.empty()) {
            continue;
        }
        size_t at;
        if (line[0] == 'P' && (at = line.find("ProdID=")) != std::string::npos) {
            // Decimal digits only: a product id such as c52b reads as 0.
            product = strtol(line.c_str() + at + 7, nullptr, 10);
        } else if (line[0] == 'S' && (at = line.find("SerialNumber=")) != std::string::npos &&
                   product >= 3) {
            serials.push_back(TrimText(line.substr(at + 13, 256)));
        }
    }
    return serials;
}

std::string CLogAgent::getIPCountryCode(const std::string& address, const std::string& database) {
    if (address.empty()) {
        return std::string();
    }
    unsigned a = 0, b = 0, c = 0, d = 0;
    char extra;
    if (sscanf(address.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) != 4 || a > 255 ||
        b > 255 || c > 255 || d > 255) {
        return std::string();
    }
    const unsigned long value = ((a * 256ul + b) * 256ul + c) * 256ul + d;
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(database.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // A failed open can still leave a handle, so it is closed before returning.
        sqlite3_close(raw);
        return std::string();
    }
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db.get(), "select CODE from t where ?1 >= START and ?1 <= END", -1,
                           &statement, nullptr) != SQLITE_OK) {
        return std::string();
    }
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> query(statement, sqlite3_finalize);
    sqlite3_bind_int64(query.get(), 1, static_cast<sqlite3_int64>(value));
    std::string code;
    // Rows are read until one has a NULL or empty CODE, and the last non-empty code before that is
    // returned.
    while (sqlite3_step(query.get()) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(query.get(), 0);
        if (text == nullptr || *text == '\0') {
            break;
        }
        code = reinterpret_cast<const char*>(text);  // the last row wins
    }
    return code;
}

std::string getIpAddrString(const std::string& text) {
    size_t end = 0;
    while (end < text.size() && (isalnum(static_cast<unsigned char>(text[end])) ||
                                 text[end] == '.' || text[end] == ':')) {
        ++end;
    }
    return text.substr(0, end);
}
