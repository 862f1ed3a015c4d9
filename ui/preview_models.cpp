// SPDX-License-Identifier: Apache-2.0
#include "preview_models.h"

#include "shown_name.h"
#include "tressel/edit_buffer.h"

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QPalette>
#include <QPoint>
#include <algorithm>
#include <utility>

namespace {

// Control characters as the symbols of the Unicode block made for showing
// them (a tab as an arrow), so that a line end inside a match is seen and
// every excerpt stays on one line.
QString visible(std::string_view bytes) {
    // Each symbol replaces one character by one, so positions in the text stay the same. A line
    // feed (0x0A) becomes U+240A and a zero byte U+2400.
    QString s = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    for (QChar& c : s) {
        const char16_t u = c.unicode();
        if (u == u'\t')
            c = QChar(u'\u21E5');
        else if (u < 0x20)
            c = QChar(static_cast<char16_t>(0x2400 + u));
        else if (u == 0x7F)
            c = QChar(u'\u2421');
    }
    return s;
}

// Grouped as the user's locale does it: 1234567 is "1,234,567" in US English.
QString count(std::uint64_t n) {
    return QLocale().toString(static_cast<qulonglong>(n));
}

QColor greyed() {
    return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
}

}  // namespace

// The excerpt marks its changed part in bytes of UTF-8, the result in QString units, so the three
// pieces are converted one by one and the mark is measured on the converted text. In "é=1" a mark
// at byte 3 becomes a mark at 2, as "é" takes two bytes but one unit; a leading ellipsis would
// move it to 3.
ShownExcerpt shownExcerpt(const tressel::Excerpt& e) {
    const std::string_view text = e.text;
    const QString ellipsis(QChar(u'\u2026'));
    ShownExcerpt s;
    if (e.cutStart)
        s.text = ellipsis;
    s.text += visible(text.substr(0, e.markStart));
    s.markStart = static_cast<int>(s.text.size());
    s.text += visible(text.substr(e.markStart, e.markLength));
    s.markLength = static_cast<int>(s.text.size()) - s.markStart;
    s.text += visible(text.substr(e.markStart + e.markLength));
    if (e.cutEnd)
        s.text += ellipsis;
    return s;
}

// ---------------------------------------------------------------------------

Qt::CheckState PreviewFileModel::Row::checkState() const {
    // Tested first so that a file with no listed matches is unchecked: there onCount and the
    // number of matches are both 0, and the comparison below would call it checked.
    if (onCount == 0)
        return Qt::Unchecked;
    return onCount == matches->size() ? Qt::Checked : Qt::PartiallyChecked;
}

namespace {

// A match's place as shown, "line:column".
QString placeText(const tressel::PreviewMatch& m) {
    return QCoreApplication::translate("PreviewMatchModel", "%1:%2").arg(count(m.line), count(m.column));
}

// The changed part with a little of the line on either side, so that a
// match row of the tree shows the change however long its line.
QString nearMark(const ShownExcerpt& e) {
    constexpr int kAround = 24;
    const QChar ellipsis(u'\u2026');
    // The marked part is kept whole, with up to 24 units on either side. A mark at 100 of length 5
    // in a text of 200 gives the range 76 to 129, with an ellipsis at both ends.
    const int from = std::max(0, e.markStart - kAround);
    const int to = std::min(static_cast<int>(e.text.size()), e.markStart + e.markLength + kAround);
    QString s = e.text.mid(from, to - from);
    // If the unit before the cut is a high surrogate, the cut went through a character and the
    // piece begins with its second half. The ellipsis then takes the place of that half instead of
    // standing before it.
    if (from > 0 && !e.text.at(from - 1).isHighSurrogate())
        s.prepend(ellipsis);
    else if (from > 0)
        s = ellipsis + s.mid(1);
    if (to < e.text.size()) {
        // The same at the end: a high surrogate left last has lost its partner and is dropped.
        if (e.text.at(to - 1).isHighSurrogate())
            s.chop(1);
        s.append(ellipsis);
    }
    return s;
}

// Child indices carry their file's place in changing_, plus one; files carry 0.
constexpr quintptr kFileId = 0;

// How many children one fetchMore adds: a screenful many times over, few
// enough that expanding a file of many matches stays quick.
constexpr std::size_t kFetchStep = 500;

}  // namespace

PreviewFileModel::PreviewFileModel(QObject* parent) : QAbstractItemModel(parent) {}

