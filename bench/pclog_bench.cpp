// The time of one PC log (the facts of every field of a customer's table, read
// natively) and, in the same run, the time the shell pipelines it replaces take
// for the same facts on this machine. Run as root (the disk, board and kernel
// log facts need it).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "os/program_runner.h"
#include "pclog/local_pc_facts.h"
#include "pclog/log_agent_mgmt.h"

namespace {

using Clock = std::chrono::steady_clock;

double Percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()))];
}

// One run of the pipelines a PC log needed, per fact, as the daemon used to run them.
void Pipelines() {
    const char* const commands[] = {
        "ifconfig | grep -Eo 'inet (addr:)?([0-9]*\\.){3}[0-9]*' | grep -Eo '([0-9]*\\.){3}[0-9]*' "
        "| grep -v '127.0.0.1'",
        "route -n | grep 'UG[ \\t]' | awk '{print $2}' | sort",
        "ifconfig | awk '$0 ~ /ether/ { print $2 }'",
        "ifconfig | cut -d' ' -f1 | sort | uniq -u | awk -F: '{print $1;}' | grep -v lo | grep -v "
        "virbr",
        "ethtool -P eth0 | cut -d' ' -f3",
        "ifconfig | sed 's/[ \\t].*//;/^\\(lo\\|\\)$/d' | cut -d: -f1",
        "dmidecode  | grep -A4 '^Base Board Information' | grep 'Serial Number' | awk -F: "
        "'{print $2}'",
        "hdparm -i /dev/sd? | grep -i serial | awk -F'[=,]' '{print $6}'",
        "lsblk -o name,mountpoint,uuid,type | grep / | grep part | awk '{print $3}'",
        "dmesg -t | grep '^i8042' | grep No",
        " cpuid | grep number: | cut -d: -f2",
        "cat /proc/cpuinfo | grep 'model name' | cut -d: -f2",
        "ps -ef | grep sshd | grep -v grep",
        "locale",
    };
    for (const char* command : commands) {
        RunProgram({"sh", "-c", command}, std::chrono::seconds(60));
    }
}

}  // namespace

int main() {
    CLogAgentMgmt log(std::make_shared<LocalPcFacts>());
    std::vector<double> native;
    for (int i = 0; i < 50; ++i) {
        auto start = Clock::now();
        log.Run({"1.2.3.4", "Mozilla/5.0 Firefox/115.0", "rez"});
        native.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::vector<double> piped;
    for (int i = 0; i < 10; ++i) {
        auto start = Clock::now();
        Pipelines();
        piped.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    printf("%-22s %-10s %-10s\n", "one PC log", "p50 (ms)", "p99 (ms)");
    printf("%-22s %-10.2f %-10.2f\n", "native", Percentile(native, 0.5), Percentile(native, 0.99));
    printf("%-22s %-10.2f %-10.2f\n", "shell pipelines", Percentile(piped, 0.5),
           Percentile(piped, 0.99));
    printf("ratio (p50): %.0fx\n", Percentile(piped, 0.5) / Percentile(native, 0.5));
    return 0;
}
