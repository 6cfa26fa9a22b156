// The StatusNotifierItem tray hosts on the session bus: the trays of Wayland
// desktops and of many X11 ones (a panel or bar that shows the icons of other
// programs, reached through the "org.kde.StatusNotifierWatcher" service).
#pragma once

#include <QDBusConnection>
#include <QObject>

class QDBusServiceWatcher;

class TrayHosts : public QObject {
    Q_OBJECT
  public:
    // Watches the session bus of this process's environment; without one
    // there is never a host.
    explicit TrayHosts(QObject* parent = nullptr);
    explicit TrayHosts(const QDBusConnection& bus, QObject* parent = nullptr);

    // Whether a host shows items now (asked of the watcher, not remembered).
    bool present() const;

  signals:
    // A host registered (a watcher came, or a host joined the one there).
    void appeared();
    // The watcher left the bus: no host shows items any more.
    void vanished();

  private slots:
    void hostRegistered();

  private:
    QDBusConnection bus_;
    QDBusServiceWatcher* watcher_ = nullptr;
};
