#include "tray_hosts.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace {

const char kWatcherService[] = "org.kde.StatusNotifierWatcher";
const char kWatcherPath[] = "/StatusNotifierWatcher";
const char kWatcherInterface[] = "org.kde.StatusNotifierWatcher";
// A host that does not answer within this long is taken as absent: the GUI
// must not hang on a stuck peer of the user's session.
constexpr int kAskMilliseconds = 1000;

}  // namespace

TrayHosts::TrayHosts(QObject* parent) : TrayHosts(QDBusConnection::sessionBus(), parent) {}

TrayHosts::TrayHosts(const QDBusConnection& bus, QObject* parent) : QObject(parent), bus_(bus) {
    if (!bus_.isConnected()) {
        return;
    }
    watcher_ = new QDBusServiceWatcher(
        kWatcherService, bus_,
        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration,
        this);
    // A watcher that comes with its host registered (a bar that is both)
    // says so by its arrival; one whose host joins later says it by signal.
    connect(watcher_, &QDBusServiceWatcher::serviceRegistered, this, &TrayHosts::hostRegistered);
    connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this, &TrayHosts::vanished);
    bus_.connect(QString(), kWatcherPath, kWatcherInterface, "StatusNotifierHostRegistered", this,
                 SLOT(hostRegistered()));
}

bool TrayHosts::present() const {
    if (!bus_.isConnected() || !bus_.interface()->isServiceRegistered(kWatcherService)) {
        return false;
    }
    QDBusMessage ask = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
                                                      "org.freedesktop.DBus.Properties", "Get");
    ask << QString(kWatcherInterface) << QString("IsStatusNotifierHostRegistered");
    const QDBusMessage answer = bus_.call(ask, QDBus::Block, kAskMilliseconds);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) {
        return false;
    }
    return qvariant_cast<QDBusVariant>(answer.arguments().constFirst()).variant().toBool();
}

void TrayHosts::hostRegistered() {
    if (present()) {
        emit appeared();
    }
}
