// The PC log: a customer's field table filled with the PC's facts.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "os/thread_annotations.h"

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

struct RunFacts;

class CLogAgentMgmt {
  public:
    explicit CLogAgentMgmt(std::shared_ptr<PcFacts> facts);

    // The customer's fields, every one present (empty where nothing is known),
    // ordered by name; one run at a time.
    std::map<std::string, std::string> Run(const _S_LOG_CONTEXT& context);

  private:
    void init();
    // The facts of one run: those of the request, and those gathered once.
    RunFacts Gather(const _S_LOG_CONTEXT& context) REQUIRES(run_);

    std::shared_ptr<PcFacts> facts_;
    Mutex run_;
    // Gathered once.
    std::string osVersionCode_, diskSerial_, diskModel_, boardSerial_, boardManufacturer_,
        boardProduct_, partitionUUID_, cpuId_, cpuName_;
    // Per request.
    std::string vpnAddress_ GUARDED_BY(run_), proxyAddress_ GUARDED_BY(run_),
        countryCode_ GUARDED_BY(run_), publicAddress_ GUARDED_BY(run_);
};
