/*
 * Edits the port rules. PortRuleDialog collects a port, its protocols and an access choice, checks
 * them and emits them. PortRule turns that signal, deletions and access-menu picks into requests
 * to the daemon. Requests never add or remove model rows here; rows arrive through addRow.
 * PortRule sets request_ to add or modify before it opens the dialog, and both the dialog's check
 * callback and the OK slot read it, so the slot that opened the dialog decides what OK asks for.
 */
#include "port_rule.h"

#include <QIntValidator>
#include <QTableView>

#include "daemon_client.h"
#include "rule_table.h"
#include "ui_portruledialog.h"
#include "ui_portrulepage.h"

PortRuleDialog::PortRuleDialog(QWidget* parent)
    : QDialog(parent), form_(std::make_unique<Ui::PortRuleDialog>()) {
    form_->setupUi(this);
    setObjectName("portRuleDialog");
    setFixedSize(332, 172);
    // Five digits is the widest port number. The validator keeps out non-numeric text, and
    // IsValidPort still checks the port again at OK.
    form_->cPortNo->setMaxLength(5);
    form_->cPortNo->setValidator(new QIntValidator(1, 65539, this));
    // Two empty items get the Block and Allow texts in retranslate, so index 0 is Block and index
    // 1 is Allow; slotPortRuleOk relies on this order.
    form_->cSelectAcc->addItems({QString(), QString()});
    retranslate();
    // Starts with an empty port, both protocols and Block, the same state slotAddPort resets to.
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
    // Each box is checked unless the protocol is the other one alone. PROTO_TCP checks only TCP,
    // PROTO_UDP checks only UDP, and any other value checks both.
    form_->cTcpCheckBox->setChecked(protocol != PROTO_UDP);
    form_->cUdpCheckBox->setChecked(protocol != PROTO_TCP);
}

// The checks run in order, and each failure keeps the dialog open with a message. First the port's
// form, then whether the two boxes give a protocol, then the page's duplicate check, after which
// focus returns to the port field.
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
    if (check_) {
        const QString problem = check_(port.toInt(), protocol);
        if (!problem.isEmpty()) {
            ShowPageMessage(this, problem);
            form_->cPortNo->setFocus();
            return;
        }
    }
    // Index 0 is Block; any other index is Allow.
    const _E_INTERNET_ACT action = form_->cSelectAcc->currentIndex() == 0 ? ACT_BLOCK : ACT_ALLOW;
    // The signal goes out after accept, but it still reaches the page's slot directly, before exec
    // in slotAddPort or slotEditPortRule returns. So request_ still holds what that slot set.
    accept();
    emit signalPortRuleDialogOkClicked(protocol, action, port);
}

// The dialog is parented to the page's parent, not to the page, and is held as a raw pointer owned
// through that Qt parent.
PortRule::PortRule(const RuleList& rules, DaemonClient& daemon, QWidget* parent)
    : QFrame(parent),
      form_(std::make_unique<Ui::PortRulePage>()),
      daemon_(daemon),
      dialog_(new PortRuleDialog(parent)) {
    form_->setupUi(this);
    model_.load(rules);
    QTableView* table = form_->cPortTable;
    // Wraps the model for display, with the access column fixed at 181 pixels and the protocol
    // column stretched to fill. ButtonsFollowTheTable comes last because it needs the model and
    // selection model set up here.
    ShowRules(table, &model_, PortRuleModel::kAccess, 181, PortRuleModel::kProtocol);
    table->setColumnWidth(PortRuleModel::kPort, 120);
    SetRuleButtonIcons(form_->cAddPort, form_->cDeletePort, form_->cModifyPort,
                       ":/resource/images/btn_modify.png");
    retranslate();
    connect(form_->cAddPort, &QPushButton::clicked, this, &PortRule::slotAddPort);
    connect(form_->cDeletePort, &QPushButton::clicked, this, &PortRule::slotDeletePort);
    connect(form_->cModifyPort, &QPushButton::clicked, this, &PortRule::slotEditPortRule);
    connect(table, &QTableView::doubleClicked, this, &PortRule::slotEditPortRule);
    connect(table, &QTableView::clicked, this, &PortRule::AccessClicked);
    // A double-click below the rows opens the add dialog, as the Add button does.
    OnEmptyAreaDoubleClick(table, [this] { slotAddPort(); });
    connect(dialog_, &PortRuleDialog::signalPortRuleDialogOkClicked, this,
            &PortRule::slotPortRuleDialogOkClicked);
    // Read when OK is pressed. For an addition, any listed rule with the same port and protocol
    // clashes. For a modification, the current row is passed as well, so the rule being edited can
    // be told apart.
    dialog_->setCheck([this](int port, _E_PROTOCOL protocol) {
        const int current = form_->cPortTable->currentIndex().row();
        const bool clash = request_ == REQ_ADD
                               ? isPortRuleExist(model_.listed(), port, protocol)
                               : isEditPortRuleExist(model_.listed(), current, port, protocol);
        return clash ? tr("The same rule already exists.") : QString();
    });
    ButtonsFollowTheTable(table, form_->cDeletePort, form_->cModifyPort);
}

