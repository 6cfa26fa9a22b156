// The two chains "vesk-input" and "vesk-output" as the kernel holds them, for
// IPv4 (iptables) and IPv6 (ip6tables): every iptables program the engine runs
// goes through this object, one at a time. Rules are never edited in place: a
// rebuild replaces the content of a family's two chains in one restore
// transaction, so no packet ever meets a half-built chain; between rebuilds
// single DROP lines are appended for the connections of blocked programs, and
// counted. A machine without IPv6 (no ip6tables, or a kernel without it) has
// the IPv4 chains alone.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/iptables_rules.h"
#include "os/program_runner.h"
#include "os/status.h"
#include "os/thread_annotations.h"

// What runs the iptables programs: RunProgram unless the owner gives its own
// (a test that records the commands or makes iptables refuse one).
using IptablesRunner =
    std::function<ProgramResult(const std::vector<std::string>& argv, const RunOptions& options)>;

// Connection lines appended between two rebuilds before a rebuild clears them.
constexpr int kConnectionRuleLimit = 500;

class Chains {
  public:
    explicit Chains(IptablesRunner runner = nullptr) : runner_(std::move(runner)) {}
    Chains(const Chains&) = delete;
    Chains& operator=(const Chains&) = delete;

    // Creates both chains of each family if missing and the jumps from INPUT
    // and OUTPUT; a family whose chains cannot be made is left out from then on.
    void SetUp();
    // Runs one iptables program; fails when its exit status is not 0.
    Status Run(const std::vector<std::string>& command);
    // Replaces the content of both chains, one transaction for each family.
    Status Replace(const ChainLines& lines);
    // The chains hold only the tracking line: in one transaction for each
    // family, or command by command when the restore program refuses it or
    // cannot be run.
    Status Empty();
    // Appends lines to the chains one command each (the rule-by-rule fallback).
    Status Append(const ChainLines& lines);
    // Both chains of each family left empty (the engine stops).
    void Flush();
    // The chains and their jumps removed (the agent is removed).
    bool Delete();
    // Whether the IPv6 chains are in use.
    bool HasIPv6() const { return ipv6_; }

    // Appends the DROP lines of one connection and counts them; true when the
    // count reached kConnectionRuleLimit, so a rebuild should clear them.
    bool AppendConnectionLines(const ChainLines& lines);
    // A rebuild has replaced the chains: no connection line is left.
    void ResetConnectionCount() { connectionLines_ = 0; }

  private:
    ProgramResult RunLocked(const std::vector<std::string>& argv, const RunOptions& options)
        REQUIRES(iptablesMutex_);
    Status Restore(Family family, const FamilyLines& lines);
    bool InUse(Family family) const { return family == Family::kIPv4 || ipv6_; }

    const IptablesRunner runner_;
    // gIPTable_Mutex: one iptables program at a time; always the innermost lock.
    Mutex iptablesMutex_;
    // gnIPRuleCount: connection lines appended since the last rebuild.
    std::atomic<int> connectionLines_{0};
    // The IPv6 chains exist (until SetUp finds otherwise).
    std::atomic<bool> ipv6_{true};
};
