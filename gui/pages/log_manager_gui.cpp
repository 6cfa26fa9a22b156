/*
 * Fills the Logs tab of the firewall window's form with the end-user log of one date, and opens
 * dialogs for entry details and for the retention policy. Each shown row keeps its record in
 * records_ at the same index, and details, retranslation and the info button all rely on that. Any
 * tab change resets the date to today and applies the stored retention; a change to the Logs tab
 * also reloads the table. Stored texts are translated as they are shown, so a language change
 * rewrites cells from records_ without reading the log again.
 */
#include "log_manager_gui.h"

#include <QCoreApplication>
#include <QDate>
#include <QDialog>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>

#include <exception>
#include <string>
#include <utility>

#include "daemon_client.h"
#include "rule_table.h"
#include "shared/config_store.h"
#include "shared/debug_log.h"
#include "ui_firewallwindow.h"
#include "ui_loginformation.h"
#include "ui_logpolicy.h"

namespace {

// Must match the Logs tab index used by the firewall window.
constexpr int kLogTab = 3;

// A stored text in the reader's language: entries are written in English
// (older ones may hold a state already translated when they were made).
// Written in English by this GUI in English ("Allowed", "Blocked") and by the
// start and stop entries.
[[maybe_unused]] const char* const kStateTexts[] = {
    QT_TRANSLATE_NOOP("LogEntry", "Allowed"), QT_TRANSLATE_NOOP("LogEntry", "Blocked"),
    QT_TRANSLATE_NOOP("LogEntry", "On"), QT_TRANSLATE_NOOP("LogEntry", "Off")};

QString Shown(const std::string& text) {
    // A text with no translation in the LogEntry context comes back unchanged, so other wordings
    // show as they were stored.
    return QCoreApplication::translate("LogEntry", text.c_str());
}

// The outcome a record tells: its result, or for entries that keep their
// outcome in the state text (the level and exception entries), that.
QString Outcome(const _S_END_USR_MSG& record) {
    // The result is used when it is not empty; otherwise the state is used.
    return Shown(record.result.empty() ? record.state : record.result);
}

// The log manager's policy change: the retention stored in the configuration,
// applied at once (older end-user files go).
void ChangeLogPolicy() {
    std::string days;
    // With no stored setting nothing is cleaned up. "30" keeps 30 days; a value stoi cannot parse
    // throws, and that is only logged.
    if (GetData(DATA_LOG_POLICY, days)) {
        try {
            LogManager::CleanUpEndUserLog(std::stoi(days));
        } catch (const std::exception&) {
            VESK_DEBUG(DEBUG_WARNING, "The stored log policy %s is not a number \n", days.c_str());
        }
    }
}

}  // namespace

// Event types 1 to 7 get labels. Any other type gets an empty label, and displayLogSelectedDate
// skips records with one.
QString FeatureLabel(int eventType) {
    switch (eventType) {
        case 1:
            return LogManagerGui::tr("Program Rule");
        case 2:
            return LogManagerGui::tr("Single IP");
        case 3:
            return LogManagerGui::tr("IP Range");
        case 4:
            return LogManagerGui::tr("Port Rule");
        case 5:
            return LogManagerGui::tr("Security level");
        case 6:
            return LogManagerGui::tr("Firewall start");
        case 7:
            return LogManagerGui::tr("Firewall stop");
        default:
            return QString();
    }
}

LogManagerGui::LogManagerGui(Ui::firewallwindow* form, DaemonClient& daemon, QWidget* parent)
    : QObject(parent), form_(form), daemon_(daemon), window_(parent) {
    displayLogManagerUi();
}

void LogManagerGui::displayLogManagerUi() {
    // Four columns: the first three fit their contents and the last stretches to fill the table.
    form_->cLogTable->setColumnCount(4);
    form_->cLogTable->verticalHeader()->hide();
    for (int column = 0; column < 3; ++column) {
        form_->cLogTable->horizontalHeader()->setSectionResizeMode(column,
                                                                   QHeaderView::ResizeToContents);
    }
    form_->cLogTable->horizontalHeader()->setStretchLastSection(true);
    form_->cLogTable->setWordWrap(false);
    // Room for the date beside the drop-down arrow.
    form_->cDate->setMinimumWidth(form_->cDate->fontMetrics().horizontalAdvance("0000-00-00") + 48);
    form_->cLogInfo->setIcon(QIcon(":/resource/images/btn_info.png"));
    // Stays disabled until a cell is clicked, because only then does a row have a meaning for it.
    form_->cLogInfo->setEnabled(false);
    form_->cDate->setDate(QDate::currentDate());
    retranslate();
    connect(form_->cLogInfo, &QPushButton::clicked, this,
            &LogManagerGui::slotDisplayLogManagerView);
    connect(form_->cLogSettings, &QPushButton::clicked, this,
            &LogManagerGui::slotDisplayLogPolicyView);
    connect(form_->cSearch, &QPushButton::clicked, this, &LogManagerGui::slotDisplayLogViewDate);
    connect(form_->cLogTable, &QTableWidget::cellDoubleClicked, this,
            &LogManagerGui::slotDisplayLogInfo);
    connect(form_->cLogTable, &QTableWidget::cellClicked, this, &LogManagerGui::slotEnableInfo);
    // Connected to the tab bar, so this runs on every tab change and not only on the Logs tab.
    connect(form_->firewallTab, &QTabWidget::currentChanged, this, &LogManagerGui::slotRefreshLog);
}

