#include "ip_rule.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <QTableWidget>

#include "common_utility.h"
#include "rule_table.h"
#include "ui_firewallwindow.h"
#include "ui_ipruledialog.h"

namespace {

enum Column { kAddress = 0, kAccess = 1, kCode = 2 };

QString RowText(const QString& first, const QString& second) {
    return second.isEmpty() ? first : first + "-" + second;
}

}  // namespace

IpRuleDialog::IpRuleDialog(QWidget* parent)
    : QDialog(parent), form_(std::make_unique<Ui::IpAddress>()) {
    form_->setupUi(this);
    setObjectName("ipRuleDialog");
    const QString part = "(?:[0-1]?[0-9]?[0-9]|2[0-4][0-9]|25[0-5])";
    const QRegularExpression address("^" + part + "\\." + part + "\\." + part + "\\." + part + "$");
    form_->cIpStart->setValidator(new QRegularExpressionValidator(address, this));
    form_->cIpEnd->setValidator(new QRegularExpressionValidator(address, this));
    form_->cIpType->addItems({QString(), QString()});
    form_->cSelectAcc->addItems({QString(), QString()});
    retranslate();
    clearIpRuleDialogData();
    connect(form_->cIpType, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &IpRuleDialog::slotChangeIpWindow);
    connect(form_->cIpRuleOk, &QPushButton::clicked, this, &IpRuleDialog::slotIpRuleDialogOk);
    connect(form_->cIpRuleCancel, &QPushButton::clicked, this, &QDialog::reject);
}

IpRuleDialog::~IpRuleDialog() = default;

void IpRuleDialog::retranslate() {
    setWindowTitle(tr("Korvel Vesk Guard"));
    form_->cTypeLabel->setText(tr("Add:"));
    form_->cIpType->setItemText(0, tr("Single IP Address"));
    form_->cIpType->setItemText(1, tr("IP Address Range"));
    form_->cAccessLabel->setText(tr("Internet Access:"));
    form_->cSelectAcc->setItemText(0, tr("Block"));
    form_->cSelectAcc->setItemText(1, tr("Allow"));
    form_->cIpRuleOk->setText(tr("OK"));
    form_->cIpRuleCancel->setText(tr("Cancel"));
    slotChangeIpWindow(form_->cIpType->currentIndex());
}

void IpRuleDialog::slotChangeIpWindow(int index) {
    const bool range = index == 1;
    form_->cIpStartLabel->setText(range ? tr("Starting IP Address:") : tr("IP Address:"));
    form_->cIpEndLabel->setText(tr("Ending IP Address:"));
    form_->cIpEndLabel->setVisible(range);
    form_->cIpEnd->setVisible(range);
}

void IpRuleDialog::clearIpRuleDialogData() {
    form_->cIpType->setCurrentIndex(0);
    form_->cSelectAcc->setCurrentIndex(0);
    form_->cIpStart->clear();
    form_->cIpEnd->clear();
    slotChangeIpWindow(0);
}

void IpRuleDialog::setIpRuleDialogData(_E_RULE_TYPE type, const QString& first,
                                       const QString& second, _E_INTERNET_ACT action) {
    (void)action;  // the access choice stays at Block, as the page opens it
    form_->cIpType->setCurrentIndex(type == IP_RANGE_RULE ? 1 : 0);
    form_->cIpStart->setText(first);
    form_->cIpEnd->setText(second);
}

int IpRuleDialog::getIpRuleDialogData(_E_RULE_TYPE& type, QString& first, QString& second,
                                      _E_INTERNET_ACT& action) {
    type = form_->cIpType->currentIndex() == 0 ? IP_RULE : IP_RANGE_RULE;
    first = form_->cIpStart->text();
    second = type == IP_RULE ? QString() : form_->cIpEnd->text();
    if (first.isEmpty() || (type == IP_RANGE_RULE && second.isEmpty())) {
        ShowPageMessage(this, tr("Invalid IP address."));
        show();
        return -1;
    }
    action = form_->cSelectAcc->currentIndex() == 0 ? ACT_BLOCK : ACT_ALLOW;
    return 0;
}

void IpRuleDialog::slotIpRuleDialogOk() {
    _E_RULE_TYPE type;
    QString first, second;
    _E_INTERNET_ACT action;
    if (getIpRuleDialogData(type, first, second, action) != 0) {
        return;
    }
    accept();
    emit signalIpRuleDialogOkClicked(type, first, second, action);
}

