// SPDX-License-Identifier: Apache-2.0
#include "rules_model.h"

#include <QBrush>
#include <QColor>
#include <algorithm>
#include <utility>

#include "refusal_text.h"
#include "tressel/replace.h"

// Holds an editable list of replacement rules as a flat table, together with the verdict on each
// rule. rules_ and problems_ run in parallel, one problem text per rule and empty when the rule is
// usable, so whatever adds, moves or removes a rule does the same to its problem. Each change is
// checked through check(), announced to the views with the matching model signals, and then
// followed by rulesChanged for listeners that care about the list as a whole.
bool rulesInUse(const std::vector<tressel::Rule>& rules) {
    return std::any_of(rules.begin(), rules.end(), [](const tressel::Rule& r) { return r.enabled; });
}

int enabledRuleCount(const std::vector<tressel::Rule>& rules) {
    return static_cast<int>(std::count_if(rules.begin(), rules.end(), [](const tressel::Rule& r) { return r.enabled; }));
}

RulesModel::RulesModel(QObject* parent) : QAbstractTableModel(parent) {}

// Prepares a plan just to learn whether it is refused and then drops it. An empty result means the
// rule can be used.
QString RulesModel::check(const tressel::Rule& rule) {
    // The rule alone, as the run's plan takes a find text: the same refusals.
    tressel::ReplaceSettings settings;
    settings.findText = rule.findText;
    settings.replacement = rule.replacement;
    settings.matchCase = rule.matchCase;
    settings.wholeWords = rule.wholeWords;
    // Preserve Case is left out while Match Case is on, so a rule that has both flags stored is
    // not refused for the pair.
    settings.preserveCase = rule.preserveCase && !rule.matchCase;
    settings.regex = rule.regex;
    const auto plan = tressel::ReplacePlan::prepare(settings);
    if (plan)
        return {};
    // An empty find text gets a prompt of its own in place of the general refusal.
    if (plan.error().code == tressel::ErrorCode::FindEmpty)
        return tr("Type the text to find.");
    return refusalText(plan.error());
}

void RulesModel::setRules(std::vector<tressel::Rule> rules) {
    beginResetModel();
    rules_ = std::move(rules);
    // Rebuilt inside the reset, so no view reads a row whose problem text is not there yet.
    problems_.clear();
    for (const tressel::Rule& r : rules_)
        problems_.push_back(check(r));
    endResetModel();
    emit rulesChanged();
}

// Returns the row of the first added rule: adding two rules to three fills rows 3 and 4 and
// returns 3. An empty list returns the row count and emits nothing, as beginInsertRows() needs a
// last row not before the first.
int RulesModel::append(const std::vector<tressel::Rule>& rules) {
    const int first = rowCount();
    if (rules.empty())
        return first;
    beginInsertRows({}, first, first + static_cast<int>(rules.size()) - 1);
    for (const tressel::Rule& r : rules) {
        rules_.push_back(r);
        problems_.push_back(check(r));
    }
    endInsertRows();
    emit rulesChanged();
    return first;
}

// Moves one step only, up for -1 and down for 1. The swap below is a move only between neighbours;
// a longer step would also displace the rule at the other end.
bool RulesModel::moveRule(int row, int delta) {
    const int to = row + delta;
    if (row < 0 || row >= rowCount() || to < 0 || to >= rowCount() || (delta != 1 && delta != -1))
        return false;
    // beginMoveRows names the row the moved one goes before.
    beginMoveRows({}, row, row, {}, delta > 0 ? to + 1 : to);
    // Moving row 2 down announces destination 4, the row it goes before, and swaps 2 with 3.
    // Moving it up announces 1 and swaps 2 with 1.
    std::swap(rules_[static_cast<std::size_t>(row)], rules_[static_cast<std::size_t>(to)]);
    std::swap(problems_[static_cast<std::size_t>(row)], problems_[static_cast<std::size_t>(to)]);
    endMoveRows();
    emit rulesChanged();
    return true;
}

std::vector<int> RulesModel::problemRows() const {
    std::vector<int> rows;
    for (std::size_t i = 0; i < problems_.size(); ++i)
        if (!problems_[i].isEmpty())
            rows.push_back(static_cast<int>(i));
    return rows;
}

