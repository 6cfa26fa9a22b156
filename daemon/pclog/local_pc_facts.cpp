/*
 * Reads each fact of this PC straight from files, ioctls and CPU instructions under a host root,
 * so a test can point HostRoot at a directory tree and run the same code. Most reads go through
 * host_ (ReadFile, ReadLines, ListDirectory, Path). The dconf run, the CPUID instructions and the
 * ethtool socket act on the running machine. A source that cannot be read gives an empty string or
 * list instead of an error, so facts can be gathered one at a time and in any order. A few values
 * keep the layout of a command's output, such as the DMI fields' leading blank and the USB
 * device-list text handed to CLogAgent::ParseUSBSerials.
 */
#include "pclog/local_pc_facts.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/hdreg.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cpuid.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <sstream>
#include <utility>

#include "host/host_util.h"
#include "host/ini_reader.h"
#include "os/network_interfaces.h"
#include "os/program_runner.h"
#include "os/unique_fd.h"
#include "os/user_database.h"
#include "pclog/log_agent.h"
#include "shared/config_store.h"
#include "shared/text_util.h"

namespace {

// The result of ReadFile is not checked, so callers treat an empty trimmed text as an absent
// value.
std::string ReadTrimmed(const HostRoot& host, const std::string& path) {
    std::string text;
    host.ReadFile(path, text);
    return TrimText(text);
}

// The first browser process of the desktop user, for its environment.
std::string BrowserLanguage(const HostRoot& host) {
    // Tries each browser process in turn and returns the first whole "LANG=..." entry it finds. A
    // process without one moves the search on to the next process, and no match at all gives an
    // empty string.
    for (pid_t pid : CUtil::browserProcesses(host)) {
        std::string environment;
        host.ReadFile("/proc/" + std::to_string(pid) + "/environ", environment);
        size_t start = 0;
        // environ holds NUL-terminated entries back to back, and each pass takes one entry. If the
        // final NUL is missing, the last entry runs to the end of the text.
        while (start < environment.size()) {
            size_t end = environment.find('\0', start);
            std::string variable = environment.substr(start, end - start);
            if (variable.rfind("LANG=", 0) == 0) {
                return variable;
            }
            start = end == std::string::npos ? environment.size() : end + 1;
        }
    }
    return std::string();
}

// "LANG=ko_KR.UTF-8" gives "ko_KR"; empty without a "." after the "=".
std::string LanguageOf(const std::string& line) {
    // The dot is searched for only from the "=" onward. "LANG=C" has no dot and gives empty, as
    // does a line without "=". For "LANG=ko_KR.UTF-8", equals is 4 and dot is 10, so the substring
    // is (5, 5).
    size_t equals = line.find('=');
    size_t dot = line.find('.', equals == std::string::npos ? 0 : equals);
    if (equals == std::string::npos || dot == std::string::npos) {
        return std::string();
    }
    return line.substr(equals + 1, dot - equals - 1);
}

// Runs dconf as the user (its ids and groups, a clean environment, no shell)
// and returns its output.
std::string DconfDumpAs(const std::string& user) {
    std::string home;
    std::optional<UserIdentity> identity = FindUserIdentity(HostRoot(), user, &home);
    // An unknown user or root gets no dconf run at all, so the proxy is then reported empty.
    if (!identity || identity->uid == 0) {
        return std::string();
    }
    // The child sees only HOME and a fixed PATH, and its run is bounded by a 64 KiB output limit
    // and a five-second timeout.
    RunOptions options;
    options.runAs = identity;
    options.environment = std::vector<std::string>{"HOME=" + home, "PATH=/usr/bin:/bin"};
    options.outputLimit = 64 * 1024;
    ProgramResult result =
        RunProgram({"/usr/bin/dconf", "dump", "/system/proxy/"}, std::chrono::seconds(5), options);
    std::string output;
    // Output comes back as lines and is joined with newlines again, so the INI reader sees the
    // dump's section layout.
    for (const std::string& line : result.lines) {
        output += line + "\n";
    }
    return output;
}

// Raw dconf values, still quoted as dconf prints them, e.g. 'manual'.
struct ProxySettings {
    std::string mode, autoconfig, http, https, ftp;
};

// INI callback. The mode and autoconfig-url keys are taken only from the "[/]" section, and host
// only from the http, https and ftp sections. Other keys, such as port, are dropped. It returns 1
// for every entry, ignored ones included.
int CollectProxy(void* user, const char* section, const char* name, const char* value) {
    auto* settings = static_cast<ProxySettings*>(user);
    const std::string s = section, n = name;
    if (s == "/" && n == "mode") {
        settings->mode = value;
    } else if (s == "/" && n == "autoconfig-url") {
        settings->autoconfig = value;
    } else if (n == "host" && s == "http") {
        settings->http = value;
    } else if (n == "host" && s == "https") {
        settings->https = value;
    } else if (n == "host" && s == "ftp") {
        settings->ftp = value;
    }
    return 1;
}

// dconf prints strings in apostrophes, so "'proxy.example'" becomes "proxy.example".
std::string WithoutApostrophes(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\''), text.end());
    return text;
}

}  // namespace

