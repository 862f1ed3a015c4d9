// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "preview_runner.h"
#include "tressel/batch.h"
#include "tressel/preview.h"

// An excerpt as shown: control characters as visible symbols, "…" where the
// line goes on, and the changed part's place in the shown text.
struct ShownExcerpt {
    QString text;
    int markStart = 0;
    int markLength = 0;
};
ShownExcerpt shownExcerpt(const tressel::Excerpt& excerpt);

// The previewed entries, one row each: first the files the run would change
// (checkable, checked at first), in list order, then apart from them every
// other entry (no match, would fail, repeated), in list order, greyed and not
// checkable. Rows are only ever added, at the end of either group.
class PreviewFileModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { FileColumn, CountColumn, EncodingColumn, NoteColumn, ColumnCount };

    struct Row {
        std::size_t index = 0;  // in the list
        std::string path;       // as listed
        QString shownPath;
        std::uint64_t replacements = 0;
        QString encoding;  // empty when the file was not read
        QString note;  // the reason, "no match", or that not all matches are listed
        bool changes = false;  // the run would rewrite the file
        bool failed = false;
        bool checked = false;
        std::optional<tressel::FileIdentity> identity;
        std::shared_ptr<const std::vector<tressel::PreviewMatch>> matches;
    };

    explicit PreviewFileModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void clear();
    // Takes the entries over (moving their contents out).
    void add(std::vector<PreviewRunner::Entry>& entries);
    const Row& rowAt(int row) const;

    int changingCount() const { return static_cast<int>(changing_.size()); }
    int otherCount() const { return static_cast<int>(others_.size()); }
    int failedCount() const { return failed_; }
    std::uint64_t replacementCount() const { return replacements_; }
    int checkedCount() const { return checked_; }
    std::uint64_t checkedReplacementCount() const { return checkedReplacements_; }
    void setAllChecked(bool checked);
    // The checked files, in list order, with their identities as previewed.
    void checkedFiles(std::vector<std::string>& paths, std::vector<tressel::FileIdentity>& identities) const;

signals:
    void checksChanged();

private:
    Row& mutableRow(int row);
    void setChecked(Row& r, bool checked);

    std::vector<Row> changing_;
    std::vector<Row> others_;
    int failed_ = 0;
    std::uint64_t replacements_ = 0;
    int checked_ = 0;
    std::uint64_t checkedReplacements_ = 0;
};

// The kept matches of one file: where each is, and its line before and
// after the change (ExcerptRole gives the changed part's place).
class PreviewMatchModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // RuleColumn names the rule behind each match (hidden unless a rule list is used).
    enum Column { PlaceColumn, BeforeColumn, AfterColumn, RuleColumn, ColumnCount };
    // A QPoint (start, length) of the changed part in the DisplayRole text.
    static constexpr int MarkRole = Qt::UserRole + 1;

    explicit PreviewMatchModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void setMatches(std::shared_ptr<const std::vector<tressel::PreviewMatch>> matches);
    // The rule list the matches were made with (PreviewMatch::rule indexes it).
    void setRules(std::vector<tressel::Rule> rules) { rules_ = std::move(rules); }

private:
    std::vector<tressel::Rule> rules_;
    std::shared_ptr<const std::vector<tressel::PreviewMatch>> matches_;
};
