// SPDX-License-Identifier: Apache-2.0
#include "walk/git_rules.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <git2.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "walk/walk_paths.h"

namespace tressel::walk {

namespace {

std::string gitReason() {
    const git_error* e = git_error_last();
    return e != nullptr && e->message != nullptr ? e->message : "unknown libgit2 error";
}

constexpr const char* kNotRegular = "not a regular file";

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

}  // namespace

std::string gitFileProblem(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
    return kNotRegular;
}

GitLibrary::GitLibrary() { git_libgit2_init(); }
GitLibrary::~GitLibrary() { git_libgit2_shutdown(); }

GitTree::~GitTree() {
    git_index_free(index_);
    git_repository_free(repo_);
}

std::unique_ptr<GitTree> GitTree::open(const std::string& top, const std::string& dir, std::string& inside,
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

std::unique_ptr<GitTree> GitTree::reopen(const std::string& top) {
    git_repository* repo = nullptr;
    if (git_repository_open_ext(&repo, top.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) return nullptr;
    std::unique_ptr<GitTree> tree(new GitTree(repo));
    tree->top_ = top;
    return tree;
}

bool GitTree::ignores(const std::string& path, bool folder) {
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

bool GitTree::excludesFileIsSafe(WalkProblem& warning) {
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

}  // namespace tressel::walk
