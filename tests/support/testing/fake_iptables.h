// For the engine's tests: iptables replaced by a recorder that can refuse commands.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/chains.h"

// An iptables runner for the engine (Runner()) that outlives what it is given
// to. Each command is kept as one line (the restore transaction's input after
// a "|"); a command is refused when its line contains one of refuseWhen.
class FakeIptables {
  public:
    explicit FakeIptables(std::vector<std::string> refuseWhen = {})
        : refuseWhen_(std::move(refuseWhen)) {}
    FakeIptables(const FakeIptables&) = delete;
    FakeIptables& operator=(const FakeIptables&) = delete;

    IptablesRunner Runner() {
        return [this](const std::vector<std::string>& argv, const RunOptions& options) {
            std::string line;
            for (const std::string& word : argv) {
                line += (line.empty() ? "" : " ") + word;
            }
            if (!options.input.empty()) {
                line += " | " + options.input;
            }
            ProgramResult result;
            result.started = true;
            result.exitStatus = 0;
            std::lock_guard<std::mutex> guard(mutex_);
            for (const std::string& refused : refuseWhen_) {
                if (line.find(refused) != std::string::npos) {
                    result.exitStatus = 1;
                    result.lines.push_back("refused by the test");
                }
            }
            commands_.push_back(line);
            return result;
        };
    }

    void RefuseWhen(std::vector<std::string> refuseWhen) {
        std::lock_guard<std::mutex> guard(mutex_);
        refuseWhen_ = std::move(refuseWhen);
    }
    // The commands run since the last call.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<std::string> taken;
        taken.swap(commands_);
        return taken;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> refuseWhen_;
    std::vector<std::string> commands_;
};
