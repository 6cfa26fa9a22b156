/*
 * Fills one customer's field table with values taken from a machine snapshot and from the current
 * request. Run gets the table rows from getField and sets every field name to empty. Gather then
 * builds a RunFacts from FactSnapshots (the current snapshot and a country code) plus PcFacts'
 * date and time and the browser code. Each row's number is cast to LogSource and resolved by
 * Extract, first in the map of single extractors and then in the families of three consecutive
 * numbers. The elapsed-time row is skipped in that loop and filled last, with the milliseconds
 * since just before Gather.
 */
#include "pclog/log_agent_mgmt.h"

#include <chrono>
#include <cmath>
#include <map>
#include <utility>

#include "pclog/field_tables.h"
#include "pclog/log_agent.h"
#include "shared/debug_log.h"

// What one run knows: the machine's snapshot and this request's facts.
struct RunFacts {
    // Held through a shared pointer, so this run's snapshot stays alive for the whole run even if
    // snapshots_ moves on to a newer one meanwhile.
    std::shared_ptr<const MachineFacts> machine;
    // date and time come straight from PcFacts for each run, browser is the code derived from the
    // user agent, publicAddress is the cleaned request text, and countryCode is looked up from the
    // raw request text.
    std::string date, time, browser, publicAddress, countryCode;
};

