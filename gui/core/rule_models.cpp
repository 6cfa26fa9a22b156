/*
 * Table models for the program, port and IP rule pages. RuleModel holds the rows in rows_ and
 * answers Qt's view queries, asking each subclass for a cell's text and a header. Its append,
 * removeAt and replaceAt wrap every change in Qt's begin/end calls or a dataChanged signal, so
 * views stay in step. Each page model fills itself from the stored rule list with load, then
 * follows the daemon's acknowledgements through apply, which returns false for a PageChange kind
 * that belongs to another page. Texts come from QCoreApplication::translate, so retranslate makes
 * views fetch them again after a language change.
 */
#include "rule_models.h"

#include <QCoreApplication>

#include <string>
#include <utility>

namespace {

QString Translated(const char* context, const char* text) {
    return QCoreApplication::translate(context, text);
}

QString IpText(const IpRuleRow& row) {
    return row.type == IP_RULE || row.second.isEmpty() ? row.first : row.first + "-" + row.second;
}

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// Control characters (newline, tab and the like) become U+FFFD, so a name or path shows on one
// line and cannot break the row.
QString OneLine(const QString& text) {
    QString line = text;
    for (QChar& c : line) {
        if (c.category() == QChar::Other_Control) {
            c = QChar::ReplacementCharacter;
        }
    }
    return line;
}

// Escaped so a path such as "a<b>c" is shown as written rather than read as markup;
// white-space:pre keeps it from wrapping.
QString PlainToolTip(const QString& text) {
    return "<p style=\"white-space:pre\">" + OneLine(text).toHtmlEscaped() + "</p>";
}

QString ShownAccess(_E_INTERNET_ACT action) {
    return action == ACT_ALLOW ? Translated("RuleTable", QT_TRANSLATE_NOOP("RuleTable", "Allow"))
                               : Translated("RuleTable", QT_TRANSLATE_NOOP("RuleTable", "Block"));
}

QString ShownProtocol(_E_PROTOCOL protocol) {
    return protocol == PROTO_TCP ? Translated("PortRule", QT_TRANSLATE_NOOP("PortRule", "TCP"))
           : protocol == PROTO_UDP
               ? Translated("PortRule", QT_TRANSLATE_NOOP("PortRule", "UDP"))
               : Translated("PortRule", QT_TRANSLATE_NOOP("PortRule", "TCP/UDP"));
}

template <typename Row, int Columns>
QVariant RuleModel<Row, Columns>::data(const QModelIndex& index, int role) const {
    // Only valid top-level indexes are answered: the model is a flat table.
    if (!this->checkIndex(index,
                          CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const Row& row = at(index.row());
    // kActionRole gives the raw action as an int, in every column, for code that needs the rule's
    // action rather than its shown text.
    if (role == kActionRole) {
        return static_cast<int>(row.action);
    }
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) {
        return {};
    }
    return cell(row, index.column(), role);
}

template <typename Row, int Columns>
QVariant RuleModel<Row, Columns>::headerData(int section, Qt::Orientation orientation,
                                             int role) const {
    // Vertical headers and other roles are left to Qt's default, which numbers the rows.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    return section >= 0 && section < Columns ? QVariant(header(section)) : QVariant();
}

template <typename Row, int Columns>
void RuleModel<Row, Columns>::setAction(int row, _E_INTERNET_ACT action) {
    if (row < 0 || row >= rowCount()) {
        return;
    }
    rows_[static_cast<size_t>(row)].action = action;
    // The whole row is reported changed, since the action is shown in the access column and
    // returned through kActionRole in every column.
    emit this->dataChanged(this->index(row, 0), this->index(row, this->columnCount() - 1));
}

template <typename Row, int Columns>
void RuleModel<Row, Columns>::retranslate() {
    // Headers and every cell are signalled because their texts are translated when asked for; with
    // no rows, index(-1, ...) would be invalid, hence the check.
    emit this->headerDataChanged(Qt::Horizontal, 0, this->columnCount() - 1);
    if (!rows_.empty()) {
        emit this->dataChanged(this->index(0, 0),
                               this->index(rowCount() - 1, this->columnCount() - 1));
    }
}

template <typename Row, int Columns>
void RuleModel<Row, Columns>::append(Row row) {
    const int at = rowCount();
    // Qt needs beginInsertRows before the vector changes and endInsertRows after it, or attached
    // views would read rows that do not exist yet.
    this->beginInsertRows(QModelIndex(), at, at);
    rows_.push_back(std::move(row));
    this->endInsertRows();
}

template <typename Row, int Columns>
void RuleModel<Row, Columns>::removeAt(int row) {
    // Out-of-range indexes are ignored, so remove and modify change nothing when find's index is
    // not a listed row.
    if (row < 0 || row >= rowCount()) {
        return;
    }
    this->beginRemoveRows(QModelIndex(), row, row);
    rows_.erase(rows_.begin() + row);
    this->endRemoveRows();
}

template <typename Row, int Columns>
void RuleModel<Row, Columns>::replaceAt(int row, Row value) {
    if (row < 0 || row >= rowCount()) {
        return;
    }
    rows_[static_cast<size_t>(row)] = std::move(value);
    emit this->dataChanged(this->index(row, 0), this->index(row, this->columnCount() - 1));
}

// The member templates are defined here, so only these three row types with these column counts
// can be used elsewhere.
template class RuleModel<ProgramRuleRow, 3>;
template class RuleModel<PortRuleRow, 3>;
template class RuleModel<IpRuleRow, 2>;

// --- programs ------------------------------------------------------------

void ProgramRuleModel::load(const RuleList& rules) {
    for (const _S_FIREWALL_RULE* rule : rules) {
        // Only program rules with a program part become rows; the other rules in the shared list
        // belong to the other pages.
        if (rule->eRuleType == PROGRAM_RULE && rule->psProgRule != nullptr) {
            append({QString::fromUtf8(rule->psProgRule->pchAppName),
                    QString::fromUtf8(rule->psProgRule->pchAppPath), rule->psProgRule->eAction});
        }
    }
}

int ProgramRuleModel::find(const QString& name) const {
    return findIf([&](const ProgramRuleRow& row) {
        // Names match regardless of case: "Firefox" finds a row named "firefox".
        return row.name.compare(name, Qt::CaseInsensitive) == 0;
    });
}

void ProgramRuleModel::remove(const QString& name) {
    removeAt(find(name));
}

bool ProgramRuleModel::apply(const PageChange& change) {
    switch (change.kind) {
        case PageChange::AddProgram:
            add({Text(change.text1), Text(change.text2), change.action});
            return true;
        case PageChange::DeleteProgram:
            remove(Text(change.text1));
            return true;
        default:
            return false;
    }
}

QVariant ProgramRuleModel::cell(const ProgramRuleRow& row, int column, int role) const {
    // The name and path cells both show the full path as their tooltip; the access cell's tooltip
    // is its own text.
    if (role == Qt::ToolTipRole && column != kAccess) {
        return PlainToolTip(row.path);
    }
    return column == kName   ? OneLine(row.name)
           : column == kPath ? OneLine(row.path)
                             : ShownAccess(row.action);
}

QString ProgramRuleModel::header(int section) const {
    return section == kName
               ? Translated("ProgramRule", QT_TRANSLATE_NOOP("ProgramRule", "Program Name"))
           : section == kPath
               ? Translated("ProgramRule", QT_TRANSLATE_NOOP("ProgramRule", "Path"))
               : Translated("ProgramRule", QT_TRANSLATE_NOOP("ProgramRule", "Internet Access"));
}

// --- ports ---------------------------------------------------------------

void PortRuleModel::load(const RuleList& rules) {
    for (const _S_FIREWALL_RULE* rule : rules) {
        if (rule->eRuleType == PORT_RULE && rule->psFirstPortRule != nullptr) {
            append({rule->psFirstPortRule->nPort, rule->psFirstPortRule->eProtocol,
                    rule->psFirstPortRule->eAction});
        }
    }
}

int PortRuleModel::find(int port, _E_PROTOCOL protocol) const {
    return findIf(
        [&](const PortRuleRow& row) { return row.port == port && row.protocol == protocol; });
}

void PortRuleModel::remove(int port, _E_PROTOCOL protocol) {
    removeAt(find(port, protocol));
}

void PortRuleModel::modify(int oldPort, _E_PROTOCOL oldProtocol, const PortRuleRow& row) {
    replaceAt(find(oldPort, oldProtocol), row);
}

bool PortRuleModel::apply(const PageChange& change) {
    // The port comes from text1 as a number; a text that is not a number gives 0.
    const int port = Text(change.text1).toInt();
    switch (change.kind) {
        case PageChange::AddPort:
            add({port, change.protocol, change.action});
            return true;
        case PageChange::DeletePort:
            remove(port, change.protocol);
            return true;
        case PageChange::ModifyPort:
            // A modify finds the row by the old port (text2) and the old protocol, then replaces
            // it whole with the new port, protocol and action.
            modify(Text(change.text2).toInt(), change.oldProtocol,
                   {port, change.protocol, change.action});
            return true;
        default:
            return false;
    }
}

// Only port and protocol are listed, not the action.
std::vector<PortRow> PortRuleModel::listed() const {
    std::vector<PortRow> listed;
    for (const PortRuleRow& row : rows_) {
        listed.push_back({row.port, row.protocol});
    }
    return listed;
}

QVariant PortRuleModel::cell(const PortRuleRow& row, int column, int) const {
    return column == kPort       ? QString::number(row.port)
           : column == kProtocol ? ShownProtocol(row.protocol)
                                 : ShownAccess(row.action);
}

QString PortRuleModel::header(int section) const {
    return section == kPort ? Translated("PortRule", QT_TRANSLATE_NOOP("PortRule", "Port Number"))
           : section == kProtocol
               ? Translated("PortRule", QT_TRANSLATE_NOOP("PortRule", "Protocol"))
               : Translated("PortRule", QT_TRANSLATE_NOOP("PortRule", "Internet Access"));
}

// --- IP addresses --------------------------------------------------------

void IpRuleModel::load(const RuleList& rules) {
    for (const _S_FIREWALL_RULE* rule : rules) {
        if ((rule->eRuleType == IP_RULE || rule->eRuleType == IP_RANGE_RULE) &&
            rule->psFirstNetRule != nullptr) {
            // Addresses are read as Latin-1 and go through add, so a single address's leftover
            // second field is dropped.
            add({QString::fromLatin1(rule->psFirstNetRule->szAddress1),
                 QString::fromLatin1(rule->psFirstNetRule->szAddress2), rule->eRuleType,
                 rule->psFirstNetRule->eAction});
        }
    }
}

namespace {

// A single address has no second, whatever its record held.
IpRuleRow Kept(IpRuleRow row) {
    if (row.type == IP_RULE) {
        row.second.clear();
    }
    return row;
}

}  // namespace

void IpRuleModel::add(const IpRuleRow& row) {
    append(Kept(row));
}

int IpRuleModel::find(const QString& first, const QString& second) const {
    return findIf([&](const IpRuleRow& row) { return row.first == first && row.second == second; });
}

void IpRuleModel::remove(const QString& first, const QString& second) {
    removeAt(find(first, second));
}

void IpRuleModel::modify(const QString& oldFirst, const QString& oldSecond, const IpRuleRow& row) {
    replaceAt(find(oldFirst, oldSecond), Kept(row));
}

bool IpRuleModel::apply(const PageChange& change) {
    switch (change.kind) {
        case PageChange::AddIp:
            add({Text(change.text1), Text(change.text2), change.type, change.action});
            return true;
        case PageChange::DeleteIp:
            remove(Text(change.text1), Text(change.text2));
            return true;
        case PageChange::ModifyIp:
            // text3 holds the old first address. The old second is taken from text4 only when the
            // old rule was a range, to match the empty second that Kept left on a stored single
            // address.
            modify(Text(change.text3), change.oldType == IP_RULE ? QString() : Text(change.text4),
                   {Text(change.text1), Text(change.text2), change.type, change.action});
            return true;
        default:
            return false;
    }
}

std::vector<SIPInfo_t> IpRuleModel::listed() const {
    std::vector<SIPInfo_t> listed;
    for (const IpRuleRow& row : rows_) {
        // Each row becomes its first and second address; the action is not carried.
        listed.push_back({row.first, row.second});
    }
    return listed;
}

QVariant IpRuleModel::cell(const IpRuleRow& row, int column, int) const {
    return column == kAddress ? IpText(row) : ShownAccess(row.action);
}

QString IpRuleModel::header(int section) const {
    return section == kAddress
               ? Translated("IpRule", QT_TRANSLATE_NOOP("IpRule", "IP Address"))
               : Translated("IpRule", QT_TRANSLATE_NOOP("IpRule", "Internet Access"));
}
