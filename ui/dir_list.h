#pragma once

#include <QByteArray>
#include <QListWidget>

// The directory list (Dir1): the chain of parent directories of the current
// path, then its subdirectories. Double-click or Enter on an entry goes there.
// Paths are raw file-name bytes, so a name that is not valid UTF-8 is still
// the exact name on disk.
class DirList : public QListWidget {
    Q_OBJECT
public:
    explicit DirList(QWidget* parent = nullptr);

    QByteArray path() const;
    // Goes to dir. A directory that cannot be read shows a message, the list
    // stays where it was, and false is returned. pathChanged is emitted on
    // every change, also when the program sets the path.
    bool setPath(const QByteArray& dir);

signals:
    void pathChanged(const QByteArray& dir);
};
