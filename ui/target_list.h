#pragma once

#include <QByteArray>
#include <QListWidget>
#include <string>
#include <vector>

// The target list (List1): the ordered, unsorted full paths a run processes.
// Each entry keeps its exact file-name bytes; the shown text is their
// decoding. Double-click, Enter or Delete removes the selected entry.
class TargetList : public QListWidget {
    Q_OBJECT
public:
    explicit TargetList(QWidget* parent = nullptr);

    enum class AddResult { Added, AlreadyListed };
    // Appends fullPath unless an entry already names the same file (the same
    // canonical path).
    //
    // The canonical path is realpath(fullPath), or, when that fails (the file
    // is gone), absoluteCleanPath(fullPath) from file_list.h; it is taken once
    // when the entry is added. Names are compared as bytes: no character is a
    // wildcard. fullPath itself is stored unchanged.
    AddResult addPath(const QByteArray& fullPath);
    // Appends each of fullPaths in order by addPath's rules; returns how many
    // were added (the rest were already listed).
    int addPaths(const std::vector<QByteArray>& fullPaths);
    // Removes the selected entry; nothing when none is selected.
    void removeSelected();
    // The entries' exact bytes, in order.
    std::vector<std::string> paths() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
