// SPDX-License-Identifier: Apache-2.0
#include "tressel/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <git2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/thread_budget.h"
#include "io/file_io.h"
#include "walk/folder_walk_hook.h"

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

constexpr const char* kNotRegular = "not a regular file";

// Why the git file at `path` must not be handed to libgit2, which opens and
// reads without O_NONBLOCK and so would wait forever on a FIFO: empty when
// it is absent or a regular file (libgit2 reports any other failure itself).
std::string gitFileProblem(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
    return kNotRegular;
}

// The text of the regular file at `path` (its first `limit` bytes), read
// without waiting on a FIFO; false when it is none or cannot be read.
bool readGitFile(const std::string& path, std::string& text, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    text.clear();
    char buf[4096];
    while (ok && text.size() < limit) {
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok;
}

// The first line of the small regular file at `path`, trailing blanks
// dropped; false when it is none or unreadable.
bool readGitLine(const std::string& path, std::string& line) {
    if (!readGitFile(path, line, 4096)) return false;
    line.resize(std::min(line.size(), line.find('\n')));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    return true;
}

// `path` taken from `base` when relative.
std::string under(const std::string& base, const std::string& path) {
    return !path.empty() && path[0] == '/' ? path : joined(base, path);
}

// The user's home folder, as libgit2 finds it; empty when unknown.
std::string homeFolder() {
    if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
    return {};
}

// The user's git folder under XDG_CONFIG_HOME, as libgit2 finds it.
std::string xdgGitFolder() {
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && *x != '\0') return joined(x, "git");
    const std::string home = homeFolder();
    return home.empty() ? std::string() : joined(home, ".config/git");
}

// The configuration files every repository is read with, where libgit2
// looks for them: the system's, the user's and the XDG one.
std::vector<std::string> globalGitFiles() {
    std::vector<std::string> files{"/etc/gitconfig"};
    if (const std::string home = homeFolder(); !home.empty()) files.push_back(joined(home, ".gitconfig"));
    if (const std::string xdg = xdgGitFolder(); !xdg.empty()) files.push_back(joined(xdg, "config"));
    return files;
}

// The files the git configuration text `config` (of the file at `path`)
// includes: the `path` keys of its [include] and [includeIf] sections, as
// libgit2 resolves them ("~/" from home, relative from path's folder).
std::vector<std::string> gitIncludes(const std::string& path, std::string_view config, const std::string& home) {
    const auto trim = [](std::string_view v) {
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
        return v;
    };
    const auto lower = [](std::string_view v) {
        std::string out(v);
        for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return out;
    };
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    std::vector<std::string> files;
    bool including = false;
    for (std::size_t at = 0; at < config.size();) {
        std::size_t end = config.find('\n', at);
        if (end == std::string_view::npos) end = config.size();
        const std::string_view line = trim(config.substr(at, end - at));
        at = end + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const std::size_t nameEnd = line.find_first_of(" \t\"]", 1);
            const std::string section = lower(line.substr(1, nameEnd == std::string_view::npos ? 0 : nameEnd - 1));
            including = section == "include" || section == "includeif";
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!including || eq == std::string_view::npos || lower(trim(line.substr(0, eq))) != "path") continue;
        std::string_view value = trim(line.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.empty()) continue;
        if (value.rfind("~/", 0) != 0)
            files.push_back(value[0] == '/' ? std::string(value) : folder + std::string(value));
        else if (!home.empty())
            files.push_back(joined(home, std::string(value.substr(2))));
    }
    return files;
}

