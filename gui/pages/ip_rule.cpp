/*
 * Adds, modifies and deletes IP rules on the Network Rules tab. The rows live in IpRuleModel,
 * loaded from the rule list. Add and Modify reuse one IpRuleDialog. Its OK runs a check that the
 * page installs and then emits the entry back to the page, which normalises the addresses and
 * sends the request to the daemon. request_ tells both the check and the send whether an add or a
 * modify is under way, and the current table row names the rule being modified. Deletions and
 * access-cell changes are sent straight from the page.
 */
#include "ip_rule.h"

#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <QTableView>

#include "daemon_client.h"
#include "rule_table.h"
#include "ui_ipruledialog.h"
#include "ui_iprulepage.h"

IpRuleDialog::IpRuleDialog(QWidget* parent)
    : QDialog(parent), form_(std::make_unique<Ui::IpAddress>()) {
    form_->setupUi(this);
    setObjectName("ipRuleDialog");
    // One octet from 0 to 255: up to three digits with a leading 0 or 1 allowed (for example "007"
    // or "199"), then 200 to 249, then 250 to 255. "256" matches no branch.
    const QString part = "(?:[0-1]?[0-9]?[0-9]|2[0-4][0-9]|25[0-5])";
    const QRegularExpression address("^" + part + "\\." + part + "\\." + part + "\\." + part + "$");
    // A validator still lets partial text such as "10.0" stand in the field. Within this dialog,
    // only the page's check can refuse it when OK is pressed.
    form_->cIpStart->setValidator(new QRegularExpressionValidator(address, this));
    form_->cIpEnd->setValidator(new QRegularExpressionValidator(address, this));
    // Both combo boxes get two empty items that retranslate then names; index 0 stands for a
    // single address and for Block.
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
    // The start label's text depends on the selected type, so it is set again in the new language.
    slotChangeIpWindow(form_->cIpType->currentIndex());
}

void IpRuleDialog::slotChangeIpWindow(int index) {
    // Index 1 is a range: the start label changes and the end field appears. For a single address
    // the end field is hidden, and getIpRuleDialogData ignores it.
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
    // Called directly because setCurrentIndex(0) emits no change signal when the index is already
    // 0.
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
    // A single address always gives an empty second, even if the hidden end field still holds text
    // from an earlier range entry.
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
    // On failure the dialog is not accepted, so it stays open with the entry.
    if (getIpRuleDialogData(type, first, second, action) != 0) {
        return;
    }
    // Without a check the entry goes straight on; with one, the message shows, focus returns to
    // the start field, and the dialog stays open.
    if (check_) {
        const QString problem = check_(type, first, second);
        if (!problem.isEmpty()) {
            ShowPageMessage(this, problem);
            form_->cIpStart->setFocus();
            return;
        }
    }
    // The dialog is hidden before the page handles the entry, so the page's range warning does not
    // appear under it.
    accept();
    emit signalIpRuleDialogOkClicked(type, first, second, action);
}

IpRule::IpRule(const RuleList& rules, DaemonClient& daemon, QWidget* parent)
    : QFrame(parent),
      form_(std::make_unique<Ui::IpRulePage>()),
      daemon_(daemon),
      dialog_(new IpRuleDialog(parent)) {
    form_->setupUi(this);
    model_.load(rules);
    QTableView* table = form_->cIpTable;
    ShowRules(table, &model_, IpRuleModel::kAccess, 180, IpRuleModel::kAddress);
    SetRuleButtonIcons(form_->cAddIp, form_->cDeleteIp, form_->cModifyIp,
                       ":/resource/images/btn_modify.png");
    retranslate();
    connect(form_->cAddIp, &QPushButton::clicked, this, &IpRule::slotAddIp);
    connect(form_->cDeleteIp, &QPushButton::clicked, this, &IpRule::slotDeleteIp);
    connect(form_->cModifyIp, &QPushButton::clicked, this, &IpRule::slotEditIpRule);
    connect(table, &QTableView::doubleClicked, this, &IpRule::slotEditIpRule);
    connect(table, &QTableView::clicked, this, &IpRule::AccessClicked);
    // A double-click on empty table space starts an add.
    OnEmptyAreaDoubleClick(table, [this] { slotAddIp(); });
    connect(dialog_, &IpRuleDialog::signalIpRuleDialogOkClicked, this,
            &IpRule::slotIpRuleDialogOkClicked);
    // The type is ignored here; Problem uses request_ to choose between the add and modify checks.
    dialog_->setCheck([this](_E_RULE_TYPE, const QString& first, const QString& second) {
        return Problem(first, second);
    });
    ButtonsFollowTheTable(table, form_->cDeleteIp, form_->cModifyIp);
}

IpRule::~IpRule() = default;

