// The single-instance lock: an exclusive flock on "/var/run/vesk.pid", held until
// exit. Nothing is written into the file; a file left behind by a crash holds no
// lock and does not block a new start.
#pragma once

#include <atomic>

// Descriptor of the held lock file, -1 when none.
extern std::atomic<int> gpFilePointer;

constexpr const char* kLockFilePath = "/var/run/vesk.pid";

enum class LockResult {
    Acquired,
    OpenFailed,
    AlreadyHeld,
};

// Opens (creating it with mode 0644) and locks the file; on success its
// descriptor is kept in gpFilePointer.
LockResult AcquireInstanceLock(const char* path);

// Releases the lock and closes the file; the file itself stays.
void ReleaseInstanceLock();
