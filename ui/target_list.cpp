// SPDX-License-Identifier: Apache-2.0
#include "target_list.h"

#include "shown_name.h"

#include "cut_text_tooltip.h"
#include "target_list_model.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <sys/stat.h>

namespace {

// Lines shown in the refusal box; its details hold all of them.
constexpr int kRefusedLinesShown = 10;

const QString kCopiedFilesType = QStringLiteral("x-special/gnome-copied-files");
const QString kUriListType = QStringLiteral("text/uri-list");

QString shown(const QByteArray& bytes) { return shownName(bytes); }

// The local path a file: URI names, as bytes; empty with reason set when it
// names none.
QByteArray pathOfUri(const QByteArray& uri, QString& reason) {
    // The scheme may be in either case; only a copy of the first five bytes is lowered, so the
    // path keeps its own case.
    if (!uri.left(5).toLower().startsWith("file:")) {
        reason = TargetList::tr("not a local file");
        return {};
    }
    QByteArray rest = uri.mid(5);
    // Query and fragment are cut before decoding, so a name holding an encoded %3F or %23 keeps
    // that character.
    if (const qsizetype end = rest.indexOf('?'); end >= 0) rest.truncate(end);
    if (const qsizetype end = rest.indexOf('#'); end >= 0) rest.truncate(end);
    if (rest.startsWith("//")) {
        const qsizetype slash = rest.indexOf('/', 2);
        // For "//localhost/tmp/a" the slash is at 11, the host is "localhost" and the rest becomes
        // "/tmp/a". For "///tmp/a" the slash is at 2 and the host is empty, which means this
        // computer.
        const QByteArray host = rest.mid(2, slash < 0 ? -1 : slash - 2);
        if (!host.isEmpty() && host.toLower() != "localhost" &&
            QString::fromUtf8(host).compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) != 0) {
            reason = TargetList::tr("on another computer");
            return {};
        }
        // A host with no path after it names the root folder.
        rest = slash < 0 ? QByteArray("/") : rest.mid(slash);
    }
    if (!rest.startsWith('/')) {
        reason = TargetList::tr("not a full path");
        return {};
    }
    // Decoded as bytes, never through QString, so names that are not UTF-8 survive. The leading
    // slash is already certain, so the result is not empty and readUriLines() can take an empty
    // one as a refusal.
    return QByteArray::fromPercentEncoding(rest);
}

void readUriLines(const QByteArray& text, std::vector<QByteArray>& paths, QStringList& refused) {
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();  // URIs hold no raw blanks; CR LF ends each line
        // Lines starting with # are comments in the text/uri-list format.
        if (line.isEmpty() || line.startsWith('#')) continue;
        QString reason;
        QByteArray path = pathOfUri(line, reason);
        if (path.isEmpty())
            refused << QStringLiteral("%1: %2").arg(QString::fromUtf8(line), reason);
        else
            paths.push_back(std::move(path));
    }
}

bool exists(const QByteArray& path) {
    struct stat st {};
    // lstat() does not follow links, so a link whose target is gone still counts as an existing
    // name.
    return ::lstat(path.constData(), &st) == 0;
}

}  // namespace

bool carriesPaths(const QMimeData& data) {
    // Any text qualifies here; whether its lines are usable paths is decided only when they are
    // added.
    return data.hasFormat(kCopiedFilesType) || data.hasFormat(kUriListType) || data.hasText();
}

