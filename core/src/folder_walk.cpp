#include "tressel/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <git2.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "file_io.h"

namespace tressel {

namespace {

using fileio::systemReason;

// Bytes read from each file to tell text from binary.
constexpr std::size_t kSniffBytes = 8192;
// Files handed to a checker thread at a time: large enough to keep the queue
// quiet, small enough that one huge folder still spreads over the threads.
constexpr std::size_t kBatchFiles = 128;
// Checker threads. Each has a whole batch of reads in flight, so a few keep
// a cold disk busy; more only contend when the cache is warm.
constexpr unsigned kMaxCheckers = 8;

std::string joined(const std::string& dir, const std::string& name) {
    std::string path;
    path.reserve(dir.size() + 1 + name.size());
    path += dir;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

std::string realPath(const std::string& path) {
    std::string result;
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        result = resolved;
        std::free(resolved);
    }
    return result;
}

bool matchesAny(const std::vector<std::string>& patterns, const std::string& name) {
    for (const std::string& p : patterns) {
        if (matchesGlob(p, name)) return true;
    }
    return false;
}

std::string gitReason() {
    const git_error* e = git_error_last();
    return e != nullptr && e->message != nullptr ? e->message : "unknown libgit2 error";
}

// Keeps libgit2 initialised while alive (libgit2 counts the calls).
struct GitLibrary {
    GitLibrary() { git_libgit2_init(); }
    ~GitLibrary() { git_libgit2_shutdown(); }
    GitLibrary(const GitLibrary&) = delete;
    GitLibrary& operator=(const GitLibrary&) = delete;
};

// One git work tree, asked whether paths in it are ignored. Each thread has
// its own: libgit2 objects are not to be shared between threads.
class GitTree {
public:
    ~GitTree() {
        git_index_free(index_);
        git_repository_free(repo_);
    }
    GitTree(const GitTree&) = delete;
    GitTree& operator=(const GitTree&) = delete;

    // The work tree that holds `dir` (searching upwards when `discover`, else
    // only `dir` itself), and `dir`'s path inside it ("" at its top, else
    // ending in '/'). Null with no warning when there is none; null with
    // `warning` set when there is one that cannot be read.
    static std::unique_ptr<GitTree> open(const std::string& dir, bool discover, std::string& inside,
                                         std::string& warning) {
        git_repository* repo = nullptr;
        const unsigned flags = discover ? 0u : static_cast<unsigned>(GIT_REPOSITORY_OPEN_NO_SEARCH);
        const int rc = git_repository_open_ext(&repo, dir.c_str(), flags, nullptr);
        if (rc == GIT_ENOTFOUND) return nullptr;
        if (rc < 0) {
            warning = gitReason();
            return nullptr;
        }
        std::unique_ptr<GitTree> tree(new GitTree(repo));
        const char* workdir = git_repository_workdir(repo);
        if (workdir == nullptr) return nullptr;  // a bare repository: nothing is a work tree
        const std::string top = realPath(workdir);
        tree->top_ = top;
        const std::string here = realPath(dir);
        if (top.empty() || here.empty()) return nullptr;
        if (here == top) {
            inside.clear();
        } else if (here.size() > top.size() && here.compare(0, top.size(), top) == 0 &&
                   (top.back() == '/' || here[top.size()] == '/')) {
            inside = here.substr(top.back() == '/' ? top.size() : top.size() + 1) + '/';
            // Inside the repository's own folder: no work tree there.
            if (inside.rfind(".git/", 0) == 0) return nullptr;
        } else {
            return nullptr;
        }
        if (git_repository_index(&tree->index_, repo) < 0) {
            warning = gitReason();
            return nullptr;
        }
        return tree;
    }

