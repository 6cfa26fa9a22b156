// The "Security Level" tab: the level slider (Low or Medium) and the outbound
// exception box. Moving either only sends a request; the page changes when the
// daemon's acknowledgement arrives.
#pragma once

#include <QFrame>

#include "shared/rule_records.h"

class DaemonClient;

namespace Ui {
class firewallwindow;
}

class SecurityRule : public QFrame {
    Q_OBJECT
  public:
    SecurityRule(Ui::firewallwindow* form, DaemonClient& daemon, QWidget* parent = nullptr);

    // Shows a level: slider, descriptions, warning, exception box, rule tabs.
    void changeSecLevel(_E_SEC_LEVEL level);
    _E_SEC_LEVEL getSecurityLevel() const { return level_; }
    // The daemon's conflict notice: a modal message, then Low is asked for.
    void displayConflictMsg();
    void retranslate();

  signals:
    void sliderMoved(int value);

  public slots:
    void slotShowSecLevel(int value);
    void slotShowExceptError(bool checked);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    Ui::firewallwindow* form_;
    DaemonClient& daemon_;
    _E_SEC_LEVEL level_ = SEC_MEDIUM;
};
