// The "Logs" tab: the end-user log of one day, an entry's details, and how
// long the logs are kept. Nothing here goes to the daemon.
#pragma once

#include <QObject>

#include <vector>

#include "shared/log_manager.h"

class QWidget;

class DaemonClient;

namespace Ui {
class firewallwindow;
}

class LogManagerGui : public QObject {
    Q_OBJECT
  public:
    LogManagerGui(Ui::firewallwindow* form, DaemonClient& daemon, QWidget* parent = nullptr);

    void displayLogManagerUi();
    void displayLogSelectedDate();
    void displayLogInfoView(int row);
    void displayLogViewPolicy();
    void retranslate();
    const std::vector<_S_END_USR_MSG>& records() const { return records_; }

  public slots:
    void slotDisplayLogManagerView();
    void slotDisplayLogPolicyView();
    void slotDisplayLogViewDate();
    void slotDisplayLogInfo(int row, int column);
    void slotEnableInfo(int row, int column);
    void slotRefreshLog(int index);

  private:
    Ui::firewallwindow* form_;
    DaemonClient& daemon_;
    QWidget* window_;
    std::vector<_S_END_USR_MSG> records_;
};

// The "Feature" label of an end-user event type, empty for an unknown one.
QString FeatureLabel(int eventType);
