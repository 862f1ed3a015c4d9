// SPDX-License-Identifier: Apache-2.0
#include "file_list.h"

#include "shown_name.h"

#include "cut_text_tooltip.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileSystemWatcher>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QMessageBox>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Lists the regular files of one directory, follows changes on disk, and hands chosen files on as
// full byte paths. setPath() shows a folder afresh and watches it; later changes start a
// single-shot timer, after which relist() reads the folder again and puts selection, current item
// and scroll position back. Both fill the rows through list() and readDirectory(), and the name is
// then always taken from the bytes stored in Qt::UserRole, not from the label. Enter, double-click
// and the context menu end in filesActivated. Several of the free functions further down serve
// DirList too.
FileList::FileList(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setUniformItemSizes(true);
    setItemDelegate(new CutTextToolTipDelegate(this));
    setTextElideMode(Qt::ElideMiddle);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    connect(this, &QListWidget::itemDoubleClicked, this, &FileList::activate);
    watcher_ = new QFileSystemWatcher(this);
    relistTimer_ = new QTimer(this);
    relistTimer_->setSingleShot(true);
    // At most one relisting per interval, longer for a long list: a run
    // rewriting the folder's files changes it many times a second.
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
        // A running timer is not started again, so a steady stream of changes cannot put the
        // relisting off for ever. The delay in milliseconds is a fiftieth of the row count, held
        // between 50 and 2000: 1,000 rows wait 50, 10,000 wait 200.
        if (!relistTimer_->isActive())
            relistTimer_->start(std::clamp(count() / 50, 50, 2000));
    });
    connect(relistTimer_, &QTimer::timeout, this, &FileList::relist);
}

QStringList FileList::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

QMimeData* FileList::mimeData(const QList<QListWidgetItem*>& items) const {
    std::vector<int> rows;
    for (QListWidgetItem* item : items) rows.push_back(row(item));
    // The items need not come in list order; sorting by row makes the URIs follow what the user
    // sees.
    std::sort(rows.begin(), rows.end());
    QByteArray uris;
    for (int r : rows)
        uris += "file://" + joinPath(path_, item(r)->data(Qt::UserRole).toByteArray()).toPercentEncoding("/") + "\r\n";
    auto* data = new QMimeData;
    data->setData(QStringLiteral("text/uri-list"), uris);
    return data;
}

QByteArray FileList::path() const { return path_; }

void FileList::setPath(const QByteArray& dir) {
    path_ = dir;
    // Drops a relisting still due for the folder being left.
    relistTimer_->stop();
    // Watching starts before the folder is read, so a file made in between still causes a
    // relisting.
    watch();
    list(false);
}

void FileList::watch() {
    // The previous folder goes first, so at most one is watched at a time.
    if (const QStringList watched = watcher_->directories(); !watched.isEmpty())
        watcher_->removePaths(watched);
    // The watcher takes names as text: a name that does not decode and
    // encode back to its bytes is not followed.
    const QString name = QFile::decodeName(path_);
    if (!path_.isEmpty() && QFile::encodeName(name) == path_)
        watcher_->addPath(name);
}

void FileList::relist() {
    // Remembered by name, because list() deletes the items and rows shift: with b selected in a,
    // b, a new file aa moves it from row 1 to row 2. Names that have gone simply drop out of the
    // selection.
    QSet<QByteArray> selected;
    for (int row : selectedRows(*this)) selected.insert(item(row)->data(Qt::UserRole).toByteArray());
    const QByteArray current = currentItem() != nullptr ? currentItem()->data(Qt::UserRole).toByteArray() : QByteArray();
    const int scrolled = verticalScrollBar()->value();
    // Quiet, so that a folder removed while it is shown empties the list without a message box
    // nobody asked for.
    list(true);
    // A folder removed and made again is a new one to the watcher.
    if (watcher_->directories().isEmpty()) watch();
    // Collected first and applied in one select() call, so the selection does not change once per
    // row.
    QItemSelection keep;
    for (int row = 0; row < count(); ++row) {
        const QByteArray name = item(row)->data(Qt::UserRole).toByteArray();
        if (selected.contains(name)) keep.select(model()->index(row, 0), model()->index(row, 0));
        if (name == current && !current.isEmpty())
            selectionModel()->setCurrentIndex(model()->index(row, 0), QItemSelectionModel::NoUpdate);
    }
    selectionModel()->select(keep, QItemSelectionModel::ClearAndSelect);
    // Comes last, since setting the current item can scroll the view. The scroll bar keeps the
    // value in range if the list has become shorter.
    verticalScrollBar()->setValue(scrolled);
}