std::string ProxyFromDconf(const std::string& dump) {
    // Parsed in memory with the INI file reader's rules.
    ProxySettings settings;
    ini_parse_text(dump, CollectProxy, &settings);
    // A value counts as set only when it holds more than apostrophes, so "''", an empty string as
    // dconf prints it, is unset.
    const auto set = [](const std::string& value) {
        return !value.empty() && WithoutApostrophes(value) != "";
    };
    // The quoted mode is matched as a substring. Manual mode never falls back to the autoconfig
    // URL, and a mode of 'none' reaches the final empty return.
    if (settings.mode.find("manual") != std::string::npos) {
        // The order gives http precedence over https, and https over ftp.
        for (const std::string* host : {&settings.http, &settings.https, &settings.ftp}) {
            if (set(*host)) {
                return WithoutApostrophes(*host);
            }
        }
        return std::string();
    }
    if (settings.mode.find("auto") != std::string::npos && set(settings.autoconfig)) {
        return WithoutApostrophes(settings.autoconfig);
    }
    return std::string();
}

LocalPcFacts::LocalPcFacts(HostRoot host, std::string ipDatabase)
    : host_(std::move(host)), ipDatabase_(std::move(ipDatabase)) {
    // An empty database path means ip.db in the install directory's ConfigFile folder.
    if (ipDatabase_.empty()) {
        ipDatabase_ = GetInstallDir() + "ConfigFile/ip.db";
    }
}

std::string LocalPcFacts::OsVersionCode() {
    std::vector<std::string> lines;
    host_.ReadLines("/etc/os-release", lines);
    std::string version;
    for (const std::string& line : lines) {
        // The text after the 11 characters of "VERSION_ID=" loses its quotes. VERSION_ID="22.04"
        // gives 22.04, which CLogAgent::OsVersionCode turns into 30-022-004-20 on Ubuntu. With no
        // such line, the version is empty and codes as 000-000.
        size_t at = line.find("VERSION_ID=");
        if (at != std::string::npos) {
            version = TrimText(line.substr(at + 11));
            version.erase(std::remove(version.begin(), version.end(), '"'), version.end());
            break;
        }
    }
    return CLogAgent::OsVersionCode(CUtil::isUbuntu(), version);
}