bool RulesModel::removeRows(int row, int count, const QModelIndex& parent) {
    // Refused before any signal, since beginRemoveRows() must be given an existing range. Its last
    // row is inclusive: row 1 with count 2 removes 1 and 2.
    if (parent.isValid() || row < 0 || count <= 0 || row + count > rowCount())
        return false;
    beginRemoveRows({}, row, row + count - 1);
    rules_.erase(rules_.begin() + row, rules_.begin() + row + count);
    problems_.erase(problems_.begin() + row, problems_.begin() + row + count);
    endRemoveRows();
    emit rulesChanged();
    return true;
}

// A table has no children, so a valid parent has no rows.
int RulesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rules_.size());
}

int RulesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// Points into the rule passed in, so the pointer lives no longer than that rule. nullptr marks the
// text and check columns, which is how data() and setData() tell the two sorts of column apart.
bool* RulesModel::flagOf(tressel::Rule& rule, int column) const {
    switch (column) {
    case EnabledColumn: return &rule.enabled;
    case MatchCaseColumn: return &rule.matchCase;
    case WholeWordsColumn: return &rule.wholeWords;
    case PreserveCaseColumn: return &rule.preserveCase;
    case RegexColumn: return &rule.regex;
    }
    return nullptr;
}

QVariant RulesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const auto row = static_cast<std::size_t>(index.row());
    // A copy, because flagOf() needs a rule it may hand out for writing and this method is const.
    tressel::Rule rule = rules_[row];
    if (bool* flag = flagOf(rule, index.column())) {
        if (role == Qt::CheckStateRole)
            return *flag ? Qt::Checked : Qt::Unchecked;
        if (role == Qt::ToolTipRole && index.column() == PreserveCaseColumn && rule.matchCase)
            return tr("Preserve Case works with the case ignored: turn Match Case off first.");
        // Flag columns show a check box and no text.
        return {};
    }
    switch (index.column()) {
    case FindColumn:
    case ReplacementColumn: {
        const std::string& bytes = index.column() == FindColumn ? rule.findText : rule.replacement;
        if (role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::ToolTipRole)
            return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
        return {};
    }
    case CheckColumn: {
        const QString& problem = problems_[row];
        if (role == Qt::DisplayRole)
            return problem.isEmpty() ? tr("OK") : problem;
        if (role == Qt::ToolTipRole && !problem.isEmpty())
            return problem;
        if (role == Qt::ForegroundRole && !problem.isEmpty())
            return QBrush(QColor(176, 0, 0));
        return {};
    }
    }
    return {};
}

bool RulesModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.row() >= rowCount())
        return false;
    const auto row = static_cast<std::size_t>(index.row());
    tressel::Rule& rule = rules_[row];
    if (bool* flag = flagOf(rule, index.column())) {
        if (role != Qt::CheckStateRole)
            return false;
        // A partly checked state counts as off.
        const bool on = value.value<Qt::CheckState>() == Qt::Checked;
        if (*flag == on)
            return true;
        *flag = on;
    } else if (role == Qt::EditRole && (index.column() == FindColumn || index.column() == ReplacementColumn)) {
        const QByteArray bytes = value.toString().toLocal8Bit();
        std::string& text = index.column() == FindColumn ? rule.findText : rule.replacement;
        // Setting the same text again succeeds without a signal or a new check. Editors commit
        // once more when they close, so this is a common case.
        if (text == std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))
            return true;
        text.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    } else {
        return false;
    }
    // Comes before dataChanged, whose range covers the Check column, so the views read the new
    // verdict.
    problems_[row] = check(rule);
    // Match Case changes whether Preserve Case can be set; the check may change.
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), ColumnCount - 1));
    emit rulesChanged();
    return true;
}

Qt::ItemFlags RulesModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    const tressel::Rule& rule = rules_[static_cast<std::size_t>(index.row())];
    switch (index.column()) {
    case FindColumn:
    case ReplacementColumn:
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
    case PreserveCaseColumn:
        // While Match Case is on the box can be neither used nor ticked. The stored flag is
        // untouched and applies again once Match Case is off.
        return rule.matchCase ? Qt::ItemIsSelectable : Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    case CheckColumn:
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

QVariant RulesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return {};
    // Row headers count from 1.
    if (orientation == Qt::Vertical)
        return section + 1;
    switch (section) {
    case EnabledColumn: return tr("On");
    case FindColumn: return tr("Find");
    case ReplacementColumn: return tr("Replace");
    case MatchCaseColumn: return tr("Match Case");
    case WholeWordsColumn: return tr("Whole Words");
    case PreserveCaseColumn: return tr("Preserve Case");
    case RegexColumn: return tr("Regular Expression");
    case CheckColumn: return tr("Check");
    }
    return {};
}