IpRule::IpRule(const RuleList& rules, Ui::firewallwindow* form, QWidget* parent)
    : QFrame(parent), dialog_(new IpRuleDialog(parent)), form_(form) {
    hide();
    QTableWidget* table = form_->cIpTable;
    table->setColumnCount(3);
    table->setColumnWidth(kAddress, 246);
    table->setColumnWidth(kAccess, 180);
    table->setColumnHidden(kCode, true);
    table->horizontalHeader()->setSectionResizeMode(kAccess, QHeaderView::Fixed);
    table->horizontalHeader()->setSectionResizeMode(kAddress, QHeaderView::Stretch);
    table->verticalHeader()->hide();
    SetRuleButtonIcons(form_->cAddIp, form_->cDeleteIp, form_->cModifyIp,
                       ":/resource/images/btn_modify.png");
    retranslate();
    connect(form_->cAddIp, &QPushButton::clicked, this, &IpRule::slotAddIp);
    connect(form_->cDeleteIp, &QPushButton::clicked, this, &IpRule::slotDeleteIp);
    connect(form_->cModifyIp, &QPushButton::clicked, this, &IpRule::slotEditIpRule);
    connect(table, &QTableWidget::cellDoubleClicked, this, &IpRule::slotIpRuleCellDoubleClicked);
    connect(table, &QTableWidget::itemClicked, this, &IpRule::slotItemClicked);
    OnEmptyAreaDoubleClick(table, [this] { slotAddIp(); });
    connect(table, &QTableWidget::itemSelectionChanged, this, &IpRule::disableButtons);
    connect(dialog_, &IpRuleDialog::signalIpRuleDialogOkClicked, this,
            &IpRule::slotIpRuleDialogOkClicked);
    addIPRuleData(rules);
    disableButtons();
}

IpRule::~IpRule() = default;

void IpRule::retranslate() {
    form_->cIpTable->setHorizontalHeaderLabels(
        {tr("IP Address"), tr("Internet Access"), tr("Internet Access")});
    NameIconButton(form_->cAddIp, tr("Add"));
    NameIconButton(form_->cDeleteIp, tr("Delete"));
    NameIconButton(form_->cModifyIp, tr("Modify"));
    RetranslateAccessCells(form_->cIpTable, kAccess, kCode);
    dialog_->retranslate();
}

void IpRule::addIPRuleData(const RuleList& rules) {
    for (const _S_FIREWALL_RULE* rule : rules) {
        if ((rule->eRuleType == IP_RULE || rule->eRuleType == IP_RANGE_RULE) &&
            rule->psFirstNetRule != nullptr) {
            const QString second = rule->eRuleType == IP_RANGE_RULE
                                       ? QString::fromLatin1(rule->psFirstNetRule->szAddress2)
                                       : QString();
            insertIPRuleRow(QString::fromLatin1(rule->psFirstNetRule->szAddress1), second,
                            rule->eRuleType, rule->psFirstNetRule->eAction,
                            form_->cIpTable->rowCount());
        }
    }
}

void IpRule::insertIPRuleRow(const QString& first, const QString& second, _E_RULE_TYPE type,
                             _E_INTERNET_ACT action, int row) {
    QTableWidget* table = form_->cIpTable;
    table->insertRow(row);
    table->setItem(row, kAddress, new QTableWidgetItem(RowText(first, type == IP_RULE ? "" : second)));
    SetAccessCells(table, row, kAccess, kCode, action);
    listed_.insert(listed_.begin() + std::min<size_t>(row, listed_.size()),
                   {first, type == IP_RULE ? QString() : second});
}

void IpRule::addIpRow(const QString& first, const QString& second, _E_RULE_TYPE type,
                      _E_INTERNET_ACT action) {
    insertIPRuleRow(first, second, type, action, form_->cIpTable->rowCount());
    disableButtons();
}

int IpRule::FindRow(const QString& first, const QString& second) const {
    const QString text = RowText(first, second);
    for (int row = 0; row < form_->cIpTable->rowCount(); ++row) {
        if (form_->cIpTable->item(row, kAddress)->text() == text) {
            return row;
        }
    }
    return -1;
}

void IpRule::deleteIpRow(const QString& first, const QString& second, _E_INTERNET_ACT action) {
    (void)action;
    const int row = FindRow(first, second);
    if (row >= 0) {
        form_->cIpTable->removeRow(row);
        listed_.erase(listed_.begin() + row);
    }
    disableButtons();
}

void IpRule::modifyRow(const QString& first, const QString& second, _E_RULE_TYPE type,
                       _E_INTERNET_ACT action, const QString& oldFirst, const QString& oldSecond) {
    const int row = FindRow(oldFirst, oldSecond);
    if (row < 0) {
        return;
    }
    const QString newSecond = type == IP_RULE ? QString() : second;
    form_->cIpTable->item(row, kAddress)->setText(RowText(first, newSecond));
    SetAccessCells(form_->cIpTable, row, kAccess, kCode, action);
    listed_[row] = {first, newSecond};
}

