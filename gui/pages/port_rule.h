// The port rules of the "Network Rules" tab, and the dialog that adds or
// modifies one.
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
class PortRuleDialog;
}  // namespace Ui

class PortRuleDialog : public QDialog {
    Q_OBJECT
  public:
    explicit PortRuleDialog(QWidget* parent = nullptr);
    ~PortRuleDialog() override;

    void setPortRuleDialogData(_E_PROTOCOL protocol, _E_INTERNET_ACT action, const QString& port);
    void clearPortRuleDialogData();
    void retranslate();

  signals:
    void signalPortRuleDialogOkClicked(int protocol, int action, QString port);

  public slots:
    void slotPortRuleOk();

  private:
    std::unique_ptr<Ui::PortRuleDialog> form_;
};

class PortRule : public QFrame {
    Q_OBJECT
  public:
    PortRule(const RuleList& rules, Ui::firewallwindow* form, QWidget* parent = nullptr);
    ~PortRule() override;

    void addPortRuleData(const RuleList& rules);
    void insertPortRuleRow(const QString& port, _E_PROTOCOL protocol, _E_INTERNET_ACT action,
                           int row);
    void addRow(const QString& port, _E_PROTOCOL protocol, _E_INTERNET_ACT action);
    void deleteRow(const QString& port, _E_PROTOCOL protocol, _E_INTERNET_ACT action);
    void modifyRow(const QString& port, _E_PROTOCOL protocol, _E_INTERNET_ACT action,
                   const QString& oldPort, _E_PROTOCOL oldProtocol);
    void getPortRowdata(int row, QString& port, _E_PROTOCOL& protocol,
                        _E_INTERNET_ACT& action) const;
    void disableButtons();
    void hideGui();
    void retranslate();
    void clearSelection();
    PortRuleDialog* dialog() const { return dialog_; }

  public slots:
    void slotAddPort();
    void slotEditPortRule();
    void slotDeletePort();
    void slotPortRuleDialogOkClicked(int protocol, int action, QString port);
    void slotCellDoubleClicked(int row, int column);
    void slotItemClicked(QTableWidgetItem* item);

  private:
    std::vector<PortRow> Rows() const;
    int FindRow(const QString& port, _E_PROTOCOL protocol) const;

    PortRuleDialog* dialog_;
    int request_ = REQ_ADD;
    Ui::firewallwindow* form_;
};

// The protocol as the table shows it.
QString ProtocolName(_E_PROTOCOL protocol);
