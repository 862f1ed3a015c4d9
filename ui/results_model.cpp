// SPDX-License-Identifier: Apache-2.0
#include "results_model.h"

#include "shown_name.h"

#include <QApplication>
#include <QFile>
#include <QStyle>
#include <algorithm>
#include <climits>
#include <utility>

#include "status_text.h"
#include "tressel/batch.h"
#include "tressel/journal.h"

namespace {

// Turns the report of a run or of an undo into table rows, and shows them through a model with a
// proxy that filters and sorts. A report goes through one of the rowsFor overloads, the rows are
// handed to setRows, and data() then answers the view from them. Each row keeps its 1-based place
// in the report, which settles ties when sorting. The proxy reads the row structs directly, not
// the displayed text, so its source has to be a ResultsModel. Detail texts are decoded the way Qt
// decodes file names, not as UTF-8.
QString fromLocal(const std::string& s) {
    return QFile::decodeName(QByteArray(s.data(), static_cast<qsizetype>(s.size())));
}

}  // namespace

// Failed comes from a run, Left from an undo. SameFile and Stopped do not count. Both the warning
// icon and the failures-only filter ask here, so they agree.
bool ResultsModel::isFailure(Kind kind) {
    return kind == Kind::Failed || kind == Kind::Left;
}

QString ResultsModel::kindText(Kind kind) {
    switch (kind) {
    case Kind::Rewritten:
        return tr("Rewritten");
    case Kind::NoMatch:
        return tr("No match");
    case Kind::Failed:
        return tr("Failed");
    case Kind::SameFile:
        return tr("Same file");
    case Kind::Stopped:
        return tr("Not processed");
    case Kind::Restored:
        return tr("Restored");
    case Kind::Left:
        return tr("Left as it is");
    }
    // Only for a value outside the enum; with no default above, a compiler can point out a kind
    // that lacks a text.
    return {};
}

// Builds "path: outcome" for one row. A Rewritten row with count 12, remaining 3 and no details
// reads "a.txt: 12 replacements; the limit stopped 3 more". Some kinds return early because their
// details are worded into the outcome or replace it.
QString ResultsModel::lineFor(const Row& row) {
    QString outcome;
    switch (row.kind) {
    case Kind::Rewritten:
        // The capped int only selects the plural form; the number shown is the full 64-bit count.
        outcome = tr("%1 replacements", nullptr, static_cast<int>(std::min<std::uint64_t>(row.count, INT_MAX)))
                      .arg(groupedNumber(row.count));
        if (row.remaining > 0)
            outcome += tr("; the limit stopped %1 more").arg(groupedNumber(row.remaining));
        break;
    case Kind::NoMatch:
        outcome = tr("no match");
        break;
    case Kind::Stopped:
        outcome = tr("not processed (stopped)");
        break;
    case Kind::Restored:
        // The details of a restored file say what could not be put back.
        if (!row.details.isEmpty())
            return row.path + QStringLiteral(": ") + tr("restored, but %1").arg(row.details);
        outcome = tr("restored");
        break;
    case Kind::Failed:
    case Kind::SameFile:
    case Kind::Left:
        // For these kinds the details are the whole outcome, so no wording is added.
        return row.path + QStringLiteral(": ") + row.details;
    }
    if (!row.details.isEmpty())
        outcome += QStringLiteral("; ") + row.details;
    return row.path + QStringLiteral(": ") + outcome;
}

