#include "binary_semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// The engine hand-over: one thread takes it, another releases it.
TEST(BinarySemaphore, AnotherThreadMayRelease) {
    BinarySemaphore semaphore;
    semaphore.lock();
    EXPECT_FALSE(semaphore.try_lock());

    std::atomic<bool> acquiredAgain{false};
    std::thread waiter([&] {
        semaphore.lock();  // waits for the release by the other thread
        acquiredAgain = true;
    });
    std::thread releaser([&] { semaphore.unlock(); });
    releaser.join();
    waiter.join();
    EXPECT_TRUE(acquiredAgain);
    EXPECT_FALSE(semaphore.try_lock());
    semaphore.unlock();
    EXPECT_TRUE(semaphore.try_lock());
}

}  // namespace
