#include "log_agent_mgmt.h"

#include <chrono>
#include <cmath>

#include "debug_log.h"
#include "field_tables.h"
#include "log_agent.h"

namespace {

// What one run gathers once for all its fields.
struct RunFacts {
    std::vector<std::string> privateAddresses, gateways, macs, permanentMacs, usbSerials;
    std::string language, remote, keyboard, date, time, browser;
};

std::string At(const std::vector<std::string>& list, size_t index) {
    return index < list.size() && index < 3 ? list[index] : std::string();
}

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
    const std::string now = At(facts.macs, index);
    const std::string factory = At(facts.permanentMacs, index);
    return !now.empty() && !factory.empty() && now != factory ? "Y" : "N";
}

}  // namespace

CLogAgentMgmt::CLogAgentMgmt(std::shared_ptr<PcFacts> facts) : facts_(std::move(facts)) {
    init();
}

void CLogAgentMgmt::init() {
    osVersionCode_ = facts_->OsVersionCode();
    diskSerial_ = facts_->DiskSerial();
    diskModel_ = facts_->DiskModel();
    boardSerial_ = facts_->BoardSerial();
    boardManufacturer_ = facts_->BoardManufacturer();
    boardProduct_ = facts_->BoardProduct();
    partitionUUID_ = facts_->PartitionUUID();
    cpuId_ = facts_->CpuId();
    cpuName_ = facts_->CpuName();
}

std::map<std::string, std::string> CLogAgentMgmt::Run(const _S_LOG_CONTEXT& context) {
    std::lock_guard<std::mutex> guard(run_);
    int rows = 0;
    const S_FIELD_ROW* table = getField(context.customerCode.c_str(), &rows);
    std::map<std::string, std::string> result;
    for (int i = 0; i < rows; ++i) {
        result[table[i].pchName] = std::string();
    }
    const auto start = std::chrono::steady_clock::now();
    vpnAddress_ = facts_->VpnAddress();
    proxyAddress_ = facts_->ProxyAddress();
    countryCode_ = facts_->CountryCode(context.publicAddress);
    publicAddress_ =
        context.publicAddress.empty() ? std::string() : getIpAddrString(context.publicAddress);

    RunFacts facts;
    facts.privateAddresses = facts_->PrivateAddresses();
    facts.gateways = facts_->Gateways();
    facts.macs = facts_->MacAddresses();
    facts.permanentMacs = facts_->PermanentMacAddresses();
    facts.usbSerials = facts_->UsbSerials();
    facts.language = facts_->OsLanguage();
    facts.remote = facts_->RemoteSupport();
    facts.keyboard = facts_->KeyboardType();
    facts.date = facts_->GatherDate();
    facts.time = facts_->GatherTime();
    facts.browser = CLogAgent::getBrowser(context.userAgent);

    const bool proxy = !proxyAddress_.empty();
    const bool vpn = !vpnAddress_.empty();
    const bool country = !countryCode_.empty();
    const bool address = !publicAddress_.empty();
    const char* elapsedName = nullptr;
    for (int i = 0; i < rows; ++i) {
        const int id = table[i].nId;
        std::string& value = result[table[i].pchName];
        switch (id) {
            case 0:
                value = CLogAgent::getLogVersion();
                break;
            case 1:
                value = facts.date;
                break;
            case 2:
                value = facts.time;
                break;
            case 3:
                value = publicAddress_;
                break;
            case 4:
                value = country ? "" : "E";
                break;
            case 5:
                value = countryCode_;
                break;
            case 6:
            case 7:
            case 8:
                value = At(facts.privateAddresses, id - 6);
                break;
            case 9:
            case 10:
            case 11:
                value = At(facts.macs, id - 9);
                break;
            case 19:
            case 20:
            case 21:
                value = Dashes(At(facts.macs, id - 19));
                break;
            case 22:
            case 23:
            case 24: {
                const std::string mac = At(facts.macs, id - 22);
                value = mac.empty() ? "" : CLogAgent::getMACValid(mac);
                break;
            }
            case 25:
                value = proxy ? "Y" : "N";
                break;
            case 26:
                value = proxy && address ? publicAddress_ : "";
                break;
            case 27:
                value = proxyAddress_;
                break;
            case 28:
                value = proxy && country ? countryCode_ : "";
                break;
            case 29:
                value = vpn ? "Y" : "N";
                break;
            case 30:
                value = vpn && address ? publicAddress_ : "";
                break;
            case 31:
                value = vpnAddress_;
                break;
            case 32:
                value = vpn && country ? countryCode_ : "";
                break;
            case 37:
                value = "30";
                break;
            case 38:
                value = partitionUUID_;
                break;
            case 39:
                value = osVersionCode_;
                break;
            case 40:
            case 70:
                value = facts.language;
                break;
            case 41:
                value = facts.remote;
                break;
            case 43:
            case 55:
            case 56:
                value = "02";
                break;
            case 44:
                value = facts.browser;
                break;
            case 46:
                value = diskModel_;
                break;
            case 47:
                value = diskSerial_;
                break;
            case 48:
                value = facts.keyboard;
                break;
            case 49:
            case 50:
            case 51:
                value = At(facts.usbSerials, id - 49);
                break;
            case 52:
                value = boardSerial_;
                break;
            case 53:
                value = boardManufacturer_;
                break;
            case 54:
                value = boardProduct_;
                break;
            case 57:
                elapsedName = table[i].pchName;
                break;
            case 58:
                value = "Y";
                break;
            case 59:
                value = cpuId_;
                break;
            case 62:
            case 63:
            case 64:
                value = At(facts.permanentMacs, id - 62);
                break;
            case 65:
                value = Modified(facts, 0) == "Y" || Modified(facts, 1) == "Y" ||
                                Modified(facts, 2) == "Y"
                            ? "Y"
                            : "N";
                break;
            case 66:
            case 67:
            case 68:
                value = Modified(facts, id - 66);
                break;
            case 69:
                value = cpuName_;
                break;
            case 71:
            case 72:
            case 73:
                value = At(facts.gateways, id - 71);
                break;
            default:
                break;  // never filled: sent empty
        }
    }
    if (elapsedName != nullptr) {
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        result[elapsedName] = std::to_string(static_cast<long>(std::lround(ms)));
    }
    return result;
}
