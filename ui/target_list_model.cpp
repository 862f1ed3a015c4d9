// SPDX-License-Identifier: Apache-2.0
#include "target_list_model.h"

#include "shown_name.h"

#include "file_list.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <dirent.h>
#include <sys/stat.h>

namespace {

// Holds the entries of a flat list model together with a hash set of their canonical paths, by
// which a path that is already listed is skipped. append resolves each path through a
// Canonicalizer that lives for that one call, tests the result against canonicals_, and then
// inserts all new entries as one block of rows. removeRanges and clear drop canonical forms along
// with their entries, so a removed path can be added again. entries_ changes only between the
// matching begin and end calls, which attached views rely on.
QByteArray realPath(const QByteArray& path, bool* ok) {
    if (char* resolved = ::realpath(path.constData(), nullptr)) {
        QByteArray canonical(resolved);
        std::free(resolved);
        *ok = true;
        return canonical;
    }
    *ok = false;
    return {};
}

// Directories holding at least this many of the paths added at once are
// read whole for their file types, which costs less than an lstat each when
// the files' inodes are not cached (a folder just listed, never opened).
constexpr qsizetype kListedFolderMinimum = 256;

// Gives a view, so path must outlive it. For "/a/b.txt" with slash 2 the folder is "/a"; for
// "/b.txt" with slash 0 no bytes precede the slash, so the root is given as a literal.
QByteArrayView folderOf(const QByteArray& path, qsizetype slash) {
    return slash == 0 ? QByteArrayView("/") : QByteArrayView(path.constData(), slash);
}

// canonicalPath for many paths, most of them in a few directories: each
// directory is resolved once, and a name in it that is no link is then
// canonical as it stands. Whether it is a link, one lstat tells, or, in a
// directory with many of the paths, the file type its directory entry gives.
class Canonicalizer {
public:
    explicit Canonicalizer(const std::vector<QByteArray>& paths) {
        // Paths come grouped by directory: count them run by run.
        QHash<QByteArray, qsizetype> counts;
        QByteArrayView runFolder;
        qsizetype run = 0;
        // Adds a finished run to its folder's total, so runs that lie apart are summed: 200 paths
        // in "/a", some elsewhere, then 100 more in "/a" make 300, which reaches the minimum of
        // 256.
        const auto flush = [&] {
            if (run > 0) counts[runFolder.toByteArray()] += run;
        };
        for (const QByteArray& path : paths) {
            const qsizetype slash = path.lastIndexOf('/');
            if (slash < 0) continue;
            const QByteArrayView folder = folderOf(path, slash);
            if (run == 0 || folder != runFolder) {
                flush();
                runFolder = folder;
                run = 0;
            }
            ++run;
        }
        flush();
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            if (it.value() >= kListedFolderMinimum) toList_.insert(it.key());
        }
    }

    QByteArray operator()(const QByteArray& path) {
        const qsizetype slash = path.lastIndexOf('/');
        const qsizetype nameSize = path.size() - slash - 1;
        const char* name = path.constData() + slash + 1;
        // An empty name, "." or ".." is no entry name that could be joined to the resolved folder
        // and give a canonical path, so realpath has to work out the whole path.
        if (slash < 0 || nameSize == 0 || (nameSize == 1 && name[0] == '.') ||
            (nameSize == 2 && name[0] == '.' && name[1] == '.'))
            return canonicalPath(path);
        const Folder& folder = folderFor(folderOf(path, slash));
        if (!folder.resolved) return canonicalPath(path);
        bool plain = false;
        if (folder.listed) {
            // Wraps the name without copying it, which is enough for a lookup. Links, folders and
            // entries whose type the file system does not report are not in the set and go to
            // canonicalPath.
            plain = folder.regularFiles.contains(QByteArray::fromRawData(name, nameSize));
        } else {
            struct stat st {};
            plain = ::lstat(path.constData(), &st) == 0 && !S_ISLNK(st.st_mode);
        }
        if (!plain) return canonicalPath(path);
        if (folder.real == folder.given && slash > 0) return path;  // canonical already: share its bytes
        // For "/a//b.txt" the given folder is "/a/", its resolved form "/a" and the result
        // "/a/b.txt". The resolved root already ends in a slash and gets no second one.
        QByteArray canonical = folder.real;
        if (!canonical.endsWith('/')) canonical += '/';
        canonical.append(name, nameSize);
        return canonical == path ? path : canonical;
    }

private:
    struct Folder {
        QByteArray given;
        QByteArray real;
        bool resolved = false;  // real holds realpath(given)
        bool listed = false;    // regularFiles holds every regular file's name
        QSet<QByteArray> regularFiles;
    };

