// The machine's facts for the PC log, kept as snapshots: gathered on a thread
// of their own, off the request path, and replaced whole; a published snapshot
// never changes, so any number of runs read it at once and none waits for
// another's gathering.
//
// A snapshot is gathered again when a run finds it older than refreshAfter
// (the run is answered from it, the next from the new one). A run that finds
// none, one older than waitAfter (after a long quiet), or one gathered before
// the network last changed (an interface, an address or a route) waits for a
// fresh one; after a change one is gathered at once if pages asked within the
// last minute. Nothing is gathered while no page asks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "os/thread_annotations.h"
#include "os/unique_fd.h"
#include "pclog/pc_facts.h"

struct MachineFacts {
    using Clock = std::chrono::steady_clock;
    // Gathered once: the machine's parts.
    std::string osVersionCode, diskSerial, diskModel, boardSerial, boardManufacturer, boardProduct,
        partitionUUID, cpuId, cpuName;
    // Gathered with every snapshot.
    std::vector<std::string> privateAddresses, gateways, macs, permanentMacs, usbSerials;
    std::string vpnAddress, proxyAddress, language, remote, keyboard;
    Clock::time_point gathered;  // when its gathering began
};

class FactSnapshots {
  public:
    using Clock = MachineFacts::Clock;
    struct Ages {
        Clock::duration refreshAfter = std::chrono::seconds(2);
        Clock::duration waitAfter = std::chrono::seconds(30);
        // How long a public address's country is kept.
        Clock::duration countryFor = std::chrono::seconds(60);
        bool watchNetwork = true;
    };

    explicit FactSnapshots(std::shared_ptr<PcFacts> facts, Ages ages);
    ~FactSnapshots();
    FactSnapshots(const FactSnapshots&) = delete;
    FactSnapshots& operator=(const FactSnapshots&) = delete;

    // The snapshot to answer from now (see above); never null.
    std::shared_ptr<const MachineFacts> Current() EXCLUDES(lock_);
    // Gathers a snapshot on the caller's thread and publishes it.
    void Refresh() EXCLUDES(lock_, gathering_);
    // The country of a public address: looked up once, kept countryFor.
    std::string CountryCode(const std::string& address) EXCLUDES(countries_);
    // How many snapshots were gathered.
    int Gathered() const { return gathered_.load(); }

  private:
    void Loop();
    void AskForRefresh();
    std::shared_ptr<const MachineFacts> Latest() const;
    void Publish(std::shared_ptr<const MachineFacts> snapshot) EXCLUDES(lock_);
    std::shared_ptr<MachineFacts> Gather() REQUIRES(gathering_);

    const std::shared_ptr<PcFacts> facts_;
    const Ages ages_;
    // Read and replaced with the atomic shared_ptr operations only.
    std::shared_ptr<const MachineFacts> current_;
    // One gathering at a time (the refresher's and a caller's Refresh).
    Mutex gathering_;
    std::shared_ptr<const MachineFacts> once_ GUARDED_BY(gathering_);  // the parts, once known
    // Steady-clock counts: when the network last changed, when a run last asked.
    std::atomic<Clock::rep> changedAt_{0};
    std::atomic<Clock::rep> lastAsked_{0};
    std::atomic<bool> asked_{false};
    std::atomic<int> gathered_{0};
    // Runs that wait for a fresh snapshot.
    Mutex lock_;
    std::condition_variable published_;  // with lock_
    Mutex countries_;
    struct Country {
        std::string code;
        Clock::time_point looked;
    };
    std::map<std::string, Country> countryCodes_ GUARDED_BY(countries_);
    UniqueFd wake_;     // eventfd: a run asks, or the end
    UniqueFd network_;  // the network's changes; may be closed
    std::atomic<bool> stop_{false};
    std::thread refresher_;
};
