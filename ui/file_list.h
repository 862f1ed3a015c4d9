// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QList>
#include <QListWidget>
#include <vector>

class QFileSystemWatcher;
class QListWidgetItem;
class QTimer;

// The file list (File1): every file of one directory, hidden ones too, sorted
// by name, never directories. Several names can be selected (Shift, Ctrl).
// Double-click or Enter emits filesActivated with the full paths (raw
// file-name bytes) of every selected file, in list order; the context menu
// emits it for the selected files or for all files of the directory. The
// selected files can also be dragged (as a text/uri-list, onto the target
// list or another program). A name too long for the list is elided in the
// middle and shown whole as a tooltip.
//
// The list follows its directory: files that appear there or vanish are
// shown or dropped at once (a QFileSystemWatcher), the selection, the
// current file and the scroll position kept.
//
// A file here is anything that is, or is a symbolic link to, a regular file.
// Directories, links to directories, dangling links, FIFOs, sockets and
// devices are not listed.
class FileList : public QListWidget {
    Q_OBJECT
public:
    explicit FileList(QWidget* parent = nullptr);

    QByteArray path() const;
    // Lists the files of dir. A directory that cannot be read shows a message
    // and leaves the list empty; path() is dir either way.
    void setPath(const QByteArray& dir);
    // The current name, when it is selected, else the first selected one,
    // without its directory; empty when none is selected.
    QByteArray selectedFileName() const;
    // The full paths of the selected files, in list order.
    std::vector<QByteArray> selectedPaths() const;
    // The full paths of every file listed, in list order.
    std::vector<QByteArray> allPaths() const;

signals:
    void filesActivated(const std::vector<QByteArray>& fullPaths);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    QStringList mimeTypes() const override;
    // The items' full paths as file: URIs, their bytes percent-encoded.
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override;

private:
    // Emits the selected files, item among them even when a Ctrl-click has
    // just unselected it.
    void activate(QListWidgetItem* item);
    // Lists path_'s files; a failure is said in a message box unless quiet.
    void list(bool quiet);
    // Lists path_ again after a change there, keeping what the user chose.
    void relist();
    void watch();

    QByteArray path_;
    QFileSystemWatcher* watcher_ = nullptr;
    QTimer* relistTimer_ = nullptr;  // one relisting for a burst of changes
};

// The current item of list when event is Return or Enter, which is then
// accepted; otherwise null.
QListWidgetItem* enteredItem(QListWidget& list, QKeyEvent* event);

// The rows of list's selected items, ascending.
std::vector<int> selectedRows(const QListWidget& list);

// Shows text in a modal warning box titled "Tressel" and returns when it is
// closed. The text is plain: a file name is never read as markup.
void showBrowserWarning(QWidget* parent, const QString& text);

// dir and name joined by exactly one '/', none doubled at the root: trailing
// '/' of dir are dropped and one is put back ("/" + "a" is "/a", "d/" + "a"
// is "d/a"). An empty dir gives name alone.
QByteArray joinPath(const QByteArray& dir, const QByteArray& name);

// path made absolute (relative to the process's current directory) and
// cleaned lexically: no empty or "." components, ".." removes the component
// before it (none above the root), no trailing '/' except for the root.
QByteArray absoluteCleanPath(const QByteArray& path);

// Orders names the way the browser shows them: by the current locale's
// collation of their decoded text (QCollator of QLocale()), names whose
// decoded text collates equal in byte order.
void sortNames(QList<QByteArray>& names);

// The entries of one directory as the browser shows them, each list sorted
// by sortNames. Names are the exact bytes on disk; "." and ".." are left out.
struct DirectoryListing {
    int error = 0;                      // errno when dir could not be read; the lists are then empty
    QList<QByteArray> subdirectories;   // directories and links to directories
    QList<QByteArray> files;            // regular files and links to regular files
};
DirectoryListing readDirectory(const QByteArray& dir);
