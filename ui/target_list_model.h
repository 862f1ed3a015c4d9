// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QSet>
#include <string>
#include <vector>

#include "tressel/batch.h"

// The entries of the target list: full paths in the order they were added,
// each kept as its exact file-name bytes together with its canonical form.
//
// No two entries have the same canonical path. The canonical path is
// realpath(path), or, when that fails (the file is gone),
// absoluteCleanPath(path) from file_list.h; it is taken once, when the entry
// is added. Names are compared as bytes: no character is a wildcard. The
// duplicate test is a hash-set lookup, so adding n paths costs O(n) whatever
// the list holds.
//
// Rows show the path in shownName()'s unambiguous form; Qt::UserRole gives
// the exact bytes. The model holds no widget.
class TargetListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit TargetListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Appends each of paths, in order, that names no file already listed (or
    // listed earlier in paths); returns how many were appended. All of them
    // go in with one row insertion. `walkedFrom`: the folders the paths were
    // found in by walking them (Add Folder); each path that is named below
    // one of them keeps it, for runs to open it below that folder.
    int append(const std::vector<QByteArray>& paths, const std::vector<QByteArray>& walkedFrom = {});
    // Removes the rows in [first, last] of each range, given in any order and
    // possibly overlapping; the other entries keep their order. A single
    // range is one row removal, several are one pass and a model reset.
    // Rows outside the list are ignored.
    void removeRanges(std::vector<std::pair<int, int>> ranges);
    // Removes every entry.
    void clear();
    // Puts back the entries of the last removal (removeRanges or clear) not
    // yet put back, each at the row it had, those added again since left
    // out; returns the rows they have now, ascending (empty when there was
    // nothing to put back). The last kMaxKeptRemovals removals are kept.
    std::vector<int> restoreLastRemoval();
    bool canRestore() const { return !removals_.empty(); }
    static constexpr std::size_t kMaxKeptRemovals = 50;

    int count() const { return static_cast<int>(entries_.size()); }
    // The exact bytes of entry row (0 <= row < count()).
    const QByteArray& pathAt(int row) const { return entries_[static_cast<std::size_t>(row)].path; }
    // True when an entry has the canonical path of path.
    bool contains(const QByteArray& path) const;
    // The entries' exact bytes, in order.
    std::vector<std::string> paths() const;
    // Which of targets (entries' paths, in any subset and order) were found
    // by walking a folder, as a run over targets takes them.
    std::vector<tressel::WalkedTargets> walkedFor(const std::vector<std::string>& targets) const;

private:
    struct Entry {
        QByteArray path;
        QByteArray canonical;  // shares path's bytes when the two are equal
        QByteArray walkedRoot;  // the folder it was found in by a walk, or empty
    };

    // One removal: the entries taken out with the rows they had, ascending.
    using Removal = std::vector<std::pair<int, Entry>>;
    void keepRemoval(Removal removal);

    std::vector<Entry> entries_;
    QSet<QByteArray> canonicals_;
    std::vector<Removal> removals_;  // oldest first
};

// realpath(path), or absoluteCleanPath(path) when that fails.
QByteArray canonicalPath(const QByteArray& path);
