// ipdb_build GEOIP.dat OUTPUT.db: the installation's IP range database (table t:
// START, END, CODE) made from a country database, so that country codes are
// real offline. Adjacent ranges of one country are merged. Run at build time.
#include <GeoIP.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>

int main(int argc, char* argv[]) {
    if (argc != 3) {
        fprintf(stderr, "usage: ipdb_build GEOIP.dat OUTPUT.db\n");
        return 2;
    }
    GeoIP* countries = GeoIP_open(argv[1], GEOIP_STANDARD | GEOIP_SILENCE);
    if (countries == nullptr) {
        fprintf(stderr, "ipdb_build: cannot open %s\n", argv[1]);
        return 1;
    }
    remove(argv[2]);
    sqlite3* db = nullptr;
    if (sqlite3_open(argv[2], &db) != SQLITE_OK ||
        sqlite3_exec(db,
                     "create table t (START integer, END integer, CODE text);"
                     "begin transaction;",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
        fprintf(stderr, "ipdb_build: cannot write %s\n", argv[2]);
        return 1;
    }
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "insert into t values (?1, ?2, ?3)", -1, &insert, nullptr);
    auto store = [&](unsigned long start, unsigned long end, const std::string& code) {
        sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(start));
        sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(end));
        sqlite3_bind_text(insert, 3, code.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    };
    unsigned long rangeStart = 0;
    unsigned long rangeEnd = 0;
    std::string rangeCode;
    long ranges = 0;
    for (unsigned long address = 0; address <= 0xFFFFFFFFul;) {
        GeoIPLookup lookup = {};
        int id = GeoIP_id_by_ipnum_gl(countries, address, &lookup);
        const int prefix = lookup.netmask > 0 && lookup.netmask <= 32 ? lookup.netmask : 32;
        const unsigned long end = address | ((1ul << (32 - prefix)) - 1);
        const char* country = id > 0 ? GeoIP_code_by_id(id) : nullptr;
        std::string code = country != nullptr && std::string(country) != "--" ? country : "";
        if (!rangeCode.empty() && (code != rangeCode || address != rangeEnd + 1)) {
            store(rangeStart, rangeEnd, rangeCode);
            ++ranges;
            rangeCode.clear();
        }
        if (!code.empty()) {
            if (rangeCode.empty()) {
                rangeStart = address;
                rangeCode = code;
            }
            rangeEnd = end;
        }
        address = end + 1;
    }
    if (!rangeCode.empty()) {
        store(rangeStart, rangeEnd, rangeCode);
        ++ranges;
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "commit; create index t_start on t (START);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    GeoIP_delete(countries);
    fprintf(stderr, "ipdb_build: %ld ranges\n", ranges);
    return ranges > 0 ? 0 : 1;
}