// Checks, before libgit2 reads any of them, every file that opening the
// repository of the work tree at `top` and asking it what is ignored reads;
// the first that is not a regular file, with why, in `problem`.
bool gitFilesAreSafe(const std::string& top, WalkProblem& problem) {
    const auto bad = [&problem](const std::string& path, std::string reason) {
        if (reason.empty()) return false;
        problem = {path, std::move(reason)};
        return true;
    };
    // A configuration file and what it includes, as deep as git follows.
    const std::string home = homeFolder();
    const std::function<bool(const std::string&, int)> configIsSafe = [&](const std::string& f, int depth) {
        if (bad(f, gitFileProblem(f))) return false;
        std::string text;
        if (depth >= 10 || !readGitFile(f, text, 1 << 20)) return true;
        for (const std::string& included : gitIncludes(f, text, home))
            if (!configIsSafe(included, depth + 1)) return false;
        return true;
    };
    for (const std::string& f : globalGitFiles())
        if (!configIsSafe(f, 0)) return false;
    // ".git" is the repository, or a file naming it (a linked work tree or a
    // submodule); a linked work tree's repository may name a common one.
    const std::string dotGit = joined(top, ".git");
    struct stat st {};
    if (::stat(dotGit.c_str(), &st) != 0) return true;  // libgit2 finds no repository
    std::string gitDir = dotGit;
    if (S_ISREG(st.st_mode)) {
        std::string line;
        if (!readGitLine(dotGit, line) || line.rfind("gitdir:", 0) != 0)
            return !bad(dotGit, "not a link to a repository");
        std::size_t at = 7;
        while (at < line.size() && line[at] == ' ') ++at;
        gitDir = under(top, line.substr(at));
    } else if (!S_ISDIR(st.st_mode)) {
        return !bad(dotGit, kNotRegular);
    }
    std::string common = gitDir;
    const std::string commonFile = joined(gitDir, "commondir");
    if (bad(commonFile, gitFileProblem(commonFile))) return false;
    if (std::string line; readGitLine(commonFile, line) && !line.empty()) common = under(gitDir, line);
    for (const std::string& f : {joined(common, "config"), joined(gitDir, "config.worktree")})
        if (!configIsSafe(f, 0)) return false;
    for (const std::string& f : {joined(gitDir, "HEAD"), joined(common, "info/exclude"), joined(gitDir, "index")})
        if (bad(f, gitFileProblem(f))) return false;
    return true;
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

    // The work tree whose top is `top` (the folder holding ".git"), and the
    // path inside it of `dir` (top or a folder below it): "" at its top, else
    // ending in '/'. Null with no warning when there is none; null with
    // `warning` set when there is one whose rules cannot be read safely.
    static std::unique_ptr<GitTree> open(const std::string& top, const std::string& dir, std::string& inside,
                                         WalkProblem& warning) {
        if (!gitFilesAreSafe(top, warning)) return nullptr;
        git_repository* repo = nullptr;
        const int rc = git_repository_open_ext(&repo, top.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
        if (rc == GIT_ENOTFOUND) return nullptr;
        if (rc < 0) {
            warning = {dir, gitReason()};
            return nullptr;
        }
        std::unique_ptr<GitTree> tree(new GitTree(repo));
        const char* workdir = git_repository_workdir(repo);
        if (workdir == nullptr) return nullptr;  // a bare repository: nothing is a work tree
        tree->top_ = realPath(workdir);
        const std::string& realTop = tree->top_;
        const std::string here = realPath(dir);
        if (realTop.empty() || here.empty()) return nullptr;
        if (here == realTop) {
            inside.clear();
        } else if (here.size() > realTop.size() && here.compare(0, realTop.size(), realTop) == 0 &&
                   (realTop.back() == '/' || here[realTop.size()] == '/')) {
            inside = here.substr(realTop.back() == '/' ? realTop.size() : realTop.size() + 1) + '/';
        } else {
            return nullptr;
        }
        if (!tree->excludesFileIsSafe(warning)) return nullptr;
        // The ignore files of the folders above `dir` are read for every
        // path below it; dir's own is checked when it is listed.
        for (std::size_t at = 0; at < inside.size(); at = inside.find('/', at) + 1) {
            const std::string ignoreFile = joined(realTop, inside.substr(0, at) + ".gitignore");
            if (std::string why = gitFileProblem(ignoreFile); !why.empty()) {
                warning = {ignoreFile, std::move(why)};
                return nullptr;
            }
        }
        if (git_repository_index(&tree->index_, repo) < 0) {
            warning = {dir, gitReason()};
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

    // Checks the user's excludes file: the one the configuration names, else
    // the XDG one.
    bool excludesFileIsSafe(WalkProblem& warning) {
        git_config* config = nullptr;
        if (git_repository_config_snapshot(&config, repo_) < 0) return true;  // none: libgit2 reads none
        git_buf named = GIT_BUF_INIT;
        std::string path;
        if (git_config_get_path(&named, config, "core.excludesFile") == 0 && named.ptr != nullptr) path = named.ptr;
        else if (const std::string xdg = xdgGitFolder(); !xdg.empty()) path = joined(xdg, "ignore");
        git_buf_dispose(&named);
        git_config_free(config);
        std::string why = path.empty() ? std::string() : gitFileProblem(path);
        if (why.empty()) return true;
        warning = {path, std::move(why)};
        return false;
    }

    git_repository* repo_ = nullptr;
    git_index* index_ = nullptr;
    std::string top_;
};

// A checker thread's own handles on the work trees it meets, by top().
using GitTrees = std::unordered_map<std::string, std::unique_ptr<GitTree>>;

enum class Look : unsigned char { Pending, Text, Binary, Utf16NoMark, Ignored, Unreadable };

// Opens `name` in the folder `dir` for the binary check and asks the system
// to start reading its first bytes; the descriptor, or -errno.
int openToLook(int dir, const char* name) {
    // Non-blocking: should the file have become a FIFO since it was listed,
    // the read fails instead of waiting.
    const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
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
    FileIdentity folder;               // the folder as it was listed (device and inode)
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
        const auto cores = static_cast<unsigned>(threading::usableProcessors());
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
        if (batch.sniff) {
            const std::string folder = batch.paths[0].substr(0, batch.nameAt);
            dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            std::string why = dir < 0 ? systemReason(errno) : std::string();
            struct stat st {};
            if (dir >= 0 && (::fstat(dir, &st) != 0 || !fileio::identityOf(st).sameFile(batch.folder)))
                why = "its folder was replaced during the walk";
            if (!why.empty()) {
                // Never read files from a folder other than the one listed.
                if (dir >= 0) ::close(dir);
                for (std::size_t i = 0; i < n; ++i) {
                    batch.looks[i] = Look::Unreadable;
                    batch.reasons[i] = why;
                }
                return;
            }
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
                    const int fd = openToLook(dir, batch.paths[next].c_str() + batch.nameAt);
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
    // Its parent, open while any of its folders wait, and its name there:
    // it is opened from there, so that a folder above it swapped for a link
    // meanwhile cannot lead the walk outside.
    std::shared_ptr<fileio::UniqueFd> parent;
    std::string name;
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

        if (insideVersionControl(root)) {
            ++report_.versionControl.folders;
            return {};
        }

        std::vector<Pending> stack;
        Pending top{root, nullptr, {}, nullptr, {}};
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
            if (matchesAny(options_.exclude, e.name)) {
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
            }
            if (folderEntry) {
                std::string inside = git ? gitPath + e.name + '/' : std::string();
                if (git && git->ignores(inside, true)) {
                    ++report_.gitIgnored.folders;
                    continue;
                }
                folders.push_back({joined(dir.path, e.name), nullptr, e.name, git, std::move(inside)});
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
    std::unordered_set<DirId, DirIdHash> visited_;
    bool cut_ = false;  // the stop left something out
    // Declared before the checkers, which hold pointers into them.
    std::deque<std::unique_ptr<Batch>> batches_;
    Checkers checkers_{progress_};
};

}  // namespace

bool isVersionControlName(std::string_view name) noexcept {
    return name == ".git" || name == ".hg" || name == ".svn" || name == ".bzr" || name == "CVS";
}

std::uint64_t WalkReport::skippedCount() const {
    return versionControl.total() + hidden.total() + excluded.total() + notIncluded + linkedFolders + notRegular +
           gitIgnored.total() + binary + utf16WithoutMark + problems.size();
}

namespace {

Result<WalkReport> walkHere(const std::string& root, const WalkOptions& options, WalkProgress* progress) {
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

// How often the caller's progress is brought up to date, and how long a
// stopped walk may take to end by itself before it is left behind.
constexpr auto kMirrorEvery = std::chrono::milliseconds(20);
constexpr auto kStopGrace = std::chrono::milliseconds(500);

}  // namespace

Result<WalkReport> walkFolder(const std::string& root, const WalkOptions& options, WalkProgress* progress) {
    if (progress == nullptr) return walkHere(root, options, nullptr);
    // The walk runs on a thread of its own, so that a stop ends this call
    // even when the walk waits in a call that never returns (libgit2 reading
    // a file made a FIFO after it was checked): that thread is then left
    // behind with everything it uses, its own progress included.
    struct Shared {
        WalkProgress progress;
        std::mutex mutex;
        std::condition_variable finished;
        std::optional<Result<WalkReport>> result;
    };
    std::shared_ptr<Shared> shared;
    std::thread worker;
    try {
        shared = std::make_shared<Shared>();
        shared->progress.stop = progress->stop.load();
        worker = std::thread([shared, root, options, hook = walkhook::beforeDescend] {
            walkhook::beforeDescend = hook;
            Result<WalkReport> r = walkHere(root, options, &shared->progress);
            std::lock_guard lock(shared->mutex);
            shared->result.emplace(std::move(r));
            shared->finished.notify_all();
        });
    } catch (const std::exception&) {
        return walkHere(root, options, progress);  // no thread to spare: walked here
    }
    // The walk adds to the count it is given.
    const std::uint64_t before = progress->found.load(std::memory_order_relaxed);
    const auto mirror = [&] {
        progress->found.store(before + shared->progress.found.load(std::memory_order_relaxed),
                              std::memory_order_relaxed);
    };
    std::unique_lock lock(shared->mutex);
    std::optional<std::chrono::steady_clock::time_point> stoppedAt;
    while (!shared->result) {
        shared->finished.wait_for(lock, kMirrorEvery);
        mirror();
        if (!progress->stop.load(std::memory_order_relaxed)) continue;
        shared->progress.stop = true;
        const auto now = std::chrono::steady_clock::now();
        if (!stoppedAt) stoppedAt = now;
        else if (now - *stoppedAt >= kStopGrace && !shared->result) break;
    }
    if (!shared->result) {
        lock.unlock();
        worker.detach();
        WalkReport report;
        report.stopped = true;
        report.problems.push_back({root, "the walk was stopped while it waited on a file that did not answer "
                                         "(such as a FIFO); the files it had found are left out"});
        return report;
    }
    Result<WalkReport> result = std::move(*shared->result);
    lock.unlock();
    worker.join();
    mirror();
    return result;
}

}  // namespace tressel
