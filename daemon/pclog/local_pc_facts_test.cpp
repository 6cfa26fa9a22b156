/*
 * Tests LocalPcFacts against a fake host root built in a temporary directory. Each test writes the
 * proc, sys and etc files that a fact reads, then points HostRoot at that tree. The first test
 * checks most facts at once, including the filters on down, loopback, bridge and non-Ethernet
 * cards and on low or hex USB product numbers. The others cover the NVMe disk fallback, the locale
 * fallback and ProxyFromDconf on sample dumps.
 */
#include "pclog/local_pc_facts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "testing/temp_dir.h"

namespace {

class FixtureHost : public ::testing::Test {
  protected:
    // Creates any missing parent directories, then writes in binary mode so embedded NUL bytes
    // reach the file.
    void Write(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(
            std::filesystem::path(root_.path() + path).parent_path());
        std::ofstream(root_.path() + path, std::ios::binary) << text;
    }
    TempDir root_{"pcfacts"};
};

TEST_F(FixtureHost, ReadsEachFactFromItsSource) {
    Write("/etc/os-release", "NAME=\"Fedora Linux\"\nVERSION_ID=\"23\"\n");
    Write("/proc/cpuinfo", "processor\t: 0\nmodel name\t: Intel(R) Core(TM) i7-8550U\n");
    Write("/proc/net/route",
          "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
          "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\n"
          "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\n"
          "wlan0\t00000000\t010A0A0A\t0003\t0\t0\t600\t00000000\n");
    // All four cards are up (0x1003), yet lo and virbr0 are still dropped by name.
    for (const auto& card :
         {std::make_pair("eth0", "00:1a:2b:3c:4d:5e"), std::make_pair("lo", "00:00:00:00:00:00"),
          std::make_pair("virbr0", "52:54:00:00:00:01"),
          std::make_pair("wlan0", "a0:b1:c2:d3:e4:f5")}) {
        Write(std::string("/sys/class/net/") + card.first + "/address",
              std::string(card.second) + "\n");
        Write(std::string("/sys/class/net/") + card.first + "/type", "1\n");
        Write(std::string("/sys/class/net/") + card.first + "/flags", "0x1003\n");
    }
    Write("/sys/class/net/eth9/type", "1\n");  // down: not listed
    Write("/sys/class/net/eth9/flags", "0x1002\n");
    Write("/sys/class/net/eth9/address", "00:00:00:00:00:09\n");
    Write("/sys/class/net/tun0/flags", "0x1091\n");
    Write("/sys/class/net/tun0/type", "65534\n");  // not an Ethernet card: no MAC
    Write("/sys/class/net/tun0/address", "\n");
    // usb1's product 0002 reads as 2 and 1-2's c52b as 0, so only 1-1's serial is reported.
    // 1-1:1.0 has no idProduct and is skipped as an interface.
    Write("/sys/bus/usb/devices/usb1/idProduct", "0002\n");
    Write("/sys/bus/usb/devices/usb1/serial", "0000:00:14.0\n");
    Write("/sys/bus/usb/devices/1-1/idProduct", "5581\n");
    Write("/sys/bus/usb/devices/1-1/serial", "4C530001230911116380\n");
    Write("/sys/bus/usb/devices/1-2/idProduct", "c52b\n");
    Write("/sys/bus/usb/devices/1-2/serial", "ABCDEF\n");
    Write("/sys/bus/usb/devices/1-1:1.0/bInterfaceClass", "08\n");
    Write("/sys/class/dmi/id/board_serial", "BSN-1234\n");
    Write("/proc/42/comm", "sshd\n");
    // The lengths count the embedded NULs: 25 is the 24-character path plus its terminator, and 33
    // is the 15- and 16-character entries plus theirs.
    Write("/proc/77/cmdline", std::string("/usr/lib/firefox/firefox\0", 25));
    Write("/proc/77/environ", std::string("HOME=/home/anna\0LANG=ko_KR.UTF-8\0", 33));

    LocalPcFacts facts(HostRoot(root_.path()), root_.path() + "/ip.db");
    EXPECT_EQ(facts.CpuName(), "Intel(R) Core(TM) i7-8550U");
    EXPECT_EQ(facts.Gateways(), (std::vector<std::string>{"10.10.10.1", "192.168.1.1"}));
    // tun0 is up and listed here, but its type 65534 keeps it out of the MAC list.
    EXPECT_EQ(facts.NetworkNames(), (std::vector<std::string>{"eth0", "tun0", "wlan0"}));
    EXPECT_EQ(facts.MacAddresses(),
              (std::vector<std::string>{"00:1a:2b:3c:4d:5e", "a0:b1:c2:d3:e4:f5"}));
    EXPECT_EQ(facts.UsbSerials(), (std::vector<std::string>{"4C530001230911116380"}));
    EXPECT_EQ(facts.BoardSerial(), " BSN-1234");  // as the DMI report's field reads
    // There is no board_name file, so the field is empty with no leading blank.
    EXPECT_EQ(facts.BoardProduct(), "");
    EXPECT_EQ(facts.RemoteSupport(), "Y");
    EXPECT_EQ(facts.OsLanguage(), "ko_KR");
    // The ip.db path does not exist and is opened read-only, so the open fails.
    EXPECT_EQ(facts.CountryCode("1.2.3.4"), "");  // no database
}

TEST_F(FixtureHost, AnNvmeDiskIsReportedWhenThereIsNoSdDisk) {
    // No /dev/sd? exists under this root, so the sysfs fallback runs. Trailing blanks in the
    // serial are trimmed, and nvme0n1p1 is passed over as a partition.
    Write("/sys/class/block/nvme0n1/device/serial", "S4EWNX0R123456     \n");
    Write("/sys/class/block/nvme0n1/device/model", "Samsung SSD 970 EVO Plus 1TB\n");
    Write("/sys/class/block/nvme0n1p1/partition", "1\n");
    LocalPcFacts facts(HostRoot(root_.path()));
    EXPECT_EQ(facts.DiskSerial(), "S4EWNX0R123456");
    EXPECT_EQ(facts.DiskModel(), "Samsung SSD 970 EVO Plus 1TB");
}

TEST_F(FixtureHost, LanguageFallsBackToTheSystemLocale) {
    Write("/etc/default/locale", "LANG=\"en_US.UTF-8\"\n");
    // This root has no browser process and no sshd, so the language comes from /etc/default/locale
    // and remote support is N.
    LocalPcFacts facts(HostRoot(root_.path()));
    EXPECT_EQ(facts.OsLanguage(), "en_US");
    EXPECT_EQ(facts.RemoteSupport(), "N");
}

TEST(Proxy, FromTheDconfDump) {
    // The cases cover an http host, an https host alone, auto mode with and without a URL, a host
    // ignored under mode 'none', and an empty dump.
    const struct {
        const char* dump;
        const char* proxy;
    } cases[] = {
        {"[/]\nmode='manual'\n\n[http]\nhost='proxy.example'\nport=3128\n", "proxy.example"},
        {"[/]\nmode='manual'\n\n[https]\nhost='secure.example'\n", "secure.example"},
        {"[/]\nmode='auto'\nautoconfig-url='http://wpad/wpad.dat'\n", "http://wpad/wpad.dat"},
        {"[/]\nmode='auto'\n", ""},
        {"[/]\nmode='none'\n\n[http]\nhost='proxy.example'\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProxyFromDconf(c.dump), c.proxy) << c.dump;
    }
}

}  // namespace
