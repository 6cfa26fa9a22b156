// The "Program Rules" tab: the programs with a rule and whether each may reach
// the Internet; adding, deleting, switching and details; and the alert that
// asks about a program without a rule.
#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>

#include <deque>

#include "shared/rule_records.h"

class QTableWidgetItem;
class AlertDialog;
class ProgramInfo;

namespace Ui {
class firewallwindow;
}

class ProgramRule : public QFrame {
    Q_OBJECT
  public:
    ProgramRule(const RuleList& rules, Ui::firewallwindow* form, QWidget* parent = nullptr);
    ~ProgramRule() override;

    void addProgramRuleData(const RuleList& rules);
    void insertProgramRuleRow(const QString& name, const QString& path, _E_INTERNET_ACT action,
                              int row);
    void addRow(const QString& name, const QString& path, _E_INTERNET_ACT action);
    void deleteRow(const QString& name);
    bool isDuplicateProgramEntry(const QString& name) const;
    void getProgramRowdata(int row, QString& name, QString& path, _E_INTERNET_ACT& action) const;
    // The daemon asks about a program: its alert is shown at once when no other
    // is open, else it waits its turn (one dialog at a time, no nested event
    // loop); a program already shown or waiting is not asked about twice.
    void showProgramRuleAlert(const QString& name, const QString& path,
                              const QString& destination = {});
    // The alerts waiting behind the one shown.
    size_t waitingAlerts() const { return waiting_.size(); }
    void showProgramDetails(int row);
    void disableButtons();
    void hideGui();
    void retranslate();
    void clearSelection();

  public slots:
    void slotAddProgram();
    void slotDeleteProgram();
    void slotShowProgramInfoDetails();
    void slotItemClicked(QTableWidgetItem* item);
    void slotItemSelectChanged();
    void slotMenuItemAllow();
    void slotMenuItemBlock();
    void slotOpenFolder();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void SwitchTo(_E_INTERNET_ACT action);
    int SingleSelectedRow() const;
    // Shows the first waiting alert, if any.
    void ShowNextAlert();

    struct WaitingAlert {
        QString name;
        QString path;
        QString destination;  // of the program's first connection
    };

    Ui::firewallwindow* form_;
    // The table's viewport, whose mouse events this page filters. Compared,
    // never asked of the table: the filter also sees the events of the table's
    // own destruction, when the table can no longer answer.
    QPointer<QWidget> viewport_;
    QTableWidgetItem* currentItem_ = nullptr;
    ProgramInfo* details_ = nullptr;
    QPointer<AlertDialog> shownAlert_;
    std::deque<WaitingAlert> waiting_;
};
