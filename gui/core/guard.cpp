#include "guard.h"

#include <QCryptographicHash>

QString generateKeyHash(const QString& key, const QString& salt) {
    QByteArray data = key.toUtf8();
    data.append(salt.toUtf8());
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

Guard::Guard(const QString& key)
    : key_(key),
      memLockKey_(generateKeyHash(key, "_memLockKey")),
      sharedmemKey_(generateKeyHash(key, "_sharedmemKey")),
      sharedMem_(sharedmemKey_),
      memLock_(memLockKey_, 1, QSystemSemaphore::Open) {
    // A segment left by an instance that crashed goes away when its last
    // attachment does: attach once and let go.
    QSharedMemory fix(sharedmemKey_);
    if (fix.attach()) {
        fix.detach();
    }
}

Guard::~Guard() {
    release();
}

bool Guard::isAnotherRunning() {
    if (sharedMem_.isAttached()) {
        return false;
    }
    memLock_.acquire();
    const bool running = sharedMem_.attach();
    if (running) {
        sharedMem_.detach();
    }
    memLock_.release();
    return running;
}

bool Guard::tryToRun() {
    if (isAnotherRunning()) {
        return false;
    }
    memLock_.acquire();
    const bool created = sharedMem_.create(sizeof(quint64));
    memLock_.release();
    if (!created) {
        release();
        return false;
    }
    return true;
}

void Guard::release() {
    memLock_.acquire();
    if (sharedMem_.isAttached()) {
        sharedMem_.detach();
    }
    memLock_.release();
}
