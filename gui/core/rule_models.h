// The rule tables' contents: the program, port and IP rules the daemon has
// acknowledged, one row each, as table models the pages show. A model is
// filled from the configuration when the GUI starts and changed by the
// daemon's acknowledgements (apply) and by the pages' own allow/block switch;
// it needs no display. Texts are translated when asked for, so a language
// chosen later applies to every row.
#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <vector>

#include "daemon_messages.h"
#include "rule_validation.h"
#include "shared/rule_records.h"

// The rule's action (_E_INTERNET_ACT), asked of any cell of its row.
constexpr int kActionRole = Qt::UserRole;

// What every rule model shares: rows of one kind in the order they came,
// Columns columns, the action role, the access column's texts and the
// language change. A model says what its cells and headers show.
template <typename Row, int Columns>
class RuleModel : public QAbstractTableModel {
  public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : Columns;
    }
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    const Row& at(int row) const { return rows_.at(static_cast<size_t>(row)); }
    const std::vector<Row>& rows() const { return rows_; }
    // The switch on a row's access cell.
    void setAction(int row, _E_INTERNET_ACT action);
    // The language changed: headers and every cell are asked for again.
    void retranslate();

  protected:
    // A cell's text (role: Qt::DisplayRole or Qt::ToolTipRole).
    virtual QVariant cell(const Row& row, int column, int role) const = 0;
    // A column's title, translated.
    virtual QString header(int section) const = 0;
    // The first row that matches, or -1.
    template <typename Matches>
    int findIf(Matches matches) const {
        for (size_t row = 0; row < rows_.size(); ++row) {
            if (matches(rows_[row])) {
                return static_cast<int>(row);
            }
        }
        return -1;
    }
    void append(Row row);
    void removeAt(int row);
    void replaceAt(int row, Row value);
    std::vector<Row> rows_;
};

struct ProgramRuleRow {
    QString name;
    QString path;
    _E_INTERNET_ACT action = ACT_BLOCK;
};

class ProgramRuleModel : public RuleModel<ProgramRuleRow, 3> {
    Q_OBJECT
  public:
    enum Column { kName = 0, kPath = 1, kAccess = 2 };
    explicit ProgramRuleModel(QObject* parent = nullptr) : RuleModel(parent) {}

    // The program rules of the configuration.
    void load(const RuleList& rules);
    // Names compare without regard to case, as the daemon's rules do.
    int find(const QString& name) const;
    void add(const ProgramRuleRow& row) { append(row); }
    void remove(const QString& name);
    // An acknowledged addition or deletion; false for any other change.
    bool apply(const PageChange& change);

  protected:
    QVariant cell(const ProgramRuleRow& row, int column, int role) const override;
    QString header(int section) const override;
};

struct PortRuleRow {
    int port = 0;
    _E_PROTOCOL protocol = PROTO_TCP;
    _E_INTERNET_ACT action = ACT_BLOCK;
};

class PortRuleModel : public RuleModel<PortRuleRow, 3> {
    Q_OBJECT
  public:
    enum Column { kPort = 0, kProtocol = 1, kAccess = 2 };
    explicit PortRuleModel(QObject* parent = nullptr) : RuleModel(parent) {}

    void load(const RuleList& rules);
    int find(int port, _E_PROTOCOL protocol) const;
    void add(const PortRuleRow& row) { append(row); }
    void remove(int port, _E_PROTOCOL protocol);
    void modify(int oldPort, _E_PROTOCOL oldProtocol, const PortRuleRow& row);
    // An acknowledged addition, deletion or modification; false for any other.
    bool apply(const PageChange& change);
    // The rows as the clash checks take them.
    std::vector<PortRow> listed() const;

  protected:
    QVariant cell(const PortRuleRow& row, int column, int role) const override;
    QString header(int section) const override;
};

struct IpRuleRow {
    QString first;
    QString second;  // empty for a single address
    _E_RULE_TYPE type = IP_RULE;
    _E_INTERNET_ACT action = ACT_BLOCK;
};

class IpRuleModel : public RuleModel<IpRuleRow, 2> {
    Q_OBJECT
  public:
    enum Column { kAddress = 0, kAccess = 1 };
    explicit IpRuleModel(QObject* parent = nullptr) : RuleModel(parent) {}

    void load(const RuleList& rules);
    int find(const QString& first, const QString& second) const;
    void add(const IpRuleRow& row);
    void remove(const QString& first, const QString& second);
    void modify(const QString& oldFirst, const QString& oldSecond, const IpRuleRow& row);
    bool apply(const PageChange& change);
    // The rows as the address checks take them.
    std::vector<SIPInfo_t> listed() const;

  protected:
    QVariant cell(const IpRuleRow& row, int column, int role) const override;
    QString header(int section) const override;
};

// A text that comes from outside, such as a program's file name or path, as
// one line to show: control characters (a line feed in a file name) become
// U+FFFD. Shown as plain text, never as markup.
QString OneLine(const QString& text);
// The same as a tool tip: tool tips take any text that looks like markup as
// markup, so it is escaped and marked as such.
QString PlainToolTip(const QString& text);

// The access cell's text: "Allow" or "Block", translated.
QString ShownAccess(_E_INTERNET_ACT action);
// The protocol as the port table shows it, translated.
QString ShownProtocol(_E_PROTOCOL protocol);
