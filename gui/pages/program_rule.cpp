/*
 * Runs the program rules page: the table over ProgramRuleModel, the add, delete, details and
 * access actions that become requests to the daemon, and a queue of alerts about programs the
 * daemon asks about. Mouse events on the table's viewport go through eventFilter. It turns
 * double-clicks into an addition or the details dialog, and a right-click on a name into a folder
 * menu. Only the access switch changes the model at once; additions and deletions are only sent,
 * and rows come in through addRow. Alerts are shown one at a time, modal but without exec, with
 * shownAlert_ holding the open one and waiting_ those behind it.
 */
#include "program_rule.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCursor>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QTableView>

#include <vector>

#include "alert_dialog.h"
#include "daemon_client.h"
#include "desktop_open.h"
#include "program_info.h"
#include "rule_table.h"
#include "ui_programrulepage.h"

namespace {

// True when stat succeeds and any of the owner, group or other execute bits is set. stat follows
// links, so a link is judged by its target. Mode 0644 gives false and 0744 gives true; a failed
// stat counts as not executable.
bool IsExecutable(const QString& path) {
    struct stat info;
    return stat(path.toLocal8Bit().constData(), &info) == 0 &&
           (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

}  // namespace

ProgramRule::ProgramRule(const RuleList& rules, DaemonClient& daemon, QWidget* parent)
    : QWidget(parent), form_(std::make_unique<Ui::ProgramRulePage>()), daemon_(daemon) {
    form_->setupUi(this);
    model_.load(rules);
    QTableView* table = form_->cProgramTable;
    ShowRules(table, &model_, ProgramRuleModel::kAccess, 130, ProgramRuleModel::kPath);
    table->setColumnWidth(ProgramRuleModel::kName, 110);
    table->setTextElideMode(Qt::ElideMiddle);  // a long path keeps its start and its file
    SetRuleButtonIcons(form_->cAddProgram, form_->cDeleteProgram, form_->cProgramInfo,
                       ":/resource/images/btn_info.png");
    retranslate();
    // The viewport, not the table, receives the mouse events, so the filter goes there.
    viewport_ = table->viewport();
    viewport_->installEventFilter(this);
    connect(form_->cAddProgram, &QPushButton::clicked, this, &ProgramRule::slotAddProgram);
    connect(form_->cDeleteProgram, &QPushButton::clicked, this, &ProgramRule::slotDeleteProgram);
    connect(form_->cProgramInfo, &QPushButton::clicked, this,
            &ProgramRule::slotShowProgramInfoDetails);
    connect(table, &QTableView::clicked, this, &ProgramRule::AccessClicked);
    ButtonsFollowTheTable(table, form_->cDeleteProgram, form_->cProgramInfo);
}

// shownAlert_ is a QPointer, so it is null once the alert is gone and this delete does nothing.
ProgramRule::~ProgramRule() {
    delete shownAlert_;
    delete details_;
}

void ProgramRule::retranslate() {
    NameIconButton(form_->cAddProgram, tr("Add"));
    NameIconButton(form_->cDeleteProgram, tr("Delete"));
    NameIconButton(form_->cProgramInfo, tr("View Details"));
    model_.retranslate();
}

void ProgramRule::addRow(const QString& name, const QString& path, _E_INTERNET_ACT action) {
    model_.add({name, path, action});
}

// Duplicates are found by name alone, so two paths ending in the same file name clash.
bool ProgramRule::isDuplicateProgramEntry(const QString& name) const {
    return model_.find(name) >= 0;
}

void ProgramRule::slotAddProgram() {
    QWidget* window = form_->cProgramTable->window();
    QString path = QFileDialog::getOpenFileName(window, tr("Add Program Rules"), "/usr/bin/");
    // An existing but non-executable choice asks again, this time without the start folder.
    // Cancelling gives an empty path, and a path that does not exist leaves the loop for the check
    // below.
    while (!path.isEmpty() && QFileInfo::exists(path) && !IsExecutable(path)) {
        ShowPageMessage(window, tr("Please select an executable file."));
        path = QFileDialog::getOpenFileName(window, tr("Add Program Rules"));
    }
    if (path.isEmpty()) {
        return;
    }
    // The file name after the last slash: curl from /usr/bin/curl. With no slash, lastIndexOf
    // gives -1 and the whole path is kept.
    const QString name = path.mid(path.lastIndexOf('/') + 1);
    const QString target = QFileInfo(path).symLinkTarget();
    if (!QFileInfo::exists(path)) {
        ShowPageMessage(window, tr("Select a valid file"));
        return;
    }
    if (isDuplicateProgramEntry(name)) {
        ShowPageMessage(window, tr("The same rule already exists."));
        return;
    }
    // A link is still added; the information message only shows what it points to.
    if (!target.isEmpty()) {
        ShowPageMessage(window, tr("A link has been added.") + "\n" + target, false);
    }
    // New rules start blocked, and the row appears only when addRow is called.
    daemon_.sendProgramRule(name, path, ACT_BLOCK, REQ_ADD);
}

void ProgramRule::slotDeleteProgram() {
    QTableView* table = form_->cProgramTable;
    const std::vector<int> rows = SelectedRows(table);
    if (rows.empty()) {
        ShowPageMessage(table->window(), tr("Select a row."));
        return;
    }
    if (!AskDelete(table->window())) {
        return;
    }
    for (int row : rows) {
        const ProgramRuleRow& rule = model_.at(row);
        daemon_.sendProgramRule(rule.name, rule.path, rule.action, REQ_DELETE);
    }
}

// Gives -1 unless exactly one row is selected, whichever row is current.
int ProgramRule::SingleSelectedRow() const {
    const std::vector<int> rows = SelectedRows(form_->cProgramTable);
    return rows.size() == 1 ? rows.front() : -1;
}

void ProgramRule::slotShowProgramInfoDetails() {
    const int row = form_->cProgramTable->currentIndex().row();
    // Details come from the current row, so a selection alone is not enough.
    if (SelectedRows(form_->cProgramTable).empty() || row < 0) {
        ShowPageMessage(form_->cProgramTable->window(), tr("Select a row."));
        return;
    }
    showProgramDetails(row);
}

// details_ is set while exec runs so hideGui can hide the dialog; it is deleted and cleared once
// exec returns.
void ProgramRule::showProgramDetails(int row) {
    const ProgramRuleRow rule = model_.at(row);
    details_ = new ProgramInfo(rule.name, rule.path.mid(rule.path.lastIndexOf('/') + 1), rule.path,
                               form_->cProgramTable->window());
    details_->exec();
    delete details_;
    details_ = nullptr;
}

void ProgramRule::AccessClicked(const QModelIndex& index) {
    if (!index.isValid() || index.column() != ProgramRuleModel::kAccess ||
        SingleSelectedRow() < 0) {
        return;
    }
    // The menu's tick comes from the view's action role. The pick goes through the menu slots,
    // which act on the single selected row through SwitchTo, so an unchanged pick stops there.
    const _E_INTERNET_ACT chosen =
        ChooseAccess(form_->cProgramTable, ActionOf(form_->cProgramTable, index.row()));
    if (chosen == ACT_ALLOW) {
        slotMenuItemAllow();
    } else {
        slotMenuItemBlock();
    }
}

void ProgramRule::SwitchTo(_E_INTERNET_ACT action) {
    const int row = SingleSelectedRow();
    if (row < 0 || model_.at(row).action == action) {
        return;  // nothing selected, or already so: nothing to ask
    }
    // The model changes before the daemon hears of it.
    model_.setAction(row, action);
    const ProgramRuleRow& rule = model_.at(row);
    daemon_.sendProgramRule(rule.name, rule.path, action, REQ_MODIFY);
}

void ProgramRule::slotMenuItemAllow() {
    SwitchTo(ACT_ALLOW);
}

void ProgramRule::slotMenuItemBlock() {
    SwitchTo(ACT_BLOCK);
}

void ProgramRule::slotOpenFolder() {
    // menuRow_ is only set when the menu opens, so it is checked against the model's current size.
    if (menuRow_ < 0 || menuRow_ >= model_.rowCount()) {
        return;
    }
    // The folder, never the program: opening the program itself with the
    // desktop's handler could run it.
    OpenWithDesktop(QFileInfo(model_.at(menuRow_).path).absolutePath());
}

void ProgramRule::clearSelection() {
    form_->cProgramTable->clearSelection();
}

bool ProgramRule::eventFilter(QObject* watched, QEvent* event) {
    if (watched != viewport_ || (event->type() != QEvent::MouseButtonDblClick &&
                                 event->type() != QEvent::MouseButtonPress)) {
        return QWidget::eventFilter(watched, event);
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QModelIndex index = form_->cProgramTable->indexAt(mouse->pos());
    // A left double-click on empty area adds a program, and one on a row opens its details.
    // Returning true keeps the table from also handling it.
    if (event->type() == QEvent::MouseButtonDblClick && mouse->button() == Qt::LeftButton) {
        if (!index.isValid()) {
            slotAddProgram();
        } else {
            showProgramDetails(index.row());
        }
        return true;
    }
    // A right press on a name cell opens the folder menu only while exactly one row is already
    // selected. The pressed row is then made current and remembered for slotOpenFolder.
    if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::RightButton &&
        index.isValid() && index.column() == ProgramRuleModel::kName && SingleSelectedRow() >= 0) {
        form_->cProgramTable->setCurrentIndex(index);
        menuRow_ = index.row();
        QMenu menu(form_->cProgramTable);
        menu.setObjectName("folderMenu");
        menu.addAction(tr("Open the program folder"), this, &ProgramRule::slotOpenFolder);
        menu.exec(QCursor::pos());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ProgramRule::showProgramRuleAlert(const QString& name, const QString& path,
                                       const QString& destination) {
    // Each program is asked about once: a name matching the shown alert or any waiting one is
    // dropped. With A shown, B arriving waits and the open alert shows 1 waiting; a second B is
    // ignored.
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
    // Copied before pop_front, which destroys the front element.
    const WaitingAlert next = waiting_.front();
    waiting_.pop_front();
    // The alert has no parent. It is freed by deleteLater when it finishes, or by hideGui or the
    // destructor while it is open.
    auto* alert = new AlertDialog(daemon_);
    shownAlert_ = alert;
    // Answered or closed: the next one, from the main event loop.
    connect(alert, &QDialog::finished, this, [this, alert] {
        alert->deleteLater();
        // Only the alert still recorded as shown starts the next one, so a finish from an alert
        // that is no longer current starts nothing.
        if (shownAlert_ == alert) {
            shownAlert_ = nullptr;
            ShowNextAlert();
        }
    });
    alert->setModal(true);
    alert->showAlertDialog(next.name, next.path, next.destination);
    // The count shown is what is left in waiting_ after this alert was taken.
    alert->setWaiting(static_cast<int>(waiting_.size()));
    alert->show();
    alert->activateWindow();
}

void ProgramRule::hideGui() {
    if (details_ != nullptr) {
        details_->hide();
    }
    // The waiting alerts are dropped before the shown one is deleted, so nothing is queued to
    // follow it.
    waiting_.clear();
    delete shownAlert_;
}