std::vector<QByteArray> pathsFromMimeData(const QMimeData& data, QStringList& refused) {
    std::vector<QByteArray> paths;
    // The first format present wins and the others are not read, so files offered in several
    // formats at once are taken once.
    if (data.hasFormat(kCopiedFilesType)) {
        // "copy" or "cut" on the first line, then one URI a line.
        const QByteArray list = data.data(kCopiedFilesType);
        const qsizetype firstEnd = list.indexOf('\n');
        // Without a line break there is only the verb, and so no URI to read.
        readUriLines(firstEnd < 0 ? QByteArray() : list.mid(firstEnd + 1), paths, refused);
        return paths;
    }
    if (data.hasFormat(kUriListType)) {
        readUriLines(data.data(kUriListType), paths, refused);
        return paths;
    }
    for (QString line : data.text().split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        if (line.trimmed().isEmpty()) continue;
        // Such a line goes through the URI rules, with percent decoding and the host check. Other
        // schemes are kept as plain names, which addGiven() then refuses for want of a leading
        // slash.
        if (line.trimmed().startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
            readUriLines(line.trimmed().toUtf8(), paths, refused);
            continue;
        }
        QByteArray path = QFile::encodeName(line);
        // Copied text often ends in blanks that no file name has.
        if (const QByteArray trimmed = QFile::encodeName(line.trimmed()); trimmed != path && !exists(path) &&
                                                                          exists(trimmed))
            path = trimmed;
        // The trimmed form replaced the line only if the exact name is absent and the trimmed one
        // exists. If neither exists, the line stays as given and addGiven() reports it.
        paths.push_back(std::move(path));
    }
    return paths;
}

TargetList::TargetList(QWidget* parent) : QListView(parent), model_(new TargetListModel(this)) {
    setModel(model_);
    setItemDelegate(new CutTextToolTipDelegate(this));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // One row height for all: the view then lays out 100,000 rows without
    // measuring each one.
    setUniformItemSizes(true);
    setTextElideMode(Qt::ElideMiddle);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragDropMode(QAbstractItemView::DropOnly);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
    // A double click takes the entry off the list; it does not open it.
    connect(this, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { removeRow(index.row()); });
    // Tied to the model's signals, so the methods that add, remove or clear need not emit anything
    // themselves. count() is read after the rows have changed.
    const auto changed = [this] { emit countChanged(count()); };
    connect(model_, &QAbstractItemModel::rowsInserted, this, changed);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(model_, &QAbstractItemModel::modelReset, this, changed);
}

TargetList::AddResult TargetList::addPath(const QByteArray& fullPath) {
    return model_->append({fullPath}) == 1 ? AddResult::Added : AddResult::AlreadyListed;
}

int TargetList::addPaths(const std::vector<QByteArray>& fullPaths) { return model_->append(fullPaths); }

int TargetList::addWalked(const std::vector<QByteArray>& fullPaths, const std::vector<QByteArray>& folders) {
    return model_->append(fullPaths, folders);
}

void TargetList::removeSelected() {
    // A copy, because removing rows changes the live selection.
    const QItemSelection selection = selectionModel()->selection();
    if (selection.isEmpty()) return;
    std::vector<std::pair<int, int>> ranges;
    ranges.reserve(static_cast<std::size_t>(selection.size()));
    // One past the last row, so any selected range lowers it.
    int firstRow = count();
    for (const QItemSelectionRange& r : selection) {
        ranges.emplace_back(r.top(), r.bottom());
        firstRow = std::min(firstRow, r.top());
    }
    // Rows are inclusive and numbered as before the removal, so the ranges go over in one call;
    // removing them one by one here would shift the later ones.
    model_->removeRanges(std::move(ranges));
    // What followed the first removed entry is now in its row.
    selectAfterRemoval(firstRow);
}

void TargetList::removeRow(int row) {
    if (row < 0 || row >= count()) return;
    model_->removeRanges({{row, row}});
    selectAfterRemoval(row);
}

void TargetList::selectAfterRemoval(int row) {
    if (count() == 0) return;
    // With rows 3 and 4 of five removed, three remain and row 3 is clamped to 2. Selecting a
    // neighbour lets repeated Delete presses work through the list.
    const QModelIndex next = model_->index(std::min(row, count() - 1));
    selectionModel()->setCurrentIndex(next, QItemSelectionModel::ClearAndSelect);
    scrollTo(next);
}

void TargetList::clear() { model_->clear(); }

