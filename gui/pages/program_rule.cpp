#include "program_rule.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCursor>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSpacerItem>
#include <QTableWidget>

#include <set>

#include "alert_dialog.h"
#include "common_utility.h"
#include "desktop_open.h"
#include "program_info.h"
#include "rule_table.h"
#include "ui_firewallwindow.h"

namespace {

enum Column { kName = 0, kAccess = 1, kCode = 2 };

bool IsExecutable(const QString& path) {
    struct stat info;
    return stat(path.toLocal8Bit().constData(), &info) == 0 &&
           (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

}  // namespace

ProgramRule::ProgramRule(const RuleList& rules, Ui::firewallwindow* form, QWidget* parent)
    : QFrame(parent), form_(form) {
    hide();  // the page's widgets are the window's form
    QTableWidget* table = form_->cProgramTable;
    table->setColumnCount(3);
    table->setColumnWidth(kName, 245);
    table->setColumnWidth(kAccess, 170);
    table->setColumnHidden(kCode, true);
    table->horizontalHeader()->setSectionsClickable(false);
    table->horizontalHeader()->setSectionResizeMode(kAccess, QHeaderView::Fixed);
    table->horizontalHeader()->setSectionResizeMode(kName, QHeaderView::Stretch);
    table->verticalHeader()->hide();
    SetRuleButtonIcons(form_->cAddProgram, form_->cDeleteProgram, form_->cProgramInfo,
                       ":/resource/images/btn_info.png");
    retranslate();
    viewport_ = table->viewport();
    viewport_->installEventFilter(this);
    connect(form_->cAddProgram, &QPushButton::clicked, this, &ProgramRule::slotAddProgram);
    connect(form_->cDeleteProgram, &QPushButton::clicked, this, &ProgramRule::slotDeleteProgram);
    connect(form_->cProgramInfo, &QPushButton::clicked, this,
            &ProgramRule::slotShowProgramInfoDetails);
    connect(table, &QTableWidget::itemClicked, this, &ProgramRule::slotItemClicked);
    connect(table, &QTableWidget::itemSelectionChanged, this, &ProgramRule::slotItemSelectChanged);
    addProgramRuleData(rules);
    disableButtons();
}

ProgramRule::~ProgramRule() {
    delete shownAlert_;
    delete details_;
}

void ProgramRule::retranslate() {
    form_->cProgramTable->setHorizontalHeaderLabels(
        {tr("Program Name"), tr("Internet Access"), tr("Internet Access")});
    NameIconButton(form_->cAddProgram, tr("Add"));
    NameIconButton(form_->cDeleteProgram, tr("Delete"));
    NameIconButton(form_->cProgramInfo, tr("View Details"));
    RetranslateAccessCells(form_->cProgramTable, kAccess, kCode);
}

void ProgramRule::addProgramRuleData(const RuleList& rules) {
    for (const _S_FIREWALL_RULE* rule : rules) {
        if (rule->eRuleType == PROGRAM_RULE && rule->psProgRule != nullptr) {
            insertProgramRuleRow(QString::fromUtf8(rule->psProgRule->pchAppName),
                                 QString::fromUtf8(rule->psProgRule->pchAppPath),
                                 rule->psProgRule->eAction, form_->cProgramTable->rowCount());
        }
    }
}

void ProgramRule::insertProgramRuleRow(const QString& name, const QString& path,
                                       _E_INTERNET_ACT action, int row) {
    QTableWidget* table = form_->cProgramTable;
    table->insertRow(row);
    auto* item = new QTableWidgetItem(name);
    item->setToolTip(path);
    table->setItem(row, kName, item);
    SetAccessCells(table, row, kAccess, kCode, action);
}

void ProgramRule::addRow(const QString& name, const QString& path, _E_INTERNET_ACT action) {
    insertProgramRuleRow(name, path, action, form_->cProgramTable->rowCount());
    disableButtons();
}

void ProgramRule::deleteRow(const QString& name) {
    QTableWidget* table = form_->cProgramTable;
    for (int row = 0; row < table->rowCount(); ++row) {
        QTableWidgetItem* item = table->item(row, kName);
        if (item != nullptr && item->text().compare(name, Qt::CaseInsensitive) == 0) {
            table->removeRow(row);
            break;
        }
    }
    disableButtons();
}

bool ProgramRule::isDuplicateProgramEntry(const QString& name) const {
    return !form_->cProgramTable->findItems(name, Qt::MatchFixedString).isEmpty();
}

void ProgramRule::getProgramRowdata(int row, QString& name, QString& path,
                                    _E_INTERNET_ACT& action) const {
    QTableWidget* table = form_->cProgramTable;
    name = table->item(row, kName)->text();
    path = table->item(row, kName)->toolTip();
    action = AccessOf(table, row, kCode);
}

void ProgramRule::slotAddProgram() {
    QString path = QFileDialog::getOpenFileName(form_->cProgramTable->window(),
                                                tr("Add Program Rules"), "/usr/bin/");
    while (!path.isEmpty() && QFileInfo::exists(path) && !IsExecutable(path)) {
        ShowPageMessage(form_->cProgramTable->window(), tr("Please select an executable file."));
        path = QFileDialog::getOpenFileName(form_->cProgramTable->window(), tr("Add Program Rules"));
    }
    if (path.isEmpty()) {
        return;
    }
    const QString name = path.mid(path.lastIndexOf('/') + 1);
    const QString target = QFileInfo(path).symLinkTarget();
    if (!QFileInfo::exists(path)) {
        ShowPageMessage(form_->cProgramTable->window(), tr("Select a valid file"));
        return;
    }
    if (isDuplicateProgramEntry(name)) {
        ShowPageMessage(form_->cProgramTable->window(), tr("The same rule already exists."));
        return;
    }
    if (!target.isEmpty()) {
        ShowPageMessage(form_->cProgramTable->window(), tr("A link has been added.") + "\n" + target,
                        false);
    }
    CommonUtility::SendProgramRule(name, path, ACT_BLOCK, REQ_ADD);
}

void ProgramRule::slotDeleteProgram() {
    QTableWidget* table = form_->cProgramTable;
    if (table->selectedItems().isEmpty()) {
        ShowPageMessage(table->window(), tr("Select a row."));
        return;
    }
    if (!AskDelete(table->window())) {
        return;
    }
    for (int row : SelectedRows(table)) {
        QString name, path;
        _E_INTERNET_ACT action;
        getProgramRowdata(row, name, path, action);
        CommonUtility::SendProgramRule(name, path, action, REQ_DELETE);
    }
}

int ProgramRule::SingleSelectedRow() const {
    const std::vector<int> rows = SelectedRows(form_->cProgramTable);
    return rows.size() == 1 ? rows.front() : -1;
}

void ProgramRule::slotShowProgramInfoDetails() {
    const int row = form_->cProgramTable->currentRow();
    if (form_->cProgramTable->selectedItems().isEmpty() || row < 0) {
        ShowPageMessage(form_->cProgramTable->window(), tr("Select a row."));
        return;
    }
    showProgramDetails(row);
}

void ProgramRule::showProgramDetails(int row) {
    QString name, path;
    _E_INTERNET_ACT action;
    getProgramRowdata(row, name, path, action);
    details_ = new ProgramInfo(name, path.mid(path.lastIndexOf('/') + 1), path,
                               form_->cProgramTable->window());
    details_->exec();
    delete details_;
    details_ = nullptr;
}

void ProgramRule::slotItemClicked(QTableWidgetItem* item) {
    if (item == nullptr || item->column() != kAccess || SingleSelectedRow() < 0) {
        return;
    }
    currentItem_ = item;
    const _E_INTERNET_ACT current = AccessOf(form_->cProgramTable, item->row(), kCode);
    const _E_INTERNET_ACT chosen = ChooseAccess(form_->cProgramTable, current);
    if (chosen == ACT_ALLOW) {
        slotMenuItemAllow();
    } else {
        slotMenuItemBlock();
    }
}

void ProgramRule::SwitchTo(_E_INTERNET_ACT action) {
    const int row = SingleSelectedRow();
    if (row < 0) {
        return;
    }
    QString name, path;
    _E_INTERNET_ACT current;
    getProgramRowdata(row, name, path, current);
    if (current == action) {
        return;  // already so: nothing to ask
    }
    SetAccessCells(form_->cProgramTable, row, kAccess, kCode, action);
    CommonUtility::SendProgramRule(name, path, action, REQ_MODIFY);
}

void ProgramRule::slotMenuItemAllow() {
    SwitchTo(ACT_ALLOW);
}

void ProgramRule::slotMenuItemBlock() {
    SwitchTo(ACT_BLOCK);
}

void ProgramRule::slotOpenFolder() {
    if (currentItem_ == nullptr) {
        return;
    }
    const QString path = form_->cProgramTable->item(currentItem_->row(), kName)->toolTip();
    // The folder, never the program: opening the program itself with the
    // desktop's handler could run it.
    OpenWithDesktop(QFileInfo(path).absolutePath());
}

void ProgramRule::slotItemSelectChanged() {
    disableButtons();
}

void ProgramRule::disableButtons() {
    FollowSelection(form_->cProgramTable, form_->cDeleteProgram, form_->cProgramInfo);
}

void ProgramRule::clearSelection() {
    form_->cProgramTable->clearSelection();
}

bool ProgramRule::eventFilter(QObject* watched, QEvent* event) {
    if (watched != viewport_ || (event->type() != QEvent::MouseButtonDblClick &&
                                 event->type() != QEvent::MouseButtonPress)) {
        return QFrame::eventFilter(watched, event);
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (event->type() == QEvent::MouseButtonDblClick && mouse->button() == Qt::LeftButton) {
        QTableWidgetItem* item = form_->cProgramTable->itemAt(mouse->pos());
        if (item == nullptr) {
            slotAddProgram();
        } else {
            showProgramDetails(item->row());
        }
        return true;
    }
    if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::RightButton) {
        QTableWidgetItem* item = form_->cProgramTable->itemAt(mouse->pos());
        if (item != nullptr && item->column() == kName && SingleSelectedRow() >= 0) {
            form_->cProgramTable->setCurrentItem(item);
            currentItem_ = item;
            QMenu menu(form_->cProgramTable);
            menu.setObjectName("folderMenu");
            menu.addAction(tr("Open the program folder"), this, &ProgramRule::slotOpenFolder);
            menu.exec(QCursor::pos());
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void ProgramRule::showProgramRuleAlert(const QString& name, const QString& path,
                                       const QString& destination) {
    if (shownAlert_ != nullptr && shownAlert_->programName() == name) {
        return;
    }
    for (const WaitingAlert& waiting : waiting_) {
        if (waiting.name == name) {
            return;
        }
    }
    waiting_.push_back({name, path, destination});
    if (shownAlert_ == nullptr) {
        ShowNextAlert();
    } else {
        shownAlert_->setWaiting(static_cast<int>(waiting_.size()));
    }
}

void ProgramRule::ShowNextAlert() {
    if (waiting_.empty()) {
        return;
    }
    const WaitingAlert next = waiting_.front();
    waiting_.pop_front();
    auto* alert = new AlertDialog();
    shownAlert_ = alert;
    // Answered or closed: the next one, from the main event loop.
    connect(alert, &QDialog::finished, this, [this, alert] {
        alert->deleteLater();
        if (shownAlert_ == alert) {
            shownAlert_ = nullptr;
            ShowNextAlert();
        }
    });
    alert->setModal(true);
    alert->showAlertDialog(next.name, next.path, next.destination);
    alert->setWaiting(static_cast<int>(waiting_.size()));
    alert->show();
    alert->activateWindow();
}

void ProgramRule::hideGui() {
    if (details_ != nullptr) {
        details_->hide();
    }
    waiting_.clear();
    delete shownAlert_;
}
