// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QAbstractItemModel>
#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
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

// The previewed entries as a tree: one top-level row each, first the files
// the run would change, in list order, then apart from them every other entry
// (no match, would fail, repeated), in list order, greyed and not checkable.
// A changing file's children are its listed matches, fetched as the view asks
// (canFetchMore/fetchMore), each with a check box; the file's box is checked,
// unchecked or partly checked over them. Rows are only ever added, at the end
// of either group, or the whole tree is reset (clear, setFilter).
//
// Columns of a file row: File, Count, Encoding, Note. A match row shows in its
// first column its place and its line before and after the change as one
// text; the other columns are empty (room for more about the match).
class PreviewFileModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { FileColumn, CountColumn, EncodingColumn, NoteColumn, ColumnCount };
    // A match row's excerpts and place, for a view showing them apart: the
    // before and after as DisplayRole texts, with MarkRole in MatchMarkRole.
    static constexpr int PlaceRole = Qt::UserRole + 10;
    static constexpr int BeforeRole = Qt::UserRole + 11;
    static constexpr int AfterRole = Qt::UserRole + 12;
    // A match row's rule ("1: cat"), when a rule list is set; else none.
    static constexpr int RuleRole = Qt::UserRole + 13;

    struct Row {
        std::size_t index = 0;  // in the list
        std::string path;       // as listed
        QString shownPath;
        std::uint64_t replacements = 0;
        QString encoding;  // empty when the file was not read
        QString note;  // the reason, "no match", or that not all matches are listed
        bool changes = false;  // the run would rewrite the file
        bool failed = false;
        std::optional<tressel::FileIdentity> identity;
        std::uint64_t checksum = 0;
        std::shared_ptr<const std::vector<tressel::PreviewMatch>> matches;
        // One per listed match: checked or not.
        std::vector<std::uint8_t> on;
        std::size_t onCount = 0;
        // The matches shown under the filter (indices into matches); all of
        // them when showAll.
        std::vector<std::uint32_t> shown;
        bool showAll = true;
        std::size_t fetched = 0;  // children the view has fetched
        int displayRow = -1;      // its top-level row under the filter, -1: hidden

        std::size_t shownCount() const { return showAll ? matches->size() : shown.size(); }
        std::size_t matchAt(std::size_t child) const { return showAll ? child : shown[child]; }
        bool isChecked() const { return onCount > 0; }
        // The replacements its checks ask for: all of them when every listed
        // match is checked (those not listed go with them), else the checked.
        std::uint64_t checkedReplacements() const {
            return onCount > 0 && onCount == matches->size() ? replacements : onCount;
        }
        Qt::CheckState checkState() const;
    };

    explicit PreviewFileModel(QObject* parent = nullptr);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void clear();
    // Takes the entries over (moving their contents out).
    void add(std::vector<PreviewRunner::Entry>& entries);
    // The top-level row's file.
    const Row& rowAt(int row) const;
    // The file a match index belongs to, and the match's index in its list;
    // nullopt for a file row.
    std::optional<std::size_t> matchOf(const QModelIndex& index) const;
    const Row& fileOf(const QModelIndex& index) const;
    // The top-level index of a file row (or of a match's file).
    QModelIndex fileIndex(const QModelIndex& index) const;

    // Shows only the files whose shown name contains text, with all their
    // matches, and the files with a match whose line before or after
    // contains it, with those matches (case ignored; empty: all).
    void setFilter(const QString& text);
    QString filter() const { return filter_; }
    // The rule list the matches were made with: match rows then name their
    // rule (PreviewMatch::rule indexes it); empty: a single find text.
    void setRules(std::vector<tressel::Rule> rules) { rules_ = std::move(rules); }

    int changingCount() const { return static_cast<int>(changing_.size()); }
    // The changing files shown under the filter: the top rows.
    int changingShownCount() const { return changingShown(); }
    int otherCount() const { return static_cast<int>(others_.size()); }
    int failedCount() const { return failed_; }
    std::uint64_t replacementCount() const { return replacements_; }
    // Files with a checked match, and the checked matches. A file whose
    // matches are not listed (the preview's cap) cannot be checked.
    int checkedCount() const { return checked_; }
    std::uint64_t checkedReplacementCount() const { return checkedReplacements_; }
    // Checks or unchecks every match shown (under the filter).
    void setAllChecked(bool checked);
    // Checks or unchecks the matches of the top-level row fileRow whose
    // indices are listed, emitting one change.
    void setMatchesChecked(int fileRow, const std::vector<std::size_t>& matches, bool checked);
    bool isMatchChecked(int fileRow, std::size_t match) const;

    // The checked files, in list order, with their identities as previewed.
    void checkedFiles(std::vector<std::string>& paths, std::vector<tressel::FileIdentity>& identities) const;

    // What the checks ask for: the files with a checked match, in list
    // order, each with its identity and the plan of its checked matches.
    struct Plan {
        std::vector<std::string> targets;
        std::vector<tressel::FileIdentity> identities;
        std::vector<std::optional<tressel::FilePlan>> plans;  // one per target
        // One per target: its checked matches as the preview showed them.
        std::vector<std::shared_ptr<const std::vector<tressel::PreviewMatch>>> reviewed;
        // Indices into targets of the checked files whose matches the
        // preview did not all keep: their plans are still to be completed
        // (completeCutFiles) before the plan is exact.
        std::vector<std::size_t> cut;
        // The shown names of the files whose matches were not all kept and
        // of which some kept match is unchecked: no exact plan can be made
        // of them (the matches left out were never shown).
        QStringList partlyCut;
    };
    Plan checkedPlan() const;