// Makes the indices of a tree two levels deep. A match's id is its file's place in changing_ plus
// one, not the file's row, so a file at place 0 gives its matches the id 1. Matches not fetched
// yet get an invalid index, in step with rowCount().
QModelIndex PreviewFileModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= ColumnCount)
        return {};
    if (!parent.isValid())
        return row < rowCount() ? createIndex(row, column, kFileId) : QModelIndex();
    if (parent.internalId() != kFileId || parent.row() >= changingShown())
        return {};
    const std::uint32_t file = shownChanging_[static_cast<std::size_t>(parent.row())];
    if (static_cast<std::size_t>(row) >= changing_[file].fetched)
        return {};
    return createIndex(row, column, static_cast<quintptr>(file) + 1);
}

// The file's row comes from displayRow, which has to equal the file's position in shownChanging_.
// A file hidden by the filter has -1 there and yields no parent.
QModelIndex PreviewFileModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == kFileId)
        return {};
    const Row& r = changing_[child.internalId() - 1];
    return r.displayRow < 0 ? QModelIndex() : createIndex(r.displayRow, 0, kFileId);
}

int PreviewFileModel::rowCount(const QModelIndex& parent) const {
    // Files that would change come first and the others after them; rowAt() splits a row number at
    // the same point.
    if (!parent.isValid())
        return changingShown() + static_cast<int>(shownOthers_.size());
    // By Qt's convention only column 0 has children. Files that would not change never have any.
    if (parent.internalId() != kFileId || parent.column() != 0 || parent.row() >= changingShown())
        return 0;
    return static_cast<int>(rowAt(parent.row()).fetched);
}

int PreviewFileModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() && parent.internalId() != kFileId ? 0 : ColumnCount;
}

// Answers from the matches to be shown, not from those fetched. A new file row has none fetched,
// and by rowCount() alone a view would give it nothing to expand and would never ask for more.
bool PreviewFileModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid())
        return rowCount() > 0;
    if (parent.internalId() != kFileId || parent.column() != 0 || parent.row() >= changingShown())
        return false;
    return rowAt(parent.row()).shownCount() > 0;
}

bool PreviewFileModel::canFetchMore(const QModelIndex& parent) const {
    if (!parent.isValid() || parent.internalId() != kFileId || parent.column() != 0 || parent.row() >= changingShown())
        return false;
    const Row& r = rowAt(parent.row());
    return r.fetched < r.shownCount();
}

// Makes the next block of matches known to the views. A file with 1200 shown matches grows by 500,
// 500 and 200; the first call inserts rows 0 to 499, since the last row given to beginInsertRows()
// is included.
void PreviewFileModel::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent))
        return;
    Row& r = mutableRow(parent.row());
    const std::size_t more = std::min(kFetchStep, r.shownCount() - r.fetched);
    beginInsertRows(parent, static_cast<int>(r.fetched), static_cast<int>(r.fetched + more) - 1);
    r.fetched += more;
    endInsertRows();
}

int PreviewFileModel::changingShown() const {
    return static_cast<int>(shownChanging_.size());
}

// Takes a row as displayed, with the filter applied. With 3 changing files shown, row 2 is the
// last of them and row 3 the first of the others. The row is not checked against the end, so
// callers pass only rows below rowCount().
const PreviewFileModel::Row& PreviewFileModel::rowAt(int row) const {
    const auto r = static_cast<std::size_t>(row);
    return r < shownChanging_.size() ? changing_[shownChanging_[r]] : others_[shownOthers_[r - shownChanging_.size()]];
}

PreviewFileModel::Row& PreviewFileModel::mutableRow(int row) {
    // The const can be cast away because this function is not const itself, so the vectors holding
    // the rows are not const either.
    return const_cast<Row&>(rowAt(row));
}

// The result is a place in the file's full list of matches, which differs from the index's row
// while a filter hides some of them.
std::optional<std::size_t> PreviewFileModel::matchOf(const QModelIndex& index) const {
    if (!index.isValid() || index.internalId() == kFileId)
        return std::nullopt;
    return changing_[index.internalId() - 1].matchAt(static_cast<std::size_t>(index.row()));
}

const PreviewFileModel::Row& PreviewFileModel::fileOf(const QModelIndex& index) const {
    if (index.internalId() == kFileId)
        return rowAt(index.row());
    return changing_[index.internalId() - 1];
}

QModelIndex PreviewFileModel::fileIndex(const QModelIndex& index) const {
    if (!index.isValid())
        return {};
    return index.internalId() == kFileId ? index.siblingAtColumn(0) : parent(index);
}

