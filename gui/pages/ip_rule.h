// The IP rules of the "Network Rules" tab (single addresses and ranges), a
// view over the IP rule model, and the dialog that adds or modifies one.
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
class IpAddress;
class IpRulePage;
}  // namespace Ui

class IpRuleDialog : public QDialog {
    Q_OBJECT
  public:
    explicit IpRuleDialog(QWidget* parent = nullptr);
    ~IpRuleDialog() override;

    // 0, or -1 when a required address is empty.
    int getIpRuleDialogData(_E_RULE_TYPE& type, QString& first, QString& second,
                            _E_INTERNET_ACT& action);
    void setIpRuleDialogData(_E_RULE_TYPE type, const QString& first, const QString& second,
                             _E_INTERNET_ACT action);
    void clearIpRuleDialogData();
    void retranslate();
    // What is wrong with an entry, said over the dialog, which stays open
    // with the entry for the person to mend; empty when it can be sent.
    using Check = std::function<QString(_E_RULE_TYPE, const QString&, const QString&)>;
    void setCheck(Check check) { check_ = std::move(check); }

  signals:
    void signalIpRuleDialogOkClicked(int type, QString first, QString second, int action);

  public slots:
    void slotIpRuleDialogOk();
    void slotChangeIpWindow(int index);

  private:
    std::unique_ptr<Ui::IpAddress> form_;
    Check check_;
};

class IpRule : public QFrame {
    Q_OBJECT
  public:
    IpRule(const RuleList& rules, DaemonClient& daemon, QWidget* parent = nullptr);
    ~IpRule() override;

    IpRuleModel* model() { return &model_; }
    // A row, as an acknowledged addition adds it.
    void addIpRow(const QString& first, const QString& second, _E_RULE_TYPE type,
                  _E_INTERNET_ACT action);
    void hideGui();
    void retranslate();
    void clearSelection();
    IpRuleDialog* dialog() const { return dialog_; }

  public slots:
    void slotAddIp();
    void slotEditIpRule();
    void slotDeleteIp();
    void slotIpRuleDialogOkClicked(int type, QString first, QString second, int action);

  private:
    // A click on a row's access cell: the allow/block menu.
    void AccessClicked(const QModelIndex& index);
    QString Message(int result) const;
    // The rule being modified (the selected row), or an empty row when adding.
    IpRuleRow Modified() const;
    // The entry against the listed rules (and, when modifying, the selected one).
    QString Problem(const QString& first, const QString& second) const;

    std::unique_ptr<Ui::IpRulePage> form_;
    DaemonClient& daemon_;
    IpRuleModel model_;
    IpRuleDialog* dialog_;
    int request_ = REQ_ADD;
};