PortRule::~PortRule() = default;

void PortRule::retranslate() {
    NameIconButton(form_->cAddPort, tr("Add"));
    NameIconButton(form_->cDeletePort, tr("Delete"));
    NameIconButton(form_->cModifyPort, tr("Modify"));
    model_.retranslate();
    dialog_->retranslate();
}

void PortRule::addRow(const QString& port, _E_PROTOCOL protocol, _E_INTERNET_ACT action) {
    model_.add({port.toInt(), protocol, action});
}

void PortRule::slotAddPort() {
    request_ = REQ_ADD;
    // Resets the fields so an earlier or cancelled entry does not carry over.
    dialog_->clearPortRuleDialogData();
    dialog_->exec();
}

void PortRule::slotEditPortRule() {
    const std::vector<int> rows = SelectedRows(form_->cPortTable);
    const int current = form_->cPortTable->currentIndex().row();
    // Both a selection and a current row are needed, because the dialog is filled from the current
    // row, which may differ from the selected ones.
    if (rows.empty() || current < 0) {
        ShowPageMessage(form_->cPortTable->window(), tr("Select a row."));
        return;
    }
    request_ = REQ_MODIFY;
    const PortRuleRow rule = model_.at(current);
    dialog_->clearPortRuleDialogData();
    // For port 8080 over UDP, this shows 8080 with only UDP checked.
    dialog_->setPortRuleDialogData(rule.protocol, rule.action, QString::number(rule.port));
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
    // Sends one delete request per selected row, each carrying the rule as both the new and the
    // old values. The model is not changed here.
    for (int row : rows) {
        const PortRuleRow& rule = model_.at(row);
        const QString port = QString::number(rule.port);
        daemon_.sendPortRule(port, rule.protocol, rule.action, REQ_DELETE, port, rule.protocol,
                             rule.action);
    }
}

// Sends what the dialog gave, with request_ as the request and the current row's values as the old
// rule. With no valid current row, the old rule is an empty port, TCP and Block. An addition still
// carries the current row's values when a row is current.
void PortRule::slotPortRuleDialogOkClicked(int protocolValue, int actionValue, QString port) {
    const auto protocol = static_cast<_E_PROTOCOL>(protocolValue);
    const auto action = static_cast<_E_INTERNET_ACT>(actionValue);
    const int current = form_->cPortTable->currentIndex().row();
    QString oldPort;
    _E_PROTOCOL oldProtocol = PROTO_TCP;
    _E_INTERNET_ACT oldAction = ACT_BLOCK;
    if (current >= 0 && current < model_.rowCount()) {
        const PortRuleRow& old = model_.at(current);
        oldPort = QString::number(old.port);
        oldProtocol = old.protocol;
        oldAction = old.action;
    }
    daemon_.sendPortRule(port, protocol, action, request_, oldPort, oldProtocol, oldAction);
}

// Only a click on the access cell with exactly one row selected opens the menu. Unlike the other
// requests, this changes the model's action at once, then tells the daemon, passing the previous
// action as the old value. Dismissing the menu or picking the same action sends nothing.
void PortRule::AccessClicked(const QModelIndex& index) {
    if (!index.isValid() || index.column() != PortRuleModel::kAccess ||
        SelectedRows(form_->cPortTable).size() != 1) {
        return;
    }
    const PortRuleRow rule = model_.at(index.row());
    const _E_INTERNET_ACT chosen = ChooseAccess(form_->cPortTable, rule.action);
    if (chosen == rule.action) {
        return;
    }
    model_.setAction(index.row(), chosen);
    const QString port = QString::number(rule.port);
    daemon_.sendPortRule(port, rule.protocol, chosen, REQ_MODIFY, port, rule.protocol, rule.action);
}

void PortRule::hideGui() {
    dialog_->hide();
}

void PortRule::clearSelection() {
    form_->cPortTable->clearSelection();
}