    // Finds the record of a folder or builds it. last_ answers repeated calls for one folder
    // without hashing. The reference points into folders_, so it must not be used after a later
    // call, which may append and move the records.
    const Folder& folderFor(QByteArrayView given) {
        if (last_ >= 0 && QByteArrayView(folders_[static_cast<std::size_t>(last_)].given) == given)
            return folders_[static_cast<std::size_t>(last_)];
        // Borrows the caller's bytes for the lookup only; the key stored in index_ below is
        // folder.given, which owns its copy.
        const QByteArray key = QByteArray::fromRawData(given.data(), given.size());
        if (auto it = index_.constFind(key); it != index_.constEnd()) {
            last_ = *it;
            return folders_[static_cast<std::size_t>(last_)];
        }
        Folder folder;
        folder.given = given.toByteArray();
        folder.real = realPath(folder.given, &folder.resolved);
        if (folder.resolved && toList_.contains(folder.given)) folder.listed = listRegularFiles(folder);
        last_ = static_cast<int>(folders_.size());
        index_.insert(folder.given, last_);
        folders_.push_back(std::move(folder));
        return folders_.back();
    }

    static bool listRegularFiles(Folder& folder) {
        DIR* dir = ::opendir(folder.given.constData());
        if (dir == nullptr) return false;
        bool ok = true;
        for (;;) {
            // readdir returns null both at the end and on an error; only errno tells them apart,
            // so it is cleared before each call.
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                ok = errno == 0;
                break;
            }
            if (entry->d_type == DT_REG) folder.regularFiles.insert(QByteArray(entry->d_name));
        }
        ::closedir(dir);
        // A partly read folder must not count as listed; after false the caller tests its files
        // one by one with lstat.
        if (!ok) folder.regularFiles.clear();
        return ok;
    }

    QSet<QByteArray> toList_;
    std::vector<Folder> folders_;
    QHash<QByteArray, int> index_;
    int last_ = -1;
};

}  // namespace

QByteArray canonicalPath(const QByteArray& path) {
    bool ok = false;
    QByteArray real = realPath(path, &ok);
    return ok ? real : absoluteCleanPath(path);
}

TargetListModel::TargetListModel(QObject* parent) : QAbstractListModel(parent) {}

int TargetListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant TargetListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count())
        return {};
    const QByteArray& path = pathAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return shownName(path);
    case Qt::UserRole:
        return path;
    default:
        return {};
    }
}

int TargetListModel::append(const std::vector<QByteArray>& paths, const std::vector<QByteArray>& walkedFrom) {
    const auto rootOf = [&](const QByteArray& path) {
        for (const QByteArray& root : walkedFrom)
            if (path.startsWith(root) && (root.endsWith('/') || path.mid(root.size(), 1) == "/"))
                return root;
        return QByteArray();
    };
    Canonicalizer canonicalize(paths);
    std::vector<Entry> added;
    canonicals_.reserve(canonicals_.size() + static_cast<qsizetype>(paths.size()));
    for (const QByteArray& path : paths) {
        QByteArray canonical = canonicalize(path);
        if (canonicals_.contains(canonical))
            continue;
        canonicals_.insert(canonical);
        added.push_back({path, std::move(canonical), rootOf(path)});
    }
    if (added.empty())
        return 0;
    const int first = count();
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(added.size()) - 1);
    entries_.insert(entries_.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    endInsertRows();
    return static_cast<int>(added.size());
}

