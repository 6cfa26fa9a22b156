#include "system_tray_icon.h"

#include <QAction>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <algorithm>

#include "about_dialog.h"
#include "desktop_open.h"
#include "firewall_window.h"
#include "shared/debug_log.h"
#include "tray_hosts.h"

namespace {

constexpr int kNoticeMilliseconds = 5000;

// Beside the tray icon when its host says where it is (below an icon in the
// upper half of the screen, above one in the lower half), else in the screen's
// lower right corner, where most trays are; always inside the screen.
void PlaceNearTray(QWidget* widget, const QRect& icon) {
    QScreen* screen = icon.isValid() ? QGuiApplication::screenAt(icon.center()) : nullptr;
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->availableGeometry();
    const QSize size = widget->frameGeometry().size();
    QPoint at(area.right() - size.width() - 8, area.bottom() - size.height() - 8);
    if (icon.isValid()) {
        const bool upper = icon.center().y() < area.center().y();
        at = QPoint(icon.center().x() - size.width() / 2,
                    upper ? icon.bottom() + 8 : icon.top() - size.height() - 8);
    }
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - size.width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - size.height())));
    widget->move(at);
}

}  // namespace

SystemTrayIcon::SystemTrayIcon(const RuleList& rules, DaemonClient& daemon, QWidget* parent)
    : QDialog(parent) {
    about_ = new AboutDialog();
    firewall_ = new FireWallWindow(rules, daemon);
    notice_ = new QMessageBox();
    notice_->setObjectName("firewallNotice");
    createMenu();
    hosts_ = new TrayHosts(this);
    connect(hosts_, &TrayHosts::appeared, this, &SystemTrayIcon::trayHostAppeared);
    connect(hosts_, &TrayHosts::vanished, this, &SystemTrayIcon::trayHostVanished);
    // Qt decides once per process whether its icons go to a StatusNotifierItem
    // host, when the first one is made. On X11 the icon is made now: without
    // such a host it docks in an XEmbed tray, now or whenever one starts. On
    // Wayland there is no other kind of tray, so the icon waits for a host.
    if (QGuiApplication::platformName() == QLatin1String("xcb") || hosts_->present()) {
        createSystemTrayIcon();
    }
}

SystemTrayIcon::~SystemTrayIcon() {
    delete trayIcon_;
    delete menu_;
    delete notice_;
    delete firewall_;
    delete about_;
}

void SystemTrayIcon::createMenu() {
    menu_ = new QMenu();
    menu_->setObjectName("trayMenu");
    about_action_ = menu_->addAction(QString(), this, &SystemTrayIcon::slotDisplayAboutDialog);
    menu_->addSeparator();
    firewall_action_ =
        menu_->addAction(QString(), this, &SystemTrayIcon::slotDisplayFireWallDialog);
    menu_->addSeparator();
    help_action_ = menu_->addAction(QString(), this, &SystemTrayIcon::slotDisplayHelpDialog);
    retranslate();
}

void SystemTrayIcon::createSystemTrayIcon() {
    // Each size drawn from the SVG, so a host that shows the icon larger than
    // 16 px gets a sharp one.
    QIcon icon(":resource/images/vesk_mac_icon16.png");
    for (int size : {22, 24, 32, 48, 64}) {
        icon.addFile(QString(":resource/images/tray%1.png").arg(size), QSize(size, size));
    }
    trayIcon_ = new QSystemTrayIcon(icon);
    trayIcon_->setContextMenu(menu_);
    trayIcon_->setToolTip(tr("Korvel Vesk Guard is running"));
    connect(trayIcon_, &QSystemTrayIcon::activated, this, &SystemTrayIcon::slotIconActivated);
}

void SystemTrayIcon::retranslate() {
    about_action_->setText(tr("About Korvel Vesk Guard"));
    firewall_action_->setText(tr("Firewall"));
    help_action_->setText(tr("Help"));
    if (trayIcon_ != nullptr) {
        trayIcon_->setToolTip(tr("Korvel Vesk Guard is running"));
    }
    notice_->setWindowTitle(tr("Korvel Vesk Guard"));
}

