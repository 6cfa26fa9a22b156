/*
 * Builds the firewall window. It loads the generated form, creates the program, port and IP rule
 * pages from one rule list and daemon client, and places them on their tabs. The log and security
 * pages work on this window's own form. Retranslation starts here and reaches every page, so one
 * LanguageChange event updates them all. Switching tabs clears the selection on the rule tables
 * that are no longer in view, and Escape hides the window.
 */
#include "firewall_window.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include "desktop_open.h"
#include "ip_rule.h"
#include "log_manager_gui.h"
#include "port_rule.h"
#include "program_rule.h"
#include "security_rule.h"
#include "ui_firewallwindow.h"

namespace {

// Tab indexes in the form's order; showGui, retranslation and the selection handler all rely on
// them.
constexpr int kProgramTab = 0;
constexpr int kNetworkTab = 1;
constexpr int kSecurityTab = 2;
constexpr int kLogTab = 3;

}  // namespace

FireWallWindow::FireWallWindow(const RuleList& rules, DaemonClient& daemon, QWidget* parent)
    : QFrame(parent), form_(std::make_unique<Ui::firewallwindow>()) {
    form_->setupUi(this);
    // The rule pages, each with its own form, in their places on the tabs.
    programRule_ = new ProgramRule(rules, daemon, this);
    form_->programLayout->addWidget(programRule_);
    portRule_ = new PortRule(rules, daemon, this);
    // The port page goes in at 1 first, so the IP page's index 3 already counts it among the
    // layout's items.
    form_->networkLayout->insertWidget(1, portRule_);
    ipRule_ = new IpRule(rules, daemon, this);
    form_->networkLayout->insertWidget(3, ipRule_);
    // These two pages get the window's form rather than one of their own and work on its widgets,
    // such as the log table and the tab bar.
    logManager_ = new LogManagerGui(form_.get(), daemon, this);
    securityRule_ = new SecurityRule(form_.get(), daemon, this);
    // Must come after all five pages exist, because retranslateUiFireWall calls retranslate on
    // each of them.
    createFirewallWindow();
}

FireWallWindow::~FireWallWindow() = default;

void FireWallWindow::createFirewallWindow() {
    setObjectName("firewallWindow");
    setFixedSize(514, 504);
    // primaryScreen can be null; the window then keeps its default position.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Puts the window's centre on the work area's centre. A 1920x1040 area has its centre at
        // (959,519), and the 514x504 frame has its centre at (256,251), so the window moves to
        // (703,268).
        move(area.center() - rect().center());
    }
    form_->cFirewallIcon->setPixmap(QPixmap(":/resource/images/firewall_icon_img.png"));
    QFont heading = form_->cHeading->font();
    heading.setBold(true);
    heading.setPointSize(heading.pointSize() + 3);
    form_->cHeading->setFont(heading);
    retranslateUiFireWall();
    connect(form_->cHelpButton, &QPushButton::clicked, this, &FireWallWindow::slotShowHelp);
    connect(form_->firewallTab, &QTabWidget::currentChanged, this,
            &FireWallWindow::slotHandleUISelection);
}

void FireWallWindow::retranslateUiFireWall() {
    setWindowTitle(tr("Korvel Vesk Guard"));
    form_->firewallTab->setTabText(kProgramTab, tr("Program Rules"));
    form_->firewallTab->setTabText(kNetworkTab, tr("Network Rules"));
    form_->firewallTab->setTabText(kSecurityTab, tr("Security Level"));
    form_->firewallTab->setTabText(kLogTab, tr("Logs"));
    form_->cHeading->setText(tr("Firewall"));
    form_->cHeadingDesc->setText(tr("Detect and block unauthorized access to the Internet."));
    form_->cHelpButton->setText(tr("Help"));
    form_->cPortRuleLabel->setText(tr("Port Rule"));
    form_->cIpRuleLabel->setText(tr("IP Rule"));
    securityRule_->retranslate();
    programRule_->retranslate();
    portRule_->retranslate();
    ipRule_->retranslate();
    logManager_->retranslate();
}

void FireWallWindow::showGui() {
    // Medium opens on Program Rules; any other level opens on Security Level.
    form_->firewallTab->setCurrentIndex(
        securityRule_->getSecurityLevel() == SEC_MEDIUM ? kProgramTab : kSecurityTab);
    show();
}

void FireWallWindow::slotShowHelp() {
    OpenWithDesktop(helpUrl_);
}

void FireWallWindow::slotHandleUISelection(int index) {
    // Leaving Program Rules clears its selection, and coming back to it clears the port and IP
    // selections.
    if (index != kProgramTab) {
        programRule_->clearSelection();
    } else {
        portRule_->clearSelection();
        ipRule_->clearSelection();
    }
}

void FireWallWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslateUiFireWall();
    }
    QFrame::changeEvent(event);
}

void FireWallWindow::keyPressEvent(QKeyEvent* event) {
    // The key is accepted so that it goes no further up to the parent.
    if (event->key() == Qt::Key_Escape) {
        hide();
        event->accept();
        return;
    }
    QFrame::keyPressEvent(event);
}

void FireWallWindow::keyReleaseEvent(QKeyEvent* event) {
    // Help opens when F1 is released, and the event still goes on to QFrame.
    if (event->key() == Qt::Key_F1) {
        slotShowHelp();
    }
    QFrame::keyReleaseEvent(event);
}