void TargetListModel::removeRanges(std::vector<std::pair<int, int>> ranges) {
    for (auto& [first, last] : ranges) {
        first = std::max(first, 0);
        last = std::min(last, count() - 1);
    }
    std::erase_if(ranges, [](const auto& r) { return r.first > r.second; });
    if (ranges.empty())
        return;
    std::sort(ranges.begin(), ranges.end());
    // Merge touching and overlapping ranges, so that one block is one range.
    std::vector<std::pair<int, int>> merged{ranges.front()};
    for (const auto& r : ranges) {
        if (r.first <= merged.back().second + 1)
            merged.back().second = std::max(merged.back().second, r.second);
        else
            merged.push_back(r);
    }

    Removal removal;
    const auto forget = [this, &removal](int first, int last) {
        for (int row = first; row <= last; ++row) {
            canonicals_.remove(entries_[static_cast<std::size_t>(row)].canonical);
            removal.emplace_back(row, entries_[static_cast<std::size_t>(row)]);
        }
    };
    if (merged.size() == 1) {
        const auto [first, last] = merged.front();
        beginRemoveRows(QModelIndex(), first, last);
        forget(first, last);
        entries_.erase(entries_.begin() + first, entries_.begin() + last + 1);
        endRemoveRows();
        keepRemoval(std::move(removal));
        return;
    }
    // Many blocks: removing them one by one would move the tail once per
    // block; one pass moves each kept entry once.
    beginResetModel();
    std::size_t kept = 0;
    std::size_t row = 0;
    for (const auto& [first, last] : merged) {
        for (; row < static_cast<std::size_t>(first); ++row)
            entries_[kept++] = std::move(entries_[row]);
        forget(first, last);
        row = static_cast<std::size_t>(last) + 1;
    }
    for (; row < entries_.size(); ++row)
        entries_[kept++] = std::move(entries_[row]);
    entries_.resize(kept);
    endResetModel();
    keepRemoval(std::move(removal));
}

void TargetListModel::clear() {
    if (entries_.empty())
        return;
    beginResetModel();
    Removal removal;
    removal.reserve(entries_.size());
    for (std::size_t row = 0; row < entries_.size(); ++row)
        removal.emplace_back(static_cast<int>(row), std::move(entries_[row]));
    entries_.clear();
    entries_.shrink_to_fit();
    canonicals_.clear();
    endResetModel();
    keepRemoval(std::move(removal));
}

void TargetListModel::keepRemoval(Removal removal) {
    if (removals_.size() == kMaxKeptRemovals)
        removals_.erase(removals_.begin());
    removals_.push_back(std::move(removal));
}

std::vector<int> TargetListModel::restoreLastRemoval() {
    if (removals_.empty())
        return {};
    Removal removal = std::move(removals_.back());
    removals_.pop_back();
    std::erase_if(removal, [this](const auto& r) { return canonicals_.contains(r.second.canonical); });
    if (removal.empty())
        return {};
    // The kept entries stayed in order: each removed one goes back before
    // the entries that followed it, at its old row where the list is that long.
    std::vector<Entry> merged;
    merged.reserve(entries_.size() + removal.size());
    std::vector<int> rows;
    rows.reserve(removal.size());
    std::size_t next = 0;
    for (auto& [row, entry] : removal) {
        while (merged.size() < static_cast<std::size_t>(row) && next < entries_.size())
            merged.push_back(std::move(entries_[next++]));
        canonicals_.insert(entry.canonical);
        rows.push_back(static_cast<int>(merged.size()));
        merged.push_back(std::move(entry));
    }
    for (; next < entries_.size(); ++next)
        merged.push_back(std::move(entries_[next]));
    beginResetModel();
    entries_ = std::move(merged);
    endResetModel();
    return rows;
}

bool TargetListModel::contains(const QByteArray& path) const {
    // Resolves path as the file system is now, while the stored forms date from when the entries
    // were added.
    return canonicals_.contains(canonicalPath(path));
}

std::vector<tressel::WalkedTargets> TargetListModel::walkedFor(const std::vector<std::string>& targets) const {
    QHash<QByteArray, QByteArray> roots;
    for (const Entry& e : entries_)
        if (!e.walkedRoot.isEmpty())
            roots.insert(e.path, e.walkedRoot);
    std::vector<tressel::WalkedTargets> result;
    for (std::size_t i = 0; i < targets.size() && !roots.isEmpty(); ++i) {
        const QByteArray root =
            roots.value(QByteArray::fromRawData(targets[i].data(), static_cast<qsizetype>(targets[i].size())));
        if (root.isEmpty())
            continue;
        if (!result.empty() && result.back().first + result.back().count == i &&
            result.back().root == std::string_view(root.constData(), static_cast<std::size_t>(root.size())))
            ++result.back().count;
        else
            result.push_back({root.toStdString(), i, 1});
    }
    return result;
}

std::vector<std::string> TargetListModel::paths() const {
    std::vector<std::string> result;
    result.reserve(entries_.size());
    for (const Entry& e : entries_)
        result.emplace_back(e.path.constData(), static_cast<std::size_t>(e.path.size()));
    return result;
}
