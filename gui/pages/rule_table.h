// What the three rule pages share about their tables: the view over a rule
// model with the allow/block icons, the selected rows, the buttons that follow
// the selection, the delete question and the allow/block menu; and how an
// icon-only button is named.
#pragma once

#include <QString>

#include <functional>
#include <vector>

#include "shared/rule_records.h"

class QAbstractItemModel;
class QPushButton;
class QTableView;
class QWidget;

// Sets a rule page's table up over its model (the access column with its
// allow or block icon): whole rows selected, nothing
// edited in place, no row numbers, the access column at its fixed width and
// the stretch column taking the rest.
void ShowRules(QTableView* table, QAbstractItemModel* rules, int accessColumn, int accessWidth,
               int stretchColumn);
// The rule's action of a row of the table's model.
_E_INTERNET_ACT ActionOf(const QTableView* table, int row);
// The distinct selected rows, ascending.
std::vector<int> SelectedRows(const QTableView* table);
// The buttons that act on selected rows follow the table's selection and rows,
// from now on: no row selected, both off; one, both on; several, the second
// off (the first keeps its state).
void ButtonsFollowTheTable(QTableView* table, QPushButton* deleteButton, QPushButton* secondButton);
// "Are you sure you want to delete the selected rule?" with Yes and No.
bool AskDelete(QWidget* parent);
// The allow/block menu at the cursor, the current state checked; the chosen
// action, or the current one when the menu was left.
_E_INTERNET_ACT ChooseAccess(QWidget* parent, _E_INTERNET_ACT current);
// The name of an icon-only button: its tool tip, and what a screen reader says.
void NameIconButton(QPushButton* button, const QString& name);
// The icons of a page's Add and Delete buttons and of its third button
// (Modify or View Details).
void SetRuleButtonIcons(QPushButton* add, QPushButton* remove, QPushButton* third,
                        const char* thirdIcon);
// Runs add when the table is double-clicked where there is no row.
void OnEmptyAreaDoubleClick(QTableView* table, std::function<void()> add);
// A message box as the pages show them: the product's title, one OK button,
// at least 250 px wide; over a rule dialog, placed just below it.
void ShowPageMessage(QWidget* parent, const QString& text, bool warning = true);