void LogManagerGui::retranslate() {
    form_->cLogTable->setHorizontalHeaderLabels(
        {tr("Time"), tr("Result"), tr("Feature"), tr("Description")});
    form_->cDateLabel->setText(tr("Date: "));
    form_->cSearch->setText(tr("Search"));
    form_->cLogSettings->setText(tr("Log Settings"));
    for (QPushButton* button : {form_->cSearch, form_->cLogSettings}) {
        // Each button's width follows its text plus 32 pixels, and is worked out again for each
        // language.
        button->setMinimumWidth(button->fontMetrics().horizontalAdvance(button->text()) + 32);
    }
    NameIconButton(form_->cLogInfo, tr("View Log Details"));
    // Stops at whichever of the table or records_ is shorter. Column 0, the time, is never
    // translated, so the loop starts at column 1 and reads cells[column - 1].
    for (int row = 0; row < form_->cLogTable->rowCount() && row < int(records_.size()); ++row) {
        const QString cells[] = {Outcome(records_[row]), FeatureLabel(records_[row].nEventType),
                                 Shown(records_[row].task)};
        for (int column = 1; column < 4; ++column) {
            if (QTableWidgetItem* item = form_->cLogTable->item(row, column)) {
                item->setText(cells[column - 1]);
                item->setToolTip(cells[column - 1]);
            }
        }
    }
}

void LogManagerGui::slotRefreshLog(int index) {
    // Any date picked earlier is replaced by today before reading, and the retention is applied on
    // every tab change.
    form_->cDate->setDate(QDate::currentDate());
    ChangeLogPolicy();
    if (index == kLogTab) {
        displayLogSelectedDate();
    }
    // Reloading loses the clicked row, so the info button goes back to disabled.
    form_->cLogInfo->setEnabled(false);
}

void LogManagerGui::slotDisplayLogViewDate() {
    form_->cLogInfo->setEnabled(false);
    displayLogSelectedDate();
}

void LogManagerGui::displayLogSelectedDate() {
    QTableWidget* table = form_->cLogTable;
    // Rows are removed from the bottom up, so each index stays valid while the loop runs.
    for (int row = table->rowCount() - 1; row >= 0; --row) {
        table->removeRow(row);
    }
    const QDate date = form_->cDate->date();
    // Only day, month and year are set in the tm passed to the reader; the other fields stay zero.
    tm day = {};
    day.tm_mday = date.day();
    day.tm_mon = date.month();
    day.tm_year = date.year();
    // Cleared before reading, so an empty read leaves both the table and records_ empty.
    records_.clear();
    std::vector<_S_END_USR_MSG> read;
    LogManager::ReadEndUserLog(day, read);
    if (read.empty()) {
        VESK_DEBUG(DEBUG_INFO, "No data in end user log \n");
    }
    for (_S_END_USR_MSG& record : read) {
        const QString feature = FeatureLabel(record.nEventType);
        if (feature.isEmpty()) {
            continue;  // a type without a label adds no row
        }
        const int row = table->rowCount();
        table->insertRow(row);
        const QString cells[] = {QString::fromStdString(record.time), Outcome(record), feature,
                                 Shown(record.task)};
        for (int column = 0; column < 4; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            item->setToolTip(cells[column]);
            table->setItem(row, column, item);
        }
        // Only records that got a row are kept, so table row and records_ index stay equal. If
        // three records are read and the second has type 9, rows 0 and 1 hold the first and third
        // records, at records_ 0 and 1.
        records_.push_back(std::move(record));
    }
}

void LogManagerGui::slotEnableInfo(int row, int column) {
    (void)row;
    (void)column;
    // Enabled whenever the table has rows, whichever cell was clicked.
    form_->cLogInfo->setEnabled(form_->cLogTable->rowCount() > 0);
}

void LogManagerGui::slotDisplayLogManagerView() {
    // currentRow is -1 when no row is current, and displayLogInfoView then shows nothing.
    displayLogInfoView(form_->cLogTable->currentRow());
}