QVariant PreviewFileModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    if (index.internalId() != kFileId) {
        const Row& r = changing_[index.internalId() - 1];
        const std::size_t i = r.matchAt(static_cast<std::size_t>(index.row()));
        const tressel::PreviewMatch& m = (*r.matches)[i];
        // A match is shown in the first column only, so the other columns answer nothing, for the
        // roles of this model too.
        if (index.column() != FileColumn)
            return {};
        switch (role) {
        case Qt::DisplayRole: {
            // All the pieces go into one arg() call, which fills the places in a single pass.
            // Given one after another, a "%3" within the user's own text would be taken for a
            // place.
            QString text =
                tr("%1   %2  \u2192  %3").arg(placeText(m), nearMark(shownExcerpt(m.before)), nearMark(shownExcerpt(m.after)));
            // Invalid when the match's rule number is not in rules_; the text then goes without
            // its rule.
            if (const QVariant rule = PreviewMatchModel::ruleData(m, rules_, Qt::DisplayRole); rule.isValid())
                text += tr("   (rule %1)").arg(rule.toString());
            return text;
        }
        case Qt::ToolTipRole: {
            QString text = tr("Line %1, column %2: %3").arg(count(m.line), count(m.column), shownExcerpt(m.after).text);
            if (const QVariant rule = PreviewMatchModel::ruleData(m, rules_, Qt::ToolTipRole); rule.isValid())
                text += QLatin1Char('\n') + rule.toString();
            return text;
        }
        case RuleRole:
            return PreviewMatchModel::ruleData(m, rules_, Qt::DisplayRole);
        case Qt::CheckStateRole:
            return r.on[i] ? Qt::Checked : Qt::Unchecked;
        case PlaceRole:
            return placeText(m);
        case BeforeRole:
            return shownExcerpt(m.before).text;
        case AfterRole:
            return shownExcerpt(m.after).text;
        }
        return {};
    }
    if (index.row() >= rowCount())
        return {};
    const Row& r = rowAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case FileColumn:
            return r.shownPath;
        case CountColumn:
            return r.replacements > 0 ? count(r.replacements) : QString();
        case EncodingColumn:
            return r.encoding;
        case NoteColumn:
            return r.note;
        }
        break;
    case Qt::ToolTipRole:
        // The note's column can be too narrow for its text, so its tooltip repeats the note;
        // elsewhere the tooltip is the path.
        return index.column() == NoteColumn && !r.note.isEmpty() ? r.note : r.shownPath;
    case Qt::CheckStateRole:
        if (index.column() == FileColumn && r.changes)
            return r.checkState();
        break;
    case Qt::TextAlignmentRole:
        if (index.column() == CountColumn)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        break;
    case Qt::ForegroundRole:
        // Goes before the test for unchanged files, so that a failed file's note is red while its
        // other columns are grey.
        if (r.failed && index.column() == NoteColumn)
            return QColor(176, 0, 32);
        if (!r.changes)
            return greyed();
        break;
    }
    return {};
}

// Every change of a tick goes through here, which keeps the row's onCount and the totals in step
// with the ticks. A match already in the wanted state must be left alone, or it would be counted
// twice.
void PreviewFileModel::setOn(Row& r, std::size_t match, bool on) {
    if (static_cast<bool>(r.on[match]) == on)
        return;
    // The row's share is taken out of the total before the change and put back after it. The
    // number of checked files moves only if the row itself goes from checked to unchecked or back.
    const bool wasChecked = r.isChecked();
    checkedReplacements_ -= r.checkedReplacements();
    r.on[match] = on ? 1 : 0;
    r.onCount += on ? 1 : -1;
    checkedReplacements_ += r.checkedReplacements();
    if (wasChecked != r.isChecked())
        checked_ += on ? 1 : -1;
}

// Reaches only the matches the filter shows; hidden ones keep their ticks. With 2 of 5 shown and
// all on, unchecking the file leaves 3 on, and the file becomes partially checked.
void PreviewFileModel::setWholeChecked(Row& r, bool checked) {
    for (std::size_t i = 0; i < r.shownCount(); ++i)
        setOn(r, r.matchAt(i), checked);
}

void PreviewFileModel::emitFileChanged(int row) {
    const QModelIndex file = index(row, FileColumn);
    emit dataChanged(file, file, {Qt::CheckStateRole});
    const Row& r = rowAt(row);
    // A separate signal, since one dataChanged covers only rows under the same parent. It ends at
    // the last fetched match because index() gives no valid index beyond it.
    if (r.fetched > 0)
        emit dataChanged(index(0, FileColumn, file), index(static_cast<int>(r.fetched) - 1, FileColumn, file),
                         {Qt::CheckStateRole});
}

