/*
 * Keeps the daemon's own input and output chains for IPv4 and IPv6 by running iptables, ip6tables
 * and their restore programs, either through an injected runner or as real programs with a
 * sixty-second limit. Every command runs under iptablesMutex_, so commands from different threads
 * never interleave. SetUp creates the chains and hooks them into INPUT and OUTPUT, Replace and
 * Empty rewrite their contents, AppendConnectionLines adds lines between rebuilds, and Flush and
 * Delete clear and remove them. SetUp records in ipv6_ whether the IPv6 jumps could be made.
 */
#include "engine/chains.h"

#include <chrono>
#include <utility>

#include "shared/debug_log.h"

namespace {

constexpr std::chrono::seconds kIptablesTimeLimit(60);

// Captured error output lets a failure log its first line; input is the text handed to the
// program, the restore transaction for Restore.
RunOptions WithErrors(std::string input = std::string()) {
    RunOptions options;
    options.captureStderr = true;
    options.input = std::move(input);
    return options;
}

std::string FirstLine(const ProgramResult& result) {
    return result.lines.empty() ? std::string() : result.lines.front();
}

}  // namespace

// Callers must already hold iptablesMutex_; runner_, when set, is used instead of running real
// programs.
ProgramResult Chains::RunLocked(const std::vector<std::string>& argv, const RunOptions& options) {
    return runner_ ? runner_(argv, options) : RunProgram(argv, kIptablesTimeLimit, options);
}

Status Chains::Run(const std::vector<std::string>& command) {
    MutexLock guard(iptablesMutex_);
    ProgramResult result = RunLocked(command, WithErrors());
    if (result.Succeeded()) {
        return Status::Ok();
    }
    // command[3] is the chain for commands shaped like {program, "-w", "-F", chain}; shorter
    // commands log an empty text there.
    VESK_DEBUG(DEBUG_ERROR, "%s %s failed: %s", command[0].c_str(),
               command.size() > 3 ? command[3].c_str() : "", FirstLine(result).c_str());
    return Status::Failed(kIptablesFailedText);
}

Status Chains::Restore(Family family, const FamilyLines& lines) {
    MutexLock guard(iptablesMutex_);
    // --noflush keeps whatever the transaction does not name in the table, and -w waits for the
    // xtables lock instead of failing.
    ProgramResult result = RunLocked({RestoreProgram(family), "-w", "--noflush"},
                                     WithErrors(RestoreTransaction(lines)));
    if (result.Succeeded()) {
        return Status::Ok();
    }
    VESK_DEBUG(DEBUG_ERROR, "%s failed: %s", RestoreProgram(family), FirstLine(result).c_str());
    return Status::Failed(kIptablesFailedText);
}

Status Chains::Replace(const ChainLines& lines) {
    // Families run in order and the first failure stops the rest, so an earlier family may already
    // hold new rules while a later one keeps its old ones.
    for (Family family : kFamilies) {
        if (InUse(family)) {
            Status status = Restore(family, lines.Of(family));
            if (!status.ok()) {
                return status;
            }
        }
    }
    return Status::Ok();
}

void Chains::SetUp() {
    const struct {
        const char* builtIn;
        const char* chain;
    } hooks[] = {{"INPUT", kInputChain}, {"OUTPUT", kOutputChain}};
    for (Family family : kFamilies) {
        const char* program = IptablesProgram(family);
        bool jumps = true;
        for (const auto& hook : hooks) {
            // The lock is taken per hook, so the create, check and append for one hook run
            // together.
            MutexLock guard(iptablesMutex_);
            // Fails when the chain exists: fine.
            (void)RunLocked({program, "-w", "-N", hook.chain}, RunOptions());
            // Appending only after the check fails keeps repeated SetUp calls from adding a second
            // jump.
            if (RunLocked({program, "-w", "-C", hook.builtIn, "-j", hook.chain}, RunOptions())
                    .Succeeded()) {
                continue;
            }
            if (!RunLocked({program, "-w", "-A", hook.builtIn, "-j", hook.chain}, RunOptions())
                     .Succeeded()) {
                jumps = false;
                if (family == Family::kIPv4) {
                    VESK_DEBUG(DEBUG_ERROR, "Inserting %s iptables failed: %s", hook.chain,
                               "iptables refused the jump");
                }
            }
        }
        // exchange stores the new outcome and returns the old one, so the IPv6 state is logged
        // only when it changes.
        if (family == Family::kIPv6 && jumps != ipv6_.exchange(jumps)) {
            if (jumps) {
                VESK_DEBUG(DEBUG_INFO, "The IPv6 chains are in use");
            } else {
                VESK_DEBUG(DEBUG_WARNING,
                           "The IPv6 chains cannot be made (no ip6tables, or no IPv6 in the "
                           "kernel): the rules hold for IPv4 alone");
            }
        }
    }
}

