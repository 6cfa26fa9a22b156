// On this machine, each fact read natively equals what the shell pipeline it
// replaces prints here. The pipelines run through sh only in this test, as the
// reference; a case whose tool is missing makes the test report itself skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "os/program_runner.h"
#include "pclog/local_pc_facts.h"
#include "pclog/log_agent.h"
#include "shared/text_util.h"

namespace {

// Runs the text through sh -c with a 60-second limit and returns the lines of the result.
std::vector<std::string> Pipeline(const std::string& command) {
    return RunProgram({"sh", "-c", command}, std::chrono::seconds(60)).lines;
}

// Gives an empty string when the pipeline prints nothing, so a native fact that finds no value
// must also be empty.
std::string FirstLine(const std::string& command) {
    std::vector<std::string> lines = Pipeline(command);
    return lines.empty() ? std::string() : lines.front();
}

bool Installed(const std::string& tool) {
    // command -v succeeds only when the shell can find the tool.
    return RunProgram({"sh", "-c", "command -v " + tool}, std::chrono::seconds(10)).Succeeded();
}

TEST(PipelineEquivalence, FactsEqualThePipelinesOnThisMachine) {
    LocalPcFacts facts;
    const struct {
        const char* what;
        const char* tool;
        std::function<std::vector<std::string>()> native;
        std::function<std::vector<std::string>()> pipeline;
    } cases[] = {
        {"private addresses", "ifconfig", [&] { return facts.PrivateAddresses(); },
         [] {
             // Matches both the "inet x" and the "inet addr:x" forms, keeps just the dotted
             // address and drops loopback.
             return Pipeline(
                 "ifconfig | grep -Eo 'inet (addr:)?([0-9]*\\.){3}[0-9]*' | grep -Eo "
                 "'([0-9]*\\.){3}[0-9]*' | grep -v '127.0.0.1'");
         }},
        {"gateways", "route", [&] { return facts.Gateways(); },
         [] { return Pipeline("route -n | grep 'UG[ \\t]' | awk '{print $2}' | sort"); }},
        {"MAC addresses", "ifconfig", [&] { return facts.MacAddresses(); },
         [] { return Pipeline("ifconfig | awk '$0 ~ /ether/ { print $2 }'"); }},
        {"interface names", "ifconfig", [&] { return facts.NetworkNames(); },
         [] {
             // Indented lines give an empty first field, and those repeat, so uniq -u drops them.
             // The awk step strips the trailing colon, and the last two greps drop any name
             // containing "lo" or "virbr".
             return Pipeline(
                 "ifconfig | cut -d' ' -f1 | sort | uniq -u | awk -F: '{print $1;}' | grep -v "
                 "lo | grep -v virbr");
         }},
        {"permanent MAC addresses", "ethtool", [&] { return facts.PermanentMacAddresses(); },
         [&] {
             // The names come from the native NetworkNames, so this case compares only the MAC
             // reading and keeps that list's order.
             std::vector<std::string> macs;
             for (const std::string& name : facts.NetworkNames()) {
                 std::string mac = FirstLine("ethtool -P " + name + " | cut -d' ' -f3");
                 // An all-zero address means the card has none: not reported.
                 if (CLogAgent::getMACValid(mac) == "Y" && mac != "00:00:00:00:00:00") {
                     macs.push_back(mac);
                 }
             }
             return macs;
         }},
        {"CPU name", "cut", [&] { return std::vector<std::string>{facts.CpuName()}; },
         [] {
             // Takes the text after the colon on the first "model name" line, trimmed.
             return std::vector<std::string>{
                 TrimText(FirstLine("cat /proc/cpuinfo | grep 'model name' | cut -d: -f2"))};
         }},
        {"board serial", "dmidecode", [&] { return std::vector<std::string>{facts.BoardSerial()}; },
         [] {
             // -A4 keeps the heading and the four lines after it. The value keeps the space after
             // the colon because it is not trimmed.
             return std::vector<std::string>{FirstLine(
                 "dmidecode  | grep -A4 '^Base Board Information' | grep 'Serial Number' | awk "
                 "-F: '{print $2}'")};
         }},
        {"board maker", "dmidecode",
         [&] { return std::vector<std::string>{facts.BoardManufacturer()}; },
         [] {
             return std::vector<std::string>{FirstLine(
                 "dmidecode  | grep -A4 '^Base Board Information' | grep 'Manufacturer' | awk "
                 "-F: '{print $2}'")};
         }},
        {"disk serial", "hdparm", [&] { return std::vector<std::string>{facts.DiskSerial()}; },
         [] {
             // Errors from devices that hdparm cannot read are discarded. awk splits on "=" and
             // "," and prints the sixth field of the first matching line.
             return std::vector<std::string>{TrimText(FirstLine(
                 "hdparm -i /dev/sd? 2>/dev/null | grep -i serial | awk -F'[=,]' '{print $6}'"))};
         }},
        {"partition UUID", "lsblk", [&] { return std::vector<std::string>{facts.PartitionUUID()}; },
         [] {
             // Takes the third column of the first partition line that contains a "/".
             return std::vector<std::string>{TrimText(FirstLine(
                 "lsblk -o name,mountpoint,uuid,type | grep / | grep part | awk '{print $3}'"))};
         }},
        {"remote support", "ps", [&] { return std::vector<std::string>{facts.RemoteSupport()}; },
         [] {
             // "Y" when any ps line mentions sshd, apart from the grep itself.
             return std::vector<std::string>{
                 Pipeline("ps -ef | grep sshd | grep -v grep").empty() ? "N" : "Y"};
         }},
        {"CPU identifier", "cpuid", [&] { return std::vector<std::string>{facts.CpuId()}; },
         [] {
             return std::vector<std::string>{TrimText(
                 FirstLine("cpuid -1 | grep 'processor serial number =' | head -1 | cut -d= -f2"))};
         }},
        {"keyboard", "dmesg", [&] { return std::vector<std::string>{facts.KeyboardType()}; },
         [] {
             // "02" when a dmesg line that starts with i8042 contains "No"; otherwise "01".
             return std::vector<std::string>{
                 Pipeline("dmesg -t | grep '^i8042' | grep No").empty() ? "01" : "02"};
         }},
    };
    std::string missing;
    for (const auto& c : cases) {
        // Labels any failure below with the case's name.
        SCOPED_TRACE(c.what);
        if (!Installed(c.tool)) {
            // Builds a list such as "gateways (route), board serial (dmidecode)".
            missing += std::string(missing.empty() ? "" : ", ") + c.what + " (" + c.tool + ")";
            continue;
        }
        // The whole vectors are compared, so order and count must match as well as the values.
        EXPECT_EQ(c.native(), c.pipeline());
    }
    // scripts/install-deps installs every tool; a machine without one says so
    // instead of passing what it never compared.
    if (!missing.empty()) {
        // Placed after the loop so that every case whose tool is present has already been
        // compared.
        GTEST_SKIP() << "not compared, the reference tool is missing: " << missing;
    }
}

}  // namespace