bool PreviewFileModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || !index.isValid() || index.column() != FileColumn)
        return false;
    // A partial state counts as on, so only Unchecked switches matches off.
    const bool on = value.value<Qt::CheckState>() != Qt::Unchecked;
    if (index.internalId() != kFileId) {
        Row& r = changing_[index.internalId() - 1];
        setOn(r, r.matchAt(static_cast<std::size_t>(index.row())), on);
        emit dataChanged(index, index, {Qt::CheckStateRole});
        // The file's own box is derived from its matches, so it has to be redrawn as well.
        const QModelIndex file = parent(index);
        emit dataChanged(file, file, {Qt::CheckStateRole});
        emit checksChanged();
        return true;
    }
    Row& r = mutableRow(index.row());
    // A file that would change but has no match listed cannot be ticked: there is nothing in it to
    // switch on. flags() leaves out the check box's flag by the same test.
    if (!r.changes || r.matches->empty())
        return false;
    setWholeChecked(r, on);
    emitFileChanged(index.row());
    emit checksChanged();
    return true;
}

Qt::ItemFlags PreviewFileModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.internalId() != kFileId) {
        f |= Qt::ItemNeverHasChildren;
        if (index.column() == FileColumn)
            f |= Qt::ItemIsUserCheckable;
        return f;
    }
    const Row& r = rowAt(index.row());
    if (r.matches->empty() || !r.changes)
        f |= Qt::ItemNeverHasChildren;
    if (index.column() == FileColumn && r.changes && !r.matches->empty())
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant PreviewFileModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case FileColumn:
        return tr("File");
    case CountColumn:
        return tr("Replacements");
    case EncodingColumn:
        return tr("Encoding");
    case NoteColumn:
        return tr("Note");
    }
    return {};
}

// Empties the lists and the totals; the filter's text stays and applies to whatever add() brings
// next.
void PreviewFileModel::clear() {
    beginResetModel();
    changing_.clear();
    others_.clear();
    shownChanging_.clear();
    shownOthers_.clear();
    failed_ = 0;
    replacements_ = 0;
    checked_ = 0;
    checkedReplacements_ = 0;
    endResetModel();
    emit checksChanged();
}

// Sets what the row shows under the present filter and returns whether the file is shown at all. A
// match in the path shows every match of the file; otherwise only those whose text before or after
// contains the filter. It also sets fetched back to 0, so it must run within a model reset or
// before the row is inserted, or the views would keep children the model no longer has.
bool PreviewFileModel::applyFilter(Row& r) const {
    r.fetched = 0;
    r.shown.clear();
    r.showAll = true;
    if (filter_.isEmpty() || r.shownPath.contains(filter_, Qt::CaseInsensitive))
        return true;
    r.showAll = false;
    for (std::size_t i = 0; i < r.matches->size(); ++i) {
        const tressel::PreviewMatch& m = (*r.matches)[i];
        // Searches the excerpts as displayed, so a tab is found by its arrow symbol and not by a
        // tab character.
        if (shownExcerpt(m.before).text.contains(filter_, Qt::CaseInsensitive) ||
            shownExcerpt(m.after).text.contains(filter_, Qt::CaseInsensitive))
            r.shown.push_back(static_cast<std::uint32_t>(i));
    }
    return !r.shown.empty();
}

// Rebuilds both lists of shown rows within a reset. The rows in changing_ and others_ stay where
// they are, and so do their ticks and the totals; only the numbers in the shown lists and each
// displayRow are new.
void PreviewFileModel::setFilter(const QString& text) {
    if (text == filter_)
        return;
    beginResetModel();
    filter_ = text;
    shownChanging_.clear();
    shownOthers_.clear();
    for (std::size_t i = 0; i < changing_.size(); ++i) {
        Row& r = changing_[i];
        r.displayRow = -1;
        if (applyFilter(r)) {
            r.displayRow = static_cast<int>(shownChanging_.size());
            shownChanging_.push_back(static_cast<std::uint32_t>(i));
        }
    }
    for (std::size_t i = 0; i < others_.size(); ++i)
        if (applyFilter(others_[i]))
            shownOthers_.push_back(static_cast<std::uint32_t>(i));
    endResetModel();
}

