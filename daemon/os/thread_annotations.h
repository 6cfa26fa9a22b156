// Lock rules the compiler checks: clang's -Wthread-safety reads these
// annotations (other compilers ignore them). A value marked GUARDED_BY(m) may
// be touched only with m held; a function marked REQUIRES(m) is called only
// with m held, and ACQUIRE/RELEASE mark what takes and drops a lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define VESK_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define VESK_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) VESK_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY VESK_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) VESK_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) VESK_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) VESK_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) VESK_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
#define REQUIRES(...) VESK_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) VESK_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VESK_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VESK_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) VESK_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) VESK_THREAD_ATTRIBUTE(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS VESK_THREAD_ATTRIBUTE(no_thread_safety_analysis)

// A std::mutex the analysis knows as a lock.
class CAPABILITY("mutex") Mutex {
  public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
    // For std::condition_variable, which waits on the std::mutex itself.
    std::mutex& native() { return mutex_; }

  private:
    std::mutex mutex_;
};

// Holds a Mutex (or any lock of that shape) for its scope.
template <typename Lock>
class SCOPED_CAPABILITY ScopedLock {
  public:
    explicit ScopedLock(Lock& lock) ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
    ~ScopedLock() RELEASE() { lock_.unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

  private:
    Lock& lock_;
};
using MutexLock = ScopedLock<Mutex>;

// Waits on a condition variable that is used with m alone; m is held before
// and after, as the analysis sees it. Loop on the condition around it.
inline void WaitOn(std::condition_variable& condition, Mutex& m) REQUIRES(m) {
    std::unique_lock<std::mutex> lock(m.native(), std::adopt_lock);
    condition.wait(lock);
    lock.release();
}
// The same with a deadline; false when it passed.
inline bool WaitOnUntil(std::condition_variable& condition, Mutex& m,
                        std::chrono::steady_clock::time_point deadline) REQUIRES(m) {
    std::unique_lock<std::mutex> lock(m.native(), std::adopt_lock);
    const bool woken = condition.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return woken;
}