std::string LocalPcFacts::DiskIdentity(bool serial) {
    glob_t disks = {};
    std::string value;
    // glob sorts its matches, so only the first /dev/sd? disk in name order is queried, and its
    // path lies under the host root.
    if (glob(host_.Path("/dev/sd?").c_str(), 0, nullptr, &disks) == 0 && disks.gl_pathc > 0) {
        UniqueFd fd(open(disks.gl_pathv[0], O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        hd_driveid identity = {};
        if (fd && ioctl(fd.get(), HDIO_GET_IDENTITY, &identity) == 0) {
            // The identity's serial and model are fixed-width fields that need not end in NUL, so
            // strnlen bounds them. Their blank padding is removed by the final TrimText.
            value = serial ? std::string(reinterpret_cast<char*>(identity.serial_no),
                                         strnlen(reinterpret_cast<char*>(identity.serial_no),
                                                 sizeof identity.serial_no))
                           : std::string(reinterpret_cast<char*>(identity.model),
                                         strnlen(reinterpret_cast<char*>(identity.model),
                                                 sizeof identity.model));
        }
    }
    globfree(&disks);
    if (value.empty()) {
        // A machine with an NVMe disk and no /dev/sd? still reports its disk.
        std::vector<std::string> blocks;
        host_.ListDirectory("/sys/class/block", blocks);
        for (const std::string& block : blocks) {
            // Only whole NVMe disks count: nvme0n1 is taken, while a partition such as nvme0n1p1
            // is skipped because of its 'p'. The first match in listing order wins.
            if (block.rfind("nvme", 0) == 0 && block.find('p') == std::string::npos) {
                value = ReadTrimmed(host_, "/sys/class/block/" + block + "/device/" +
                                               (serial ? "serial" : "model"));
                break;
            }
        }
    }
    return TrimText(value);
}

std::string LocalPcFacts::DiskSerial() {
    return DiskIdentity(true);
}

std::string LocalPcFacts::DiskModel() {
    return DiskIdentity(false);
}

// As the board's fields were read from the DMI report: the text after the
// colon, its leading blank included.
std::string LocalPcFacts::BoardField(const char* file) {
    // A missing or empty DMI file gives an empty field rather than a lone blank.
    std::string value = ReadTrimmed(host_, std::string("/sys/class/dmi/id/") + file);
    return value.empty() ? std::string() : " " + value;
}

std::string LocalPcFacts::BoardSerial() {
    return BoardField("board_serial");
}

std::string LocalPcFacts::BoardManufacturer() {
    return BoardField("board_vendor");
}

std::string LocalPcFacts::BoardProduct() {
    return BoardField("board_name");
}

std::string LocalPcFacts::PartitionUUID() {
    std::vector<std::string> mounts;
    // Each mountinfo line's third field, the device's major:minor, names its udev database file
    // b<major>:<minor>.
    host_.ReadLines("/proc/self/mountinfo", mounts);
    for (const std::string& line : mounts) {
        // "id parent major:minor root mountpoint ... - fstype source options"
        std::istringstream words(line);
        std::string id, parent, device;
        words >> id >> parent >> device;
        std::string udev;
        if (!host_.ReadFile("/run/udev/data/b" + device, udev)) {
            continue;
        }
        // Mounts whose udev data lacks the partition DEVTYPE are passed over. The first partition
        // with a filesystem UUID wins.
        if (udev.find("E:DEVTYPE=partition") == std::string::npos) {
            continue;
        }
        size_t at = udev.find("E:ID_FS_UUID=");
        if (at != std::string::npos) {
            // 13 is the length of "E:ID_FS_UUID=", and the value runs to the end of its line.
            return TrimText(udev.substr(at + 13, udev.find('\n', at) - at - 13));
        }
    }
    return std::string();
}

// The processor serial number as cpuid reports it: the signature (leaf 1) and
// the serial words of leaf 3, which are zero on processors without one.
std::string LocalPcFacts::CpuId() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid returns 0 when leaf 1 is unsupported, and no identifier is reported then.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return std::string();
    }
    const unsigned signature = eax;
    unsigned serialHigh = 0, serialLow = 0;
    // Bit 18 of leaf 1's EDX is the processor serial number flag. Without it, both serial words
    // stay zero.
    if (edx & (1u << 18)) {  // PSN
        __get_cpuid(3, &eax, &ebx, &serialLow, &serialHigh);
    }
    // Each 32-bit value is split into 16-bit halves. A signature of 0x000806EA with no serial
    // gives "0000-06EA-0000-0000-0000-0000", which fits in 30 characters.
    char text[40];
    snprintf(text, sizeof text, "%04X-%04X-%04X-%04X-%04X-%04X", signature >> 16,
             signature & 0xFFFF, serialHigh >> 16, serialHigh & 0xFFFF, serialLow >> 16,
             serialLow & 0xFFFF);
    return text;
}

std::string LocalPcFacts::CpuName() {
    std::vector<std::string> lines;
    host_.ReadLines("/proc/cpuinfo", lines);
    for (const std::string& line : lines) {
        // The first "model name" line stands for the whole processor, and the text after its colon
        // is trimmed.
        if (line.find("model name") != std::string::npos) {
            return TrimText(line.substr(line.find(':') + 1));
        }
    }
    return std::string();
}

std::vector<std::string> LocalPcFacts::PrivateAddresses() {
    std::vector<std::string> addresses;
    for (const auto& entry : Ipv4InterfaceAddresses()) {
        if (entry.second != "127.0.0.1") {
            addresses.push_back(entry.second);
        }
    }
    return addresses;
}

