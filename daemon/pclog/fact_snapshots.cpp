#include "pclog/fact_snapshots.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "os/network_interfaces.h"
#include "shared/debug_log.h"

namespace {

// The changes of one network event (a card, its addresses, its routes) come
// within milliseconds of each other: gathered once they settle.
constexpr int kSettleMs = 50;
constexpr int kSettleAtMostMs = 500;
// Kept countries at most; a page sending ever new addresses empties the store.
constexpr size_t kCountriesKept = 256;

}  // namespace

FactSnapshots::FactSnapshots(std::shared_ptr<PcFacts> facts, Ages ages)
    : facts_(std::move(facts)), ages_(ages), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (ages_.watchNetwork) {
        network_.reset(OpenNetworkChangeWatch());
    }
    if (!wake_) {
        return;  // runs gather on their own thread (Current)
    }
    try {
        refresher_ = std::thread(&FactSnapshots::Loop, this);
    } catch (const std::system_error& error) {
        VESK_DEBUG(DEBUG_ERROR, "The PC log's facts thread did not start: %s", error.what());
    }
    AskForRefresh();  // the first snapshot, before the first page asks
}

FactSnapshots::~FactSnapshots() {
    stop_ = true;
    if (refresher_.joinable()) {
        uint64_t one = 1;
        (void)!write(wake_.get(), &one, sizeof one);
        refresher_.join();
    }
}

std::shared_ptr<const MachineFacts> FactSnapshots::Latest() const {
    return std::atomic_load(&current_);
}

void FactSnapshots::AskForRefresh() {
    if (!asked_.exchange(true)) {
        uint64_t one = 1;
        (void)!write(wake_.get(), &one, sizeof one);
    }
}

std::shared_ptr<const MachineFacts> FactSnapshots::Current() {
    const Clock::time_point arrived = Clock::now();
    lastAsked_ = arrived.time_since_epoch().count();
    // Gathered before the network last changed: not answered from.
    const Clock::time_point oldest =
        std::max(arrived - ages_.waitAfter, Clock::time_point(Clock::duration(changedAt_.load())));
    std::shared_ptr<const MachineFacts> snapshot = Latest();
    if (snapshot && snapshot->gathered >= oldest) {
        if (arrived - snapshot->gathered >= ages_.refreshAfter) {
            AskForRefresh();
        }
        return snapshot;
    }
    if (!refresher_.joinable()) {
        Refresh();
        return Latest();
    }
    // None yet, or gathered before a long quiet or a change of the network:
    // one whose gathering began after it.
    MutexLock guard(lock_);
    for (;;) {
        snapshot = Latest();
        if (snapshot && snapshot->gathered >= oldest) {
            return snapshot;
        }
        AskForRefresh();
        WaitOn(published_, lock_);
    }
}

void FactSnapshots::Refresh() {
    // Published in the order gathered.
    MutexLock guard(gathering_);
    Publish(Gather());
}

void FactSnapshots::Publish(std::shared_ptr<const MachineFacts> snapshot) {
    std::atomic_store(&current_, std::move(snapshot));
    ++gathered_;
    asked_ = false;
    {
        // Taken so that a run between its look and its wait cannot miss this.
        MutexLock guard(lock_);
    }
    published_.notify_all();
}

std::shared_ptr<MachineFacts> FactSnapshots::Gather() {
    const Clock::time_point began = Clock::now();
    if (!once_) {
        auto parts = std::make_shared<MachineFacts>();
        parts->osVersionCode = facts_->OsVersionCode();
        parts->diskSerial = facts_->DiskSerial();
        parts->diskModel = facts_->DiskModel();
        parts->boardSerial = facts_->BoardSerial();
        parts->boardManufacturer = facts_->BoardManufacturer();
        parts->boardProduct = facts_->BoardProduct();
        parts->partitionUUID = facts_->PartitionUUID();
        parts->cpuId = facts_->CpuId();
        parts->cpuName = facts_->CpuName();
        once_ = std::move(parts);
    }
    auto snapshot = std::make_shared<MachineFacts>(*once_);  // the parts, then the rest
    snapshot->gathered = began;
    snapshot->privateAddresses = facts_->PrivateAddresses();
    snapshot->gateways = facts_->Gateways();
    snapshot->macs = facts_->MacAddresses();
    snapshot->permanentMacs = facts_->PermanentMacAddresses();
    snapshot->usbSerials = facts_->UsbSerials();
    snapshot->vpnAddress = facts_->VpnAddress();
    snapshot->proxyAddress = facts_->ProxyAddress();
    snapshot->language = facts_->OsLanguage();
    snapshot->remote = facts_->RemoteSupport();
    snapshot->keyboard = facts_->KeyboardType();
    return snapshot;
}

void FactSnapshots::Loop() {
    for (;;) {
        pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {network_ ? network_.get() : -1, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            continue;  // EINTR
        }
        if (stop_) {
            return;
        }
        uint64_t count = 0;
        const bool asked = read(wake_.get(), &count, sizeof count) == sizeof count;
        if (network_ && (fds[1].revents & POLLIN) && DrainNetworkChanges(network_.get())) {
            for (int waited = 0; waited < kSettleAtMostMs; waited += kSettleMs) {
                pollfd settle = {network_.get(), POLLIN, 0};
                if (poll(&settle, 1, kSettleMs) <= 0 || !DrainNetworkChanges(network_.get())) {
                    break;
                }
            }
            if (stop_) {
                return;
            }
            const Clock::time_point now = Clock::now();
            changedAt_ = now.time_since_epoch().count();
            // Gathered at once while pages ask; else by the next page that does.
            if (asked || now - Clock::time_point(Clock::duration(lastAsked_.load())) <
                             std::chrono::minutes(1)) {
                Refresh();
            }
            continue;
        }
        Refresh();
    }
}

std::string FactSnapshots::CountryCode(const std::string& address) {
    const Clock::time_point now = Clock::now();
    {
        MutexLock guard(countries_);
        auto kept = countryCodes_.find(address);
        if (kept != countryCodes_.end() && now - kept->second.looked < ages_.countryFor) {
            return kept->second.code;
        }
    }
    std::string code = facts_->CountryCode(address);  // the database, unlocked
    MutexLock guard(countries_);
    if (countryCodes_.size() >= kCountriesKept) {
        countryCodes_.clear();
    }
    countryCodes_[address] = {code, now};
    return code;
}