void TargetList::undoRemoval() {
    const std::vector<int> rows = model_->restoreLastRemoval();
    if (rows.empty()) return;
    QItemSelection restored;
    for (int row : rows) restored.select(model_->index(row), model_->index(row));
    selectionModel()->select(restored, QItemSelectionModel::ClearAndSelect);
    selectionModel()->setCurrentIndex(model_->index(rows.front()), QItemSelectionModel::NoUpdate);
    scrollTo(model_->index(rows.front()));
}

bool TargetList::event(QEvent* event) {
    // Ctrl+Z is also Undo Last Run's key: the list claims it only while a
    // removal can be put back, as a field claims it for its own edits.
    if (event->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Undo) && model_->canRestore()) {
        event->accept();
        return true;
    }
    return QListView::event(event);
}

int TargetList::count() const { return model_->count(); }

std::vector<std::string> TargetList::paths() const { return model_->paths(); }
std::vector<tressel::WalkedTargets> TargetList::walkedFor(const std::vector<std::string>& targets) const {
    return model_->walkedFor(targets);
}

TargetList::TransferOutcome TargetList::addTransferred(const QMimeData& data) {
    QStringList refused;
    const std::vector<QByteArray> given = pathsFromMimeData(data, refused);
    // Lines refused while parsing travel along, so they appear in the same box as paths refused
    // later.
    return addGiven(given, refused);
}

// Sorts the given paths into files, folders and refusals, adds the files, offers the folders to
// folderHandler_ and then shows the refusals together. One bad path does not keep the others out.
TargetList::TransferOutcome TargetList::addGiven(const std::vector<QByteArray>& given, const QStringList& refused) {
    TransferOutcome outcome;
    outcome.refused = refused;
    std::vector<QByteArray> files;
    for (const QByteArray& path : given) {
        // A relative path would depend on the program's working directory, so it is refused before
        // stat() is asked.
        if (!path.startsWith('/')) {
            outcome.refused << tr("%1: not a full path").arg(shown(path));
            continue;
        }
        struct stat st {};
        // stat() follows links, so a link to a regular file is added under the link's own path.
        if (::stat(path.constData(), &st) != 0) {
            outcome.refused << tr("%1: %2").arg(shown(path), qt_error_string(errno));
        } else if (S_ISREG(st.st_mode)) {
            files.push_back(path);
        } else if (S_ISDIR(st.st_mode)) {
            // Folders are collected only when a handler is set, which is what makes the call to
            // folderHandler_ further down valid.
            if (folderHandler_)
                outcome.folders.push_back(path);
            else
                outcome.refused << tr("%1: a folder, and folders cannot be added here").arg(shown(path));
        } else {
            const QString kind = S_ISFIFO(st.st_mode)                          ? tr("a FIFO")
                                 : S_ISSOCK(st.st_mode)                        ? tr("a socket")
                                 : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? tr("a device")
                                                                               : tr("a special file");
            outcome.refused << tr("%1: not a regular file (%2)").arg(shown(path), kind);
        }
    }
    outcome.added = addPaths(files);
    // Repeats count as already listed: five files of which three were new give 2.
    outcome.alreadyListed = static_cast<int>(files.size()) - outcome.added;
    if (!outcome.folders.empty()) {
        // An empty reason means that the handler took the folders. Otherwise they are all refused
        // for that one reason, and the list is emptied so that the outcome does not report them as
        // accepted too.
        if (const QString reason = folderHandler_(outcome.folders); !reason.isEmpty()) {
            for (const QByteArray& folder : outcome.folders) outcome.refused << tr("%1: %2").arg(shown(folder), reason);
            outcome.folders.clear();
        }
    }
    // Has to follow the handler, since showRefused() looks for a modal window that the handler may
    // have opened.
    if (!outcome.refused.isEmpty()) showRefused(outcome.refused);
    return outcome;
}

