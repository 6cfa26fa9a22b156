/*
 * Tests the CLogAgent rules that need no machine, plus the field tables. It covers MAC validity,
 * browser and OS version codes, USB serials parsed from the kernel's device text, country lookup
 * in an SQLite range table, table choice by customer code, and the cleaning of address text.
 */
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pclog/field_tables.h"
#include "pclog/log_agent.h"
#include "testing/temp_dir.h"

namespace {

TEST(PcLogRules, MacValidity) {
    // The cases cover empty text, mixed separators, misplaced separators, a missing or extra
    // group, and non-hex digits.
    const struct {
        const char* address;
        const char* valid;
    } cases[] = {
        {"", "N"},
        {"00:1A:2B:3C:4D:5E", "Y"},
        {"00-1A-2B-3C-4D-5E", "Y"},
        {"00:1A-2B:3C-4D:5E", "Y"},  // both separators count alike
        {"001A2B3C4D5E", "Y"},
        {"00:1A:2B:3C:4D", "N"},
        {"0:01A:2B:3C:4D:5E", "N"},
        {"00:1A:2B:3C:4D:5E:6F", "N"},
        {"00:1a:2b:3c:4d:zz", "N"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CLogAgent::getMACValid(c.address), c.valid) << c.address;
    }
}

TEST(PcLogRules, BrowserCodes) {
    // When an agent names both Chrome and Firefox, the Firefox code wins. Major and minor are
    // padded to three digits, a missing minor gives "000", and an agent with neither browser gives
    // "".
    const struct {
        const char* agent;
        const char* code;
    } cases[] = {
        {"Mozilla/5.0 (X11; Linux x86_64; rv:45.0) Gecko/20100101 Firefox/45.0", "20-045-000"},
        {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/49.0.2623.87 Safari/537.36",
         "30-049-000"},
        {"Mozilla/5.0 Chrome/120.1 Firefox/115.2", "20-115-002"},
        {"Mozilla/5.0 Firefox/7", "20-007-000"},
        {"curl/8.0", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CLogAgent::getBrowser(c.agent), c.code) << c.agent;
    }
}

TEST(PcLogRules, OsVersionCode) {
    // A "16.04" Ubuntu id gives "016-004" with suffix "20"; any other id takes "10" and a minor of
    // "000".
    EXPECT_EQ(CLogAgent::OsVersionCode(false, "23"), "30-023-000-10");
    EXPECT_EQ(CLogAgent::OsVersionCode(true, "16.04"), "30-016-004-20");
    EXPECT_EQ(CLogAgent::OsVersionCode(false, "12"), "30-012-000-10");
}

TEST(PcLogRules, UsbSerialsOfDevicesNotRootHubs) {
    // The root hub's ProdID 0002 is below 3 and is skipped, and c52b reads as 0. The serials are
    // trimmed of surrounding spaces.
    const std::string devices =
        "T:  Bus=01 Lev=00 Prnt=00 Port=00 Cnt=00 Dev#=  1 Spd=480  MxCh= 6\n"
        "P:  Vendor=1d6b ProdID=0002 Rev= 6.01\n"
        "S:  SerialNumber=0000:00:14.0\n"
        "P:  Vendor=0781 ProdID=5581 Rev= 1.00\n"
        "S:  Manufacturer=SanDisk\n"
        "S:  SerialNumber=  4C530001230911116380  \n"
        "P:  Vendor=046d ProdID=c52b Rev=12.10\n"  // a letter first: reads as 0
        "S:  SerialNumber=ABCDEF\n"
        "P:  Vendor=0951 ProdID=1666 Rev= 1.10\n"
        "S:  SerialNumber=60A44C4138C1\n";
    EXPECT_EQ(CLogAgent::ParseUSBSerials(devices),
              (std::vector<std::string>{"4C530001230911116380", "60A44C4138C1"}));
    EXPECT_TRUE(CLogAgent::ParseUSBSerials("").empty());
}

TEST(PcLogRules, CountryCodeFromARangeDatabase) {
    TempDir dir("ipdb");
    const std::string path = dir.path() + "/ip.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "create table t (START integer, END integer, CODE text);"
                           "insert into t values (16777216, 16777471, 'AU');"       // 1.0.0.0/24
                           "insert into t values (3232235520, 3232301055, 'ZZ');"   // 192.168/16
                           "insert into t values (3232235776, 3232236031, 'KR');",  // 192.168.1/24
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    const struct {
        const char* address;
        const char* code;
    } cases[] = {
        {"1.0.0.1", "AU"},     {"192.168.1.9", "KR"},  // the last matching row wins
        {"192.168.2.9", "ZZ"}, {"8.8.8.8", ""},       {"", ""}, {"1.0.0.1' or 1=1 --", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CLogAgent::getIPCountryCode(c.address, path), c.code) << c.address;
    }
    // A database that cannot be opened gives an empty code, not an error.
    EXPECT_EQ(CLogAgent::getIPCountryCode("1.0.0.1", dir.path() + "/missing.db"), "");
}

TEST(PcLogTables, ChosenByTheBeginningOfTheCustomerCode) {
    const struct {
        const char* code;
        const S_FIELD_ROW* table;
        int rows;
    } cases[] = {
        {"zazu", g_zazu, 56},     {"zodirivo", g_zazu, 56},
        {"zedivud1", g_zazu, 56}, {"darovuroz", g_rizad, 50},
        {"radozu", g_rizad, 50},  {"roraro2", g_rizad, 50},
        {"rez", g_rez, 41},       {"ridaduvezir", g_ridaduvezir, 45},
        {"unknown", g_zazu, 56},  {"", g_zazu, 56},
    };
    for (const auto& c : cases) {
        int rows = 0;
        EXPECT_EQ(getField(c.code, &rows), c.table) << c.code;
        EXPECT_EQ(rows, c.rows) << c.code;
    }
    // Every table names each field once, with identifiers in range.
    for (const auto& table : {std::make_pair(g_zazu, 56), std::make_pair(g_rizad, 50),
                              std::make_pair(g_rez, 41), std::make_pair(g_ridaduvezir, 45)}) {
        std::set<std::string> names;
        for (int i = 0; i < table.second; ++i) {
            EXPECT_TRUE(names.insert(table.first[i].pchName).second) << table.first[i].pchName;
            EXPECT_GE(table.first[i].nId, 0);
            // 73 is the highest number LogSource names, reached by the last gateway.
            EXPECT_LE(table.first[i].nId, 73);
        }
    }
    // "rez": the language twice, the service pack field empty by its identifier.
    int lang = -1, locale = -1, spvsn = -1;
    for (int i = 0; i < 41; ++i) {
        std::string name = g_rez[i].pchName;
        lang = name == "i_os_lang_cd" ? g_rez[i].nId : lang;
        locale = name == "i_os_locale" ? g_rez[i].nId : locale;
        spvsn = name == "i_os_spvsn" ? g_rez[i].nId : spvsn;
    }
    // 70 is the repeated-language source. 35 has no extractor, so the service-pack field is always
    // sent empty.
    EXPECT_EQ(lang, 70);
    EXPECT_EQ(locale, 70);
    EXPECT_EQ(spvsn, 35);
}

TEST(PcLogRules, AddressTextIsCleaned) {
    EXPECT_EQ(getIpAddrString("1.2.3.4, 10.0.0.1"), "1.2.3.4");
    EXPECT_EQ(getIpAddrString("2001:db8::1 x"), "2001:db8::1");
    EXPECT_EQ(getIpAddrString("<script>"), "");
    EXPECT_EQ(getIpAddrString(""), "");
}

}  // namespace