signals:
    void checksChanged();

private:
    // Rows by top-level row under the filter: the shown changing files, then
    // the shown others (indices into changing_ and others_).
    Row& mutableRow(int row);
    int changingShown() const;
    void setWholeChecked(Row& r, bool checked);
    void setOn(Row& r, std::size_t match, bool on);
    // Applies the filter to r; true when it stays shown.
    bool applyFilter(Row& r) const;
    void emitFileChanged(int row);

    std::vector<Row> changing_;
    std::vector<Row> others_;
    std::vector<std::uint32_t> shownChanging_;
    std::vector<std::uint32_t> shownOthers_;
    QString filter_;
    std::vector<tressel::Rule> rules_;
    int failed_ = 0;
    std::uint64_t replacements_ = 0;
    int checked_ = 0;
    std::uint64_t checkedReplacements_ = 0;
};

// Makes the plans of plan.cut whole: each file's matches are found again,
// every one kept, and planned all; the file must still be what the preview
// read (its identity and checksum). Returns the first file's failure, with
// plan left as it was then; empty when every plan is whole.
QString completeCutFiles(PreviewFileModel::Plan& plan, const tressel::ReplaceSettings& settings);

// Matches as a flat table, without check boxes: where each is, its line
// before and after the change (PreviewMatchModel::MarkRole gives the changed
// part's place) and the rule that made it (in PreviewMatchModel's columns).
class ExcerptListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ExcerptListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void setMatches(std::shared_ptr<const std::vector<tressel::PreviewMatch>> matches);
    // The rule list the matches were made with (PreviewMatch::rule indexes it).
    void setRules(std::vector<tressel::Rule> rules) { rules_ = std::move(rules); }

private:
    std::shared_ptr<const std::vector<tressel::PreviewMatch>> matches_;
    std::vector<tressel::Rule> rules_;
};

// The matches of one file of a PreviewFileModel as a flat table, each with
// its check box (the file model's own): where each is, and its line before
// and after the change (MarkRole gives the changed part's place). Shows all
// the file's matches under the filter at once.
class PreviewMatchModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // RuleColumn names the rule behind each match (hidden unless a rule list is used).
    enum Column { PlaceColumn, BeforeColumn, AfterColumn, RuleColumn, ColumnCount };
    // A QPoint (start, length) of the changed part in the DisplayRole text.
    static constexpr int MarkRole = Qt::UserRole + 1;

    explicit PreviewMatchModel(PreviewFileModel* files, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Shows the matches of the files model's top-level row (-1: none).
    void setFileRow(int row);
    int fileRow() const { return row_; }
    // The index of this table's row in the files model.
    QModelIndex sourceIndex(int row) const;
    // The rule list the matches were made with (PreviewMatch::rule indexes it).
    void setRules(std::vector<tressel::Rule> rules) { rules_ = std::move(rules); }
    // The Rule column's display text ("1: cat") or tool tip for match m.
    static QVariant ruleData(const tressel::PreviewMatch& m, const std::vector<tressel::Rule>& rules, int role);

private:
    PreviewFileModel* files_;
    std::vector<tressel::Rule> rules_;
    int row_ = -1;
};
