// The facts of this PC, read natively: no shell and no command per fact.
//
//   addresses, MACs        getifaddrs, /sys/class/net
//   permanent MACs         the ETHTOOL_GPERMADDR ioctl
//   gateways               /proc/net/route
//   disk serial and model  the HDIO_GET_IDENTITY ioctl on the first /dev/sd? disk
//   board                  /sys/class/dmi/id
//   USB serials            /sys/bus/usb/devices (the product-number rule)
//   partition UUID         /proc/self/mountinfo and the udev database
//   keyboard               the kernel's i8042 report (/dev/kmsg)
//   CPU                    the CPUID instruction, /proc/cpuinfo
//   OS version             /etc/os-release
//   language               the desktop user's browser's environment, else the system locale
//   proxy                  `dconf dump /system/proxy/` run as the desktop user
//   remote support         an sshd process in /proc
#pragma once

#include <string>
#include <vector>

#include "os/host_root.h"
#include "pclog/pc_facts.h"

class LocalPcFacts : public PcFacts {
  public:
    explicit LocalPcFacts(HostRoot host = HostRoot(), std::string ipDatabase = std::string());

    std::string OsVersionCode() override;
    std::string DiskSerial() override;
    std::string DiskModel() override;
    std::string BoardSerial() override;
    std::string BoardManufacturer() override;
    std::string BoardProduct() override;
    std::string PartitionUUID() override;
    std::string CpuId() override;
    std::string CpuName() override;
    std::vector<std::string> PrivateAddresses() override;
    std::vector<std::string> Gateways() override;
    std::vector<std::string> MacAddresses() override;
    std::vector<std::string> PermanentMacAddresses() override;
    std::vector<std::string> UsbSerials() override;
    std::string VpnAddress() override;
    std::string ProxyAddress() override;
    std::string CountryCode(const std::string& address) override;
    std::string OsLanguage() override;
    std::string RemoteSupport() override;
    std::string KeyboardType() override;
    std::string GatherDate() override;
    std::string GatherTime() override;

    // The interface names the PC log reports on: not loopback, not virbr*, sorted.
    std::vector<std::string> NetworkNames();

  private:
    std::string BoardField(const char* file);
    std::string DiskIdentity(bool serial);

    HostRoot host_;
    std::string ipDatabase_;
};

// The proxy in use from a `dconf dump /system/proxy/` text: manual mode gives
// the first of the http, https and ftp hosts, auto mode the autoconfig URL,
// apostrophes removed; else empty.
std::string ProxyFromDconf(const std::string& dump);