void FileList::list(bool quiet) {
    // Cleared before reading, so a folder that cannot be read leaves an empty list and not the
    // files of the one before.
    clear();
    const DirectoryListing listing = readDirectory(path_);
    if (listing.error != 0) {
        if (!quiet)
            showBrowserWarning(this, tr("The files of the folder \"%1\" cannot be listed: %2.")
                                         .arg(QFile::decodeName(path_), qt_error_string(listing.error)));
        return;
    }
    // One insertion for all rows: adding them one by one costs seconds for
    // a directory of 100,000 files.
    QStringList labels;
    labels.reserve(listing.files.size());
    for (const QByteArray& name : listing.files) labels << shownName(name);
    addItems(labels);
    // Row i belongs to listing.files[i] only while the widget does not sort its rows itself.
    for (int i = 0; i < count(); ++i) item(i)->setData(Qt::UserRole, listing.files[i]);
}

// Returns null for other keys and for an empty list; the event is then not accepted here and the
// caller passes it to its base class.
QListWidgetItem* enteredItem(QListWidget& list, QKeyEvent* event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return nullptr;
    QListWidgetItem* item = list.currentItem();
    if (item != nullptr) event->accept();
    return item;
}

QByteArray FileList::selectedFileName() const {
    // The current item may be unselected, for instance after a Ctrl+click on it. Then the topmost
    // selected row counts, and without a selection the name is empty.
    if (QListWidgetItem* current = currentItem(); current != nullptr && current->isSelected())
        return current->data(Qt::UserRole).toByteArray();
    const std::vector<int> rows = selectedRows(*this);
    return rows.empty() ? QByteArray() : item(rows.front())->data(Qt::UserRole).toByteArray();
}

std::vector<QByteArray> FileList::selectedPaths() const {
    const std::vector<int> rows = selectedRows(*this);
    std::vector<QByteArray> paths;
    paths.reserve(rows.size());
    for (int row : rows) paths.push_back(joinPath(path_, item(row)->data(Qt::UserRole).toByteArray()));
    return paths;
}

std::vector<QByteArray> FileList::allPaths() const {
    std::vector<QByteArray> paths;
    paths.reserve(static_cast<std::size_t>(count()));
    for (int row = 0; row < count(); ++row) paths.push_back(joinPath(path_, item(row)->data(Qt::UserRole).toByteArray()));
    return paths;
}

void FileList::keyPressEvent(QKeyEvent* event) {
    if (QListWidgetItem* item = enteredItem(*this, event))
        activate(item);
    else
        QListWidget::keyPressEvent(event);
}

void FileList::contextMenuEvent(QContextMenuEvent* event) {
    // May live on the stack because exec() blocks until the menu closes. A relisting can happen
    // meanwhile, so the actions collect their paths when triggered, not when the menu opens.
    QMenu menu(this);
    QAction* selected = menu.addAction(tr("Add Selected Files"));
    selected->setObjectName(QStringLiteral("actionAddSelectedFiles"));
    selected->setEnabled(!selectedItems().isEmpty());
    QAction* all = menu.addAction(tr("Add All Files of This Folder"));
    all->setObjectName(QStringLiteral("actionAddAllFiles"));
    all->setEnabled(count() > 0);
    connect(selected, &QAction::triggered, this, [this] { emit filesActivated(selectedPaths()); });
    connect(all, &QAction::triggered, this, [this] { emit filesActivated(allPaths()); });
    menu.exec(event->globalPos());
}

void FileList::activate(QListWidgetItem* item) {
    if (item == nullptr) return;
    // Makes sure the activated file is among those sent. The rest of the selection goes with it:
    // Enter with three files selected sends all three.
    item->setSelected(true);
    // The activated item becomes current without undoing the selection.
    selectionModel()->setCurrentIndex(indexFromItem(item), QItemSelectionModel::NoUpdate);
    emit filesActivated(selectedPaths());
}

