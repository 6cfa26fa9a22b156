// A lock that another thread may release: the hand-over between the thread that
// starts the firewall engine and the engine thread, which releases it once it is
// ready to be signalled. A plain mutex may only be unlocked by its owner.
#pragma once

#include <condition_variable>
#include <mutex>

class BinarySemaphore {
  public:
    void lock() {
        std::unique_lock<std::mutex> guard(mutex_);
        released_.wait(guard, [this] { return !taken_; });
        taken_ = true;
    }

    bool try_lock() {
        std::lock_guard<std::mutex> guard(mutex_);
        if (taken_) {
            return false;
        }
        taken_ = true;
        return true;
    }

    void unlock() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            taken_ = false;
        }
        released_.notify_one();
    }

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool taken_ = false;
};
