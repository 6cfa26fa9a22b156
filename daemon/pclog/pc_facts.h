// Where the PC log's facts come from, and what a request brings.
#pragma once

#include <string>
#include <vector>

// The request: the public address the page reports, its user agent, and the
// customer code that chooses the field table.
struct _S_LOG_CONTEXT {
    std::string publicAddress;
    std::string userAgent;
    std::string customerCode;
};

// Where the facts come from: the machine (LocalPcFacts) or a test's fixture.
class PcFacts {
  public:
    virtual ~PcFacts() = default;
    // Facts gathered once.
    virtual std::string OsVersionCode() = 0;
    virtual std::string DiskSerial() = 0;
    virtual std::string DiskModel() = 0;
    virtual std::string BoardSerial() = 0;
    virtual std::string BoardManufacturer() = 0;
    virtual std::string BoardProduct() = 0;
    virtual std::string PartitionUUID() = 0;
    virtual std::string CpuId() = 0;
    virtual std::string CpuName() = 0;
    // Facts gathered for every request.
    virtual std::vector<std::string> PrivateAddresses() = 0;
    virtual std::vector<std::string> Gateways() = 0;
    virtual std::vector<std::string> MacAddresses() = 0;
    virtual std::vector<std::string> PermanentMacAddresses() = 0;
    virtual std::vector<std::string> UsbSerials() = 0;
    virtual std::string VpnAddress() = 0;
    virtual std::string ProxyAddress() = 0;
    virtual std::string CountryCode(const std::string& address) = 0;
    virtual std::string OsLanguage() = 0;
    virtual std::string RemoteSupport() = 0;  // "Y" or "N"
    virtual std::string KeyboardType() = 0;   // "01" or "02"
    virtual std::string GatherDate() = 0;     // YYYYMMDD
    virtual std::string GatherTime() = 0;     // HHMMSSmmm
};