namespace {

// The sources of the field tables' values, by the number a table row carries.
// A number not named here is never filled: its field is sent empty.
enum class LogSource : int {
    LogVersion = 0,
    GatherDate = 1,
    GatherTime = 2,
    PublicAddress = 3,
    CountryMissing = 4,
    CountryCode = 5,
    // A family's first number only; Extract maps first+1 and first+2 to the second and third list
    // entries, so 7 is the second private address.
    PrivateAddress1 = 6,  // to 8
    Mac1 = 9,             // to 11
    DashedMac1 = 19,      // to 21
    MacValid1 = 22,       // to 24
    ProxyUsed = 25,
    ProxyPublicAddress = 26,
    ProxyAddress = 27,
    ProxyCountry = 28,
    VpnUsed = 29,
    VpnPublicAddress = 30,
    VpnAddress = 31,
    VpnCountry = 32,
    // Numbers with no member here, such as 12 to 18, 33 to 36 and 42, fall through Extract and
    // keep the empty value Run set beforehand.
    RetentionDays = 37,
    PartitionUUID = 38,
    OsVersion = 39,
    OsLanguage = 40,
    RemoteSupport = 41,
    FixedCode43 = 43,
    Browser = 44,
    DiskModel = 46,
    DiskSerial = 47,
    KeyboardType = 48,
    UsbSerial1 = 49,  // to 51
    BoardSerial = 52,
    BoardManufacturer = 53,
    BoardProduct = 54,
    FixedCode55 = 55,
    FixedCode56 = 56,
    ElapsedMs = 57,  // filled last, once the run's time is known
    Collected = 58,
    CpuId = 59,
    PermanentMac1 = 62,  // to 64
    AnyMacModified = 65,
    MacModified1 = 66,  // to 68
    CpuName = 69,
    OsLanguageAgain = 70,
    Gateway1 = 71,  // to 73
};

// Yields empty both past the list's end and from position 3 on, so at most three entries of any
// list are ever reported; with five MACs, index 3 gives "".
std::string At(const std::vector<std::string>& list, size_t index) {
    return index < list.size() && index < 3 ? list[index] : std::string();
}

// Takes the text by value and rewrites each ':' as '-', leaving other characters alone: "00:1a:2b"
// becomes "00-1a-2b", and "" stays "".
std::string Dashes(std::string mac) {
    for (char& c : mac) {
        if (c == ':') {
            c = '-';
        }
    }
    return mac;
}

// "Y" when the current address at that position differs from the permanent one;
// "N" when they are equal or either is missing.
std::string Modified(const RunFacts& facts, size_t index) {
    const std::string now = At(facts.machine->macs, index);
    const std::string factory = At(facts.machine->permanentMacs, index);
    // With the test fixture, position 1 compares "00:1a:2b:3c:4d:5f" against "00:1a:2b:3c:4d:60"
    // and gives "Y", while position 2 has no permanent address and gives "N".
    return !now.empty() && !factory.empty() && now != factory ? "Y" : "N";
}

// The validity code of the current MAC address at that position; empty without one.
std::string MacValid(const RunFacts& facts, size_t index) {
    const std::string mac = At(facts.machine->macs, index);
    return mac.empty() ? std::string() : CLogAgent::getMACValid(mac);
}

std::string YesNo(bool yes) {
    return yes ? "Y" : "N";
}

// "when" of a value: the value when the condition holds, else empty.
std::string When(bool condition, const std::string& value) {
    return condition ? value : std::string();
}

using Extractor = std::string (*)(const RunFacts&);

// One extractor for each single source (the families of three follow).
const std::map<LogSource, Extractor>& Extractors() {
    // Built once on first use; a function-local static is initialised in a thread-safe way, which
    // matters because runs can go on at once. Each captureless lambda converts to an Extractor
    // pointer.
    static const std::map<LogSource, Extractor> extractors = {
        {LogSource::LogVersion, [](const RunFacts&) { return CLogAgent::getLogVersion(); }},
        {LogSource::GatherDate, [](const RunFacts& f) { return f.date; }},
        {LogSource::GatherTime, [](const RunFacts& f) { return f.time; }},
        {LogSource::PublicAddress, [](const RunFacts& f) { return f.publicAddress; }},
        {LogSource::CountryMissing,
         [](const RunFacts& f) { return When(f.countryCode.empty(), "E"); }},
        {LogSource::CountryCode, [](const RunFacts& f) { return f.countryCode; }},
        {LogSource::ProxyUsed,
         [](const RunFacts& f) { return YesNo(!f.machine->proxyAddress.empty()); }},
        {LogSource::ProxyPublicAddress,
         [](const RunFacts& f) { return When(!f.machine->proxyAddress.empty(), f.publicAddress); }},
        {LogSource::ProxyAddress, [](const RunFacts& f) { return f.machine->proxyAddress; }},
        {LogSource::ProxyCountry,
         [](const RunFacts& f) { return When(!f.machine->proxyAddress.empty(), f.countryCode); }},
        {LogSource::VpnUsed,
         [](const RunFacts& f) { return YesNo(!f.machine->vpnAddress.empty()); }},
        {LogSource::VpnPublicAddress,
         [](const RunFacts& f) { return When(!f.machine->vpnAddress.empty(), f.publicAddress); }},
        {LogSource::VpnAddress, [](const RunFacts& f) { return f.machine->vpnAddress; }},
        {LogSource::VpnCountry,
         [](const RunFacts& f) { return When(!f.machine->vpnAddress.empty(), f.countryCode); }},
        {LogSource::RetentionDays, [](const RunFacts&) { return std::string("30"); }},
        {LogSource::PartitionUUID, [](const RunFacts& f) { return f.machine->partitionUUID; }},
        {LogSource::OsVersion, [](const RunFacts& f) { return f.machine->osVersionCode; }},
        {LogSource::OsLanguage, [](const RunFacts& f) { return f.machine->language; }},
        {LogSource::OsLanguageAgain, [](const RunFacts& f) { return f.machine->language; }},
        {LogSource::RemoteSupport, [](const RunFacts& f) { return f.machine->remote; }},
        {LogSource::FixedCode43, [](const RunFacts&) { return std::string("02"); }},
        {LogSource::FixedCode55, [](const RunFacts&) { return std::string("02"); }},
        {LogSource::FixedCode56, [](const RunFacts&) { return std::string("02"); }},
        {LogSource::Browser, [](const RunFacts& f) { return f.browser; }},
        {LogSource::DiskModel, [](const RunFacts& f) { return f.machine->diskModel; }},
        {LogSource::DiskSerial, [](const RunFacts& f) { return f.machine->diskSerial; }},
        {LogSource::KeyboardType, [](const RunFacts& f) { return f.machine->keyboard; }},
        {LogSource::BoardSerial, [](const RunFacts& f) { return f.machine->boardSerial; }},
        {LogSource::BoardManufacturer,
         [](const RunFacts& f) { return f.machine->boardManufacturer; }},
        {LogSource::BoardProduct, [](const RunFacts& f) { return f.machine->boardProduct; }},
        {LogSource::Collected, [](const RunFacts&) { return std::string("Y"); }},
        {LogSource::CpuId, [](const RunFacts& f) { return f.machine->cpuId; }},
        {LogSource::AnyMacModified,
         [](const RunFacts& f) {
             // Only positions 0 to 2 are checked, so a changed fourth or later address never makes
             // this "Y".
             return YesNo(Modified(f, 0) == "Y" || Modified(f, 1) == "Y" || Modified(f, 2) == "Y");
         }},
        {LogSource::CpuName, [](const RunFacts& f) { return f.machine->cpuName; }},
    };
    return extractors;
}

using PositionExtractor = std::string (*)(const RunFacts&, size_t position);

// The families of three sources: the first, second and third of a list.
const struct {
    // The number of position 0; the family owns this number and the next two.
    LogSource first;
    PositionExtractor extract;
} kFamilies[] = {
    {LogSource::PrivateAddress1,
     [](const RunFacts& f, size_t i) { return At(f.machine->privateAddresses, i); }},
    {LogSource::Mac1, [](const RunFacts& f, size_t i) { return At(f.machine->macs, i); }},
    {LogSource::DashedMac1,
     [](const RunFacts& f, size_t i) { return Dashes(At(f.machine->macs, i)); }},
    {LogSource::MacValid1, [](const RunFacts& f, size_t i) { return MacValid(f, i); }},
    {LogSource::UsbSerial1,
     [](const RunFacts& f, size_t i) { return At(f.machine->usbSerials, i); }},
    {LogSource::PermanentMac1,
     [](const RunFacts& f, size_t i) { return At(f.machine->permanentMacs, i); }},
    {LogSource::MacModified1, [](const RunFacts& f, size_t i) { return Modified(f, i); }},
    {LogSource::Gateway1, [](const RunFacts& f, size_t i) { return At(f.machine->gateways, i); }},
};

// The value of a source; false for a number no source fills.
bool Extract(LogSource source, const RunFacts& facts, std::string& value) {
    // Single sources are tried first. Otherwise the family whose first number lies 0 to 2 below
    // the source is chosen. For 20: PrivateAddress1 gives 14, Mac1 gives 11, DashedMac1 gives 1,
    // so the result is the second MAC with dashes. The family ranges and the single sources do not
    // overlap.
    auto single = Extractors().find(source);
    if (single != Extractors().end()) {
        value = single->second(facts);
        return true;
    }
    for (const auto& family : kFamilies) {
        // Negative for families that start above the source; the range test below rejects those
        // along with positions 3 and up.
        const int position = static_cast<int>(source) - static_cast<int>(family.first);
        if (position >= 0 && position < 3) {
            value = family.extract(facts, static_cast<size_t>(position));
            return true;
        }
    }
    // value is left untouched here, so the caller's pre-set empty string remains.
    return false;
}

}  // namespace

