// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <vector>

#include "tressel/rules.h"

// Whether a rule list takes the place of the single find text: it holds an
// enabled rule (as ReplaceSettings::rules is read).
bool rulesInUse(const std::vector<tressel::Rule>& rules);
// The enabled rules of a list.
int enabledRuleCount(const std::vector<tressel::Rule>& rules);

// A rule list for a table view, one row a rule: whether it is enabled, its
// find text and replacement (editable; the bytes are the local 8-bit form
// of the texts, as the main window's fields give them), its four modes, and
// the row's check: what a run would refuse in that rule alone (an empty
// find text, a bad regular expression or template), in the window's words.
// Preserve Case is offered only with Match Case off, as in the main window.
// Holds plain values only.
class RulesModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        EnabledColumn,
        FindColumn,
        ReplacementColumn,
        MatchCaseColumn,
        WholeWordsColumn,
        PreserveCaseColumn,
        RegexColumn,
        CheckColumn,
        ColumnCount
    };

    explicit RulesModel(QObject* parent = nullptr);

    const std::vector<tressel::Rule>& rules() const { return rules_; }
    void setRules(std::vector<tressel::Rule> rules);
    // Adds rules at the end; the first new row.
    int append(const std::vector<tressel::Rule>& rules);
    // Moves the row one place up (delta -1) or down (+1); false at an end.
    bool moveRule(int row, int delta);
    // What the run would refuse in the row's rule; empty when nothing.
    QString problem(int row) const { return problems_.at(static_cast<std::size_t>(row)); }
    // The rows with a problem, from 0.
    std::vector<int> problemRows() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool removeRows(int row, int count, const QModelIndex& parent = {}) override;

signals:
    // Any change of the list: a rule added, removed, moved or edited.
    void rulesChanged();

private:
    static QString check(const tressel::Rule& rule);
    bool* flagOf(tressel::Rule& rule, int column) const;

    std::vector<tressel::Rule> rules_;
    std::vector<QString> problems_;  // one a rule
};