std::vector<std::string> LocalPcFacts::Gateways() {
    std::vector<std::string> lines;
    host_.ReadLines("/proc/net/route", lines);
    std::vector<std::string> gateways;
    // Row 0 of /proc/net/route is the column header.
    for (size_t i = 1; i < lines.size(); ++i) {
        std::istringstream words(lines[i]);
        std::string name, destination, gateway, flags;
        if (!(words >> name >> destination >> gateway >> flags)) {
            continue;
        }
        // Flags are hex, and 0003 means up and routed through a gateway. A directly connected
        // route (0001) is skipped.
        const unsigned long bits = strtoul(flags.c_str(), nullptr, 16);
        if ((bits & 0x3) != 0x3) {  // RTF_UP and RTF_GATEWAY
            continue;
        }
        in_addr address;
        // The kernel prints the address as the hex of its in-memory 32-bit value, so storing the
        // number back unchanged restores the network-order bytes: 0101A8C0 reads as 192.168.1.1.
        address.s_addr = static_cast<uint32_t>(strtoul(gateway.c_str(), nullptr, 16));
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &address, text, sizeof text) != nullptr) {
            gateways.push_back(text);
        }
    }
    std::sort(gateways.begin(), gateways.end());
    return gateways;
}

std::vector<std::string> LocalPcFacts::NetworkNames() {
    std::vector<std::string> names;
    host_.ListDirectory("/sys/class/net", names);
    // A card is dropped when its flags lack IFF_UP (a missing flags file parses as 0), or when it
    // is lo or a virbr bridge. "0x1003" parses as hex despite its 0x prefix.
    names.erase(std::remove_if(
                    names.begin(), names.end(),
                    [this](const std::string& name) {
                        // The cards that are up, as ifconfig lists them;
                        // exactly the loopback: a card named wlo1 is a card.
                        const unsigned long flags =
                            strtoul(ReadTrimmed(host_, "/sys/class/net/" + name + "/flags").c_str(),
                                    nullptr, 16);
                        return (flags & IFF_UP) == 0 || name == "lo" || name.rfind("virbr", 0) == 0;
                    }),
                names.end());
    return names;
}

std::vector<std::string> LocalPcFacts::MacAddresses() {
    std::vector<std::string> macs;
    for (const std::string& name : NetworkNames()) {
        const std::string dir = "/sys/class/net/" + name;
        // Only ARPHRD_ETHER cards (type 1) report a MAC. A tun device of type 65534 is skipped
        // even when up.
        if (ReadTrimmed(host_, dir + "/type") != std::to_string(ARPHRD_ETHER)) {
            continue;
        }
        std::string mac = ReadTrimmed(host_, dir + "/address");
        if (!mac.empty()) {
            macs.push_back(mac);
        }
    }
    return macs;
}

std::vector<std::string> LocalPcFacts::PermanentMacAddresses() {
    std::vector<std::string> macs;
    // One datagram socket carries the ethtool ioctl for every card. If it cannot be opened, no
    // permanent MAC is reported.
    UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        return macs;
    }
    for (const std::string& name : NetworkNames()) {
        // The request is followed by room for the address (a flexible array).
        alignas(ethtool_perm_addr) unsigned char space[sizeof(ethtool_perm_addr) + 32] = {};
        auto* permanent = reinterpret_cast<ethtool_perm_addr*>(space);
        permanent->cmd = ETHTOOL_GPERMADDR;
        permanent->size = 32;
        ifreq request = {};
        // snprintf cuts a name longer than ifr_name and always ends it with NUL.
        snprintf(request.ifr_name, sizeof request.ifr_name, "%s", name.c_str());
        request.ifr_data = reinterpret_cast<char*>(permanent);
        if (ioctl(fd.get(), SIOCETHTOOL, &request) != 0 || permanent->size != 6) {
            continue;
        }
        char text[18];
        const unsigned char* b = space + sizeof(ethtool_perm_addr);
        snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4],
                 b[5]);
        // The formatted text has to pass CLogAgent's format check and must not be all zeros to be
        // reported.
        if (CLogAgent::getMACValid(text) == "Y" && strcmp(text, "00:00:00:00:00:00") != 0) {
            macs.push_back(text);
        }
    }
    return macs;
}

