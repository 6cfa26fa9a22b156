// The connection events between the socket monitor and the workers. A TCP
// connection attempt is what a block or an alert hangs on: those wait in a
// queue of their own, taken first, and room runs out only at a bound as large
// as the kernel's default connection table. UDP events wait in a short queue:
// while one of a sending socket waits, the next ones of that socket are
// coalesced into it (its owner is the same; it is alerted once), and beyond
// the bound they are dropped. Not locked: its owner locks it.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <utility>

class EventQueue {
  public:
    static constexpr size_t kConnectLimit = 262144;
    static constexpr size_t kDatagramLimit = 1024;

    enum class Outcome { kQueued, kCoalesced, kDropped };

    explicit EventQueue(size_t connectLimit = kConnectLimit,
                        size_t datagramLimit = kDatagramLimit)
        : connectLimit_(connectLimit), datagramLimit_(datagramLimit) {}

    // A line as the listener prints it ("tcp 6 ... src=A dst=B sport=S ...").
    Outcome Push(std::string line);
    // The oldest TCP event, else the oldest UDP event.
    std::optional<std::string> Pop();
    bool Empty() const { return connects_.empty() && datagrams_.empty(); }
    void Clear();

    unsigned long dropped() const { return dropped_; }
    unsigned long coalesced() const { return coalesced_; }

  private:
    const size_t connectLimit_;
    const size_t datagramLimit_;
    std::deque<std::string> connects_;
    // Each waiting datagram event with its sending socket ("A sport"), and the
    // sockets that have one waiting.
    std::deque<std::pair<std::string, std::string>> datagrams_;
    std::set<std::string> waitingSockets_;
    unsigned long dropped_ = 0;
    unsigned long coalesced_ = 0;
};
