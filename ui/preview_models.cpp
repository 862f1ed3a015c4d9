// SPDX-License-Identifier: Apache-2.0
#include "preview_models.h"

#include "shown_name.h"

#include <QApplication>
#include <QColor>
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

QString count(std::uint64_t n) {
    return QLocale().toString(static_cast<qulonglong>(n));
}

QColor greyed() {
    return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
}

}  // namespace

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

PreviewFileModel::PreviewFileModel(QObject* parent) : QAbstractTableModel(parent) {}

int PreviewFileModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : changingCount() + otherCount();
}

int PreviewFileModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

const PreviewFileModel::Row& PreviewFileModel::rowAt(int row) const {
    const auto r = static_cast<std::size_t>(row);
    return r < changing_.size() ? changing_[r] : others_[r - changing_.size()];
}

PreviewFileModel::Row& PreviewFileModel::mutableRow(int row) {
    return const_cast<Row&>(rowAt(row));
}

QVariant PreviewFileModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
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
        return index.column() == NoteColumn && !r.note.isEmpty() ? r.note : r.shownPath;
    case Qt::CheckStateRole:
        if (index.column() == FileColumn && r.changes)
            return r.checked ? Qt::Checked : Qt::Unchecked;
        break;
    case Qt::TextAlignmentRole:
        if (index.column() == CountColumn)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        break;
    case Qt::ForegroundRole:
        if (r.failed && index.column() == NoteColumn)
            return QColor(176, 0, 32);
        if (!r.changes)
            return greyed();
        break;
    }
    return {};
}

bool PreviewFileModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || !index.isValid() || index.column() != FileColumn)
        return false;
    Row& r = mutableRow(index.row());
    if (!r.changes)
        return false;
    setChecked(r, value.value<Qt::CheckState>() == Qt::Checked);
    emit dataChanged(index, index, {Qt::CheckStateRole});
    emit checksChanged();
    return true;
}

void PreviewFileModel::setChecked(Row& r, bool checked) {
    if (r.checked == checked)
        return;
    r.checked = checked;
    checked_ += checked ? 1 : -1;
    checkedReplacements_ = checked ? checkedReplacements_ + r.replacements : checkedReplacements_ - r.replacements;
}

Qt::ItemFlags PreviewFileModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == FileColumn && rowAt(index.row()).changes)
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

void PreviewFileModel::clear() {
    beginResetModel();
    changing_.clear();
    others_.clear();
    failed_ = 0;
    replacements_ = 0;
    checked_ = 0;
    checkedReplacements_ = 0;
    endResetModel();
    emit checksChanged();
}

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
        r.checked = r.changes;
        r.identity = f.identity;
        if (r.failed) {
            r.note = QString::fromLocal8Bit(f.error.data(), static_cast<qsizetype>(f.error.size()));
        } else if (f.sameFileAs) {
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
            if (f.matchesCut()) {
                const QString listed = tr("the first %1 are listed").arg(count(f.matches.size()));
                r.note = r.note.isEmpty() ? listed : tr("%1; %2").arg(r.note, listed);
            }
        }
        r.path = std::move(f.path);
        r.matches = std::make_shared<const std::vector<tressel::PreviewMatch>>(std::move(f.matches));
        (r.changes ? changing : others).push_back(std::move(r));
    }
    entries.clear();

    if (!changing.empty()) {
        const int first = changingCount();
        beginInsertRows({}, first, first + static_cast<int>(changing.size()) - 1);
        for (Row& r : changing) {
            replacements_ += r.replacements;
            ++checked_;
            checkedReplacements_ += r.replacements;
            changing_.push_back(std::move(r));
        }
        endInsertRows();
    }
    if (!others.empty()) {
        const int first = rowCount();
        beginInsertRows({}, first, first + static_cast<int>(others.size()) - 1);
        for (Row& r : others) {
            failed_ += r.failed ? 1 : 0;
            others_.push_back(std::move(r));
        }
        endInsertRows();
    }
    if (!changing.empty())
        emit checksChanged();
}

void PreviewFileModel::setAllChecked(bool checked) {
    if (changing_.empty())
        return;
    for (Row& r : changing_)
        setChecked(r, checked);
    emit dataChanged(index(0, FileColumn), index(changingCount() - 1, FileColumn), {Qt::CheckStateRole});
    emit checksChanged();
}

void PreviewFileModel::checkedFiles(std::vector<std::string>& paths,
                                    std::vector<tressel::FileIdentity>& identities) const {
    paths.clear();
    identities.clear();
    for (const Row& r : changing_) {
        if (!r.checked || !r.identity)
            continue;
        paths.push_back(r.path);
        identities.push_back(*r.identity);
    }
}

// ---------------------------------------------------------------------------

PreviewMatchModel::PreviewMatchModel(QObject* parent) : QAbstractTableModel(parent) {}

int PreviewMatchModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !matches_ ? 0 : static_cast<int>(matches_->size());
}

int PreviewMatchModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant PreviewMatchModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const tressel::PreviewMatch& m = (*matches_)[static_cast<std::size_t>(index.row())];
    if (index.column() == PlaceColumn) {
        if (role == Qt::DisplayRole)
            return tr("%1:%2").arg(count(m.line), count(m.column));
        if (role == Qt::ToolTipRole)
            return tr("Line %1, column %2").arg(count(m.line), count(m.column));
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    const tressel::Excerpt& e = index.column() == BeforeColumn ? m.before : m.after;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return shownExcerpt(e).text;
    case MarkRole: {
        const ShownExcerpt s = shownExcerpt(e);
        return QPoint(s.markStart, s.markLength);
    }
    }
    return {};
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
    }
    return {};
}

void PreviewMatchModel::setMatches(std::shared_ptr<const std::vector<tressel::PreviewMatch>> matches) {
    beginResetModel();
    matches_ = std::move(matches);
    endResetModel();
}
