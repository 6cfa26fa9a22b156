#include "port_rule.h"

#include <QHeaderView>
#include <QIntValidator>
#include <QTableWidget>

#include "common_utility.h"
#include "rule_table.h"
#include "ui_firewallwindow.h"
#include "ui_portruledialog.h"

namespace {

enum Column { kPort = 0, kProtocol = 1, kAccess = 2, kCode = 3 };

_E_PROTOCOL ProtocolFromName(const QString& name) {
    return name == ProtocolName(PROTO_TCP_UDP) ? PROTO_TCP_UDP
           : name == ProtocolName(PROTO_UDP)   ? PROTO_UDP
                                               : PROTO_TCP;
}

}  // namespace

QString ProtocolName(_E_PROTOCOL protocol) {
    return protocol == PROTO_TCP     ? PortRule::tr("TCP")
           : protocol == PROTO_UDP   ? PortRule::tr("UDP")
                                     : PortRule::tr("TCP/UDP");
}

PortRuleDialog::PortRuleDialog(QWidget* parent)
    : QDialog(parent), form_(std::make_unique<Ui::PortRuleDialog>()) {
    form_->setupUi(this);
    setObjectName("portRuleDialog");
    setFixedSize(332, 172);
    form_->cPortNo->setMaxLength(5);
    form_->cPortNo->setValidator(new QIntValidator(1, 65539, this));
    form_->cSelectAcc->addItems({QString(), QString()});
    retranslate();
    clearPortRuleDialogData();
    connect(form_->cPortRuleOk, &QPushButton::clicked, this, &PortRuleDialog::slotPortRuleOk);
    connect(form_->cPortRuleCancel, &QPushButton::clicked, this, &QDialog::reject);
}

PortRuleDialog::~PortRuleDialog() = default;

void PortRuleDialog::retranslate() {
    setWindowTitle(tr("Korvel Vesk Guard"));
    form_->cPortLabel->setText(tr("Port Number:"));
    form_->cProtocolLabel->setText(tr("Protocol:"));
    form_->cTcpCheckBox->setText(tr("TCP"));
    form_->cUdpCheckBox->setText(tr("UDP"));
    form_->cAccessLabel->setText(tr("Internet Access:"));
    form_->cSelectAcc->setItemText(0, tr("Block"));
    form_->cSelectAcc->setItemText(1, tr("Allow"));
    form_->cPortRuleOk->setText(tr("OK"));
    form_->cPortRuleCancel->setText(tr("Cancel"));
}

void PortRuleDialog::clearPortRuleDialogData() {
    form_->cPortNo->clear();
    form_->cTcpCheckBox->setChecked(true);
    form_->cUdpCheckBox->setChecked(true);
    form_->cSelectAcc->setCurrentIndex(0);
}

void PortRuleDialog::setPortRuleDialogData(_E_PROTOCOL protocol, _E_INTERNET_ACT action,
                                           const QString& port) {
    (void)action;  // the access choice stays at Block, as the page opens it
    form_->cPortNo->setText(port);
    form_->cTcpCheckBox->setChecked(protocol != PROTO_UDP);
    form_->cUdpCheckBox->setChecked(protocol != PROTO_TCP);
}

void PortRuleDialog::slotPortRuleOk() {
    const QString port = form_->cPortNo->text();
    if (!IsValidPort(port)) {
        ShowPageMessage(this, tr("Invalid Port Number. Please enter a number between 1 and 65534."));
        return;
    }
    _E_PROTOCOL protocol;
    if (!ProtocolOfBoxes(form_->cTcpCheckBox->isChecked(), form_->cUdpCheckBox->isChecked(),
                         protocol)) {
        ShowPageMessage(this, tr("Select a protocol."));
        return;
    }
    const _E_INTERNET_ACT action = form_->cSelectAcc->currentIndex() == 0 ? ACT_BLOCK : ACT_ALLOW;
    accept();
    emit signalPortRuleDialogOkClicked(protocol, action, port);
}