    // Another handle on the work tree whose top() is `top`, for another
    // thread; null when it cannot be opened.
    static std::unique_ptr<GitTree> reopen(const std::string& top) {
        git_repository* repo = nullptr;
        if (git_repository_open_ext(&repo, top.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) return nullptr;
        std::unique_ptr<GitTree> tree(new GitTree(repo));
        tree->top_ = top;
        return tree;
    }

    // The work tree's top folder, without links.
    const std::string& top() const { return top_; }

    // Whether git ignores `path` (inside the work tree; a folder's path ends
    // in '/'): its rules say so and the index tracks nothing there.
    bool ignores(const std::string& path, bool folder) {
        int ignored = 0;
        if (git_ignore_path_is_ignored(&ignored, repo_, path.c_str()) < 0 || ignored == 0) return false;
        // Few paths get here, so a reopened tree loads the index only now; a
        // path whose index cannot be read counts as tracked.
        if (index_ == nullptr && git_repository_index(&index_, repo_) < 0) return false;
        if (folder) {
            std::size_t at = 0;
            return git_index_find_prefix(&at, index_, path.c_str()) != 0;
        }
        return git_index_get_bypath(index_, path.c_str(), 0) == nullptr;
    }

private:
    explicit GitTree(git_repository* repo) : repo_(repo) {}

    git_repository* repo_ = nullptr;
    git_index* index_ = nullptr;
    std::string top_;
};

// A checker thread's own handles on the work trees it meets, by top().
using GitTrees = std::unordered_map<std::string, std::unique_ptr<GitTree>>;

enum class Look : unsigned char { Pending, Text, Binary, Utf16NoMark, Ignored, Unreadable };

// Opens `name` in the folder `dir` (or the path `name` when dir is -1) for
// the binary check and asks the system to start reading its first bytes;
// the descriptor, or -errno.
int openToLook(int dir, const char* name) {
    // Non-blocking: should the file have become a FIFO since it was listed,
    // the read fails instead of waiting.
    const int fd = ::openat(dir < 0 ? AT_FDCWD : dir, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -errno;
    ::posix_fadvise(fd, 0, kSniffBytes, POSIX_FADV_WILLNEED);
    return fd;
}

// Reads the start of the open file `fd` and closes it: text, binary, or
// unreadable with the reason in `reason`.
Look lookInto(int fd, std::string& reason) {
    unsigned char buf[kSniffBytes];
    std::size_t got = 0;
    while (got < sizeof buf) {
        const ssize_t n = ::read(fd, buf + got, sizeof buf - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            reason = systemReason(errno);
            ::close(fd);
            return Look::Unreadable;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got >= 2 && ((buf[0] == 0xFF && buf[1] == 0xFE) || (buf[0] == 0xFE && buf[1] == 0xFF))) return Look::Text;
    if (got >= 4 && buf[0] == 0 && buf[1] == 0 && buf[2] == 0xFE && buf[3] == 0xFF) return Look::Text;
    if (std::memchr(buf, 0, got) == nullptr) return Look::Text;
    // NULs only in every other byte, and in at least half of those: mostly
    // Latin text in UTF-16 whose mark is missing.
    std::size_t nuls[2] = {0, 0};
    for (std::size_t i = 0; i < got; ++i) nuls[i % 2] += buf[i] == 0 ? 1 : 0;
    const std::size_t pairs = got / 2;
    const bool utf16 = (nuls[0] == 0 && nuls[1] * 2 >= pairs) || (nuls[1] == 0 && nuls[0] * 2 >= pairs);
    return utf16 && pairs > 0 ? Look::Utf16NoMark : Look::Binary;
}

// Files of one folder waiting for (or past) the binary check, in walk order.
struct Batch {
    std::vector<std::string> paths;    // all in one folder
    std::size_t nameAt = 0;            // where the names start in them
    std::vector<Look> looks;           // one per path; written by one checker
    std::vector<std::string> reasons;  // one per path; set for Unreadable
    bool sniff = true;                 // look for binary content
    // Set when the folder is in a git work tree: its top, and each file's
    // path inside it.
    std::string gitTop;
    std::vector<std::string> gitPaths;
};

// Checks batches on a few threads while the walk goes on. The walking thread
// adds batches; after finish() every batch has been looked at, or the walk
// was stopped. An exception on a checker thread is rethrown by finish().
class Checkers {
public:
    explicit Checkers(WalkProgress* progress) : progress_(progress) {}
    ~Checkers() { endThreads(); }
    Checkers(const Checkers&) = delete;
    Checkers& operator=(const Checkers&) = delete;

    void add(Batch* batch) {
        if (!started_) start();
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(batch);
        }
        ready_.notify_one();
    }

    void finish() {
        endThreads();
        // A checker's failure (out of memory) ends the walk on this thread.
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
        // Without threads the walking thread checks everything here.
        GitTrees trees;
        while (!queue_.empty()) {
            check(*queue_.front(), trees);
            queue_.pop_front();
        }
    }

private:
    // Lets the threads take what is queued, then waits for them to end.
    void endThreads() noexcept {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }

    // The threads start with the first batch: a walk that opens no file
    // starts none.
    void start() {
        started_ = true;
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const unsigned count = std::min(kMaxCheckers, std::max(4u, cores));
        try {
            for (unsigned i = 0; i < count; ++i) threads_.emplace_back(&Checkers::run, this);
        } catch (const std::system_error&) {
            // Fewer threads, or none: finish() checks what is left itself.
        }
    }

    void run() {
        // A descriptor table of its own: opening and closing on many threads
        // would otherwise all wait for the lock of the process's one table.
        // It holds copies of the descriptors open now, until this thread ends.
        ::unshare(CLONE_FILES);
        GitTrees trees;
        for (;;) {
            Batch* batch = nullptr;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return closed_ || !queue_.empty(); });
                if (queue_.empty()) return;
                batch = queue_.front();
                queue_.pop_front();
            }
            try {
                check(*batch, trees);
            } catch (...) {
                // An exception must not leave the thread (that would end the
                // program); finish() hands it to the walking thread.
                std::lock_guard lock(mutex_);
                if (!failure_) failure_ = std::current_exception();
            }
        }
    }

