// One vesk-ui per desktop user: a lock file in the user's own folder, held
// with flock for the life of the process. The kernel lets it go when the
// process ends however it ends, and no other user can take its name first.
#pragma once

#include <string>
#include <utility>

class Guard {
  public:
    explicit Guard(std::string lockPath) : lockPath_(std::move(lockPath)) {}
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // True when this is the user's only GUI (the lock is now held); false when
    // another holds it, or the lock file cannot be had (logged).
    bool tryToRun();

  private:
    const std::string lockPath_;
    int fd_ = -1;
};