// Takes the entries over: their paths and matches are moved out and the vector is left empty. The
// rows are first built apart from the model, because the number that pass the filter must be known
// before the insertion is announced.
void PreviewFileModel::add(std::vector<PreviewRunner::Entry>& entries) {
    std::vector<Row> changing;
    std::vector<Row> others;
    for (PreviewRunner::Entry& e : entries) {
        tressel::FilePreview& f = e.file;
        Row r;
        r.index = e.index;
        r.shownPath = shownName(f.path);
        r.replacements = f.replacements;
        r.encoding = QString::fromStdString(f.encoding);
        r.changes = f.wouldWrite();
        r.failed = !f.error.empty();
        r.identity = f.identity;
        r.checksum = f.checksum;
        // The first reason that applies wins: failure, a file already listed, no match. Only a
        // file with replacements can collect several remarks, joined by "; ".
        if (r.failed) {
            r.note = QString::fromLocal8Bit(f.error.data(), static_cast<qsizetype>(f.error.size()));
        } else if (f.sameFileAs) {
            // The stored entry number counts from 0, the shown one from 1.
            r.note = tr("same file as entry %1").arg(*f.sameFileAs + 1);
        } else if (f.replacements == 0) {
            r.note = f.notValidUtf8 ? tr("no match; not valid UTF-8: it may be in another encoding") : tr("no match");
        } else {
            if (f.notValidUtf8)
                r.note = tr("not valid UTF-8: it may be in another encoding");
            if (f.limitReached) {
                const QString limit = tr("the limit stopped %1 more").arg(count(f.remaining));
                r.note = r.note.isEmpty() ? limit : tr("%1; %2").arg(r.note, limit);
            }
            if (f.matches.empty()) {
                const QString none = tr("none listed, so not replaced from here");
                r.note = r.note.isEmpty() ? none : tr("%1; %2").arg(r.note, none);
            } else if (f.matchesCut()) {
                const QString listed = tr("the first %1 are listed").arg(count(f.matches.size()));
                r.note = r.note.isEmpty() ? listed : tr("%1; %2").arg(r.note, listed);
            }
        }
        r.path = std::move(f.path);
        if (!r.changes)
            f.matches.clear();  // only a file the run would change is reviewed match by match
        // After the clearing above, so that there is exactly one tick for each match kept. A file
        // that would change starts with all of them on.
        r.on.assign(f.matches.size(), r.changes ? 1 : 0);
        r.onCount = r.changes ? f.matches.size() : 0;
        r.matches = std::make_shared<const std::vector<tressel::PreviewMatch>>(std::move(f.matches));
        (r.changes ? changing : others).push_back(std::move(r));
    }
    entries.clear();

    const auto shownOf = [this](std::vector<Row>& rows) {
        std::vector<bool> shown;
        for (Row& r : rows)
            shown.push_back(applyFilter(r));
        return shown;
    };
    if (!changing.empty()) {
        const std::vector<bool> shown = shownOf(changing);
        const int first = changingShown();
        const int added = static_cast<int>(std::count(shown.begin(), shown.end(), true));
        // Rows hidden by the filter are stored without telling the views. If none is shown nothing
        // may be announced, as the range would end before it begins.
        if (added > 0)
            beginInsertRows({}, first, first + added - 1);
        for (std::size_t i = 0; i < changing.size(); ++i) {
            Row& r = changing[i];
            replacements_ += r.replacements;
            checked_ += r.onCount > 0 ? 1 : 0;
            checkedReplacements_ += r.checkedReplacements();
            // Both numbers are read before the push that makes them true: the row to come in
            // shownChanging_ and the place to come in changing_. Files are only ever added at the
            // end, so the ids of existing match indices stay good.
            r.displayRow = shown[i] ? changingShown() : -1;
            if (shown[i])
                shownChanging_.push_back(static_cast<std::uint32_t>(changing_.size()));
            changing_.push_back(std::move(r));
        }
        if (added > 0)
            endInsertRows();
    }
    if (!others.empty()) {
        const std::vector<bool> shown = shownOf(others);
        // Read after the changing files are in, since the others are shown below them.
        const int first = rowCount();
        const int added = static_cast<int>(std::count(shown.begin(), shown.end(), true));
        if (added > 0)
            beginInsertRows({}, first, first + added - 1);
        for (std::size_t i = 0; i < others.size(); ++i) {
            Row& r = others[i];
            failed_ += r.failed ? 1 : 0;
            if (shown[i])
                shownOthers_.push_back(static_cast<std::uint32_t>(others_.size()));
            others_.push_back(std::move(r));
        }
        if (added > 0)
            endInsertRows();
    }
    // The other files carry no ticks, so adding only those leaves the checked totals as they were.
    if (!changing.empty())
        emit checksChanged();
}

