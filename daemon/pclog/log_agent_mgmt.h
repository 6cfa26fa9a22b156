// The PC log: a customer's field table filled with the PC's facts.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>
#include "pclog/fact_snapshots.h"
#include "pclog/pc_facts.h"

struct RunFacts;

class CLogAgentMgmt {
  public:
    explicit CLogAgentMgmt(std::shared_ptr<PcFacts> facts,
                           FactSnapshots::Ages ages = FactSnapshots::Ages());

    // The customer's fields, every one present (empty where nothing is known),
    // ordered by name. Runs go on at once: each reads the machine's latest
    // snapshot and fills its own request's facts.
    std::map<std::string, std::string> Run(const _S_LOG_CONTEXT& context);

    FactSnapshots& snapshots() { return snapshots_; }

  private:
    // The facts of one run: the snapshot's and the request's.
    RunFacts Gather(const _S_LOG_CONTEXT& context);

    std::shared_ptr<PcFacts> facts_;
    FactSnapshots snapshots_;
};
