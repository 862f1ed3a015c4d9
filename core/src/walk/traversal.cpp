// SPDX-License-Identifier: Apache-2.0
#include "walk/traversal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "io/file_io.h"
#include "walk/file_checks.h"
#include "walk/folder_walk_hook.h"
#include "walk/git_rules.h"
#include "walk/walk_paths.h"

namespace tressel {

namespace walk {

namespace {

using fileio::systemReason;

// Whether any of `patterns` matches the entry at `path` below the root,
// marking in `hit` each that does (every one is tried, for the report of
// those matching nothing). With `folderOnly`, only patterns ending in '/'.
bool matchesAny(const std::vector<std::string>& patterns, std::vector<bool>& hit, const std::string& path,
                bool folder, bool folderOnly = false) {
    bool any = false;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        if (folderOnly && !patterns[i].ends_with('/')) continue;
        if (matchesPathGlob(patterns[i], path, folder)) {
            hit[i] = true;
            any = true;
        }
    }
    return any;
}

std::vector<std::string> unmatched(const std::vector<std::string>& patterns, const std::vector<bool>& hit) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        if (!hit[i]) out.push_back(patterns[i]);
    }
    return out;
}

struct DirId {
    dev_t dev;
    ino_t ino;
    bool operator==(const DirId&) const = default;
};
struct DirIdHash {
    std::size_t operator()(const DirId& id) const noexcept {
        return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(id.ino) * 0x9E3779B97F4A7C15ull ^
                                          static_cast<std::uint64_t>(id.dev));
    }
};

// A folder still to walk.
struct Pending {
    std::string path;
    // Its parent, open while any of its folders wait, and its name there:
    // it is opened from there, so that a folder above it swapped for a link
    // meanwhile cannot lead the walk outside.
    std::shared_ptr<fileio::UniqueFd> parent;
    std::string name;
    std::shared_ptr<GitTree> git;  // the work tree it is in, if any
    std::string gitPath;           // its path in that tree: "" or ending in '/'
    std::string below;             // its path below the root: "" or ending in '/'
    bool included = false;         // inside a folder an include pattern ending in '/' matches
};

struct Entry {
    std::string name;
    unsigned char type;
};

class Walk {
public:
    Walk(const WalkOptions& options, WalkProgress* progress, WalkReport& report)
        : options_(options),
          progress_(progress),
          report_(report),
          includeHit_(options.include.size(), false),
          excludeHit_(options.exclude.size(), false) {}

    // Puts the patterns that matched nothing in the report.
    void noteUnmatched() {
        report_.unmatchedInclude = unmatched(options_.include, includeHit_);
        report_.unmatchedExclude = unmatched(options_.exclude, excludeHit_);
    }

