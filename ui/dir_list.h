#pragma once

#include <QByteArray>
#include <QListWidget>

class QListWidgetItem;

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

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void activate(QListWidgetItem* item);
    QListWidgetItem* addEntry(const QByteArray& name, const QByteArray& target, int depth, bool open);

    QByteArray path_;
};
