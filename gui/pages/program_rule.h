// The "Program Rules" tab: the programs with a rule and whether each may reach
// the Internet; adding, deleting, switching and details; and the alert that
// asks about a program without a rule. A view over the program rule model.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <deque>
#include <memory>

#include "rule_models.h"
#include "shared/rule_records.h"

class AlertDialog;
class DaemonClient;
class ProgramInfo;

namespace Ui {
class ProgramRulePage;
}

class ProgramRule : public QWidget {
    Q_OBJECT
  public:
    ProgramRule(const RuleList& rules, DaemonClient& daemon, QWidget* parent = nullptr);
    ~ProgramRule() override;

    ProgramRuleModel* model() { return &model_; }
    // A row, as an acknowledged addition adds it.
    void addRow(const QString& name, const QString& path, _E_INTERNET_ACT action);
    bool isDuplicateProgramEntry(const QString& name) const;
    // The daemon asks about a program: its alert is shown at once when no other
    // is open, else it waits its turn (one dialog at a time, no nested event
    // loop); a program already shown or waiting is not asked about twice.
    void showProgramRuleAlert(const QString& name, const QString& path,
                              const QString& destination = {});
    // The alerts waiting behind the one shown.
    size_t waitingAlerts() const { return waiting_.size(); }
    void showProgramDetails(int row);
    void hideGui();
    void retranslate();
    void clearSelection();

  public slots:
    void slotAddProgram();
    void slotDeleteProgram();
    void slotShowProgramInfoDetails();
    void slotMenuItemAllow();
    void slotMenuItemBlock();
    void slotOpenFolder();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void SwitchTo(_E_INTERNET_ACT action);
    int SingleSelectedRow() const;
    // A click on a row's access cell: the allow/block menu.
    void AccessClicked(const QModelIndex& index);
    // Shows the first waiting alert, if any.
    void ShowNextAlert();

    struct WaitingAlert {
        QString name;
        QString path;
        QString destination;  // of the program's first connection
    };

    std::unique_ptr<Ui::ProgramRulePage> form_;
    DaemonClient& daemon_;
    ProgramRuleModel model_;
    // The table's viewport, whose mouse events this page filters. Compared,
    // never asked of the table: the filter also sees the events of the table's
    // own destruction, when the table can no longer answer.
    QPointer<QWidget> viewport_;
    int menuRow_ = -1;  // the row whose folder menu was opened
    ProgramInfo* details_ = nullptr;
    QPointer<AlertDialog> shownAlert_;
    std::deque<WaitingAlert> waiting_;
};
