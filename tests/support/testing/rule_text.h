// One line of text per firewall rule, for comparing rule lists in tests.
#pragma once

#include <string>
#include <vector>

#include "shared/rule_records.h"

struct RuleTextOptions {
    bool changedMark = false;  // "*" after the type of a changed rule
    bool programPath = false;  // the program's path after its name
};

inline std::vector<std::string> DescribeRules(const RuleList& rules,
                                              RuleTextOptions options = RuleTextOptions()) {
    std::vector<std::string> lines;
    for (const _S_FIREWALL_RULE* rule : rules) {
        std::string line =
            std::to_string(rule->eRuleType) + (options.changedMark && rule->bChanged ? "* " : " ");
        if (rule->eRuleType == PROGRAM_RULE) {
            line += std::string(rule->psProgRule->pchAppName) + " ";
            if (options.programPath) {
                line += std::string(rule->psProgRule->pchAppPath) + " ";
            }
            line += std::to_string(rule->psProgRule->eAction);
        } else if (rule->eRuleType == PORT_RULE) {
            line += std::to_string(rule->psFirstPortRule->nPort) + "/" +
                    std::to_string(rule->psFirstPortRule->eProtocol) + " " +
                    std::to_string(rule->psFirstPortRule->eAction);
        } else {
            line += std::string(rule->psFirstNetRule->szAddress1) + "-" +
                    rule->psFirstNetRule->szAddress2 + " " +
                    std::to_string(rule->psFirstNetRule->eAction);
        }
        lines.push_back(line);
    }
    return lines;
}