void PreviewFileModel::setAllChecked(bool checked) {
    // Without a shown file the range signalled below would have no valid ends.
    if (shownChanging_.empty())
        return;
    // Files hidden by the filter are left as they are, and within a shown file so are its hidden
    // matches.
    for (std::uint32_t i : shownChanging_)
        setWholeChecked(changing_[i], checked);
    emit dataChanged(index(0, FileColumn), index(changingShown() - 1, FileColumn), {Qt::CheckStateRole});
    // The signal above covers the file rows only; the matches of each file that has some fetched
    // need their own.
    for (int row = 0; row < changingShown(); ++row) {
        const Row& r = rowAt(row);
        if (r.fetched > 0) {
            const QModelIndex file = index(row, FileColumn);
            emit dataChanged(index(0, FileColumn, file), index(static_cast<int>(r.fetched) - 1, FileColumn, file),
                             {Qt::CheckStateRole});
        }
    }
    emit checksChanged();
}

// The file is given by its displayed row, the matches by their places in its full list. Places
// past the end are ignored, and a match the filter hides can be set as well.
void PreviewFileModel::setMatchesChecked(int fileRow, const std::vector<std::size_t>& matches, bool checked) {
    if (fileRow < 0 || fileRow >= changingShown())
        return;
    Row& r = mutableRow(fileRow);
    for (std::size_t m : matches)
        if (m < r.on.size())
            setOn(r, m, checked);
    emitFileChanged(fileRow);
    emit checksChanged();
}

bool PreviewFileModel::isMatchChecked(int fileRow, std::size_t match) const {
    // The row is not checked here: the caller must pass one that exists.
    const Row& r = rowAt(fileRow);
    return match < r.on.size() && r.on[match] != 0;
}

void PreviewFileModel::checkedFiles(std::vector<std::string>& paths,
                                    std::vector<tressel::FileIdentity>& identities) const {
    paths.clear();
    identities.clear();
    // Goes through all changing files, not just the shown ones, so a file ticked before the filter
    // hid it is still included. The two lists run in parallel.
    for (const Row& r : changing_) {
        if (!r.isChecked() || !r.identity)
            continue;
        paths.push_back(r.path);
        identities.push_back(*r.identity);
    }
}

// Turns the ticks into what the run is to write. The targets, identities, plans and reviewed lists
// run in parallel, one place for each file taken, while cut holds places in them. Files hidden by
// the filter take part too.
PreviewFileModel::Plan PreviewFileModel::checkedPlan() const {
    Plan plan;
    for (const Row& r : changing_) {
        if (!r.isChecked() || !r.identity)
            continue;
        // The preview listed fewer matches than the file has replacements. With 1000 listed of
        // 1200, all ticked means the whole file, and the rest can be found later by
        // completeCutFiles(). With one unticked, nothing tells what to do with the 200 unlisted,
        // so the file is named in partlyCut and left out.
        const bool cut = r.matches->size() < r.replacements;
        if (cut && r.onCount < r.matches->size()) {
            plan.partlyCut.push_back(r.shownPath);
            continue;
        }
        // Recorded before the file is added to targets, so the size is the place it is about to
        // get.
        if (cut)
            plan.cut.push_back(plan.targets.size());
        tressel::FilePlan file;
        file.identity = *r.identity;
        file.checksum = r.checksum;
        for (std::size_t i = 0; i < r.matches->size(); ++i) {
            if (!r.on[i])
                continue;
            const tressel::PreviewMatch& m = (*r.matches)[i];
            file.matches.push_back(tressel::PlannedMatch{m.offset, m.length, m.replacement});
        }
        // Kept beside the plan with the same choice and order of matches, but with the excerpts
        // that a planned match does not carry.
        auto reviewed = std::make_shared<std::vector<tressel::PreviewMatch>>();
        for (std::size_t i = 0; i < r.matches->size(); ++i)
            if (r.on[i])
                reviewed->push_back((*r.matches)[i]);
        plan.reviewed.push_back(std::move(reviewed));
        plan.targets.push_back(r.path);
        plan.identities.push_back(*r.identity);
        plan.plans.push_back(std::move(file));
    }
    return plan;
}