// facts_ is declared before snapshots_, so it copies the pointer before the move hands the same
// pointer to snapshots_. If the declaration order were swapped, facts_ would be left null.
CLogAgentMgmt::CLogAgentMgmt(std::shared_ptr<PcFacts> facts, FactSnapshots::Ages ages)
    : facts_(facts), snapshots_(std::move(facts), ages) {}

std::map<std::string, std::string> CLogAgentMgmt::Run(const _S_LOG_CONTEXT& context) {
    int rows = 0;
    // Per the table tests, an unknown or empty code still yields the first table, so rows is
    // positive there.
    const S_FIELD_ROW* table = getField(context.customerCode.c_str(), &rows);
    std::map<std::string, std::string> result;
    // Every name is pre-set to empty, so fields with no source still appear. Being a map, the
    // result is ordered by name and not by table order.
    for (int i = 0; i < rows; ++i) {
        result[table[i].pchName] = std::string();
    }
    // Taken before Gather, so the reported time includes any wait for a snapshot and the country
    // lookup.
    const auto start = std::chrono::steady_clock::now();
    const RunFacts facts = Gather(context);
    const char* elapsedName = nullptr;
    for (int i = 0; i < rows; ++i) {
        // Any table number casts validly because the enum has an int underlying type; numbers it
        // does not name simply match no extractor.
        const LogSource source = static_cast<LogSource>(table[i].nId);
        if (source == LogSource::ElapsedMs) {
            elapsedName = table[i].pchName;
            continue;
        }
        // The result is ignored on purpose: an unsourced number keeps the empty text from the
        // pre-fill.
        Extract(source, facts, result[table[i].pchName]);
    }
    // Null when the table has no row numbered 57; the elapsed field is then not produced at all.
    if (elapsedName != nullptr) {
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        // Rounded to the nearest millisecond: 12.6 ms gives "13" and 0.4 ms gives "0".
        result[elapsedName] = std::to_string(static_cast<long>(std::lround(ms)));
    }
    return result;
}

RunFacts CLogAgentMgmt::Gather(const _S_LOG_CONTEXT& context) {
    RunFacts facts;
    facts.machine = snapshots_.Current();
    facts.countryCode = snapshots_.CountryCode(context.publicAddress);
    facts.publicAddress =
        context.publicAddress.empty() ? std::string() : getIpAddrString(context.publicAddress);
    facts.date = facts_->GatherDate();
    facts.time = facts_->GatherTime();
    facts.browser = CLogAgent::getBrowser(context.userAgent);
    return facts;
}
