// The IP rules of the "Network Rules" tab (single addresses and ranges), and
// the dialog that adds or modifies one.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QString>

#include <memory>
#include <vector>

#include "rule_validation.h"
#include "shared/rule_records.h"

class QTableWidgetItem;

namespace Ui {
class firewallwindow;
class IpAddress;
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

  signals:
    void signalIpRuleDialogOkClicked(int type, QString first, QString second, int action);

  public slots:
    void slotIpRuleDialogOk();
    void slotChangeIpWindow(int index);

  private:
    std::unique_ptr<Ui::IpAddress> form_;
};

class IpRule : public QFrame {
    Q_OBJECT
  public:
    IpRule(const RuleList& rules, Ui::firewallwindow* form, QWidget* parent = nullptr);
    ~IpRule() override;

    void addIPRuleData(const RuleList& rules);
    void insertIPRuleRow(const QString& first, const QString& second, _E_RULE_TYPE type,
                         _E_INTERNET_ACT action, int row);
    void addIpRow(const QString& first, const QString& second, _E_RULE_TYPE type,
                  _E_INTERNET_ACT action);
    void deleteIpRow(const QString& first, const QString& second, _E_INTERNET_ACT action);
    void modifyRow(const QString& first, const QString& second, _E_RULE_TYPE type,
                   _E_INTERNET_ACT action, const QString& oldFirst, const QString& oldSecond);
    void getIpRowdata(int row, QString& first, QString& second, _E_RULE_TYPE& type,
                      _E_INTERNET_ACT& action) const;
    void disableButtons();
    void hideGui();
    void retranslate();
    void clearSelection();
    IpRuleDialog* dialog() const { return dialog_; }

  public slots:
    void slotAddIp();
    void slotEditIpRule();
    void slotDeleteIp();
    void slotIpRuleDialogOkClicked(int type, QString first, QString second, int action);
    void slotIpRuleCellDoubleClicked(int row, int column);
    void slotItemClicked(QTableWidgetItem* item);

  private:
    int FindRow(const QString& first, const QString& second) const;
    QString Message(int result) const;

    IpRuleDialog* dialog_;
    int request_ = REQ_ADD;
    Ui::firewallwindow* form_;
    std::vector<SIPInfo_t> listed_;
};
