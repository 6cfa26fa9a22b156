/*
 * Gives the rule pages their shared table behaviour and message boxes. ShowRules installs a proxy
 * that adds allow or block icons and sets the table's look. ButtonsFollowTheTable keeps the delete
 * and second buttons in step with the selection, and OnEmptyAreaDoubleClick handles double-clicks
 * on empty space. ButtonsFollowTheTable needs the model and selection model that ShowRules sets.
 * The pages call SelectedRows, ActionOf and the question, message and access-menu helpers for each
 * action, and the texts are translated in the RuleTable context.
 */
#include "rule_table.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QIcon>
#include <QIdentityProxyModel>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QTableView>

#include <algorithm>
#include <set>
#include <utility>

#include "rule_models.h"

namespace {

// Translates in the RuleTable context, where the QT_TRANSLATE_NOOP markers below place the
// strings.
QString Text(const char* text) {
    return QCoreApplication::translate("RuleTable", text);
}

// Watches a table's viewport for a double-click outside its rows.
class EmptyAreaFilter : public QObject {
  public:
    // Parented to the table, so the filter is freed along with it.
    EmptyAreaFilter(QTableView* table, std::function<void()> add)
        : QObject(table), table_(table), add_(std::move(add)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only a double-click that hits no cell is consumed and starts an addition; one on a row
        // passes on to the table.
        if (event->type() == QEvent::MouseButtonDblClick &&
            !table_->indexAt(static_cast<QMouseEvent*>(event)->pos()).isValid()) {
            add_();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    QTableView* table_;
    std::function<void()> add_;
};

// A rule model as its table shows it: the access column with its allow or
// block icon.
class AccessIcons : public QIdentityProxyModel {
  public:
    AccessIcons(QAbstractItemModel* rules, int accessColumn, QObject* parent)
        : QIdentityProxyModel(parent), accessColumn_(accessColumn) {
        setSourceModel(rules);
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // Only the access column's decoration is replaced, chosen from the action role. Any value
        // other than ACT_ALLOW shows the block icon.
        if (role == Qt::DecorationRole && index.column() == accessColumn_) {
            const bool allow = QIdentityProxyModel::data(index, kActionRole).toInt() == ACT_ALLOW;
            return QIcon(allow ? ":/resource/images/allow.png" : ":/resource/images/block.png");
        }
        return QIdentityProxyModel::data(index, role);
    }

  private:
    int accessColumn_;
};

}  // namespace

void ShowRules(QTableView* table, QAbstractItemModel* rules, int accessColumn, int accessWidth,
               int stretchColumn) {
    // The table owns the proxy but not the rule model itself.
    table->setModel(new AccessIcons(rules, accessColumn, table));
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionsClickable(false);
    table->horizontalHeader()->setHighlightSections(false);
    table->setColumnWidth(accessColumn, accessWidth);
    table->horizontalHeader()->setSectionResizeMode(accessColumn, QHeaderView::Fixed);
    // The access column keeps its width while the stretch column takes the rest.
    table->horizontalHeader()->setSectionResizeMode(stretchColumn, QHeaderView::Stretch);
}

void NameIconButton(QPushButton* button, const QString& name) {
    button->setToolTip(name);
    button->setAccessibleName(name);
}

void SetRuleButtonIcons(QPushButton* add, QPushButton* remove, QPushButton* third,
                        const char* thirdIcon) {
    add->setIcon(QIcon(":/resource/images/btn_add.png"));
    remove->setIcon(QIcon(":/resource/images/btn_delete.png"));
    third->setIcon(QIcon(thirdIcon));
}

namespace {

void FollowSelection(const QTableView* table, QPushButton* deleteButton,
                     QPushButton* secondButton) {
    // No selected rows disables both buttons, and one row enables both. Several rows disable only
    // the second button, which works on a single row, and leave the delete button as it was.
    const size_t rows = SelectedRows(table).size();
    if (rows == 0) {
        deleteButton->setEnabled(false);
        secondButton->setEnabled(false);
    } else if (rows == 1) {
        deleteButton->setEnabled(true);
        secondButton->setEnabled(true);
    } else {
        secondButton->setEnabled(false);
    }
}

}  // namespace

void ButtonsFollowTheTable(QTableView* table, QPushButton* deleteButton,
                           QPushButton* secondButton) {
    auto follow = [table, deleteButton, secondButton] {
        FollowSelection(table, deleteButton, secondButton);
    };
    // The table is the context object, so these connections end with it. Rows inserted or removed
    // are followed as well, because they can change the selected count.
    QObject::connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, table,
                     follow);
    QObject::connect(table->model(), &QAbstractItemModel::rowsInserted, table, follow);
    QObject::connect(table->model(), &QAbstractItemModel::rowsRemoved, table, follow);
    // Sets the buttons for the selection as it is now.
    follow();
}

void OnEmptyAreaDoubleClick(QTableView* table, std::function<void()> add) {
    table->viewport()->installEventFilter(new EmptyAreaFilter(table, std::move(add)));
}

_E_INTERNET_ACT ActionOf(const QTableView* table, int row) {
    // Reads the action role of column 0 in the view's model; anything other than ACT_ALLOW counts
    // as Block.
    return table->model()->index(row, 0).data(kActionRole).toInt() == ACT_ALLOW ? ACT_ALLOW
                                                                                : ACT_BLOCK;
}

std::vector<int> SelectedRows(const QTableView* table) {
    // selectedIndexes has one entry per selected cell, so the set folds each row to one entry and
    // sorts them: cells (2,0), (2,1) and (0,0) give rows 0 and 2. A missing selection model gives
    // no rows.
    std::set<int> rows;
    if (table->selectionModel() != nullptr) {
        for (const QModelIndex& index : table->selectionModel()->selectedIndexes()) {
            rows.insert(index.row());
        }
    }
    return std::vector<int>(rows.begin(), rows.end());
}

bool AskDelete(QWidget* parent) {
    QMessageBox ask(QMessageBox::Warning, Text(QT_TRANSLATE_NOOP("RuleTable", "Korvel Vesk Guard")),
                    Text(QT_TRANSLATE_NOOP("RuleTable",
                                           "Are you sure you want to delete the selected rule?")),
                    QMessageBox::Yes | QMessageBox::No, parent);
    ask.setObjectName("deleteQuestion");
    ask.button(QMessageBox::Yes)->setText(Text(QT_TRANSLATE_NOOP("RuleTable", "Yes")));
    ask.button(QMessageBox::No)->setText(Text(QT_TRANSLATE_NOOP("RuleTable", "No")));
    ask.button(QMessageBox::Yes)->setIcon(QIcon());
    ask.button(QMessageBox::No)->setIcon(QIcon());
    // Closing the box and pressing No both count as no.
    return ask.exec() == QMessageBox::Yes;
}

_E_INTERNET_ACT ChooseAccess(QWidget* parent, _E_INTERNET_ACT current) {
    QMenu menu(parent);
    menu.setObjectName("accessMenu");
    QAction* allow = menu.addAction(Text("Allow"));
    QAction* block = menu.addAction(Text("Block"));
    allow->setCheckable(true);
    block->setCheckable(true);
    allow->setChecked(current == ACT_ALLOW);
    block->setChecked(current == ACT_BLOCK);
    QAction* chosen = menu.exec(QCursor::pos());
    // Dismissing the menu returns the current action, which callers treat as no change.
    return chosen == allow ? ACT_ALLOW : chosen == block ? ACT_BLOCK : current;
}

void ShowPageMessage(QWidget* parent, const QString& text, bool warning) {
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information,
                    Text("Korvel Vesk Guard"), text, QMessageBox::Ok, parent);
    box.setObjectName("pageMessage");
    box.button(QMessageBox::Ok)->setText(Text(QT_TRANSLATE_NOOP("RuleTable", "OK")));
    box.button(QMessageBox::Ok)->setIcon(QIcon());
    // A 250-pixel spacer across a new bottom row keeps the box from getting narrower than that.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(250, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    // Over a rule dialog, the message goes just below it (above it when the
    // screen ends there), so the entry it speaks of stays in sight.
    QScreen* screen = parent != nullptr ? parent->screen() : nullptr;
    // adjustSize fixes the box's size before it is shown, so its height can be used. With the
    // dialog's bottom at 500, a box 120 high and the screen ending at 1079, top is 508. With the
    // bottom at 1000, 1128 passes 1079, so the box goes 8 pixels above the dialog. The max keeps
    // the clamp bounds in order when the box is larger than the screen area.
    if (qobject_cast<QDialog*>(parent) != nullptr && parent->isVisible() && screen != nullptr) {
        box.adjustSize();
        const QRect entry = parent->frameGeometry();
        const QRect area = screen->availableGeometry();
        const QSize size = box.frameGeometry().size();
        int top = entry.bottom() + 8;
        if (top + size.height() > area.bottom()) {
            top = entry.top() - size.height() - 8;
        }
        const int left = entry.center().x() - size.width() / 2;
        box.move(std::clamp(left, area.left(), std::max(area.left(), area.right() - size.width())),
                 std::clamp(top, area.top(), std::max(area.top(), area.bottom() - size.height())));
    }
    box.exec();
}
