#include "target_list_model.h"

#include "file_list.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <cstdlib>

#include <sys/stat.h>

namespace {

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

// canonicalPath for many paths, most of them in a few directories: each
// directory is resolved once, and a name in it that is no link is then
// canonical as it stands, which one lstat tells. Paths come grouped by
// directory, so the last directory is tried first.
class Canonicalizer {
public:
    QByteArray operator()(const QByteArray& path) {
        const qsizetype slash = path.lastIndexOf('/');
        const qsizetype nameSize = path.size() - slash - 1;
        const char* name = path.constData() + slash + 1;
        struct stat st {};
        if (slash < 0 || nameSize == 0 || (nameSize == 1 && name[0] == '.') ||
            (nameSize == 2 && name[0] == '.' && name[1] == '.') || ::lstat(path.constData(), &st) != 0 ||
            S_ISLNK(st.st_mode))
            return canonicalPath(path);
        const QByteArrayView dir = slash == 0 ? QByteArrayView("/") : QByteArrayView(path.constData(), slash);
        if (!haveLast_ || dir != QByteArrayView(lastDir_)) {
            const QByteArray dirBytes = dir.toByteArray();
            auto it = dirs_.constFind(dirBytes);
            if (it == dirs_.constEnd()) {
                bool ok = false;
                QByteArray real = realPath(dirBytes, &ok);
                if (!ok)
                    return canonicalPath(path);
                it = dirs_.insert(dirBytes, real);
            }
            lastDir_ = dirBytes;
            lastReal_ = *it;
            haveLast_ = true;
        }
        if (lastReal_ == lastDir_ && slash > 0)
            return path;  // no link on the way: path is canonical, and shared
        QByteArray canonical = lastReal_;
        if (!canonical.endsWith('/'))
            canonical += '/';
        canonical.append(name, nameSize);
        return canonical == path ? path : canonical;
    }

private:
    QHash<QByteArray, QByteArray> dirs_;
    QByteArray lastDir_;
    QByteArray lastReal_;
    bool haveLast_ = false;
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
        return QFile::decodeName(path);
    case Qt::UserRole:
        return path;
    default:
        return {};
    }
}

int TargetListModel::append(const std::vector<QByteArray>& paths) {
    Canonicalizer canonicalize;
    std::vector<Entry> added;
    canonicals_.reserve(canonicals_.size() + static_cast<qsizetype>(paths.size()));
    for (const QByteArray& path : paths) {
        QByteArray canonical = canonicalize(path);
        if (canonicals_.contains(canonical))
            continue;
        canonicals_.insert(canonical);
        added.push_back({path, std::move(canonical)});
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

    const auto forget = [this](int first, int last) {
        for (int row = first; row <= last; ++row)
            canonicals_.remove(entries_[static_cast<std::size_t>(row)].canonical);
    };
    if (merged.size() == 1) {
        const auto [first, last] = merged.front();
        beginRemoveRows(QModelIndex(), first, last);
        forget(first, last);
        entries_.erase(entries_.begin() + first, entries_.begin() + last + 1);
        endRemoveRows();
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
}

void TargetListModel::clear() {
    if (entries_.empty())
        return;
    beginResetModel();
    entries_.clear();
    entries_.shrink_to_fit();
    canonicals_.clear();
    endResetModel();
}

bool TargetListModel::contains(const QByteArray& path) const {
    return canonicals_.contains(canonicalPath(path));
}

std::vector<std::string> TargetListModel::paths() const {
    std::vector<std::string> result;
    result.reserve(entries_.size());
    for (const Entry& e : entries_)
        result.emplace_back(e.path.constData(), static_cast<std::size_t>(e.path.size()));
    return result;
}