void SystemTrayIcon::setHelpUrl(const QString& url) {
    helpUrl_ = url;
    firewall_->setHelpUrl(url);
}

void SystemTrayIcon::showGui() {
    shown_ = true;
    if (trayIcon_ == nullptr && hosts_->present()) {
        createSystemTrayIcon();
    }
    // The icon first: the notice is a window, and a program's first window
    // may take its drawing's set-up (OpenGL's, on GNOME) before it shows.
    if (trayIcon_ != nullptr) {
        trayIcon_->show();
    }
    createFirewallMessageBox(tr("Firewall: On"));
    // Qt's own answer is asked only once an icon exists: asking earlier would
    // settle, for good, that there is no StatusNotifierItem host.
    if (trayIcon_ == nullptr || !QSystemTrayIcon::isSystemTrayAvailable()) {
        // No tray on this desktop (or none yet): the window is the way in.
        VESK_DEBUG(DEBUG_WARNING, "No system tray is available: the firewall window is opened");
        slotDisplayFireWallDialog();
    }
}

void SystemTrayIcon::hideGui() {
    shown_ = false;
    if (trayIcon_ != nullptr) {
        trayIcon_->hide();
    }
}

void SystemTrayIcon::trayHostAppeared() {
    if (trayIcon_ != nullptr) {
        return;  // an icon of Qt's registers again with a host that comes back
    }
    createSystemTrayIcon();
    if (shown_) {
        trayIcon_->show();
        VESK_DEBUG(DEBUG_INFO, "A system tray appeared: the icon is in it");
    }
}

void SystemTrayIcon::trayHostVanished() {
    if (trayIcon_ == nullptr || !shown_ || QSystemTrayIcon::isSystemTrayAvailable()) {
        return;
    }
    VESK_DEBUG(DEBUG_WARNING, "The system tray is gone: the firewall window is opened");
    slotDisplayFireWallDialog();
}

void SystemTrayIcon::createFirewallMessageBox(const QString& text) {
    notice_->setText(text);
    notice_->setModal(false);
    notice_->setIconPixmap(QPixmap(":/resource/images/alert_icon.png"));
    notice_->setStandardButtons(QMessageBox::NoButton);
    if (auto* label = notice_->findChild<QLabel*>("qt_msgbox_label")) {
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setMinimumHeight(48);
    }
    notice_->adjustSize();
    PlaceNearTray(notice_, trayIcon_ != nullptr ? trayIcon_->geometry() : QRect());
    // An icon shown a moment ago may not have its place in the tray yet: the
    // notice moves beside it once the host has docked it.
    for (int delay : {50, 200, 500, 1000}) {
        QTimer::singleShot(delay, notice_, [this] {
            if (trayIcon_ != nullptr && trayIcon_->geometry().isValid()) {
                PlaceNearTray(notice_, trayIcon_->geometry());
            }
        });
    }
    notice_->raise();
    notice_->activateWindow();
    notice_->show();
    // A precise timer: a coarse one may fire up to 5 % early.
    QTimer::singleShot(kNoticeMilliseconds, Qt::PreciseTimer, notice_, &QWidget::hide);
}

void SystemTrayIcon::slotDisplayAboutDialog() {
    about_->showAboutDialog();
}

void SystemTrayIcon::slotDisplayFireWallDialog() {
    firewall_->raise();
    firewall_->activateWindow();
    firewall_->showGui();
}

void SystemTrayIcon::slotDisplayHelpDialog() {
    OpenWithDesktop(helpUrl_);
}

void SystemTrayIcon::slotIconActivated(QSystemTrayIcon::ActivationReason reason) {
    // A click opens the window as a double-click does: the StatusNotifierItem
    // hosts of today's desktops send a click ("Activate") and never a
    // double-click.
    if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger) {
        firewall_->raise();
        firewall_->setFocus();
        firewall_->activateWindow();
        firewall_->showGui();
    }
}

void SystemTrayIcon::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
    QDialog::changeEvent(event);
}