std::vector<std::string> LocalPcFacts::UsbSerials() {
    std::vector<std::string> devices;
    host_.ListDirectory("/sys/bus/usb/devices", devices);
    std::string report;
    // Each sysfs USB entry becomes a "P:" line, plus an "S:" line when it has a serial.
    // ParseUSBSerials then keeps only serials whose product number reads as 3 or more: "5581"
    // keeps its serial, while "0002" and "c52b" (read as 0) do not.
    for (const std::string& device : devices) {
        const std::string dir = "/sys/bus/usb/devices/" + device;
        std::string product = ReadTrimmed(host_, dir + "/idProduct");
        std::string serial = ReadTrimmed(host_, dir + "/serial");
        if (product.empty()) {
            continue;  // an interface, not a device
        }
        // In the form of the kernel's device list, read by the same rule.
        report += "P:  ProdID=" + product + "\n";
        if (!serial.empty()) {
            report += "S:  SerialNumber=" + serial + "\n";
        }
    }
    return CLogAgent::ParseUSBSerials(report);
}

std::string LocalPcFacts::VpnAddress() {
    // Takes the first address whose interface name contains ppp or tun, or starts with wg. If none
    // matches, the result is empty.
    for (const auto& entry : Ipv4InterfaceAddresses()) {
        // PPP and tun devices as before; WireGuard's wg devices too.
        if (entry.first.find("ppp") != std::string::npos ||
            entry.first.find("tun") != std::string::npos || entry.first.rfind("wg", 0) == 0) {
            return entry.second;
        }
    }
    return std::string();
}

std::string LocalPcFacts::ProxyAddress() {
    // Any failure of the dconf run gives empty output, and so an empty proxy.
    return ProxyFromDconf(DconfDumpAs(CUtil::getUserName(host_)));
}

std::string LocalPcFacts::CountryCode(const std::string& address) {
    return CLogAgent::getIPCountryCode(getIpAddrString(address), ipDatabase_);
}

std::string LocalPcFacts::OsLanguage() {
    // The browser's LANG is preferred, and the system locale files are read only when it gives
    // nothing.
    std::string language = LanguageOf(BrowserLanguage(host_));
    if (!language.empty()) {
        return language;
    }
    // The first LANG= line in the first file that has one decides, with its quotes removed.
    // LANG="en_US.UTF-8" gives en_US. A value without a dot gives empty, and the other file is not
    // tried.
    for (const char* file : {"/etc/default/locale", "/etc/locale.conf"}) {
        std::vector<std::string> lines;
        host_.ReadLines(file, lines);
        for (const std::string& line : lines) {
            if (line.rfind("LANG=", 0) == 0) {
                std::string value = line;
                value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
                return LanguageOf(value);
            }
        }
    }
    return std::string();
}

std::string LocalPcFacts::RemoteSupport() {
    // Any process whose comm is exactly sshd counts, including a daemon that only listens.
    for (pid_t pid : host_.ListProcesses()) {
        if (ReadTrimmed(host_, "/proc/" + std::to_string(pid) + "/comm") == "sshd") {
            return "Y";
        }
    }
    return "N";
}

std::string LocalPcFacts::KeyboardType() {
    // Without a readable /dev/kmsg, the keyboard is reported as type 01.
    UniqueFd fd(open(host_.Path("/dev/kmsg").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        return "01";
    }
    std::string type = "01";
    char record[8192];
    // Each read returns one kernel log record. Because of O_NONBLOCK, read fails once the buffer
    // is drained, and that ends the loop. One byte is kept back for the terminator.
    for (;;) {
        ssize_t count = read(fd.get(), record, sizeof record - 1);
        if (count < 0 && errno == EPIPE) {
            continue;  // a record was overwritten
        }
        if (count <= 0) {
            break;
        }
        record[count] = '\0';
        // A record reads "fields;message". Type 02 needs a message that starts with i8042 and
        // contains "No" anywhere, and any one such record sets it.
        const char* message = strchr(record, ';');
        if (message != nullptr && strncmp(message + 1, "i8042", 5) == 0 &&
            strstr(message + 1, "No") != nullptr) {
            type = "02";
        }
    }
    return type;
}

std::string LocalPcFacts::GatherDate() {
    // The local date is formatted as eight digits: the year, then the zero-padded month and day.
    time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    char text[48];
    snprintf(text, sizeof text, "%d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday);
    return text;
}

std::string LocalPcFacts::GatherTime() {
    const auto now = std::chrono::system_clock::now();
    const time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The milliseconds come from the same clock reading as the seconds, so 9:05:03.042 gives
    // "090503042".
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    tm local;
    localtime_r(&seconds, &local);
    char text[48];
    snprintf(text, sizeof text, "%02d%02d%02d%03d", local.tm_hour, local.tm_min, local.tm_sec,
             static_cast<int>(milliseconds));
    return text;
}
