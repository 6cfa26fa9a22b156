/*
 * Sorts listener lines by their first word. Lines that are not UDP go to the connection queue. UDP
 * lines are keyed by their first src and sport values and held once per key, with waitingSockets_
 * mirroring the keys in datagrams_. Pop frees a datagram's key when it takes the datagram.
 */
#include "engine/event_queue.h"

#include <utility>

namespace {

// The value of the first KEY=value word of the line, or "".
std::string FirstValue(const std::string& line, const std::string& key) {
    const std::string prefix = " " + key + "=";
    const size_t at = line.find(prefix);
    if (at == std::string::npos) {
        return "";
    }
    const size_t start = at + prefix.size();
    // With no space after the value, find gives npos and npos minus start reaches past the end, so
    // substr keeps the last value whole.
    return line.substr(start, line.find(' ', start) - start);
}

}  // namespace

EventQueue::Outcome EventQueue::Push(std::string line) {
    // Any line not starting with "udp " (TCP or another protocol) uses the connection bound.
    if (line.compare(0, 4, "udp ") != 0) {
        if (connects_.size() >= connectLimit_) {
            ++dropped_;
            return Outcome::kDropped;
        }
        connects_.push_back(std::move(line));
        return Outcome::kQueued;
    }
    std::string socket = FirstValue(line, "src") + " " + FirstValue(line, "sport");
    if (waitingSockets_.count(socket) != 0) {
        ++coalesced_;
        return Outcome::kCoalesced;
    }
    if (datagrams_.size() >= datagramLimit_) {
        ++dropped_;
        return Outcome::kDropped;
    }
    waitingSockets_.insert(socket);
    datagrams_.emplace_back(std::move(line), std::move(socket));
    return Outcome::kQueued;
}

std::optional<std::string> EventQueue::Pop() {
    if (!connects_.empty()) {
        std::string line = std::move(connects_.front());
        connects_.pop_front();
        return line;
    }
    if (datagrams_.empty()) {
        return std::nullopt;
    }
    auto [line, socket] = std::move(datagrams_.front());
    datagrams_.pop_front();
    waitingSockets_.erase(socket);
    return std::move(line);
}

void EventQueue::Clear() {
    connects_.clear();
    datagrams_.clear();
    waitingSockets_.clear();
}
