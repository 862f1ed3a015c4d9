// SPDX-License-Identifier: Apache-2.0
#include "io/file_io.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace {

using tressel::fileio::resolve;
using tressel::fileio::ResolvedPath;
using tressel::fileio::Resolver;
using tressel::testing::reasonFor;
using tressel::testing::ScratchDirTest;

class ResolverTest : public ScratchDirTest {
protected:
    // What one resolver says of `listed` is what resolve() says of it.
    void expectAsResolve(Resolver& resolver, const std::string& listed) {
        SCOPED_TRACE(listed);
        const auto got = resolver.resolve(listed);
        const auto want = resolve(listed);
        ASSERT_EQ(got.ok(), want.ok()) << (got.ok() ? want.error().message : got.error().message);
        if (!want.ok()) {
            EXPECT_EQ(got.error().message, want.error().message);
            return;
        }
        EXPECT_EQ(got->fullPath, want->fullPath);
        EXPECT_EQ(got->name, want->name);
        EXPECT_EQ(got->dirStat.st_dev, want->dirStat.st_dev);
        EXPECT_EQ(got->dirStat.st_ino, want->dirStat.st_ino);
        struct stat dir {};
        ASSERT_EQ(::fstat(got->dir.get(), &dir), 0);
        EXPECT_EQ(dir.st_ino, want->dirStat.st_ino) << "the opened directory is another one";
    }
};

TEST_F(ResolverTest, SaysWhatResolveSaysOfEveryKindOfPath) {
    write("a/f", "f");
    write("a/g", "g");
    write("b/t", "t");
    ASSERT_EQ(::symlink(path("b/t").c_str(), path("a/l").c_str()), 0);
    ASSERT_EQ(::symlink(path("a").c_str(), path("linked").c_str()), 0);
    ASSERT_EQ(::mkfifo(path("a/fifo").c_str(), 0644), 0);
    const std::vector<std::string> paths = {
        path("a/f"),          // first of its folder
        path("a/g"),          // the folder already open
        path("a/f"),          // again
        path("linked/f"),     // through a linked folder: the canonical path
        path("a/l"),          // a link to a file elsewhere: its target
        path("a/fifo"),       // not a regular file: found all the same
        path("a/missing"),    // no such file: resolve()'s words
        path("gone/f"),       // no such folder
        path("a/f/x"),        // a file taken for a folder
        path("a/."),          // no name of its own
        path("a/../b/t"),     // a folder's parent on the way
        path("a") + "//f",    // a doubled slash
    };
    Resolver resolver;
    for (const std::string& p : paths) expectAsResolve(resolver, p);
}

