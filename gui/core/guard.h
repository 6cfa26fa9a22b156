// One vesk-ui per user session: a small shared-memory segment under a key
// derived from the application key, created by the first instance.
#pragma once

#include <QSharedMemory>
#include <QString>
#include <QSystemSemaphore>

// The 40-character lower-case hex SHA-1 of the UTF-8 bytes of key then salt.
QString generateKeyHash(const QString& key, const QString& salt);

class Guard {
  public:
    explicit Guard(const QString& key);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    bool isAnotherRunning();
    bool tryToRun();
    void release();

  private:
    const QString key_;
    const QString memLockKey_;
    const QString sharedmemKey_;
    QSharedMemory sharedMem_;
    QSystemSemaphore memLock_;
};