void IpRule::getIpRowdata(int row, QString& first, QString& second, _E_RULE_TYPE& type,
                          _E_INTERNET_ACT& action) const {
    const QString text = form_->cIpTable->item(row, kAddress)->text();
    const int dash = text.indexOf('-', 1);
    type = dash < 0 ? IP_RULE : IP_RANGE_RULE;
    first = dash < 0 ? text : text.left(dash);
    second = dash < 0 ? QString() : text.mid(dash + 1);
    action = AccessOf(form_->cIpTable, row, kCode);
}

QString IpRule::Message(int result) const {
    switch (result) {
        case IP_MALFORMED:
            return tr("Invalid IP address.");
        case IP_DUPLICATE:
            return tr("The same rule already exists.");
        case IP_RANGE_ORDER:
            return tr("The starting IP address must be smaller than the ending IP address.");
        case IP_LOOPBACK:
            return tr("An IP address starting with 127 is a virtual IP address designated only for "
                      "loopback, Please enter a different IP address.");
        default:
            return tr("The given IP address/range falls under one of already existing IP rules.");
    }
}

void IpRule::slotIpRuleDialogOkClicked(int typeValue, QString first, QString second,
                                       int actionValue) {
    const auto type = static_cast<_E_RULE_TYPE>(typeValue);
    const auto action = static_cast<_E_INTERNET_ACT>(actionValue);
    QString oldFirst, oldSecond;
    _E_RULE_TYPE oldType = IP_RULE;
    _E_INTERNET_ACT oldAction = ACT_BLOCK;
    const int current = form_->cIpTable->currentRow();
    if (request_ == REQ_MODIFY && current >= 0) {
        getIpRowdata(current, oldFirst, oldSecond, oldType, oldAction);
    }
    const int result = request_ == REQ_MODIFY
                           ? validateEditIP(listed_, oldFirst, oldSecond, first, second)
                           : validateIP(listed_, first, second);
    if (result < 0) {
        ShowPageMessage(form_->cIpTable->window(), Message(result));
        ReopenLater(dialog_);
        return;
    }
    if (type == IP_RANGE_RULE && rangeAlert(first, second)) {
        ShowPageMessage(form_->cIpTable->window(),
                        tr("IP Range entered will cause a delay of more than 2-3 seconds for "
                           "internet access."));
    }
    first = regulateIP(first);
    if (!second.isEmpty()) {
        second = regulateIP(second);
    }
    CommonUtility::SendIPRule(first, second, type, action, request_, oldFirst, oldSecond, oldType,
                              oldAction);
}

void IpRule::slotAddIp() {
    request_ = REQ_ADD;
    dialog_->clearIpRuleDialogData();
    dialog_->exec();
}

void IpRule::slotEditIpRule() {
    if (SelectedRows(form_->cIpTable).empty()) {
        ShowPageMessage(form_->cIpTable->window(), tr("Select a row."));
        return;
    }
    request_ = REQ_MODIFY;
    QString first, second;
    _E_RULE_TYPE type;
    _E_INTERNET_ACT action;
    getIpRowdata(form_->cIpTable->currentRow(), first, second, type, action);
    dialog_->clearIpRuleDialogData();
    dialog_->setIpRuleDialogData(type, first, second, action);
    dialog_->exec();
}

void IpRule::slotDeleteIp() {
    const std::vector<int> rows = SelectedRows(form_->cIpTable);
    if (rows.empty()) {
        ShowPageMessage(form_->cIpTable->window(), tr("Select a row."));
        return;
    }
    if (!AskDelete(form_->cIpTable->window())) {
        return;
    }
    for (int row : rows) {
        QString first, second;
        _E_RULE_TYPE type;
        _E_INTERNET_ACT action;
        getIpRowdata(row, first, second, type, action);
        CommonUtility::SendIPRule(first, second, type, action, REQ_DELETE, first, second, type,
                                  action);
    }
}

void IpRule::slotIpRuleCellDoubleClicked(int row, int column) {
    (void)column;
    if (row < 0) {
        slotAddIp();
    } else {
        slotEditIpRule();
    }
}

void IpRule::slotItemClicked(QTableWidgetItem* item) {
    if (item == nullptr || item->column() != kAccess || SelectedRows(form_->cIpTable).size() != 1) {
        return;
    }
    QString first, second;
    _E_RULE_TYPE type;
    _E_INTERNET_ACT current;
    getIpRowdata(item->row(), first, second, type, current);
    const _E_INTERNET_ACT chosen = ChooseAccess(form_->cIpTable, current);
    if (chosen == current) {
        return;
    }
    SetAccessCells(form_->cIpTable, item->row(), kAccess, kCode, chosen);
    CommonUtility::SendIPRule(first, second, type, chosen, REQ_MODIFY, first, second, type, chosen);
}

void IpRule::disableButtons() {
    FollowSelection(form_->cIpTable, form_->cDeleteIp, form_->cModifyIp);
}

void IpRule::hideGui() {
    dialog_->hide();
}

void IpRule::clearSelection() {
    form_->cIpTable->clearSelection();
}
