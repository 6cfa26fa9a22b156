#include "engine/chains.h"

#include <chrono>

#include "shared/debug_log.h"

namespace {

constexpr std::chrono::seconds kIptablesTimeLimit(60);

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

ProgramResult Chains::RunLocked(const std::vector<std::string>& argv, const RunOptions& options) {
    return runner_ ? runner_(argv, options) : RunProgram(argv, kIptablesTimeLimit, options);
}

Status Chains::Run(const std::vector<std::string>& command) {
    MutexLock guard(iptablesMutex_);
    ProgramResult result = RunLocked(command, WithErrors());
    if (result.Succeeded()) {
        return Status::Ok();
    }
    VESK_DEBUG(DEBUG_ERROR, "%s %s failed: %s", command[0].c_str(),
               command.size() > 3 ? command[3].c_str() : "", FirstLine(result).c_str());
    return Status::Failed(kIptablesFailedText);
}

Status Chains::Replace(const ChainLines& lines) {
    MutexLock guard(iptablesMutex_);
    ProgramResult result =
        RunLocked({"iptables-restore", "-w", "--noflush"}, WithErrors(RestoreTransaction(lines)));
    if (result.Succeeded()) {
        return Status::Ok();
    }
    VESK_DEBUG(DEBUG_ERROR, "iptables-restore failed: %s", FirstLine(result).c_str());
    return Status::Failed(kIptablesFailedText);
}

void Chains::SetUp() {
    const struct {
        const char* builtIn;
        const char* chain;
    } hooks[] = {{"INPUT", kInputChain}, {"OUTPUT", kOutputChain}};
    for (const auto& hook : hooks) {
        (void)Run({"iptables", "-w", "-N", hook.chain});  // fails when it exists: fine
        MutexLock guard(iptablesMutex_);
        if (RunLocked({"iptables", "-w", "-C", hook.builtIn, "-j", hook.chain}, RunOptions())
                .Succeeded()) {
            continue;
        }
        if (!RunLocked({"iptables", "-w", "-A", hook.builtIn, "-j", hook.chain}, RunOptions())
                 .Succeeded()) {
            VESK_DEBUG(DEBUG_ERROR, "Inserting %s iptables failed: %s", hook.chain,
                       "iptables refused the jump");
        }
    }
}

Status Chains::Empty() {
    ChainLines tracking;
    tracking.input.push_back(kTrackingLine);
    if (Replace(tracking).ok()) {
        return Status::Ok();
    }
    Status status = Run({"iptables", "-w", "-F", kInputChain});
    if (status.ok()) {
        status = Run({"iptables", "-w", "-F", kOutputChain});
    }
    return status.ok() ? Append(tracking) : status;
}

Status Chains::Append(const ChainLines& lines) {
    for (const RuleLine& line : lines.input) {
        Status status = Run(AppendCommand(kInputChain, line));
        if (!status.ok()) {
            return status;
        }
    }
    for (const RuleLine& line : lines.output) {
        Status status = Run(AppendCommand(kOutputChain, line));
        if (!status.ok()) {
            return status;
        }
    }
    return Status::Ok();
}

bool Chains::AppendConnectionLines(const ChainLines& lines) {
    // A refused line is logged by Run; the connection's next packet meets the
    // next rebuild's chains either way.
    for (const RuleLine& line : lines.input) {
        (void)Run(AppendCommand(kInputChain, line));
    }
    for (const RuleLine& line : lines.output) {
        (void)Run(AppendCommand(kOutputChain, line));
    }
    const int added = static_cast<int>(lines.input.size() + lines.output.size());
    if (connectionLines_.fetch_add(added) + added < kConnectionRuleLimit) {
        return false;
    }
    connectionLines_ = 0;
    return true;
}