PortRule::PortRule(const RuleList& rules, Ui::firewallwindow* form, QWidget* parent)
    : QFrame(parent), dialog_(new PortRuleDialog(parent)), form_(form) {
    hide();
    QTableWidget* table = form_->cPortTable;
    table->setColumnCount(4);
    table->setColumnWidth(kPort, 120);
    table->setColumnWidth(kProtocol, 125);
    table->setColumnWidth(kAccess, 181);
    table->setColumnHidden(kCode, true);
    table->horizontalHeader()->setSectionResizeMode(kAccess, QHeaderView::Fixed);
    table->horizontalHeader()->setSectionResizeMode(kProtocol, QHeaderView::Stretch);
    table->verticalHeader()->hide();
    SetRuleButtonIcons(form_->cAddPort, form_->cDeletePort, form_->cModifyPort,
                       ":/resource/images/btn_modify.png");
    retranslate();
    connect(form_->cAddPort, &QPushButton::clicked, this, &PortRule::slotAddPort);
    connect(form_->cDeletePort, &QPushButton::clicked, this, &PortRule::slotDeletePort);
    connect(form_->cModifyPort, &QPushButton::clicked, this, &PortRule::slotEditPortRule);
    connect(table, &QTableWidget::cellDoubleClicked, this, &PortRule::slotCellDoubleClicked);
    connect(table, &QTableWidget::itemClicked, this, &PortRule::slotItemClicked);
    OnEmptyAreaDoubleClick(table, [this] { slotAddPort(); });
    connect(table, &QTableWidget::itemSelectionChanged, this, &PortRule::disableButtons);
    connect(dialog_, &PortRuleDialog::signalPortRuleDialogOkClicked, this,
            &PortRule::slotPortRuleDialogOkClicked);
    addPortRuleData(rules);
    disableButtons();
}

PortRule::~PortRule() = default;

void PortRule::retranslate() {
    form_->cPortTable->setHorizontalHeaderLabels(
        {tr("Port Number"), tr("Protocol"), tr("Internet Access"), QString()});
    NameIconButton(form_->cAddPort, tr("Add"));
    NameIconButton(form_->cDeletePort, tr("Delete"));
    NameIconButton(form_->cModifyPort, tr("Modify"));
    RetranslateAccessCells(form_->cPortTable, kAccess, kCode);
    dialog_->retranslate();
}

void PortRule::addPortRuleData(const RuleList& rules) {
    for (const _S_FIREWALL_RULE* rule : rules) {
        if (rule->eRuleType == PORT_RULE && rule->psFirstPortRule != nullptr) {
            insertPortRuleRow(QString::number(rule->psFirstPortRule->nPort),
                              rule->psFirstPortRule->eProtocol, rule->psFirstPortRule->eAction,
                              form_->cPortTable->rowCount());
        }
    }
}

void PortRule::insertPortRuleRow(const QString& port, _E_PROTOCOL protocol,
                                 _E_INTERNET_ACT action, int row) {
    QTableWidget* table = form_->cPortTable;
    table->insertRow(row);
    table->setItem(row, kPort, new QTableWidgetItem(port));
    table->setItem(row, kProtocol, new QTableWidgetItem(ProtocolName(protocol)));
    SetAccessCells(table, row, kAccess, kCode, action);
}

void PortRule::addRow(const QString& port, _E_PROTOCOL protocol, _E_INTERNET_ACT action) {
    insertPortRuleRow(port, protocol, action, form_->cPortTable->rowCount());
    disableButtons();
}

int PortRule::FindRow(const QString& port, _E_PROTOCOL protocol) const {
    for (int row = 0; row < form_->cPortTable->rowCount(); ++row) {
        QString rowPort;
        _E_PROTOCOL rowProtocol;
        _E_INTERNET_ACT action;
        getPortRowdata(row, rowPort, rowProtocol, action);
        if (rowPort.toInt() == port.toInt() && rowProtocol == protocol) {
            return row;
        }
    }
    return -1;
}

void PortRule::deleteRow(const QString& port, _E_PROTOCOL protocol, _E_INTERNET_ACT action) {
    (void)action;
    const int row = FindRow(port, protocol);
    if (row >= 0) {
        form_->cPortTable->removeRow(row);
    }
    disableButtons();
}

void PortRule::modifyRow(const QString& port, _E_PROTOCOL protocol, _E_INTERNET_ACT action,
                         const QString& oldPort, _E_PROTOCOL oldProtocol) {
    const int row = FindRow(oldPort, oldProtocol);
    if (row < 0) {
        return;
    }
    form_->cPortTable->item(row, kPort)->setText(port);
    form_->cPortTable->item(row, kProtocol)->setText(ProtocolName(protocol));
    SetAccessCells(form_->cPortTable, row, kAccess, kCode, action);
}

