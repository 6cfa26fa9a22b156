// The GUI's presence on the desktop: the tray icon and its menu (about box,
// firewall window, help), and the "Firewall: On" notice.
#pragma once

#include <QDialog>
#include <QString>
#include <QSystemTrayIcon>

#include "shared/rule_records.h"

class DaemonClient;
class QAction;
class QMenu;
class QMessageBox;
class AboutDialog;
class FireWallWindow;
class TrayHosts;

class SystemTrayIcon : public QDialog {
    Q_OBJECT
  public:
    SystemTrayIcon(const RuleList& rules, DaemonClient& daemon, QWidget* parent = nullptr);
    ~SystemTrayIcon() override;

    void showGui();  // the notice, then the icon
    void hideGui();  // the icon
    void createFirewallMessageBox(const QString& text);
    void setHelpUrl(const QString& url);

    FireWallWindow* firewallWindow() const { return firewall_; }
    AboutDialog* aboutDialog() const { return about_; }
    // None on a display without a tray until a tray host comes.
    QSystemTrayIcon* trayIcon() const { return trayIcon_; }
    QMenu* menu() const { return menu_; }
    QMessageBox* notice() const { return notice_; }

  signals:
    void exitGui();

  public slots:
    void slotDisplayAboutDialog();
    void slotDisplayFireWallDialog();
    void slotDisplayHelpDialog();
    void slotIconActivated(QSystemTrayIcon::ActivationReason reason);

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void createSystemTrayIcon();
    void retranslate();

    void createMenu();
    void trayHostAppeared();
    void trayHostVanished();

    QAction* about_action_ = nullptr;
    QAction* firewall_action_ = nullptr;
    QAction* help_action_ = nullptr;
    QMenu* menu_ = nullptr;
    QMessageBox* notice_ = nullptr;
    QSystemTrayIcon* trayIcon_ = nullptr;
    AboutDialog* about_ = nullptr;
    FireWallWindow* firewall_ = nullptr;
    TrayHosts* hosts_ = nullptr;
    bool shown_ = false;  // between showGui and hideGui
    QString helpUrl_;
};
