// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QString>
#include <cstdint>
#include <vector>

namespace tressel {
struct BatchReport;
struct UndoReport;
}  // namespace tressel

// The account of a run or an undo, one row per entry, for a table view.
// Columns: the entry's number in the list, the file, its outcome, the
// replacements made, the encoding the file was read in, and the details (the
// reason of a failure, what of a file's owner, mode and attributes could not
// be kept or put back, why a rewritten file cannot be undone, ...). Holds
// plain values only.
class ResultsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { EntryColumn, FileColumn, OutcomeColumn, CountColumn, EncodingColumn, DetailsColumn, ColumnCount };
    enum class Kind { Rewritten, NoMatch, Failed, SameFile, Stopped, Restored, Left };
    struct Row {
        std::int64_t entry = 0;  // counting from 1
        QString path;
        Kind kind = Kind::NoMatch;
        std::uint64_t count = 0;  // replacements, for Rewritten
        std::uint64_t remaining = 0;  // matches the limit stopped, for Rewritten
        QString encoding;         // empty when the file was not read (or for an undo)
        QString details;
    };
    // True for the outcomes "failures only" keeps: a failed entry, a file an
    // undo left as it is.
    static bool isFailure(Kind kind);
    // The outcome column's text.
    static QString kindText(Kind kind);
    // The row as one plain line, "path: outcome" as the batch driver prints.
    static QString lineFor(const Row& row);

    static std::vector<Row> rowsFor(const tressel::BatchReport& report);
    static std::vector<Row> rowsFor(const tressel::UndoReport& report);

    explicit ResultsModel(QObject* parent = nullptr);
    // Replaces every row.
    void setRows(std::vector<Row> rows);
    const std::vector<Row>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<Row> rows_;
};

// Sorts a ResultsModel by any column (on its values, not their texts) and
// can keep only the failures.
class ResultsProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit ResultsProxy(QObject* parent = nullptr);
    void setFailuresOnly(bool on);
    bool failuresOnly() const { return failuresOnly_; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    const ResultsModel* results() const;
    bool failuresOnly_ = false;
};