std::vector<int> selectedRows(const QListWidget& list) {
    std::vector<int> rows;
    for (const QItemSelectionRange& r : list.selectionModel()->selection())
        for (int row = r.top(); row <= r.bottom(); ++row) rows.push_back(row);
    // Ranges come in no promised order: 5-6 followed by 1-2 must still give 1, 2, 5, 6.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void showBrowserWarning(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Warning, FileList::tr("Tressel"), text, QMessageBox::Ok, parent);
    // Without this the box would guess the format, and a folder name that looks like markup would
    // be rendered instead of shown.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QByteArray joinPath(const QByteArray& dir, const QByteArray& name) {
    if (dir.isEmpty()) return name;
    // Trailing slashes go before one is added: "/" and "etc" give /etc, "/tmp//" and "a" give
    // /tmp/a.
    qsizetype end = dir.size();
    while (end > 0 && dir[end - 1] == '/') --end;
    return dir.left(end) + '/' + name;
}

QByteArray absoluteCleanPath(const QByteArray& path) {
    QByteArray full = path;
    if (!full.startsWith('/')) {
        // With a null buffer getcwd() allocates one, which is freed below; freeing null after a
        // failure does nothing. On failure the path is taken from the root.
        char* cwd = ::getcwd(nullptr, 0);
        full = QByteArray(cwd != nullptr ? cwd : "/") + '/' + full;
        std::free(cwd);
    }
    QList<QByteArray> parts;
    for (const QByteArray& part : full.split('/')) {
        if (part.isEmpty() || part == ".") continue;
        // Purely lexical, without following links, and a ".." at the root is ignored: /a/../../b
        // becomes /b.
        if (part == "..") {
            if (!parts.isEmpty()) parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    QByteArray cleaned;
    for (const QByteArray& part : parts) cleaned += '/' + part;
    return cleaned.isEmpty() ? QByteArray("/") : cleaned;
}

void sortNames(QList<QByteArray>& names) {
    const QCollator collator{QLocale()};
    // Each sort key is computed once per name, not anew in each comparison, which matters for
    // large folders.
    std::vector<std::pair<QCollatorSortKey, QByteArray>> keyed;
    keyed.reserve(names.size());
    for (const QByteArray& name : names) keyed.emplace_back(collator.sortKey(QFile::decodeName(name)), name);
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        const int order = a.first.compare(b.first);
        // Names that collate as equal are ordered by their bytes, so the order stays the same from
        // one reading to the next.
        return order != 0 ? order < 0 : a.second < b.second;
    });
    for (qsizetype i = 0; i < names.size(); ++i) names[i] = std::move(keyed[i].second);
}

DirectoryListing readDirectory(const QByteArray& dir) {
    DirectoryListing listing;
    DIR* handle = ::opendir(dir.constData());
    if (handle == nullptr) {
        listing.error = errno;
        return listing;
    }
    const int fd = ::dirfd(handle);
    for (;;) {
        // readdir() returns null both at the end and on failure, and only errno tells them apart.
        // It is reset on each pass because fstatat() below may have set it.
        errno = 0;
        const dirent* entry = ::readdir(handle);
        if (entry == nullptr) {
            listing.error = errno;
            break;
        }
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..") continue;
        unsigned char type = entry->d_type;
        // Some file systems do not report a type, so an unknown one is looked up as well.
        if (type == DT_LNK || type == DT_UNKNOWN) {
            // Links count as what they point to.
            struct stat st {};
            // Looks the name up relative to the open directory and follows links. A dangling link,
            // or an entry removed meanwhile, is left out.
            if (::fstatat(fd, entry->d_name, &st, 0) != 0) continue;
            // Devices, sockets and pipes end up unknown and so in neither list.
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR) listing.subdirectories.append(name);
        else if (type == DT_REG) listing.files.append(name);
    }
    ::closedir(handle);
    // A listing broken off midway is emptied, so a caller gets either an error or the complete
    // lists, never a part.
    if (listing.error != 0) {
        listing.subdirectories.clear();
        listing.files.clear();
        return listing;
    }
    sortNames(listing.subdirectories);
    sortNames(listing.files);
    return listing;
}
