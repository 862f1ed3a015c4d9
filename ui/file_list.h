#pragma once

#include <QByteArray>
#include <QListWidget>

// The file list (File1): every file of one directory, hidden ones too, sorted
// by name, never directories. Double-click or Enter on a name emits
// fileActivated with the full path (raw file-name bytes).
class FileList : public QListWidget {
    Q_OBJECT
public:
    explicit FileList(QWidget* parent = nullptr);

    QByteArray path() const;
    void setPath(const QByteArray& dir);
    // The selected name without its directory; empty when none.
    QByteArray selectedFileName() const;

signals:
    void fileActivated(const QByteArray& fullPath);
};

// dir and name joined by exactly one '/', none doubled at the root.
QByteArray joinPath(const QByteArray& dir, const QByteArray& name);