void PortRule::getPortRowdata(int row, QString& port, _E_PROTOCOL& protocol,
                              _E_INTERNET_ACT& action) const {
    port = form_->cPortTable->item(row, kPort)->text();
    protocol = ProtocolFromName(form_->cPortTable->item(row, kProtocol)->text());
    action = AccessOf(form_->cPortTable, row, kCode);
}

std::vector<PortRow> PortRule::Rows() const {
    std::vector<PortRow> rows;
    for (int row = 0; row < form_->cPortTable->rowCount(); ++row) {
        QString port;
        _E_PROTOCOL protocol;
        _E_INTERNET_ACT action;
        getPortRowdata(row, port, protocol, action);
        rows.push_back({port.toInt(), protocol});
    }
    return rows;
}

void PortRule::slotAddPort() {
    request_ = REQ_ADD;
    dialog_->clearPortRuleDialogData();
    dialog_->exec();
}

void PortRule::slotEditPortRule() {
    const std::vector<int> rows = SelectedRows(form_->cPortTable);
    if (rows.empty()) {
        ShowPageMessage(form_->cPortTable->window(), tr("Select a row."));
        return;
    }
    request_ = REQ_MODIFY;
    QString port;
    _E_PROTOCOL protocol;
    _E_INTERNET_ACT action;
    getPortRowdata(form_->cPortTable->currentRow(), port, protocol, action);
    dialog_->clearPortRuleDialogData();
    dialog_->setPortRuleDialogData(protocol, action, port);
    dialog_->exec();
}

void PortRule::slotDeletePort() {
    const std::vector<int> rows = SelectedRows(form_->cPortTable);
    if (rows.empty()) {
        ShowPageMessage(form_->cPortTable->window(), tr("Select a row."));
        return;
    }
    if (!AskDelete(form_->cPortTable->window())) {
        return;
    }
    for (int row : rows) {
        QString port;
        _E_PROTOCOL protocol;
        _E_INTERNET_ACT action;
        getPortRowdata(row, port, protocol, action);
        CommonUtility::SendPortRule(port, protocol, action, REQ_DELETE, port, protocol, action);
    }
}

void PortRule::slotPortRuleDialogOkClicked(int protocolValue, int actionValue, QString port) {
    const auto protocol = static_cast<_E_PROTOCOL>(protocolValue);
    const auto action = static_cast<_E_INTERNET_ACT>(actionValue);
    const int current = form_->cPortTable->currentRow();
    const bool clash = request_ == REQ_ADD
                           ? isPortRuleExist(Rows(), port.toInt(), protocol)
                           : isEditPortRuleExist(Rows(), current, port.toInt(), protocol);
    if (clash) {
        ShowPageMessage(form_->cPortTable->window(), tr("The same rule already exists."));
        ReopenLater(dialog_);
        return;
    }
    QString oldPort;
    _E_PROTOCOL oldProtocol = PROTO_TCP;
    _E_INTERNET_ACT oldAction = ACT_BLOCK;
    if (current >= 0 && current < form_->cPortTable->rowCount()) {
        getPortRowdata(current, oldPort, oldProtocol, oldAction);
    }
    CommonUtility::SendPortRule(port, protocol, action, request_, oldPort, oldProtocol, oldAction);
}

void PortRule::slotCellDoubleClicked(int row, int column) {
    (void)column;
    if (row < 0) {
        slotAddPort();
    } else {
        slotEditPortRule();
    }
}

void PortRule::slotItemClicked(QTableWidgetItem* item) {
    const std::vector<int> rows = SelectedRows(form_->cPortTable);
    if (item == nullptr || item->column() != kAccess || rows.size() != 1) {
        return;
    }
    QString port;
    _E_PROTOCOL protocol;
    _E_INTERNET_ACT current;
    getPortRowdata(item->row(), port, protocol, current);
    const _E_INTERNET_ACT chosen = ChooseAccess(form_->cPortTable, current);
    if (chosen == current) {
        return;
    }
    SetAccessCells(form_->cPortTable, item->row(), kAccess, kCode, chosen);
    CommonUtility::SendPortRule(port, protocol, chosen, REQ_MODIFY, port, protocol, current);
}

void PortRule::disableButtons() {
    FollowSelection(form_->cPortTable, form_->cDeletePort, form_->cModifyPort);
}

void PortRule::hideGui() {
    dialog_->hide();
}

void PortRule::clearSelection() {
    form_->cPortTable->clearSelection();
}
