// The firewall window: four tabs (program rules, network rules, security
// level, logs) under a heading and a Help button.
#pragma once

#include <QFrame>
#include <QString>

#include <memory>

#include "shared/rule_records.h"

namespace Ui {
class firewallwindow;
}
class DaemonClient;
class IpRule;
class LogManagerGui;
class PortRule;
class ProgramRule;
class SecurityRule;

class FireWallWindow : public QFrame {
    Q_OBJECT
  public:
    FireWallWindow(const RuleList& rules, DaemonClient& daemon, QWidget* parent = nullptr);
    ~FireWallWindow() override;

    // Opens on "Program Rules" at Medium, on "Security Level" at Low.
    void showGui();
    void setHelpUrl(const QString& url) { helpUrl_ = url; }
    SecurityRule* securityPage() const { return securityRule_; }
    ProgramRule* programPage() const { return programRule_; }
    PortRule* portPage() const { return portRule_; }
    IpRule* ipPage() const { return ipRule_; }
    LogManagerGui* logPage() const { return logManager_; }

  public slots:
    void slotShowHelp();
    void slotHandleUISelection(int index);

  protected:
    void changeEvent(QEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    // Escape closes (hides) the window, as a window's close does.
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void createFirewallWindow();
    void retranslateUiFireWall();

    std::unique_ptr<Ui::firewallwindow> form_;
    ProgramRule* programRule_ = nullptr;
    PortRule* portRule_ = nullptr;
    IpRule* ipRule_ = nullptr;
    LogManagerGui* logManager_ = nullptr;
    SecurityRule* securityRule_ = nullptr;
    QString helpUrl_;
};

