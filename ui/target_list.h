// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QListView>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

#include "tressel/batch.h"

class QMimeData;
class TargetListModel;

// The target list (List1): the ordered, unsorted full paths a run processes,
// shown by a view over a TargetListModel, so that 100,000 entries stay quick
// to add, remove, list and drop.
//
// Each entry keeps its exact file-name bytes; the shown text is their
// decoding, elided in the middle when it is wider than the list, with the
// whole text as a tooltip then. Several entries can be selected (Shift,
// Ctrl). Double-click removes the entry clicked; Enter or Delete removes every
// selected entry; the others keep their order.
//
// Files and folders dropped on the list, or pasted into it (Ctrl+V or the
// context menu's "Paste Paths"), are added: see addTransferred.
class TargetList : public QListView {
    Q_OBJECT
public:
    explicit TargetList(QWidget* parent = nullptr);

    enum class AddResult { Added, AlreadyListed };
    // Appends fullPath unless an entry already names the same file (the same
    // canonical path: see TargetListModel). fullPath itself is stored
    // unchanged.
    AddResult addPath(const QByteArray& fullPath);
    // Appends each of fullPaths in order by addPath's rules, all in one
    // insertion; returns how many were added (the rest were already listed).
    int addPaths(const std::vector<QByteArray>& fullPaths);
    // The same for the files found by walking `folders` (see TargetListModel::append).
    int addWalked(const std::vector<QByteArray>& fullPaths, const std::vector<QByteArray>& folders);
    // Removes every selected entry; nothing when none is selected. The entry
    // after the last one removed becomes current and selected.
    void removeSelected();
    // Removes every entry.
    void clear();
    // Puts back what the last removal (double-click, Enter, Delete, Clear)
    // took out, selected; Ctrl+Z in the list does it (the list then takes
    // the key only while there is something to put back). See
    // TargetListModel::restoreLastRemoval.
    void undoRemoval();
    int count() const;
    // The entries' exact bytes, in order.
    std::vector<std::string> paths() const;
    // See TargetListModel::walkedFor.
    std::vector<tressel::WalkedTargets> walkedFor(const std::vector<std::string>& targets) const;
    TargetListModel* entries() const { return model_; }

    // What became of the paths of one drop or paste.
    struct TransferOutcome {
        int added = 0;          // regular files appended
        int alreadyListed = 0;  // regular files already in the list
        std::vector<QByteArray> folders;  // folders the folder handler took
        QStringList refused;    // one "path: reason" line each, in the order given
    };
    // Adds the paths that data carries (see pathsFromMimeData): regular files
    // (or links to them) are appended by addPaths' rules, folders go to the
    // folder handler in one call, and everything else (a missing path, a
    // FIFO, a device, a relative path, a folder when no handler is set) is
    // refused with its reason. Refusals are shown in a message box, which
    // this call does not wait for.
    TransferOutcome addTransferred(const QMimeData& data);
    // The same for paths given as bytes (the program's command line), with
    // `refused` lines of the caller's shown first.
    TransferOutcome addGiven(const std::vector<QByteArray>& paths, const QStringList& refused = {});
    // addTransferred with the clipboard's content.
    TransferOutcome paste();

    // Receives the folders of a drop or paste, in the order given; the
    // handler adds their files as Add Folder does and returns an empty
    // string, or returns why it cannot take them now, and each is then
    // refused with that reason. Without a handler, folders are refused.
    using FolderHandler = std::function<QString(const std::vector<QByteArray>& folders)>;
    void setFolderHandler(FolderHandler handler) { folderHandler_ = std::move(handler); }

signals:
    // Emitted after every change of the number of entries.
    void countChanged(int count);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void removeRow(int row);
    void selectAfterRemoval(int row);
    void showRefused(const QStringList& refused);

    TargetListModel* model_ = nullptr;
    FolderHandler folderHandler_;
};

// The paths that data carries, as exact bytes, in order, and in refused a
// "text: reason" line for each item that names no local path. Read from the
// first of: a file manager's copied-files list (x-special/gnome-copied-files),
// a text/uri-list (file: URLs, percent-decoded to bytes; another host or
// scheme is refused), plain text with one path per line (a line that is a
// file: URL is read as one; empty lines are skipped; a line whose trailing
// blanks belong to no file is taken without them).
std::vector<QByteArray> pathsFromMimeData(const QMimeData& data, QStringList& refused);
// True when data holds something pathsFromMimeData reads.
bool carriesPaths(const QMimeData& data);
