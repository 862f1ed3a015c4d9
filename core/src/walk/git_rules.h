// SPDX-License-Identifier: Apache-2.0
#pragma once

// The folder walk's git rules: which paths of a work tree git ignores, asked
// of libgit2 only once every file it would read is known to be safe to read.

#include <memory>
#include <string>

#include "tressel/folder_walk.h"

struct git_repository;
struct git_index;

namespace tressel::walk {

// Why the git file at `path` must not be handed to libgit2, which opens and
// reads without O_NONBLOCK and so would wait forever on a FIFO: empty when
// it is absent or a regular file (libgit2 reports any other failure itself).
std::string gitFileProblem(const std::string& path);

// Keeps libgit2 initialised while alive (libgit2 counts the calls).
struct GitLibrary {
    GitLibrary();
    ~GitLibrary();
    GitLibrary(const GitLibrary&) = delete;
    GitLibrary& operator=(const GitLibrary&) = delete;
};

// One git work tree, asked whether paths in it are ignored. Each thread has
// its own: libgit2 objects are not to be shared between threads.
class GitTree {
public:
    ~GitTree();
    GitTree(const GitTree&) = delete;
    GitTree& operator=(const GitTree&) = delete;

    // The work tree whose top is `top` (the folder holding ".git"), and the
    // path inside it of `dir` (top or a folder below it): "" at its top, else
    // ending in '/'. Null with no warning when there is none; null with
    // `warning` set when there is one whose rules cannot be read safely.
    static std::unique_ptr<GitTree> open(const std::string& top, const std::string& dir, std::string& inside,
                                         WalkProblem& warning);

    // Another handle on the work tree whose top() is `top`, for another
    // thread; null when it cannot be opened.
    static std::unique_ptr<GitTree> reopen(const std::string& top);

    // The work tree's top folder, without links.
    const std::string& top() const { return top_; }

    // Whether git ignores `path` (inside the work tree; a folder's path ends
    // in '/'): its rules say so and the index tracks nothing there.
    bool ignores(const std::string& path, bool folder);

private:
    explicit GitTree(git_repository* repo) : repo_(repo) {}

    // Checks the user's excludes file: the one the configuration names, else
    // the XDG one.
    bool excludesFileIsSafe(WalkProblem& warning);

    git_repository* repo_ = nullptr;
    git_index* index_ = nullptr;
    std::string top_;
};

}  // namespace tressel::walk
