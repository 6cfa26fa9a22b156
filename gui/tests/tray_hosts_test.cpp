// The tray hosts as the GUI learns of them, on a session bus of the test's
// own: a watcher that comes without a host, a host that joins it later, the
// watcher leaving.
#include <gtest/gtest.h>

#include <atomic>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include "testing/temp_dir.h"
#include "tray_hosts.h"

namespace {

// What the GUI reads of a StatusNotifierWatcher: whether a host is registered.
// It answers from a thread of its own, as a panel answers from its process:
// the GUI's question blocks the thread that asks.
class FakeWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  public:
    bool hostRegistered() const { return host; }
    std::atomic<bool> host = false;
};

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "tray_hosts_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

TEST(TrayHosts, AWatcherItsHostJoiningLaterAndTheWatcherLeaving) {
    App();
    TempDir dir("vesk-tray-bus");
    QProcess daemon;
    daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1",
                                 QString("--address=unix:path=%1/bus").arg(dir.path().c_str())});
    ASSERT_TRUE(daemon.waitForReadyRead(10000)) << "no dbus-daemon";
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    QDBusConnection gui = QDBusConnection::connectToBus(address, "gui");
    QDBusConnection panel = QDBusConnection::connectToBus(address, "panel");
    ASSERT_TRUE(gui.isConnected() && panel.isConnected());

    TrayHosts hosts(gui);
    QSignalSpy appeared(&hosts, &TrayHosts::appeared);
    QSignalSpy vanished(&hosts, &TrayHosts::vanished);
    EXPECT_FALSE(hosts.present());  // nobody on the bus

    // A watcher with no host yet (a panel whose tray is still starting):
    // not a tray, and no news of one.
    FakeWatcher watcher;
    QThread panelThread;
    watcher.moveToThread(&panelThread);
    panelThread.start();
    ASSERT_TRUE(panel.registerObject("/StatusNotifierWatcher", &watcher,
                                     QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(panel.registerService("org.kde.StatusNotifierWatcher"));
    QTest::qWait(200);
    EXPECT_FALSE(hosts.present());
    EXPECT_EQ(appeared.count(), 0);

    // The host joins; news of it from another program of the session does
    // not count, the watcher's own does: a tray.
    watcher.host = true;
    QDBusConnection stranger = QDBusConnection::connectToBus(address, "stranger");
    stranger.send(QDBusMessage::createSignal(
        "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", "StatusNotifierHostRegistered"));
    EXPECT_FALSE(appeared.wait(300));
    panel.send(QDBusMessage::createSignal("/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                          "StatusNotifierHostRegistered"));
    ASSERT_TRUE(appeared.wait(5000));
    EXPECT_TRUE(hosts.present());

    // The panel ends: no tray.
    panel.unregisterService("org.kde.StatusNotifierWatcher");
    ASSERT_TRUE(vanished.wait(5000));
    EXPECT_FALSE(hosts.present());

    QDBusConnection::disconnectFromBus("gui");
    QDBusConnection::disconnectFromBus("panel");
    QDBusConnection::disconnectFromBus("stranger");
    panelThread.quit();
    panelThread.wait();
    daemon.kill();
    daemon.waitForFinished();
}

// Without a session bus (a desktop without one, or an environment that lost
// it) there is never a tray host, and asking does not hang.
TEST(TrayHosts, NoBusNoHost) {
    App();
    QDBusConnection none =
        QDBusConnection::connectToBus(QString("unix:path=/nonexistent/bus"), "none");
    TrayHosts hosts(none);
    EXPECT_FALSE(hosts.present());
    QDBusConnection::disconnectFromBus("none");
}

}  // namespace

#include "tray_hosts_test.moc"