    bool stopped() const { return progress_ != nullptr && progress_->stop.load(std::memory_order_relaxed); }

    void taken(Batch& batch, std::size_t i) {
        batch.looks[i] = Look::Text;
        if (progress_ != nullptr) progress_->found.fetch_add(1, std::memory_order_relaxed);
    }

    // Asks git first (an ignored file is not read). All files of the batch
    // are then opened and their reads started, so that the disk gets many
    // requests at once when the cache is cold; then each is read.
    void check(Batch& batch, GitTrees& trees) {
        const std::size_t n = batch.paths.size();
        GitTree* git = nullptr;
        if (!batch.gitTop.empty()) {
            std::unique_ptr<GitTree>& tree = trees[batch.gitTop];
            if (!tree) tree = GitTree::reopen(batch.gitTop);
            git = tree.get();
        }
        // Names are opened in their folder, so that the path is looked up
        // once per batch rather than once per file.
        int dir = -1;
        if (batch.sniff && batch.nameAt > 0) {
            const std::string folder = batch.paths[0].substr(0, batch.nameAt);
            dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        int fds[kBatchFiles];
        std::size_t next = 0;
        // Rounds: a round ends early when descriptors run out, and the file
        // that found none is tried again once the round's files are closed.
        while (next < n && !stopped()) {
            const std::size_t begin = next;
            std::size_t open = 0;
            for (; next < n && !stopped(); ++next) {
                fds[next] = -1;
                if (git != nullptr && git->ignores(batch.gitPaths[next], false)) {
                    batch.looks[next] = Look::Ignored;
                } else if (!batch.sniff) {
                    taken(batch, next);
                } else {
                    const std::string& path = batch.paths[next];
                    const int fd = dir < 0 ? openToLook(-1, path.c_str())
                                           : openToLook(dir, path.c_str() + batch.nameAt);
                    if (fd >= 0) {
                        fds[next] = fd;
                        ++open;
                    } else if ((fd == -EMFILE || fd == -ENFILE) && open > 0) {
                        break;
                    } else {
                        batch.looks[next] = Look::Unreadable;
                        batch.reasons[next] = systemReason(-fd);
                    }
                }
            }
            for (std::size_t i = begin; i < next; ++i) {
                if (fds[i] < 0) continue;
                if (stopped()) {
                    ::close(fds[i]);
                    continue;
                }
                batch.looks[i] = lookInto(fds[i], batch.reasons[i]);
                if (batch.looks[i] == Look::Text && progress_ != nullptr)
                    progress_->found.fetch_add(1, std::memory_order_relaxed);
            }
        }
        if (dir >= 0) ::close(dir);
    }

    WalkProgress* progress_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Batch*> queue_;
    bool closed_ = false;
    bool started_ = false;
    std::exception_ptr failure_;  // the first exception a checker thread met
    std::vector<std::thread> threads_;
};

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
    std::shared_ptr<GitTree> git;  // the work tree it is in, if any
    std::string gitPath;           // its path in that tree: "" or ending in '/'
};

struct Entry {
    std::string name;
    unsigned char type;
};

class Walk {
public:
    Walk(const WalkOptions& options, WalkProgress* progress, WalkReport& report)
        : options_(options), progress_(progress), report_(report) {}