TargetList::TransferOutcome TargetList::paste() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data == nullptr) return {};
    return addTransferred(*data);
}

void TargetList::showRefused(const QStringList& refused) {
    QString text = tr("These were not added:");
    const QFontMetrics fm = fontMetrics();
    // Roughly 100 characters; longer lines lose their middle, so a deep path does not stretch the
    // box.
    const int lineWidth = fm.averageCharWidth() * 100;
    for (qsizetype i = 0; i < std::min<qsizetype>(refused.size(), kRefusedLinesShown); ++i)
        text += QLatin1Char('\n') + fm.elidedText(refused[i], Qt::ElideMiddle, lineWidth);
    // Over a modal window that opened with it (the add-folder window for a
    // dropped folder), the box belongs to that window: as two siblings each
    // would block the other, and closing the box would leave the focus in
    // a window that takes no keys.
    QWidget* owner = QApplication::activeModalWidget();
    if (owner == nullptr || owner->window() == window())
        owner = this;
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Tressel"), text, QMessageBox::Ok, owner);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);  // paths are never markup
    // The keys go back to the window the box was over.
    connect(box, &QMessageBox::finished, owner->window(), [back = QPointer<QWidget>(owner->window())] {
        if (back && back->isVisible())
            back->activateWindow();
    });
    // With 25 refusals the text shows 10, the note says 15 more, and the details hold all 25.
    if (refused.size() > kRefusedLinesShown) {
        box->setInformativeText(tr("and %1 more (Show Details lists them all).").arg(refused.size() - kRefusedLinesShown));
        box->setDetailedText(refused.join(QLatin1Char('\n')));
    }
    // Returns at once, so addGiven() hands back its outcome while the box is still open; the box
    // deletes itself when closed.
    box->open();
}

void TargetList::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Undo) && model_->canRestore()) {
        undoRemoval();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        paste();
        event->accept();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Delete:
        removeSelected();
        event->accept();
        return;
    default:
        QListView::keyPressEvent(event);
    }
}

void TargetList::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* pasteAction = menu.addAction(tr("Paste Paths"));
    pasteAction->setObjectName(QStringLiteral("actionPastePaths"));
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    pasteAction->setEnabled(clip != nullptr && carriesPaths(*clip));
    QAction* removeAction = menu.addAction(tr("Remove Selected"));
    removeAction->setObjectName(QStringLiteral("actionRemoveSelected"));
    removeAction->setEnabled(selectionModel()->hasSelection());
    QAction* undoAction = menu.addAction(tr("Undo Removal"));
    undoAction->setObjectName(QStringLiteral("actionUndoRemoval"));
    undoAction->setShortcut(QKeySequence::Undo);
    undoAction->setEnabled(model_->canRestore());
    connect(undoAction, &QAction::triggered, this, &TargetList::undoRemoval);
    connect(pasteAction, &QAction::triggered, this, &TargetList::paste);
    connect(removeAction, &QAction::triggered, this, &TargetList::removeSelected);
    menu.exec(event->globalPos());
}

void TargetList::dragEnterEvent(QDragEnterEvent* event) {
    // Looks only at the formats on offer; the paths themselves are examined at the drop.
    if (event->mimeData() != nullptr && carriesPaths(*event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TargetList::dragMoveEvent(QDragMoveEvent* event) {
    // Answered here and not by the base class, which would ask the model about the row under the
    // pointer; a drop is welcome anywhere in the view.
    if (event->mimeData() != nullptr && carriesPaths(*event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TargetList::dropEvent(QDropEvent* event) {
    if (event->mimeData() == nullptr || !carriesPaths(*event->mimeData())) {
        event->ignore();
        return;
    }
    // A file manager offers to move or copy; the files themselves stay put.
    event->setDropAction(Qt::CopyAction);
    // Not acceptProposedAction(), which would put back the proposed action, possibly a move, in
    // place of the copy set above.
    event->accept();
    addTransferred(*event->mimeData());
}
