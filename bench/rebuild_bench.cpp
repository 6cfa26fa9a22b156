// Time to rebuild the two chains with N port rules (each in both chains): in
// one iptables-restore transaction, as the engine does, against one iptables
// process per rule, measured in the same run. Needs root; runs in a network
// namespace of its own, so the host's tables are never touched.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "engine/chains.h"
#include "engine/iptables_rules.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration elapsed) {
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

ChainLines PortRules(int count) {
    ChainLines lines;
    for (int i = 0; i < count; ++i) {
        _S_PORT_RULE rule;
        rule.nPort = 10000 + i;
        rule.eProtocol = i % 2 ? PROTO_TCP : PROTO_UDP;
        rule.eAction = i % 3 ? ACT_ALLOW : ACT_BLOCK;
        PortRuleLines(rule, true, lines);
    }
    return lines;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double TimeAtomic(Chains& chains, const ChainLines& lines, int rounds) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        if (!chains.Replace(lines).ok()) {
            fprintf(stderr, "iptables-restore failed\n");
        }
        times.push_back(Milliseconds(Clock::now() - start));
    }
    return Median(times);
}

double TimePerRule(Chains& chains, const ChainLines& lines, int rounds) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        (void)chains.Run({"iptables", "-w", "-F", kInputChain});
        (void)chains.Run({"iptables", "-w", "-F", kOutputChain});
        (void)chains.Append(lines);
        times.push_back(Milliseconds(Clock::now() - start));
    }
    return Median(times);
}

}  // namespace

int main() {
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) {
        fprintf(stderr, "rebuild_bench: needs root (it works in a network namespace of its own)\n");
        return 2;
    }
    Chains chains;
    chains.SetUp();
    printf("%-8s %-14s %-16s %s\n", "rules", "atomic (ms)", "per rule (ms)", "ratio");
    for (int count : {10, 100, 1000}) {
        ChainLines lines = PortRules(count);
        const int rounds = count >= 1000 ? 3 : 7;
        double atomic = TimeAtomic(chains, lines, rounds);
        double perRule = TimePerRule(chains, lines, rounds);
        printf("%-8d %-14.1f %-16.1f %.1fx\n", count, atomic, perRule, perRule / atomic);
    }
    return 0;
}