    Result<void> run(const std::string& rootPath) {
        std::string root = rootPath;
        while (root.size() > 1 && root.back() == '/') root.pop_back();

        std::vector<Pending> stack;
        Pending top{root, nullptr, {}};
        if (!options_.includeGitIgnored && underGit(root)) {
            startGit();
            std::string warning;
            top.git = GitTree::open(root, true, top.gitPath, warning);
            if (!warning.empty()) report_.gitWarnings.push_back({root, warning});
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
            const int dfd = ::open(next.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (dfd < 0) {
                report_.problems.push_back({next.path, systemReason(errno)});
                continue;
            }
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

    // Whether `dir` or a folder above it holds ".git".
    static bool underGit(const std::string& dir) {
        std::string path = realPath(dir);
        while (!path.empty()) {
            struct stat st {};
            if (::lstat(joined(path, ".git").c_str(), &st) == 0) return true;
            if (path == "/") break;
            const std::size_t slash = path.rfind('/');
            path.resize(slash == 0 ? 1 : slash);
        }
        return false;
    }

    // Lists the open folder `fd` (taking it over), sorts out its entries,
    // queues its files and pushes its folders onto `stack`. False, with the
    // problem reported, when it cannot be read.
    bool list(int fd, const Pending& dir, std::vector<Pending>& stack, bool isRoot) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && !visited_.insert(DirId{st.st_dev, st.st_ino}).second) {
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
            entries.push_back({n, type});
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
            std::string warning;
            git = GitTree::open(dir.path, false, gitPath, warning);
            if (!warning.empty()) report_.gitWarnings.push_back({dir.path, warning});
        }

        std::unique_ptr<Batch> batch;
        std::vector<Pending> folders;
        for (const Entry& e : entries) {
            if (stopped()) {
                cut_ = true;
                break;
            }
            const bool folderEntry = e.type == DT_DIR;
            if (!options_.includeHidden && e.name[0] == '.') {
                (folderEntry ? report_.hidden.folders : report_.hidden.files)++;
                continue;
            }
            if (matchesAny(options_.exclude, e.name)) {
                (folderEntry ? report_.excluded.folders : report_.excluded.files)++;
                continue;
            }
            if (git && e.name == ".git") {
                // The repository itself, never part of the work tree.
                (folderEntry ? report_.gitIgnored.folders : report_.gitIgnored.files)++;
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
            }
            if (folderEntry) {
                std::string inside = git ? gitPath + e.name + '/' : std::string();
                if (git && git->ignores(inside, true)) {
                    ++report_.gitIgnored.folders;
                    continue;
                }
                folders.push_back({joined(dir.path, e.name), git, std::move(inside)});
                continue;
            }
            if (!regular) {
                ++report_.notRegular;
                continue;
            }
            if (!options_.include.empty() && !matchesAny(options_.include, e.name)) {
                ++report_.notIncluded;
                continue;
            }
            // Git and the binary check are asked on the checker threads.
            if (!batch) {
                batch = std::make_unique<Batch>();
                if (git) batch->gitTop = git->top();
            }
            batch->paths.push_back(joined(dir.path, e.name));
            batch->nameAt = batch->paths.back().size() - e.name.size();
            if (git) batch->gitPaths.push_back(gitPath + e.name);
            if (batch->paths.size() == kBatchFiles) queue(std::move(batch));
        }
        if (batch) queue(std::move(batch));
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
    std::unordered_set<DirId, DirIdHash> visited_;
    bool cut_ = false;  // the stop left something out
    // Declared before the checkers, which hold pointers into them.
    std::deque<std::unique_ptr<Batch>> batches_;
    Checkers checkers_{progress_};
};

}  // namespace

std::uint64_t WalkReport::skippedCount() const {
    return hidden.total() + excluded.total() + notIncluded + linkedFolders + notRegular + gitIgnored.total() +
           binary + utf16WithoutMark + problems.size();
}

Result<WalkReport> walkFolder(const std::string& root, const WalkOptions& options, WalkProgress* progress) {
    try {
        WalkReport report;
        {
            Walk walk(options, progress, report);
            if (Result<void> done = walk.run(root); !done) return done.error();
        }
        return report;
    } catch (const std::bad_alloc&) {
        return Error{"The folder \"" + root + "\" has more entries than there is memory for."};
    }
}

}  // namespace tressel