    Result<void> run(const std::string& rootPath) {
        std::string root = rootPath;
        while (root.size() > 1 && root.back() == '/') root.pop_back();

        if (insideVersionControl(root)) {
            ++report_.versionControl.folders;
            return {};
        }
        for (const std::string& never : options_.neverEnter) {
            struct stat st {};
            if (::stat(never.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) neverEnter_.insert(DirId{st.st_dev, st.st_ino});
        }
        if (insideNeverEntered(root)) {
            ++report_.ownFolders.folders;
            return {};
        }

        std::vector<Pending> stack;
        Pending top{root, nullptr, {}, nullptr, {}, {}, false};
        if (!options_.includeGitIgnored) {
            if (const std::string holder = gitHolder(root); !holder.empty()) {
                startGit();
                WalkProblem warning;
                top.git = GitTree::open(holder, root, top.gitPath, warning);
                if (!warning.path.empty()) report_.gitWarnings.push_back(std::move(warning));
            }
        }

        const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return Error{"The folder \"" + root + "\" cannot be opened: " + systemReason(errno) + "."};
        if (!list(fd, top, stack, true)) return Error{"The folder \"" + root + "\" cannot be read: " +
                                                      report_.problems.back().reason + "."};
        while (!stack.empty()) {
            if (stopped()) {
                cut_ = true;
                break;
            }
            Pending next = std::move(stack.back());
            stack.pop_back();
            if (walkhook::beforeDescend) walkhook::beforeDescend(next.path);
            const int dfd = ::openat(next.parent->get(), next.name.c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (dfd < 0) {
                const int err = errno;
                struct stat st {};
                const bool link = (err == ENOTDIR || err == ELOOP) &&
                                  ::fstatat(next.parent->get(), next.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                  S_ISLNK(st.st_mode);
                report_.problems.push_back(
                    {next.path, link ? "this folder was replaced by a link during the walk" : systemReason(err)});
                continue;
            }
            next.parent.reset();
            list(dfd, next, stack, false);
        }
        checkers_.finish();
        collect();
        report_.stopped = cut_;
        return {};
    }

private:
    bool stopped() const { return progress_ != nullptr && progress_->stop.load(std::memory_order_relaxed); }

    // libgit2 starts only for a walk that meets git: starting it costs about
    // as much as walking a few thousand files (it loads certificates).
    void startGit() {
        if (!gitLibrary_) gitLibrary_ = std::make_unique<GitLibrary>();
    }

    // Whether `dir` is, or is inside, a version-control folder, links
    // resolved.
    static bool insideVersionControl(const std::string& dir) {
        const std::string path = realPath(dir);
        for (std::size_t at = 0; at < path.size();) {
            std::size_t end = path.find('/', at);
            if (end == std::string::npos) end = path.size();
            if (isVersionControlName(std::string_view(path).substr(at, end - at))) return true;
            at = end + 1;
        }
        return false;
    }

    // Whether `dir` is, or is inside, a folder of neverEnter_, links resolved.
    bool insideNeverEntered(const std::string& dir) const {
        if (neverEnter_.empty()) return false;
        std::string path = realPath(dir);
        while (!path.empty()) {
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0 && neverEnter_.contains(DirId{st.st_dev, st.st_ino})) return true;
            if (path == "/") break;
            const std::size_t slash = path.rfind('/');
            path.resize(slash == 0 ? 1 : slash);
        }
        return false;
    }

    // The nearest of `dir` and the folders above it that holds ".git",
    // links resolved; empty when none does.
    static std::string gitHolder(const std::string& dir) {
        std::string path = realPath(dir);
        while (!path.empty()) {
            struct stat st {};
            if (::lstat(joined(path, ".git").c_str(), &st) == 0) return path;
            if (path == "/") break;
            const std::size_t slash = path.rfind('/');
            path.resize(slash == 0 ? 1 : slash);
        }
        return {};
    }

    // Lists the open folder `fd` (taking it over), sorts out its entries,
    // queues its files and pushes its folders onto `stack`. False, with the
    // problem reported, when it cannot be read.
    bool list(int fd, const Pending& dir, std::vector<Pending>& stack, bool isRoot) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            report_.problems.push_back({dir.path, systemReason(errno)});
            ::close(fd);
            return false;
        }
        if (!isRoot) {
            // Its path must still name it: the files are handed on by path.
            struct stat named {};
            const bool found = ::stat(dir.path.c_str(), &named) == 0;
            if (!found || named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
                report_.problems.push_back(
                    {dir.path, found ? "this folder was replaced during the walk" : systemReason(errno)});
                ::close(fd);
                return true;
            }
        }
        if (!isRoot && neverEnter_.contains(DirId{st.st_dev, st.st_ino})) {
            ::close(fd);
            ++report_.ownFolders.folders;
            return true;
        }
        if (!visited_.insert(DirId{st.st_dev, st.st_ino}).second) {
            ::close(fd);
            report_.problems.push_back({dir.path, "this folder was already walked under another path"});
            return true;
        }
        DIR* handle = ::fdopendir(fd);
        if (handle == nullptr) {
            report_.problems.push_back({dir.path, systemReason(errno)});
            ::close(fd);
            return false;
        }
        std::vector<Entry> entries;
        bool hasGit = false;
        unsigned char ignoreFile = DT_UNKNOWN;  // the type of a ".gitignore" here, if any
        bool hasIgnoreFile = false;
        int error = 0;
        for (;;) {
            errno = 0;
            const dirent* e = ::readdir(handle);
            if (e == nullptr) {
                error = errno;
                break;
            }
            const char* n = e->d_name;
            if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
            unsigned char type = e->d_type;
            if (type == DT_UNKNOWN) {
                // Some file systems do not tell the type in the listing.
                struct stat est {};
                if (::fstatat(::dirfd(handle), n, &est, AT_SYMLINK_NOFOLLOW) == 0)
                    type = S_ISDIR(est.st_mode) ? DT_DIR : S_ISREG(est.st_mode) ? DT_REG
                                                       : S_ISLNK(est.st_mode) ? DT_LNK : DT_UNKNOWN;
            }
            if (std::strcmp(n, ".git") == 0) hasGit = true;
            if (std::strcmp(n, ".gitignore") == 0) {
                hasIgnoreFile = true;
                ignoreFile = type;
            }
            entries.push_back({n, type});
            if ((entries.size() & 1023) == 0 && stopped()) {
                // A huge folder: the stop must not wait for its whole listing.
                ::closedir(handle);
                cut_ = true;
                return true;
            }
        }
        if (error != 0) {
            ::closedir(handle);
            report_.problems.push_back({dir.path, systemReason(error)});
            return false;
        }
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

        std::shared_ptr<GitTree> git = dir.git;
        std::string gitPath = dir.gitPath;
        if (hasGit && !isRoot && !options_.includeGitIgnored) {
            // A work tree of its own: its rules apply below here.
            startGit();
            WalkProblem warning;
            git = GitTree::open(dir.path, dir.path, gitPath, warning);
            if (!warning.path.empty()) report_.gitWarnings.push_back(std::move(warning));
        }
        if (git && hasIgnoreFile) {
            const std::string path = joined(dir.path, ".gitignore");
            std::string why = ignoreFile == DT_REG ? std::string() : gitFileProblem(path);
            if (!why.empty()) {
                // libgit2 would read it for every path below here.
                report_.gitWarnings.push_back({path, std::move(why)});
                git.reset();
                gitPath.clear();
            }
        }

        std::unique_ptr<Batch> batch;
        std::vector<Pending> folders;
        const bool patterns = !options_.include.empty() || !options_.exclude.empty();
        for (const Entry& e : entries) {
            if (stopped()) {
                cut_ = true;
                break;
            }
            const bool folderEntry = e.type == DT_DIR;
            if ((folderEntry && isVersionControlName(e.name)) || e.name == ".git") {
                (folderEntry ? report_.versionControl.folders : report_.versionControl.files)++;
                continue;
            }
            if (!options_.includeHidden && e.name[0] == '.') {
                (folderEntry ? report_.hidden.folders : report_.hidden.files)++;
                continue;
            }
            // The path below the root, built only when there are patterns to match it.
            const std::string below = patterns ? dir.below + e.name : std::string();
            if (matchesAny(options_.exclude, excludeHit_, below, folderEntry)) {
                (folderEntry ? report_.excluded.folders : report_.excluded.files)++;
                continue;
            }
            bool regular = e.type == DT_REG;
            if (e.type == DT_LNK) {
                struct stat target {};
                if (::fstatat(::dirfd(handle), e.name.c_str(), &target, 0) == 0) {
                    if (S_ISDIR(target.st_mode)) {
                        ++report_.linkedFolders;
                        continue;
                    }
                    regular = S_ISREG(target.st_mode);
                }
                if (regular && insideNeverEntered(joined(dir.path, e.name))) {
                    ++report_.ownFolders.files;
                    continue;
                }
            }
            if (folderEntry) {
                std::string inside = git ? gitPath + e.name + '/' : std::string();
                if (git && git->ignores(inside, true)) {
                    ++report_.gitIgnored.folders;
                    continue;
                }
                const bool included =
                    dir.included || matchesAny(options_.include, includeHit_, below, true, true);
                folders.push_back(
                    {joined(dir.path, e.name), nullptr, e.name, git, std::move(inside),
                     patterns ? below + '/' : std::string(), included});
                continue;
            }
            if (!regular) {
                ++report_.notRegular;
                continue;
            }
            if (!options_.include.empty() && !matchesAny(options_.include, includeHit_, below, false) &&
                !dir.included) {
                ++report_.notIncluded;
                continue;
            }
            // Git and the binary check are asked on the checker threads.
            if (!batch) {
                batch = std::make_unique<Batch>();
                batch->folder = fileio::identityOf(st);
                if (git) batch->gitTop = git->top();
            }
            batch->paths.push_back(joined(dir.path, e.name));
            batch->nameAt = batch->paths.back().size() - e.name.size();
            if (git) batch->gitPaths.push_back(gitPath + e.name);
            if (batch->paths.size() == kBatchFiles) queue(std::move(batch));
        }
        if (batch) queue(std::move(batch));
        if (!folders.empty()) {
            auto self = std::make_shared<fileio::UniqueFd>(::fcntl(::dirfd(handle), F_DUPFD_CLOEXEC, 0));
            if (!self->valid()) {
                const std::string why = systemReason(errno);
                for (const Pending& f : folders) report_.problems.push_back({f.path, why});
                folders.clear();
            }
            for (Pending& f : folders) f.parent = self;
        }
        ::closedir(handle);
        // Pushed last first, so the first folder is walked next.
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) stack.push_back(std::move(*it));
        return true;
    }

    void queue(std::unique_ptr<Batch> batch) {
        const std::size_t n = batch->paths.size();
        batch->reasons.resize(n);
        batch->sniff = !options_.includeBinary;
        if (!batch->sniff && batch->gitTop.empty()) {
            batch->looks.assign(n, Look::Text);
            if (progress_ != nullptr) progress_->found.fetch_add(n, std::memory_order_relaxed);
        } else {
            batch->looks.assign(n, Look::Pending);
            checkers_.add(batch.get());
        }
        batches_.push_back(std::move(batch));
    }

    // Gathers the checked files in walk order, up to the first one not looked
    // at when the walk was stopped.
    void collect() {
        std::size_t total = 0;
        for (const auto& b : batches_) total += b->paths.size();
        report_.files.reserve(total);
        for (const auto& b : batches_) {
            for (std::size_t i = 0; i < b->paths.size(); ++i) {
                switch (b->looks[i]) {
                case Look::Pending: cut_ = true; return;
                case Look::Text: report_.files.push_back(std::move(b->paths[i])); break;
                case Look::Binary: ++report_.binary; break;
                case Look::Utf16NoMark: ++report_.utf16WithoutMark; break;
                case Look::Ignored: ++report_.gitIgnored.files; break;
                case Look::Unreadable:
                    report_.problems.push_back({std::move(b->paths[i]), std::move(b->reasons[i])});
                    break;
                }
            }
        }
    }

    const WalkOptions& options_;
    WalkProgress* progress_;
    std::unique_ptr<GitLibrary> gitLibrary_;  // outlives every GitTree
    WalkReport& report_;
    std::vector<bool> includeHit_;  // which of options_.include matched an entry
    std::vector<bool> excludeHit_;
    std::unordered_set<DirId, DirIdHash> visited_;
    std::unordered_set<DirId, DirIdHash> neverEnter_;  // options_.neverEnter's folders
    bool cut_ = false;  // the stop left something out
    // Declared before the checkers, which hold pointers into them.
    std::deque<std::unique_ptr<Batch>> batches_;
    Checkers checkers_{progress_};
};

}  // namespace

Result<WalkReport> walkHere(const std::string& root, const WalkOptions& options, WalkProgress* progress) {
    try {
        WalkReport report;
        {
            Walk walk(options, progress, report);
            if (Result<void> done = walk.run(root); !done) return done.error();
            walk.noteUnmatched();
        }
        return report;
    } catch (const std::bad_alloc&) {
        return Error{"The folder \"" + root + "\" has more entries than there is memory for."};
    }
}

}  // namespace walk

bool isVersionControlName(std::string_view name) noexcept {
    return name == ".git" || name == ".hg" || name == ".svn" || name == ".bzr" || name == "CVS";
}

std::uint64_t WalkReport::skippedCount() const {
    return versionControl.total() + hidden.total() + excluded.total() + notIncluded + linkedFolders + notRegular +
           gitIgnored.total() + ownFolders.total() + binary + utf16WithoutMark + problems.size();
}

}  // namespace tressel