// Fills in the matches that the preview did not list, by searching each cut file again without a
// limit. Returns an empty string on success, otherwise the message for the first file that failed;
// the plan may then be completed in part, with cut still set. Only the file is compared with the
// preview, so settings must be the ones the preview ran with.
QString completeCutFiles(PreviewFileModel::Plan& plan, const tressel::ReplaceSettings& settings) {
    for (const std::size_t i : plan.cut) {
        const std::string& path = plan.targets[i];
        const QString name = shownName(path);
        tressel::PreviewOptions options;
        options.matchesPerFile = tressel::kAllMatches;
        options.matchesInTotal = tressel::kAllMatches;
        options.checksum = true;
        tressel::EditBuffer buffer;
        tressel::Result<tressel::PreviewReport> found = tressel::runPreview({path}, settings, buffer, options);
        if (!found)
            return QCoreApplication::translate("PreviewFileModel", "The changes in %1 could not be found again: %2.")
                .arg(name, QString::fromStdString(found.error().message));
        const tressel::FilePreview& f = found->files.at(0);
        tressel::FilePlan& file = *plan.plans[i];
        // The new matches may stand in for the reviewed ones only if this is the same file with
        // the same content. The checksum was asked for above for this comparison.
        if (!f.error.empty() || !f.identity || !(*f.identity == file.identity) || f.checksum != file.checksum)
            return QCoreApplication::translate("PreviewFileModel",
                                               "%1 changed since the preview; preview it again to replace in it.")
                .arg(name);
        file.matches.clear();
        file.matches.reserve(f.matches.size());
        for (const tressel::PreviewMatch& m : f.matches)
            file.matches.push_back(tressel::PlannedMatch{m.offset, m.length, m.replacement});
        // The reviewed list is replaced along with the plan, so that both again describe the same
        // matches.
        plan.reviewed[i] = std::make_shared<const std::vector<tressel::PreviewMatch>>(f.matches);
    }
    // Marks the plan as complete; another call would find nothing to do.
    plan.cut.clear();
    return {};
}

// ---------------------------------------------------------------------------

QVariant PreviewMatchModel::ruleData(const tressel::PreviewMatch& m, const std::vector<tressel::Rule>& rules, int role) {
    // An invalid value means there is no rule to show, and callers use that to leave the rule out.
    if (m.rule >= rules.size() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const tressel::Rule& rule = rules[m.rule];
    const auto text = [](const std::string& b) { return QString::fromLocal8Bit(b.data(), qsizetype(b.size())); };
    // Rules are numbered from 0 inside and from 1 on screen. The tooltip's two texts share one
    // arg() call, so a "%3" in the text to find is not filled with the replacement.
    return role == Qt::DisplayRole ? tr("%1: %2").arg(m.rule + 1).arg(text(rule.findText))
                                   : tr("Rule %1: “%2” → “%3”").arg(m.rule + 1).arg(text(rule.findText), text(rule.replacement));
}

PreviewMatchModel::PreviewMatchModel(PreviewFileModel* files, QObject* parent)
    : QAbstractTableModel(parent), files_(files) {
    // A reset of the files makes the row number meaningless, so this model resets along with them
    // and forgets its file. It stays empty until setFileRow() is called again. Added files need no
    // such step: changing files go in after the existing ones, so the row keeps its file.
    connect(files_, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        beginResetModel();
        row_ = -1;
    });
    connect(files_, &QAbstractItemModel::modelReset, this, [this] { endResetModel(); });
    connect(files_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                if (row_ < 0 || !roles.contains(Qt::CheckStateRole) || rowCount() == 0)
                    return;
                Q_UNUSED(to);
                if (files_->fileIndex(from).row() != row_)
                    return;
                // A file row's change may be a change of all its matches.
                emit dataChanged(index(0, PlaceColumn), index(rowCount() - 1, PlaceColumn), {Qt::CheckStateRole});
            });
}

int PreviewMatchModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || row_ < 0)
        return 0;
    // Counts every shown match at once; the fetching in blocks concerns only the tree.
    return static_cast<int>(files_->rowAt(row_).shownCount());
}

int PreviewMatchModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant PreviewMatchModel::data(const QModelIndex& index, int role) const {
    // With no file chosen rowCount() is 0, so this test also keeps -1 from reaching rowAt().
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const PreviewFileModel::Row& r = files_->rowAt(row_);
    const std::size_t i = r.matchAt(static_cast<std::size_t>(index.row()));
    const tressel::PreviewMatch& m = (*r.matches)[i];
    if (index.column() == PlaceColumn) {
        if (role == Qt::DisplayRole)
            return placeText(m);
        if (role == Qt::ToolTipRole)
            return tr("Line %1, column %2").arg(count(m.line), count(m.column));
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        if (role == Qt::CheckStateRole)
            return r.on[i] ? Qt::Checked : Qt::Unchecked;
        return {};
    }
    if (index.column() == RuleColumn)
        return ruleData(m, rules_, role);
    const tressel::Excerpt& e = index.column() == BeforeColumn ? m.before : m.after;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return shownExcerpt(e).text;
    // The marked part for whoever draws the cell, packed in a point: x is its start and y its
    // length, both in units of the displayed text with any leading ellipsis counted.
    case MarkRole: {
        const ShownExcerpt s = shownExcerpt(e);
        return QPoint(s.markStart, s.markLength);
    }
    }
    return {};
}

bool PreviewMatchModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || !index.isValid() || index.column() != PlaceColumn || index.row() >= rowCount())
        return false;
    const PreviewFileModel::Row& r = files_->rowAt(row_);
    // The tick belongs to the file model, which updates its totals. Its dataChanged comes back
    // through the constructor's connection and redraws this table, so none is sent here.
    files_->setMatchesChecked(row_, {r.matchAt(static_cast<std::size_t>(index.row()))},
                              value.value<Qt::CheckState>() != Qt::Unchecked);
    return true;
}

Qt::ItemFlags PreviewMatchModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == PlaceColumn)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant PreviewMatchModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case PlaceColumn:
        return tr("Line:Column");
    case BeforeColumn:
        return tr("Before");
    case AfterColumn:
        return tr("After");
    case RuleColumn:
        return tr("Rule");
    }
    return {};
}

void PreviewMatchModel::setFileRow(int row) {
    beginResetModel();
    // Only files that would change have matches to show. Any other row, or -1, empties the table.
    row_ = row >= 0 && row < files_->changingShownCount() ? row : -1;
    endResetModel();
}

// Finds the tree's index for a row of this table. The tree may not have fetched that far, so
// blocks are fetched until the row exists: row 1200 of a file with none fetched takes three, to
// 1500. A row past the file's matches ends the loop and gives an invalid index.
QModelIndex PreviewMatchModel::sourceIndex(int row) const {
    if (row_ < 0)
        return {};
    QModelIndex file = files_->index(row_, 0);
    while (files_->rowCount(file) <= row && files_->canFetchMore(file))
        files_->fetchMore(file);
    return files_->index(row, 0, file);
}

// ---------------------------------------------------------------------------

ExcerptListModel::ExcerptListModel(QObject* parent) : QAbstractTableModel(parent) {}

int ExcerptListModel::rowCount(const QModelIndex& parent) const {
    // No list set counts as an empty one.
    return parent.isValid() || !matches_ ? 0 : static_cast<int>(matches_->size());
}

int ExcerptListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : PreviewMatchModel::ColumnCount;
}

// Has the columns and texts of PreviewMatchModel but no check boxes, and takes the matches from
// its own list, with no filter between a row and its match.
QVariant ExcerptListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const tressel::PreviewMatch& m = (*matches_)[static_cast<std::size_t>(index.row())];
    if (index.column() == PreviewMatchModel::PlaceColumn) {
        if (role == Qt::DisplayRole)
            return placeText(m);
        if (role == Qt::ToolTipRole)
            return tr("Line %1, column %2").arg(count(m.line), count(m.column));
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    if (index.column() == PreviewMatchModel::RuleColumn)
        return PreviewMatchModel::ruleData(m, rules_, role);
    const tressel::Excerpt& e = index.column() == PreviewMatchModel::BeforeColumn ? m.before : m.after;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return shownExcerpt(e).text;
    case PreviewMatchModel::MarkRole: {
        const ShownExcerpt s = shownExcerpt(e);
        return QPoint(s.markStart, s.markLength);
    }
    }
    return {};
}

QVariant ExcerptListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case PreviewMatchModel::PlaceColumn:
        return tr("Line:Column");
    case PreviewMatchModel::BeforeColumn:
        return tr("Before");
    case PreviewMatchModel::AfterColumn:
        return tr("After");
    case PreviewMatchModel::RuleColumn:
        return tr("Rule");
    }
    return {};
}

// The list is shared, not copied, and is held until another one is set. A null pointer empties the
// table.
void ExcerptListModel::setMatches(std::shared_ptr<const std::vector<tressel::PreviewMatch>> matches) {
    beginResetModel();
    matches_ = std::move(matches);
    endResetModel();
}