void LogManagerGui::slotDisplayLogInfo(int row, int column) {
    (void)column;
    displayLogInfoView(row);
}

void LogManagerGui::displayLogInfoView(int row) {
    // Covers -1 and any row with no matching record.
    if (row < 0 || row >= static_cast<int>(records_.size())) {
        VESK_DEBUG(DEBUG_INFO, "No information to display the loginformation \n");
        return;
    }
    const _S_END_USR_MSG& record = records_[row];
    // The dialog and its form live on the stack; exec blocks until Close is pressed.
    QDialog dialog(window_);
    Ui::LogInformation form;
    form.setupUi(&dialog);
    dialog.setWindowTitle(tr("Korvel Vesk Guard"));
    form.cTitle->setText(FeatureLabel(record.nEventType));
    form.cClose->setText(tr("Close"));
    connect(form.cClose, &QPushButton::clicked, &dialog, &QDialog::accept);
    // Three lines common to all entries, plus up to two more by type; type 1 fills all five slots.
    std::vector<std::pair<QString, QString>> lines = {
        {tr("Date & Time: "), QString::fromStdString(record.time)},
        {tr("Task: "), Shown(record.task)},
        {tr("Result: "), Outcome(record)},
    };
    switch (record.nEventType) {
        case 1:
            lines.push_back({tr("Rule Name: "), QString::fromStdString(record.progName)});
            lines.push_back({tr("File Path: "), QString::fromStdString(record.progPath)});
            break;
        case 2:
            lines.push_back({tr("IP Address: "), QString::fromLatin1(record.szAddress1)});
            break;
        case 3:
            lines.push_back({tr("IP Address: "), QString::fromLatin1(record.szAddress1) + " - " +
                                                     QString::fromLatin1(record.szAddress2)});
            break;
        case 4:
            lines.push_back({tr("Port No.: "), QString::number(record.nPort)});
            break;
        default:
            break;
    }
    QLabel* fields[] = {form.logField_1, form.logField_2, form.logField_3, form.logField_4,
                        form.logField_5};
    QPlainTextEdit* values[] = {form.logInfo_1, form.logInfo_2, form.logInfo_3, form.logInfo_4,
                                form.logInfo_5};
    // Five label and text pairs; slots with no line are blanked and hidden.
    for (size_t i = 0; i < 5; ++i) {
        const bool used = i < lines.size();
        fields[i]->setText(used ? lines[i].first : QString());
        values[i]->setPlainText(used ? lines[i].second : QString());
        values[i]->setStyleSheet("QPlainTextEdit{ background:transparent;}");
        fields[i]->setVisible(used);
        values[i]->setVisible(used);
    }
    dialog.exec();
}

void LogManagerGui::slotDisplayLogPolicyView() {
    displayLogViewPolicy();
}

void LogManagerGui::displayLogViewPolicy() {
    // The dialog deletes itself when closed, and the heap form is deleted when the dialog is
    // destroyed. show opens it without blocking.
    auto* dialog = new QDialog(window_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* form = new Ui::LogPolicy;
    form->setupUi(dialog);
    dialog->setWindowTitle(tr("Korvel Vesk Guard"));
    form->cOneMonth->setText(tr("Last 30 days"));
    form->cOneNinety->setText(tr("Last 90 days"));
    form->cOneYear->setText(tr("Last 1 year"));
    form->cOk->setText(tr("OK"));
    form->cCancel->setText(tr("Cancel"));
    std::string policy;
    GetData(DATA_LOG_POLICY, policy);
    // A stored value other than these three leaves every option unchecked.
    form->cOneMonth->setChecked(policy == "30");
    form->cOneNinety->setChecked(policy == "90");
    form->cOneYear->setChecked(policy == "365");
    connect(form->cCancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(form->cOk, &QPushButton::clicked, dialog, [this, form, dialog] {
        int days = 0;
        // The first checked option wins. With none checked, days stays 0 and nothing is saved.
        if (form->cOneMonth->isChecked()) {
            days = 30;
            VESK_DEBUG(DEBUG_INFO, "Log Policy is changed to one month \n");
        } else if (form->cOneNinety->isChecked()) {
            days = 90;
            VESK_DEBUG(DEBUG_INFO, "Log Policy is changed to 90 days \n");
        } else if (form->cOneYear->isChecked()) {
            days = 365;
            VESK_DEBUG(DEBUG_INFO, "Log Policy is changed to one year \n");
        } else {
            VESK_DEBUG(DEBUG_WARNING, "Invalid data \n");
        }
        if (days != 0) {
            // Saved through the daemon, then the stored retention is applied at once.
            daemon_.saveLogPolicy(days);
            ChangeLogPolicy();
        }
        dialog->accept();
    });
    connect(dialog, &QObject::destroyed, [form] { delete form; });
    dialog->show();
}
