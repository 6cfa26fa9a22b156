#include "tray_hosts.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace {

const char kWatcherService[] = "org.kde.StatusNotifierWatcher";
const char kWatcherPath[] = "/StatusNotifierWatcher";
const char kWatcherInterface[] = "org.kde.StatusNotifierWatcher";
// A host that does not answer within this long is taken as absent: the GUI
// must not hang on a stuck peer of the user's session.
constexpr int kAskMilliseconds = 1000;

QDBusMessage AskForAHost() {
    QDBusMessage ask = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
                                                      "org.freedesktop.DBus.Properties", "Get");
    ask << QString(kWatcherInterface) << QString("IsStatusNotifierHostRegistered");
    return ask;
}

bool SaysAHostIsThere(const QDBusMessage& answer) {
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) {
        return false;
    }
    return qvariant_cast<QDBusVariant>(answer.arguments().constFirst()).variant().toBool();
}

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
    // Only the watcher's own signal counts: another program of the session
    // cannot make the GUI ask again and again.
    bus_.connect(kWatcherService, kWatcherPath, kWatcherInterface, "StatusNotifierHostRegistered",
                 this, SLOT(hostRegistered()));
}

bool TrayHosts::present() const {
    if (!bus_.isConnected() || !bus_.interface()->isServiceRegistered(kWatcherService)) {
        return false;
    }
    return SaysAHostIsThere(bus_.call(AskForAHost(), QDBus::Block, kAskMilliseconds));
}

void TrayHosts::hostRegistered() {
    // Asked without waiting: news of a host never holds up the GUI, however
    // slow the watcher is to answer.
    auto* pending =
        new QDBusPendingCallWatcher(bus_.asyncCall(AskForAHost(), kAskMilliseconds), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                if (SaysAHostIsThere(call->reply())) {
                    emit appeared();
                }
                call->deleteLater();
            });
}
