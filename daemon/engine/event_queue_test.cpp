// The connection events' queue: TCP attempts first and kept, UDP coalesced per
// sending socket and bounded.
#include "engine/event_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Udp(const std::string& source, int sport, int dport) {
    return "udp      17 30 src=" + source + " dst=10.0.0.9 sport=" + std::to_string(sport) +
           " dport=" + std::to_string(dport) + " [UNREPLIED] src=10.0.0.9 dst=" + source +
           " sport=" + std::to_string(dport) + " dport=" + std::to_string(sport);
}

std::string Tcp(int sport) {
    return "tcp      6 120 SYN_SENT src=10.0.0.5 dst=10.0.0.9 sport=" + std::to_string(sport) +
           " dport=443 [UNREPLIED] src=10.0.0.9 dst=10.0.0.5 sport=443 dport=" +
           std::to_string(sport);
}

std::vector<std::string> Drain(EventQueue& queue) {
    std::vector<std::string> lines;
    while (auto line = queue.Pop()) {
        lines.push_back(*line);
    }
    return lines;
}

// A flood of datagrams never costs a connection attempt its place: every TCP
// event is kept and handed out first, however many datagrams came before it.
TEST(EventQueue, ConnectionAttemptsOutlastADatagramFlood) {
    EventQueue queue(/*connectLimit=*/100000, /*datagramLimit=*/8);
    int dropped = 0;
    for (int i = 0; i < 20000; ++i) {
        // Each datagram from a socket of its own: no two coalesce.
        if (queue.Push(Udp("10.0.0.5", 1024 + i % 60000, 53)) == EventQueue::Outcome::kDropped) {
            ++dropped;
        }
        if (i % 1000 == 0) {
            EXPECT_EQ(queue.Push(Tcp(40000 + i / 1000)), EventQueue::Outcome::kQueued);
        }
    }
    EXPECT_EQ(dropped, 20000 - 8);
    EXPECT_EQ(queue.dropped(), 20000u - 8);
    const std::vector<std::string> lines = Drain(queue);
    ASSERT_EQ(lines.size(), 20u + 8u);
    for (size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(lines[i], Tcp(40000 + static_cast<int>(i)));
    }
    EXPECT_EQ(lines[20], Udp("10.0.0.5", 1024, 53));
}

// While one event of a sending socket waits, the socket's next ones join it;
// once it is taken, the socket's next event waits again. Other sockets, by
// address or port, are their own.
TEST(EventQueue, ASocketsDatagramsWaitOnce) {
    EventQueue queue;
    const struct {
        std::string line;
        EventQueue::Outcome outcome;
    } pushes[] = {
        {Udp("10.0.0.5", 5000, 53), EventQueue::Outcome::kQueued},
        {Udp("10.0.0.5", 5000, 54), EventQueue::Outcome::kCoalesced},
        {Udp("10.0.0.5", 5000, 55), EventQueue::Outcome::kCoalesced},
        {Udp("10.0.0.5", 5001, 53), EventQueue::Outcome::kQueued},
        {Udp("10.0.0.6", 5000, 53), EventQueue::Outcome::kQueued},
    };
    for (const auto& push : pushes) {
        EXPECT_EQ(queue.Push(push.line), push.outcome) << push.line;
    }
    EXPECT_EQ(queue.coalesced(), 2u);
    EXPECT_EQ(queue.Pop(), Udp("10.0.0.5", 5000, 53));
    EXPECT_EQ(queue.Push(Udp("10.0.0.5", 5000, 56)), EventQueue::Outcome::kQueued);
    EXPECT_EQ(Drain(queue), (std::vector<std::string>{Udp("10.0.0.5", 5001, 53),
                                                      Udp("10.0.0.6", 5000, 53),
                                                      Udp("10.0.0.5", 5000, 56)}));
    EXPECT_TRUE(queue.Empty());
}

// Beyond its bound, even a connection attempt is dropped, and counted.
TEST(EventQueue, TheBoundsHoldAndCount) {
    EventQueue queue(/*connectLimit=*/2, /*datagramLimit=*/1);
    EXPECT_EQ(queue.Push(Tcp(1)), EventQueue::Outcome::kQueued);
    EXPECT_EQ(queue.Push(Tcp(2)), EventQueue::Outcome::kQueued);
    EXPECT_EQ(queue.Push(Tcp(3)), EventQueue::Outcome::kDropped);
    EXPECT_EQ(queue.Push(Udp("10.0.0.5", 1, 53)), EventQueue::Outcome::kQueued);
    EXPECT_EQ(queue.Push(Udp("10.0.0.5", 2, 53)), EventQueue::Outcome::kDropped);
    EXPECT_EQ(queue.dropped(), 2u);
    queue.Clear();
    EXPECT_TRUE(queue.Empty());
    EXPECT_EQ(queue.Push(Udp("10.0.0.5", 1, 53)), EventQueue::Outcome::kQueued);
}

}  // namespace