Status Chains::Empty() {
    const ChainLines tracking = TrackingLines();
    // A single restore is tried first; only when it fails are the chains flushed and the tracking
    // lines appended one command at a time.
    if (Replace(tracking).ok()) {
        return Status::Ok();
    }
    for (Family family : kFamilies) {
        if (!InUse(family)) {
            continue;
        }
        for (const char* chain : {kInputChain, kOutputChain}) {
            Status status = Run({IptablesProgram(family), "-w", "-F", chain});
            if (!status.ok()) {
                return status;
            }
        }
    }
    return Append(tracking);
}

// Stops at the first refused line, leaving the lines before it in the chain.
Status Chains::Append(const ChainLines& lines) {
    for (Family family : kFamilies) {
        if (!InUse(family)) {
            continue;
        }
        const FamilyLines& own = lines.Of(family);
        const std::pair<const char*, const std::vector<RuleLine>*> chains[] = {
            {kInputChain, &own.input}, {kOutputChain, &own.output}};
        for (const auto& [chain, rules] : chains) {
            for (const RuleLine& line : *rules) {
                Status status = Run(AppendCommand(family, chain, line));
                if (!status.ok()) {
                    return status;
                }
            }
        }
    }
    return Status::Ok();
}

void Chains::Flush() {
    for (Family family : kFamilies) {
        if (!InUse(family)) {
            continue;
        }
        // A failure is logged and the next flush still runs.
        if (!Run({IptablesProgram(family), "-w", "-F", kInputChain}).ok()) {
            VESK_DEBUG(DEBUG_ERROR, "ExitIPMonitor: Flushing vesk-input iptables failed");
        }
        if (!Run({IptablesProgram(family), "-w", "-F", kOutputChain}).ok()) {
            VESK_DEBUG(DEBUG_ERROR, "ExitIPMonitor: Flushing vesk-output iptables failed");
        }
    }
}

bool Chains::Delete() {
    bool ok = true;
    for (Family family : kFamilies) {
        const char* program = IptablesProgram(family);
        if (family == Family::kIPv6) {
            // Nothing to remove where the IPv6 chains were never made.
            MutexLock guard(iptablesMutex_);
            // IPv6 is skipped only when neither chain can be listed.
            if (!RunLocked({program, "-w", "-n", "-L", kInputChain}, RunOptions()).Succeeded() &&
                !RunLocked({program, "-w", "-n", "-L", kOutputChain}, RunOptions()).Succeeded()) {
                continue;
            }
        }
        // Every command runs, whatever the one before did.
        for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
                 {program, "-w", "-F", kInputChain},
                 {program, "-w", "-F", kOutputChain},
                 {program, "-w", "-t", "filter", "-D", "INPUT", "-j", kInputChain},
                 {program, "-w", "-t", "filter", "-D", "OUTPUT", "-j", kOutputChain},
                 {program, "-w", "-X", kInputChain},
                 {program, "-w", "-X", kOutputChain}}) {
            // Run sits left of && so short-circuiting never skips it, and any one failure makes
            // the whole result false.
            ok = Run(command).ok() && ok;
        }
    }
    return ok;
}

bool Chains::AppendConnectionLines(const ChainLines& lines) {
    // A refused line is logged by Run; the connection's next packet meets the
    // next rebuild's chains either way.
    int added = 0;
    for (Family family : kFamilies) {
        if (!InUse(family)) {
            continue;
        }
        const FamilyLines& own = lines.Of(family);
        for (const RuleLine& line : own.input) {
            (void)Run(AppendCommand(family, kInputChain, line));
        }
        for (const RuleLine& line : own.output) {
            (void)Run(AppendCommand(family, kOutputChain, line));
        }
        added += static_cast<int>(own.input.size() + own.output.size());
    }
    // Counts every line offered, refused or not; fetch_add returns the count before adding, so at
    // kConnectionRuleLimit minus 3 with 3 lines added the sum reaches the limit, the counter
    // restarts at 0 and true is returned, while any smaller sum returns false.
    if (connectionLines_.fetch_add(added) + added < kConnectionRuleLimit) {
        return false;
    }
    connectionLines_ = 0;
    return true;
}