// The resolver keeps folders open by the name they were listed under: once
// that name leads to another folder, the file is found in the new one.
TEST_F(ResolverTest, FolderReplacedUnderItsNameIsLookedUpAgain) {
    write("a/f", "old");
    Resolver resolver;
    ASSERT_TRUE(resolver.resolve(path("a/f")).ok());
    ASSERT_EQ(std::rename(path("a").c_str(), path("aside").c_str()), 0);
    write("a/f", "new");
    const auto got = resolver.resolve(path("a/f"));
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(got->fullPath, path("a/f"));
    EXPECT_EQ(got->dirStat.st_ino, tressel::testing::lstatOf(path("a")).st_ino);
    struct stat found {};
    ASSERT_EQ(::fstatat(got->dir.get(), got->name.c_str(), &found, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(found.st_ino, tressel::testing::lstatOf(path("a/f")).st_ino);
    EXPECT_NE(found.st_ino, tressel::testing::lstatOf(path("aside/f")).st_ino);
}

// A file of an open folder that has become a link since is followed, as
// resolve() follows it.
TEST_F(ResolverTest, FileThatBecameALinkIsFollowed) {
    write("a/f", "f");
    write("b/t", "t");
    Resolver resolver;
    ASSERT_TRUE(resolver.resolve(path("a/f")).ok());
    ASSERT_EQ(::unlink(path("a/f").c_str()), 0);
    ASSERT_EQ(::symlink(path("b/t").c_str(), path("a/f").c_str()), 0);
    const auto got = resolver.resolve(path("a/f"));
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(got->fullPath, path("b/t"));
    EXPECT_EQ(got->name, "t");
}

// A path longer than the system takes whole is walked a component at a time:
// the file is found in its own folder, links on the way resolved as
// realpath() resolves them, and the folder opens by its long path too.
TEST_F(ResolverTest, PathsLongerThanTheSystemTakesAreWalkedComponentByComponent) {
    std::string folder = path("");
    folder.pop_back();
    std::string relative;
    while (folder.size() <= PATH_MAX + 100) {
        const std::string part = std::string(200, 'd') + std::to_string(folder.size());
        folder += "/" + part;
        relative += (relative.empty() ? "" : "/") + part;
    }
    // Made a component at a time, as the system will not take the whole path.
    {
        int at = ::open(path("").c_str(), O_RDONLY | O_DIRECTORY);
        std::size_t from = 0;
        while (from < relative.size()) {
            const std::size_t slash = std::min(relative.find('/', from), relative.size());
            const std::string part = relative.substr(from, slash - from);
            ASSERT_EQ(::mkdirat(at, part.c_str(), 0755), 0) << reasonFor(errno);
            const int next = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY);
            ASSERT_GE(next, 0);
            ::close(at);
            at = next;
            from = slash + 1;
        }
        const int f = ::openat(at, "f", O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(f, 0);
        ::close(f);
        ::close(at);
    }
    ASSERT_EQ(::symlink(path("").c_str(), path("up").c_str()), 0);
    Resolver resolver;
    for (const std::string& listed : {folder + "/f", path("up") + "/" + relative + "/f"}) {
        SCOPED_TRACE(listed.substr(0, 80));
        for (int twice = 0; twice < 2; ++twice) {
            const auto got = resolver.resolve(listed);
            ASSERT_TRUE(got.ok()) << got.error().message;
            EXPECT_EQ(got->fullPath, folder + "/f");
            EXPECT_EQ(got->name, "f");
            struct stat st {};
            EXPECT_EQ(::fstatat(got->dir.get(), "f", &st, AT_SYMLINK_NOFOLLOW), 0);
        }
    }
    EXPECT_TRUE(tressel::fileio::openFolder(folder).valid()) << reasonFor(errno);
    EXPECT_FALSE(tressel::fileio::openFolder(folder + "/missing").valid());
    EXPECT_EQ(errno, ENOENT);
    const auto missing = resolve(folder + "/missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "cannot open: " + reasonFor(ENOENT));
}

// A name that leads to no path but to a pipe (/dev/stdin on a pipe) is no
// file, and says so.
TEST_F(ResolverTest, NameOfAPipeIsNotARegularFile) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::string listed = "/proc/self/fd/" + std::to_string(ends[0]);
    Resolver resolver;
    const auto got = resolver.resolve(listed);
    ::close(ends[0]);
    ::close(ends[1]);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message, "not a regular file");
}

// Below a walked folder no link is followed, also once the search is under
// way: a folder swapped for a link after its first file was found leads to
// the folder that was there (its files still found in it), never to where
// the link points, and a resolver meeting it only now refuses it; a file
// swapped for a link, a FIFO or a folder is refused with the words a look
// first would give, without blocking.
TEST_F(ResolverTest, LinkSwappedInBelowAWalkedFolderDuringTheSearchIsNotFollowed) {
    write("tree/sub/a", "a");
    write("tree/sub/b", "b");
    write("tree/c", "c");
    write("tree/d", "d");
    write("tree/e", "e");
    write("outside/b", "outside");
    write("outside/c", "outside");
    const std::string root = path("tree");
    Resolver searching;
    struct stat st {};
    {
        const auto first = searching.resolveBelow(root, path("tree/sub/a"));
        ASSERT_TRUE(first.ok()) << first.error().message;
        ASSERT_TRUE(tressel::fileio::openResolved(*first, st).ok());
        ASSERT_TRUE(searching.resolveBelow(root, path("tree/c")).ok());
    }
    ASSERT_EQ(std::rename(path("tree/sub").c_str(), path("aside").c_str()), 0);
    ASSERT_EQ(::symlink(path("outside").c_str(), path("tree/sub").c_str()), 0);

    const auto kept = searching.resolveBelow(root, path("tree/sub/b"));
    ASSERT_TRUE(kept.ok()) << kept.error().message;
    auto opened = tressel::fileio::openResolved(*kept, st);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_EQ(st.st_ino, tressel::testing::lstatOf(path("aside/b")).st_ino);
    EXPECT_NE(st.st_ino, tressel::testing::lstatOf(path("outside/b")).st_ino);

    Resolver fresh;
    const auto refused = fresh.resolveBelow(root, path("tree/sub/b"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, tressel::fileio::kBecameLinkBelowRoot);

    ASSERT_EQ(::unlink(path("tree/c").c_str()), 0);
    ASSERT_EQ(::symlink(path("outside/c").c_str(), path("tree/c").c_str()), 0);
    ASSERT_EQ(::unlink(path("tree/d").c_str()), 0);
    ASSERT_EQ(::mkfifo(path("tree/d").c_str(), 0644), 0);
    ASSERT_EQ(::unlink(path("tree/e").c_str()), 0);
    ASSERT_EQ(::mkdir(path("tree/e").c_str(), 0755), 0);
    const struct {
        const char* name;
        std::string words;
    } swapped[] = {
        {"tree/c", tressel::fileio::kFileBecameLink},
        {"tree/d", "not a regular file"},
        {"tree/e", "cannot open: " + reasonFor(EISDIR)},
        {"tree/gone", "cannot open: " + reasonFor(ENOENT)},
    };
    for (Resolver* resolver : {&searching, &fresh}) {
        for (const auto& c : swapped) {
            SCOPED_TRACE(c.name);
            const auto found = resolver->resolveBelow(root, path(c.name));
            ASSERT_TRUE(found.ok()) << found.error().message;
            const auto file = tressel::fileio::openResolved(*found, st);
            ASSERT_FALSE(file.ok());
            EXPECT_EQ(file.error().message, c.words);
        }
    }
}

}  // namespace
