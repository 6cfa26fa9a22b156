// The port rules of the "Network Rules" tab, a view over the port rule model,
// and the dialog that adds or modifies one.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "rule_models.h"
#include "rule_validation.h"
#include "shared/rule_records.h"

class DaemonClient;

namespace Ui {
class PortRuleDialog;
class PortRulePage;
}  // namespace Ui

class PortRuleDialog : public QDialog {
    Q_OBJECT
  public:
    explicit PortRuleDialog(QWidget* parent = nullptr);
    ~PortRuleDialog() override;

    void setPortRuleDialogData(_E_PROTOCOL protocol, _E_INTERNET_ACT action, const QString& port);
    void clearPortRuleDialogData();
    void retranslate();
    // What is wrong with an entry, said over the dialog, which stays open
    // with the entry for the person to mend; empty when it can be sent.
    using Check = std::function<QString(int port, _E_PROTOCOL)>;
    void setCheck(Check check) { check_ = std::move(check); }

  signals:
    void signalPortRuleDialogOkClicked(int protocol, int action, QString port);

  public slots:
    void slotPortRuleOk();

  private:
    std::unique_ptr<Ui::PortRuleDialog> form_;
    Check check_;
};

class PortRule : public QFrame {
    Q_OBJECT
  public:
    PortRule(const RuleList& rules, DaemonClient& daemon, QWidget* parent = nullptr);
    ~PortRule() override;

    PortRuleModel* model() { return &model_; }
    // A row, as an acknowledged addition adds it.
    void addRow(const QString& port, _E_PROTOCOL protocol, _E_INTERNET_ACT action);
    void hideGui();
    void retranslate();
    void clearSelection();
    PortRuleDialog* dialog() const { return dialog_; }

  public slots:
    void slotAddPort();
    void slotEditPortRule();
    void slotDeletePort();
    void slotPortRuleDialogOkClicked(int protocol, int action, QString port);

  private:
    // A click on a row's access cell: the allow/block menu.
    void AccessClicked(const QModelIndex& index);

    std::unique_ptr<Ui::PortRulePage> form_;
    DaemonClient& daemon_;
    PortRuleModel model_;
    PortRuleDialog* dialog_;
    int request_ = REQ_ADD;
};
