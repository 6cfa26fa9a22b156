// The two chains "vesk-input" and "vesk-output" as the kernel holds them: every
// iptables program the engine runs goes through this object, one at a time.
// Rules are never edited in place: a rebuild replaces the content of both
// chains in one iptables-restore transaction, so no packet ever meets a
// half-built chain; between rebuilds single DROP lines are appended for the
// connections of blocked programs, and counted.
#pragma once

#include <atomic>
#include <functional>
#include <string>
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

    // Creates both chains if missing and the jumps from INPUT and OUTPUT.
    void SetUp();
    // Runs one iptables program; fails when its exit status is not 0.
    Status Run(const std::vector<std::string>& command);
    // Replaces the content of both chains in one transaction.
    Status Replace(const ChainLines& lines);
    // Both chains hold only the tracking line: in one transaction, or command
    // by command when iptables-restore refuses it or cannot be run.
    Status Empty();
    // Appends lines to the chains one command each (the rule-by-rule fallback).
    Status Append(const ChainLines& lines);

    // Appends the DROP lines of one connection and counts them; true when the
    // count reached kConnectionRuleLimit, so a rebuild should clear them.
    bool AppendConnectionLines(const ChainLines& lines);
    // A rebuild has replaced the chains: no connection line is left.
    void ResetConnectionCount() { connectionLines_ = 0; }

  private:
    ProgramResult RunLocked(const std::vector<std::string>& argv, const RunOptions& options)
        REQUIRES(iptablesMutex_);

    const IptablesRunner runner_;
    // gIPTable_Mutex: one iptables program at a time; always the innermost lock.
    Mutex iptablesMutex_;
    // gnIPRuleCount: connection lines appended since the last rebuild.
    std::atomic<int> connectionLines_{0};
};
