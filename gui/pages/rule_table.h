// What the three rule pages share about their tables: the allow/block cells,
// the selected rows, the buttons that follow the selection, the delete
// question and the allow/block menu; and how an icon-only button is named.
#pragma once

#include <QString>

#include <functional>
#include <vector>

#include "shared/rule_records.h"

class QDialog;
class QPushButton;
class QTableWidget;
class QWidget;

// The access cell (text and icon) and the hidden code cell ("1" or "0").
void SetAccessCells(QTableWidget* table, int row, int accessColumn, int codeColumn,
                    _E_INTERNET_ACT action);
_E_INTERNET_ACT AccessOf(const QTableWidget* table, int row, int codeColumn);
// Every row's access cell again, in the language now in force: rows made
// before the language was chosen speak it too.
void RetranslateAccessCells(QTableWidget* table, int accessColumn, int codeColumn);
// The distinct rows of the selected items, ascending.
std::vector<int> SelectedRows(const QTableWidget* table);
// No row: both buttons off; one row: both on; several: the second off (the
// first keeps its state).
void FollowSelection(const QTableWidget* table, QPushButton* deleteButton,
                     QPushButton* secondButton);
// "Are you sure you want to delete the selected rule?" with Yes and No.
bool AskDelete(QWidget* parent);
// The allow/block menu at the cursor, the current state checked; the chosen
// action, or the current one when the menu was left.
_E_INTERNET_ACT ChooseAccess(QWidget* parent, _E_INTERNET_ACT current);
// The icons of a page's Add and Delete buttons and of its third button
// (Modify or View Details).
// The name of an icon-only button: its tool tip, and what a screen reader says.
void NameIconButton(QPushButton* button, const QString& name);
void SetRuleButtonIcons(QPushButton* add, QPushButton* remove, QPushButton* third,
                        const char* thirdIcon);
// Runs add when the table is double-clicked where there is no row.
void OnEmptyAreaDoubleClick(QTableWidget* table, std::function<void()> add);
// Opens a rule dialog again, with what the person entered, once the dialog's
// own run has ended (showing it from inside that run would leave the window
// blocked behind a dialog that is no longer modal).
void ReopenLater(QDialog* dialog);
// A message box as the pages show them: the product's title, one OK button,
// at least 250 px wide.
void ShowPageMessage(QWidget* parent, const QString& text, bool warning = true);