void IpRule::retranslate() {
    NameIconButton(form_->cAddIp, tr("Add"));
    NameIconButton(form_->cDeleteIp, tr("Delete"));
    NameIconButton(form_->cModifyIp, tr("Modify"));
    model_.retranslate();
    dialog_->retranslate();
}

void IpRule::addIpRow(const QString& first, const QString& second, _E_RULE_TYPE type,
                      _E_INTERNET_ACT action) {
    model_.add({first, second, type, action});
}

QString IpRule::Message(int result) const {
    // Any other result lands in the default case, which reports an overlap with an existing rule.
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

IpRuleRow IpRule::Modified() const {
    // The current row counts only while modifying and while it is inside the model. Otherwise the
    // result is a default row, and its empty fields are sent as the old rule.
    const int current = form_->cIpTable->currentIndex().row();
    if (request_ == REQ_MODIFY && current >= 0 && current < model_.rowCount()) {
        return model_.at(current);
    }
    return {};
}

QString IpRule::Problem(const QString& first, const QString& second) const {
    const IpRuleRow old = Modified();
    const std::vector<SIPInfo_t> listed = model_.listed();
    const int result = request_ == REQ_MODIFY
                           ? validateEditIP(listed, old.first, old.second, first, second)
                           : validateIP(listed, first, second);
    // A negative result is an error; zero or above means the entry is accepted.
    return result < 0 ? Message(result) : QString();
}

void IpRule::slotIpRuleDialogOkClicked(int typeValue, QString first, QString second,
                                       int actionValue) {
    // The signal carries plain ints, which are cast back to the enums here.
    const auto type = static_cast<_E_RULE_TYPE>(typeValue);
    const auto action = static_cast<_E_INTERNET_ACT>(actionValue);
    const IpRuleRow old = Modified();
    // The warning is shown only for some ranges, and the rule is sent anyway.
    if (type == IP_RANGE_RULE && rangeAlert(first, second)) {
        ShowPageMessage(form_->cIpTable->window(),
                        tr("IP Range entered will cause a delay of more than 2-3 seconds for "
                           "internet access."));
    }
    first = regulateIP(first);
    // A single address has an empty second, so only a non-empty second is normalised.
    if (!second.isEmpty()) {
        second = regulateIP(second);
    }
    daemon_.sendIpRule(first, second, type, action, request_, old.first, old.second, old.type,
                       old.action);
}

void IpRule::slotAddIp() {
    // request_ must be set before exec, because the dialog's check and OK path read it while the
    // dialog is open.
    request_ = REQ_ADD;
    dialog_->clearIpRuleDialogData();
    dialog_->exec();
}

void IpRule::slotEditIpRule() {
    const int current = form_->cIpTable->currentIndex().row();
    // Needs both a selection and a current index. Only the current row is edited, even when
    // several rows are selected.
    if (SelectedRows(form_->cIpTable).empty() || current < 0) {
        ShowPageMessage(form_->cIpTable->window(), tr("Select a row."));
        return;
    }
    request_ = REQ_MODIFY;
    const IpRuleRow rule = model_.at(current);
    // Clearing first puts the access choice back to Block, and setIpRuleDialogData leaves it
    // there.
    dialog_->clearIpRuleDialogData();
    dialog_->setIpRuleDialogData(rule.type, rule.first, rule.second, rule.action);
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
    // One delete request goes out for each selected row, with the rule as both its new and its old
    // values; the model is not changed here.
    for (int row : rows) {
        const IpRuleRow& rule = model_.at(row);
        daemon_.sendIpRule(rule.first, rule.second, rule.type, rule.action, REQ_DELETE, rule.first,
                           rule.second, rule.type, rule.action);
    }
}

void IpRule::AccessClicked(const QModelIndex& index) {
    // Only a click on the access column, with exactly one row selected, opens the menu.
    if (!index.isValid() || index.column() != IpRuleModel::kAccess ||
        SelectedRows(form_->cIpTable).size() != 1) {
        return;
    }
    const IpRuleRow rule = model_.at(index.row());
    const _E_INTERNET_ACT chosen = ChooseAccess(form_->cIpTable, rule.action);
    // Choosing the current action sends nothing.
    if (chosen == rule.action) {
        return;
    }
    // The model shows the new action at once, before the daemon replies.
    model_.setAction(index.row(), chosen);
    daemon_.sendIpRule(rule.first, rule.second, rule.type, chosen, REQ_MODIFY, rule.first,
                       rule.second, rule.type, chosen);
}

void IpRule::hideGui() {
    // Only the dialog is hidden; the page itself stays as it is.
    dialog_->hide();
}

void IpRule::clearSelection() {
    form_->cIpTable->clearSelection();
}