// Makes one row per file, in report order, so the row at index 0 has entry 1. Count and remaining
// are filled in only for Rewritten; data() and lineFor() read them only for that kind.
std::vector<ResultsModel::Row> ResultsModel::rowsFor(const tressel::BatchReport& report) {
    std::vector<Row> rows;
    rows.reserve(report.files.size());
    std::int64_t entry = 0;
    for (const tressel::FileReport& f : report.files) {
        Row r;
        r.entry = ++entry;
        r.path = shownName(f.path);
        r.encoding = QString::fromStdString(f.encoding);
        switch (f.outcome()) {
        case tressel::FileReport::Outcome::Rewritten:
            r.kind = Kind::Rewritten;
            r.count = f.replacements;
            r.remaining = f.remaining;
            r.details = fromLocal(f.details());
            break;
        case tressel::FileReport::Outcome::NoMatch:
            r.kind = Kind::NoMatch;
            break;
        case tressel::FileReport::Outcome::Failed:
            r.kind = Kind::Failed;
            r.details = fromLocal(f.details());
            break;
        case tressel::FileReport::Outcome::SameFile:
            r.kind = Kind::SameFile;
            // Takes describe() where the other kinds take details(): lineFor() prints this text
            // alone after the path.
            r.details = fromLocal(f.describe());
            break;
        case tressel::FileReport::Outcome::Stopped:
            r.kind = Kind::Stopped;
            break;
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

// An undo has only two outcomes. Details are kept for restored files too, since lineFor() turns
// them into "restored, but ...". Encoding and count are not set here.
std::vector<ResultsModel::Row> ResultsModel::rowsFor(const tressel::UndoReport& report) {
    std::vector<Row> rows;
    rows.reserve(report.files.size());
    std::int64_t entry = 0;
    for (const tressel::UndoFileReport& f : report.files) {
        Row r;
        r.entry = ++entry;
        r.path = shownName(f.path);
        r.kind = f.restored ? Kind::Restored : Kind::Left;
        r.details = fromLocal(f.details());
        rows.push_back(std::move(r));
    }
    return rows;
}

ResultsModel::ResultsModel(QObject* parent) : QAbstractTableModel(parent) {}

// The swap has to sit between the two reset calls, so that views and the proxy drop their old
// indexes and read the new rows afresh.
void ResultsModel::setRows(std::vector<Row> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

// A table has no child rows, so a valid parent gets 0.
int ResultsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ResultsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
    // Rows are replaced as a whole, so an index beyond the present list yields an empty value
    // instead of reading past the end.
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
        return {};
    const Row& r = rows_[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case EntryColumn:
            // Numbers leave here as formatted text, which would sort "10" before "9";
            // ResultsProxy::lessThan therefore compares the row fields.
            return groupedNumber(static_cast<std::uint64_t>(r.entry));
        case FileColumn:
            return r.path;
        case OutcomeColumn:
            return kindText(r.kind);
        case CountColumn:
            // Blank rather than 0 for the other kinds.
            return r.kind == Kind::Rewritten ? groupedNumber(r.count) : QString();
        case EncodingColumn:
            return r.encoding;
        case DetailsColumn:
            return r.details;
        default:
            return {};
        }
    }
    if (role == Qt::ToolTipRole && (index.column() == FileColumn || index.column() == DetailsColumn))
        return lineFor(r);
    if (role == Qt::TextAlignmentRole && (index.column() == EntryColumn || index.column() == CountColumn))
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::DecorationRole && index.column() == OutcomeColumn && isFailure(r.kind))
        return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
    return {};
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Row headers and other roles keep Qt's default answers.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case EntryColumn:
        return tr("#");
    case FileColumn:
        return tr("File");
    case OutcomeColumn:
        return tr("Outcome");
    case CountColumn:
        return tr("Replacements");
    case EncodingColumn:
        return tr("Encoding");
    case DetailsColumn:
        return tr("Details");
    default:
        return {};
    }
}

ResultsProxy::ResultsProxy(QObject* parent) : QSortFilterProxyModel(parent) {}

// The cast is unchecked: a ResultsModel must be set as the source before anything is filtered or
// sorted.
const ResultsModel* ResultsProxy::results() const {
    return static_cast<const ResultsModel*>(sourceModel());
}

void ResultsProxy::setFailuresOnly(bool on) {
    if (on == failuresOnly_)
        return;
    // Set before invalidateFilter(), which makes the proxy ask filterAcceptsRow() again with the
    // new value.
    failuresOnly_ = on;
    invalidateFilter();
}

bool ResultsProxy::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    return !failuresOnly_ || ResultsModel::isFailure(results()->rows()[static_cast<std::size_t>(sourceRow)].kind);
}

// Both indexes belong to the source model, so their rows index rows() directly. For a descending
// sort Qt calls this with the sides swapped, so ties then run from the last entry to the first.
bool ResultsProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const auto& rows = results()->rows();
    const ResultsModel::Row& a = rows[static_cast<std::size_t>(left.row())];
    const ResultsModel::Row& b = rows[static_cast<std::size_t>(right.row())];
    // Equal keys keep list order.
    const auto byEntry = a.entry < b.entry;
    switch (left.column()) {
    case ResultsModel::FileColumn:
        // Compares by character code, not by the rules of a language: "B.txt" comes before
        // "a.txt".
        if (const int c = QString::compare(a.path, b.path, Qt::CaseSensitive); c != 0)
            return c < 0;
        return byEntry;
    case ResultsModel::OutcomeColumn:
        // Orders by the position of the enumerators in Kind, not by the translated text, so the
        // order is the same in every language and changes if the enumerators are rearranged.
        if (a.kind != b.kind)
            return static_cast<int>(a.kind) < static_cast<int>(b.kind);
        return byEntry;
    case ResultsModel::CountColumn:
        if (a.count != b.count)
            return a.count < b.count;
        return byEntry;
    case ResultsModel::EncodingColumn:
        if (const int c = QString::compare(a.encoding, b.encoding, Qt::CaseSensitive); c != 0)
            return c < 0;
        return byEntry;
    case ResultsModel::DetailsColumn:
        if (const int c = QString::compare(a.details, b.details, Qt::CaseSensitive); c != 0)
            return c < 0;
        return byEntry;
    // The entry column sorts here, by the number itself.
    default:
        return byEntry;
    }
}
