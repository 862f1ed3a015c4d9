// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QListWidget>

class QContextMenuEvent;
class QListWidgetItem;
class QMimeData;

// The directory list (Dir1): the chain of parent directories of the current
// path, then its subdirectories. Double-click or Enter on an entry goes there.
// Paths are raw file-name bytes, so a name that is not valid UTF-8 is still
// the exact name on disk.
//
// The chain runs from "/" down to the current directory, each one indented
// one step more than its parent; the current directory is bold and selected.
// Its subdirectories follow one step further in, hidden ones too, links to
// directories included, sorted by sortNames (file_list.h). Each item holds
// the full path it leads to in Qt::UserRole.
//
// Its context menu offers "Add Folder…" (open the add-folder window for the
// folder under the pointer, or the current one) and "Add This Folder" (add it
// at once with the last settings); Insert does "Add Folder…" for the current
// item. Both only emit addFolderRequested. A folder can also be dragged (as
// a text/uri-list): dropped on the target list, it is added as "Add This
// Folder" adds it.
class DirList : public QListWidget {
    Q_OBJECT
public:
    explicit DirList(QWidget* parent = nullptr);

    QByteArray path() const;
    // Goes to dir. A directory that cannot be read shows a message, the list
    // stays where it was, and false is returned. pathChanged is emitted on
    // every change, also when the program sets the path.
    //
    // dir is made absolute and cleaned lexically first (absoluteCleanPath in
    // file_list.h); path() is that cleaned form. Setting the path it already
    // has reloads the list and emits pathChanged again.
    bool setPath(const QByteArray& dir);

signals:
    void pathChanged(const QByteArray& dir);
    // The user asked to add the folder dir: through the add-folder window
    // (now false), or at once (now true).
    void addFolderRequested(const QByteArray& dir, bool now);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    QStringList mimeTypes() const override;
    // The items' folders as file: URIs, their bytes percent-encoded.
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override;

private:
    void activate(QListWidgetItem* item);
    QListWidgetItem* addEntry(const QByteArray& name, const QByteArray& target, int depth, bool open);

    QByteArray path_;
};
