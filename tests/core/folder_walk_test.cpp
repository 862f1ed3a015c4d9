// SPDX-License-Identifier: Apache-2.0
#include "tressel/folder_walk.h"

#include "scratch_dir.h"

#include "walk/folder_walk_hook.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tressel::WalkOptions;
using tressel::WalkReport;
using tressel::testing::becomeNobody;
using tressel::testing::inChild;
using tressel::testing::reasonFor;


// ---- walks ----------------------------------------------------------------

class FolderWalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tressel-walk-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr) << reasonFor(errno);
        dir_ = tmpl;
        // Reachable for the unprivileged child of the permission tests.
        ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    }

    void TearDown() override {
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
        std::error_code ec;
        fs::permissions(dir_, fs::perms::all, ec);
        for (auto it = fs::recursive_directory_iterator(dir_, ec); it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (ec) break;
            if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, ec);
        }
        fs::remove_all(dir_, ec);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    void write(const std::string& name, std::string_view content) {
        const std::string p = path(name);
        fs::create_directories(fs::path(p).parent_path());
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << p << ": " << reasonFor(errno);
        ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        ::close(fd);
    }

    void link(const std::string& target, const std::string& name) {
        fs::create_directories(fs::path(path(name)).parent_path());
        ASSERT_EQ(::symlink(target.c_str(), path(name).c_str()), 0) << reasonFor(errno);
    }

    // The walk's files relative to dir_.
    std::vector<std::string> relative(const std::vector<std::string>& files) const {
        std::vector<std::string> out;
        for (const std::string& f : files) {
            EXPECT_EQ(f.rfind(dir_ + "/", 0), 0u) << f;
            out.push_back(f.substr(dir_.size() + 1));
        }
        return out;
    }

    WalkReport walk(const WalkOptions& options = {}, const std::string& root = {}) {
        auto result = tressel::walkFolder(root.empty() ? dir_ : root, options);
        EXPECT_TRUE(result) << (result ? "" : result.error().message);
        return result ? std::move(result.value()) : WalkReport{};
    }

    // Runs the walk in a child process without root's power to read
    // anything; each file as "F path", each problem as "P path\treason",
    // each git warning as "W path\treason".
    std::string walkAsNobody(const WalkOptions& options) { return walkInChild(options, becomeNobody); }

    // Runs the walk in a child process after `prepare` (which returns why it
    // failed, or nothing); the result as walkAsNobody gives it.
    std::string walkInChild(const WalkOptions& options, const std::function<std::string()>& prepare,
                            const std::string& root = {}) {
        return inChild([&] {
            std::string message = prepare();
            if (!message.empty()) {
            } else if (auto r = tressel::walkFolder(root.empty() ? dir_ : root, options); !r) {
                message = "failed: " + r.error().message;
            } else {
                for (const std::string& f : r->files) message += "F " + f + "\n";
                for (const auto& p : r->problems) message += "P " + p.path + "\t" + p.reason + "\n";
                for (const auto& w : r->gitWarnings) message += "W " + w.path + "\t" + w.reason + "\n";
            }
            return message;
        });
    }

    // Runs `git args` in dir_; empty on success, else why not.
    std::string git(const std::string& args, const std::string& in = {}) {
        const std::string where = in.empty() ? dir_ : path(in);
        const std::string command = "cd '" + where + "' && git " + args + " >/dev/null 2>&1";
        const int rc = std::system(command.c_str());
        if (rc != 0) return "git " + args + " failed (status " + std::to_string(rc) + ")";
        return {};
    }

    std::string dir_;
    std::vector<std::string> mounts_;
};

TEST_F(FolderWalkTest, PatternsWithSpacesAreWholeNames) {
    write("My Docs/a.txt", "a\n");
    write("My/b.txt", "b\n");
    write("Docs/c.txt", "c\n");
    write("keep/My Docs/d.txt", "d\n");
    WalkOptions options;
    options.exclude = {"My Docs"};
    EXPECT_EQ(relative(walk(options).files), (std::vector<std::string>{"Docs/c.txt", "My/b.txt"}));
    options.exclude = {"/My Docs/"};
    EXPECT_EQ(relative(walk(options).files),
              (std::vector<std::string>{"Docs/c.txt", "My/b.txt", "keep/My Docs/d.txt"}));
}

TEST_F(FolderWalkTest, TreeOfCases) {
    write("a.txt", "alpha\n");
    write("b.md", "# beta\n");
    write("empty.txt", "");
    write("c.bin", std::string("\x7f" "ELF\0\0\0", 7));
    write("nul-no-mark.txt", std::string("h\0i\0", 4));
    write("utf16le.txt", std::string("\xff\xfeh\0i\0", 6));
    write("utf16be.txt", std::string("\xfe\xff\0h\0i", 6));
    write("late-nul.txt", std::string(8192, 'x') + std::string(1, '\0'));  // past the bytes looked at
    write(".hidden.txt", "h\n");
    write(".hdir/inside.txt", "h\n");
    write("sub/d.txt", "d\n");
    write("sub/e.log", "e\n");
    write("sub/deeper/f.txt", "f\n");
    write("build/g.txt", "g\n");
    link("a.txt", "link-to-file.txt");
    link("sub", "link-to-dir");
    link(".", "loop");
    link("nowhere", "dangling.txt");
    ASSERT_EQ(::mkfifo(path("fifo.txt").c_str(), 0644), 0) << reasonFor(errno);

    const std::vector<std::string> defaults = {
        "a.txt", "b.md", "empty.txt", "late-nul.txt", "link-to-file.txt", "utf16be.txt", "utf16le.txt",
        "build/g.txt", "sub/d.txt", "sub/e.log", "sub/deeper/f.txt"};
    struct Case {
        const char* name;
        std::function<void(WalkOptions&)> set;
        std::vector<std::string> files;
        std::function<void(const WalkReport&)> check;
    };
    const Case cases[] = {
        {"defaults", [](WalkOptions&) {}, defaults,
         [](const WalkReport& r) {
             EXPECT_EQ(r.hidden.files, 1u);
             EXPECT_EQ(r.hidden.folders, 1u);
             EXPECT_EQ(r.binary, 1u);
             EXPECT_EQ(r.utf16WithoutMark, 1u);  // nul-no-mark.txt
             EXPECT_EQ(r.linkedFolders, 2u);  // link-to-dir and loop, neither followed
             EXPECT_EQ(r.notRegular, 2u);      // the dangling link and the FIFO
             EXPECT_EQ(r.notIncluded + r.excluded.total() + r.gitIgnored.total(), 0u);
             EXPECT_EQ(r.skippedCount(), 8u);
             EXPECT_TRUE(r.problems.empty());
             EXPECT_FALSE(r.stopped);
         }},
        {"include", [](WalkOptions& o) { o.include = {"*.md", "d*", "*.log"}; },
         {"b.md", "sub/d.txt", "sub/e.log"},
         [](const WalkReport& r) {
             // Regular files and links to them that match no pattern.
             EXPECT_EQ(r.notIncluded, 10u);
             EXPECT_EQ(r.binary, 0u);  // never looked at
         }},
        {"exclude names of files and folders", [](WalkOptions& o) { o.exclude = {"build", "*.log", "utf16??.txt"}; },
         {"a.txt", "b.md", "empty.txt", "late-nul.txt", "link-to-file.txt", "sub/d.txt", "sub/deeper/f.txt"},
         [](const WalkReport& r) {
             EXPECT_EQ(r.excluded.folders, 1u);
             EXPECT_EQ(r.excluded.files, 3u);
         }},
        {"exclude wins over include", [](WalkOptions& o) {
             o.include = {"*.txt"};
             o.exclude = {"deeper", "a.*"};
         },
         {"empty.txt", "late-nul.txt", "link-to-file.txt", "utf16be.txt", "utf16le.txt", "build/g.txt",
          "sub/d.txt"},
         {}},
        {"include and exclude paths below the root", [](WalkOptions& o) {
             o.include = {"sub/*.txt", "/*.md", "**/deeper/*.txt", "nothing/*.c"};
             o.exclude = {"/build/", "sub/*.log", "*.gone"};
         },
         {"b.md", "sub/d.txt", "sub/deeper/f.txt"},
         [](const WalkReport& r) {
             EXPECT_EQ(r.excluded.folders, 1u);  // build
             EXPECT_EQ(r.excluded.files, 1u);    // sub/e.log
             EXPECT_EQ(r.unmatchedInclude, (std::vector<std::string>{"nothing/*.c"}));
             EXPECT_EQ(r.unmatchedExclude, (std::vector<std::string>{"*.gone"}));
         }},
        {"a folder-only pattern", [](WalkOptions& o) {
             o.include = {"sub/"};
             o.exclude = {"deeper/", "a.txt/", "d.txt/"};  // the last two name files, not folders
         },
         {"sub/d.txt", "sub/e.log"},
         [](const WalkReport& r) {
             EXPECT_EQ(r.excluded.folders, 1u);
             EXPECT_EQ(r.excluded.files, 0u);
             EXPECT_TRUE(r.unmatchedInclude.empty());
             EXPECT_EQ(r.unmatchedExclude, (std::vector<std::string>{"a.txt/", "d.txt/"}));
         }},
        {"everything inside a folder", [](WalkOptions& o) {
             o.include = {"sub/**"};
             o.exclude = {"sub/**/f.txt"};
         },
         {"sub/d.txt", "sub/e.log"}, {}},
        {"hidden", [](WalkOptions& o) { o.includeHidden = true; },
         {".hidden.txt", "a.txt", "b.md", "empty.txt", "late-nul.txt", "link-to-file.txt", "utf16be.txt",
          "utf16le.txt", ".hdir/inside.txt", "build/g.txt", "sub/d.txt", "sub/e.log", "sub/deeper/f.txt"},
         [](const WalkReport& r) { EXPECT_EQ(r.hidden.total(), 0u); }},
        {"binary", [](WalkOptions& o) { o.includeBinary = true; },
         {"a.txt", "b.md", "c.bin", "empty.txt", "late-nul.txt", "link-to-file.txt", "nul-no-mark.txt",
          "utf16be.txt", "utf16le.txt", "build/g.txt", "sub/d.txt", "sub/e.log", "sub/deeper/f.txt"},
         [](const WalkReport& r) { EXPECT_EQ(r.binary, 0u); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WalkOptions options;
        c.set(options);
        const WalkReport r = walk(options);
        EXPECT_EQ(relative(r.files), c.files);
        if (c.check) c.check(r);
    }

    // A root given with a trailing '/' gives the same paths, one '/' each.
    EXPECT_EQ(relative(walk({}, dir_ + "//").files), defaults);
}

TEST_F(FolderWalkTest, NulBytesInEveryOtherByteLookLikeUtf16WithoutAMark) {
    struct Case {
        const char* name;
        std::string content;
        char kind;  // 'T' taken as text, 'U' UTF-16 without a mark, 'B' binary
    };
    const Case cases[] = {
        {"UTF-16LE without a mark", std::string("c\0a\0t\0\n\0", 8), 'U'},
        {"UTF-16BE without a mark", std::string("\0c\0a\0t", 6), 'U'},
        {"UTF-16LE with some letters beyond Latin-1", std::string("c\0\x30\x04t\0", 6), 'U'},
        {"UTF-32BE with a mark", std::string("\0\0\xFE\xFF\0\0\0c", 8), 'T'},
        {"UTF-32LE with a mark", std::string("\xFF\xFE\0\0c\0\0\0", 8), 'T'},
        {"NULs in both halves", std::string("c\0\0t", 4), 'B'},
        {"one NUL among many bytes", std::string("abcdefgh\0i", 10), 'B'},
        {"a single NUL", std::string(1, '\0'), 'B'},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string sub = "case" + std::to_string(i);
        write(sub + "/f.txt", cases[i].content);
        WalkOptions options;
        const WalkReport r = walk(options, path(sub));
        EXPECT_EQ(r.files.size(), cases[i].kind == 'T' ? 1u : 0u);
        EXPECT_EQ(r.utf16WithoutMark, cases[i].kind == 'U' ? 1u : 0u);
        EXPECT_EQ(r.binary, cases[i].kind == 'B' ? 1u : 0u);
        EXPECT_EQ(r.skippedCount(), cases[i].kind == 'T' ? 0u : 1u);
    }
}

TEST_F(FolderWalkTest, RootThatIsNoFolderFails) {
    write("file.txt", "x");
    struct Case {
        std::string root;
        int err;
    };
    const Case cases[] = {{path("missing"), ENOENT}, {path("file.txt"), ENOTDIR}};
    for (const Case& c : cases) {
        const auto r = tressel::walkFolder(c.root, {});
        ASSERT_FALSE(r) << c.root;
        EXPECT_NE(r.error().message.find(c.root), std::string::npos) << r.error().message;
        EXPECT_NE(r.error().message.find(reasonFor(c.err)), std::string::npos) << r.error().message;
    }
    // A link to a folder, given as the root, is walked.
    write("real/x.txt", "x");
    link("real", "root-link");
    EXPECT_EQ(relative(walk({}, path("root-link")).files), std::vector<std::string>{"root-link/x.txt"});
}

TEST_F(FolderWalkTest, UnreadableFolderAndFileAreReportedAndSkipped) {
    write("a.txt", "a");
    write("locked/secret.txt", "s");
    write("open/b.txt", "b");
    write("open/unreadable.txt", "u");
    ASSERT_EQ(::chmod(path("locked").c_str(), 0), 0);
    ASSERT_EQ(::chmod(path("open/unreadable.txt").c_str(), 0), 0);

    const std::string denied = reasonFor(EACCES);
    const std::string message = walkAsNobody({});
    EXPECT_EQ(message, "F " + path("a.txt") + "\nF " + path("open/b.txt") + "\nP " + path("locked") + "\t" +
                           denied + "\nP " + path("open/unreadable.txt") + "\t" + denied + "\n");

    // Taking binary files too, files are not opened: the unreadable one is
    // taken, and the batch run will say why it cannot be read.
    WalkOptions binary;
    binary.includeBinary = true;
    EXPECT_EQ(walkAsNobody(binary), "F " + path("a.txt") + "\nF " + path("open/b.txt") + "\nF " +
                                        path("open/unreadable.txt") + "\nP " + path("locked") + "\t" + denied +
                                        "\n");
}

TEST_F(FolderWalkTest, FewFileDescriptorsStillCheckEveryFile) {
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "f" + std::to_string(1000 + i) + ".txt";
        write(name, "text");
        expected += "F " + path(name) + "\n";
    }
    // Far fewer descriptors than the checker threads would hold at once.
    const std::string message = walkInChild({}, [] {
        const rlimit few{40, 40};
        return ::setrlimit(RLIMIT_NOFILE, &few) == 0 ? std::string() : "setrlimit: " + reasonFor(errno);
    });
    EXPECT_EQ(message, expected);
}

TEST_F(FolderWalkTest, FolderReachedTwiceThroughABindMountIsWalkedOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
    write("a.txt", "a");
    write("sub/b.txt", "b");
    fs::create_directories(path("sub/again"));
    // The root mounted inside itself: a loop no link check can see.
    if (::mount(dir_.c_str(), path("sub/again").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "bind mounts are not permitted here: " << reasonFor(errno);
    mounts_.push_back(path("sub/again"));
    const WalkReport r = walk();
    EXPECT_EQ(relative(r.files), (std::vector<std::string>{"a.txt", "sub/b.txt"}));
    ASSERT_EQ(r.problems.size(), 1u);
    EXPECT_EQ(r.problems[0].path, path("sub/again"));
}

TEST_F(FolderWalkTest, GitIgnoredFilesAreSkippedUnlessAsked) {
    if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "the git command is not installed";
    write("repo/.gitignore", "*.log\nbuild/\n/top-only.txt\n");
    write("repo/keep.txt", "k");
    write("repo/debug.log", "ignored");
    write("repo/tracked.log", "tracked although it matches");
    write("repo/top-only.txt", "ignored at the top only");
    write("repo/build/out.txt", "ignored folder");
    write("repo/src/main.txt", "m");
    write("repo/src/top-only.txt", "not at the top: taken");
    write("repo/src/trace.log", "ignored below too");
    write("repo/nested/.gitignore", "*.tmp\n");
    write("repo/nested/n.txt", "n");
    write("repo/nested/scratch.tmp", "ignored by the nested work tree");
    if (const std::string why = git("init -q", "repo"); !why.empty()) GTEST_SKIP() << why;
    if (const std::string why = git("init -q", "repo/nested"); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(git("add -f tracked.log", "repo"), "");

    const WalkReport r = walk({}, path("repo"));
    EXPECT_EQ(relative(r.files), (std::vector<std::string>{"repo/keep.txt", "repo/tracked.log", "repo/nested/n.txt",
                                                           "repo/src/main.txt", "repo/src/top-only.txt"}));
    EXPECT_EQ(r.gitIgnored.files, 4u);   // debug.log, top-only.txt, src/trace.log, nested/scratch.tmp
    EXPECT_EQ(r.gitIgnored.folders, 1u); // build
    EXPECT_EQ(r.hidden.total(), 2u);     // both .gitignore files
    EXPECT_EQ(r.versionControl.folders, 2u);  // both .git folders
    EXPECT_TRUE(r.gitWarnings.empty());

    // Starting inside the work tree, its rules still apply, by their place.
    const WalkReport inside = walk({}, path("repo/src"));
    EXPECT_EQ(relative(inside.files), (std::vector<std::string>{"repo/src/main.txt", "repo/src/top-only.txt"}));

    // With hidden entries taken, the repository folders stay out.
    WalkOptions hidden;
    hidden.includeHidden = true;
    const WalkReport withHidden = walk(hidden, path("repo"));
    EXPECT_EQ(relative(withHidden.files),
              (std::vector<std::string>{"repo/.gitignore", "repo/keep.txt", "repo/tracked.log",
                                        "repo/nested/.gitignore", "repo/nested/n.txt", "repo/src/main.txt",
                                        "repo/src/top-only.txt"}));
    EXPECT_EQ(withHidden.gitIgnored.folders, 1u);  // build
    EXPECT_EQ(withHidden.versionControl.folders, 2u);

    WalkOptions all;
    all.includeGitIgnored = true;
    const WalkReport everything = walk(all, path("repo"));
    EXPECT_EQ(everything.files.size(), 10u);
    EXPECT_EQ(everything.gitIgnored.total(), 0u);
}

TEST_F(FolderWalkTest, VersionControlFoldersAreNeverTaken) {
    const bool haveGit = std::system("git --version >/dev/null 2>&1") == 0;
    write("repo/.gitignore", "*.log\n");
    write("repo/a.txt", "a");
    write("repo/debug.log", "ignored by git");
    write("repo/.hidden.txt", "h");
    write("repo/data.bin", std::string("b\0", 2));
    write("repo/.hg/hgrc", "[ui]\n");
    write("repo/.hg/store/data/a.txt.i", "revlog");
    write("repo/.svn/entries", "12\n");
    write("repo/.svn/pristine/ab/abc.svn-base", "a");
    write("repo/sub/CVS/Entries", "/b.txt/1.1///\n");
    write("repo/sub/.bzr/branch/branch.conf", "x");
    write("repo/sub/b.txt", "b");
    write("repo/sub/module/.git", "gitdir: ../../.git/modules/module\n");  // a work tree's link file
    write("repo/sub/module/m.txt", "m");
    if (haveGit) {
        ASSERT_EQ(git("init -q", "repo"), "");
    } else {
        write("repo/.git/HEAD", "ref: refs/heads/main\n");
    }
    write("repo/.git/hooks/pre-commit.sample", "#!/bin/sh\n");
    write("repo/.git/description", "text\n");

    // Every combination of the choices, with and without patterns that
    // would take the folders' files.
    for (int combination = 0; combination < 16; ++combination) {
        WalkOptions o;
        o.includeHidden = (combination & 1) != 0;
        o.includeBinary = (combination & 2) != 0;
        o.includeGitIgnored = (combination & 4) != 0;
        if ((combination & 8) != 0) o.include = {"*", "HEAD", "Entries", "*.sample"};
        SCOPED_TRACE("hidden " + std::to_string(o.includeHidden) + ", binary " + std::to_string(o.includeBinary) +
                     ", git-ignored " + std::to_string(o.includeGitIgnored) + ", include * " +
                     std::to_string(!o.include.empty()));
        std::vector<std::string> expected;
        if (o.includeHidden) expected.insert(expected.end(), {"repo/.gitignore", "repo/.hidden.txt"});
        expected.push_back("repo/a.txt");
        if (o.includeBinary) expected.push_back("repo/data.bin");
        if (o.includeGitIgnored || !haveGit) expected.push_back("repo/debug.log");
        expected.insert(expected.end(), {"repo/sub/b.txt", "repo/sub/module/m.txt"});

        const WalkReport r = walk(o, path("repo"));
        EXPECT_EQ(relative(r.files), expected);
        EXPECT_EQ(r.versionControl.folders, 5u);  // .git, .hg, .svn, CVS, .bzr
        EXPECT_EQ(r.versionControl.files, 1u);    // the module's .git file
        EXPECT_TRUE(r.problems.empty());
    }

    // Started inside one (or through a link to one), the walk takes nothing.
    link("repo/.git", "link-to-git");
    for (const char* root : {"repo/.git", "repo/.git/hooks", "repo/sub/CVS", "link-to-git"}) {
        SCOPED_TRACE(root);
        WalkOptions all;
        all.includeHidden = all.includeBinary = all.includeGitIgnored = true;
        const WalkReport r = walk(all, path(root));
        EXPECT_TRUE(r.files.empty());
        EXPECT_EQ(r.versionControl.folders, 1u);
    }
}

// Tressel's own folders (a home's journal store and settings) are never
// entered, named by any path, and a walk started inside one takes nothing.
TEST_F(FolderWalkTest, FoldersNeverEnteredAreNeverTaken) {
    write("home/notes.txt", "n");
    write("home/.local/state/tressel/runs/1/kept/0", "old");
    write("home/.local/state/tressel/runs/1/entries", "e");
    write("home/.local/state/other.txt", "o");
    write("home/.config/tressel/tressel.conf", "[General]\n");
    write("home/.config/editor.conf", "c");
    // The store named through a link to a folder above it.
    link("home/.local", "local-link");
    // A link to a file in the store is not taken either.
    link(path("home/.local/state/tressel/runs/1/kept/0"), "home/kept-link");
    for (int combination = 0; combination < 8; ++combination) {
        WalkOptions o;
        o.includeHidden = (combination & 1) != 0;
        o.includeBinary = (combination & 2) != 0;
        o.includeGitIgnored = (combination & 4) != 0;
        o.neverEnter = {path("local-link/state/tressel"), path("home/.config/tressel"), path("no/such/folder")};
        SCOPED_TRACE(combination);
        const WalkReport r = walk(o, path("home"));
        std::vector<std::string> expected{"home/notes.txt"};
        if (o.includeHidden) expected.insert(expected.end(), {"home/.config/editor.conf", "home/.local/state/other.txt"});
        EXPECT_EQ(relative(r.files), expected);
        EXPECT_EQ(r.ownFolders.folders, o.includeHidden ? 2u : 0u);
        EXPECT_EQ(r.ownFolders.files, 1u);
        EXPECT_TRUE(r.problems.empty());
    }
    WalkOptions all;
    all.includeHidden = all.includeBinary = all.includeGitIgnored = true;
    all.neverEnter = {path("home/.local/state/tressel")};
    for (const char* root : {"home/.local/state/tressel", "home/.local/state/tressel/runs/1", "local-link/state/tressel/runs"}) {
        SCOPED_TRACE(root);
        const WalkReport r = walk(all, path(root));
        EXPECT_TRUE(r.files.empty());
        EXPECT_EQ(r.ownFolders.folders, 1u);
    }
}

// A folder swapped for a link between the listing of its parent and its
// own: the walk must not follow the link, whichever folder on the way was
// swapped.
TEST_F(FolderWalkTest, FolderSwappedForALinkDuringTheWalkDoesNotLeadOutside) {
    struct Case {
        const char* name;
        const char* swapped;  // moved away and replaced by a link to "outside"
        const char* when;     // just before the walk opens this folder
        std::vector<std::string> files;
        std::vector<std::pair<std::string, std::string>> problems;
    };
    const Case cases[] = {
        {"the folder itself", "root/a/b", "root/a/b", {"root/a/c/c.txt"},
         {{"root/a/b", "this folder was replaced by a link during the walk"}}},
        // The walk goes on in the folder it listed (now root/a-moved), but
        // the paths of its folders lead through the link: none is taken.
        {"a folder above it", "root/a", "root/a/b", {},
         {{"root/a/b", "this folder was replaced during the walk"},
          {"root/a/c", "this folder was replaced during the walk"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        write("root/a/b/b.txt", "b");
        write("root/a/c/c.txt", "c");
        write("outside/secret.txt", "s");
        write("outside/b/secret.txt", "s");
        write("outside/c/secret.txt", "s");
        const std::string swapped = path(c.swapped);
        const std::string when = path(c.when);
        bool swappedOnce = false;
        tressel::walkhook::beforeDescend = [&](const std::string& folder) {
            if (folder != when || swappedOnce) return;
            swappedOnce = true;
            fs::rename(swapped, swapped + "-moved");
            fs::create_symlink(path("outside"), swapped);
        };
        const WalkReport r = walk({}, path("root"));
        tressel::walkhook::beforeDescend = nullptr;
        EXPECT_TRUE(swappedOnce);
        EXPECT_EQ(relative(r.files), c.files);
        std::vector<std::pair<std::string, std::string>> problems;
        for (const auto& p : r.problems) problems.emplace_back(p.path.substr(dir_.size() + 1), p.reason);
        EXPECT_EQ(problems, c.problems);
    }
}

// libgit2 reads without O_NONBLOCK: handed a FIFO it would wait forever, and
// no stop could end the walk.
TEST_F(FolderWalkTest, GitFileThatIsAFifoIsReportedNotRead) {
    if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "the git command is not installed";
    struct Case {
        const char* name;
        const char* fifo;  // made a FIFO (replacing what is there)
        const char* root;  // walked, under the case's folder
        std::vector<std::string> files;
    };
    const std::vector<std::string> withoutGit = {"repo/a.txt", "repo/debug.log", "repo/sub/b.txt",
                                                 "repo/sub/c.log", "repo/sub/s.tmp"};
    const Case cases[] = {
        {"work tree's ignore file", "repo/.gitignore", "repo", withoutGit},
        {"subfolder's ignore file", "repo/sub/.gitignore", "repo",
         {"repo/a.txt", "repo/sub/b.txt", "repo/sub/c.log", "repo/sub/s.tmp"}},
        {"ignore file above the root", "repo/.gitignore", "repo/sub",
         {"repo/sub/b.txt", "repo/sub/c.log", "repo/sub/s.tmp"}},
        {"exclude", "repo/.git/info/exclude", "repo", withoutGit},
        {"index", "repo/.git/index", "repo", withoutGit},
        {"config", "repo/.git/config", "repo", withoutGit},
        {"HEAD", "repo/.git/HEAD", "repo", withoutGit},
        {"core.excludesFile", "excludes", "repo", withoutGit},
        {".git itself", "repo/.git", "repo", withoutGit},
        {"user's config", "home/.gitconfig", "repo", withoutGit},
        {"XDG config", "xdg/git/config", "repo", withoutGit},
        {"XDG ignore", "xdg/git/ignore", "repo", withoutGit},
        {"a file the repository's config includes", "included", "repo", withoutGit},
        {"a file the user's config includes", "home/more.gitconfig", "repo", withoutGit},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string at = "case" + std::to_string(n++) + "/";
        write(at + "repo/.gitignore", "*.log\n");
        write(at + "repo/a.txt", "a");
        write(at + "repo/debug.log", "ignored");
        write(at + "repo/sub/.gitignore", "*.tmp\n");
        write(at + "repo/sub/b.txt", "b");
        write(at + "repo/sub/c.log", "ignored from above");
        write(at + "repo/sub/s.tmp", "ignored here");
        fs::create_directories(path(at + "home"));
        fs::create_directories(path(at + "xdg/git"));
        ASSERT_EQ(git("init -q", at + "repo"), "");
        if (std::string_view(c.fifo) == "excludes") {
            ASSERT_EQ(git("config core.excludesFile '" + path(at + "excludes") + "'", at + "repo"), "");
        }
        if (std::string_view(c.fifo) == "included") {
            ASSERT_EQ(git("config include.path '" + path(at + "included") + "'", at + "repo"), "");
        }
        write(at + "home/.gitconfig", "[user]\n\tname = T\n[includeIf \"gitdir:/\"]\n\tpath = ~/more.gitconfig\n");
        ASSERT_EQ(git("add a.txt", at + "repo"), "");  // so that there is an index
        const std::string fifo = path(at + c.fifo);
        fs::remove_all(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0) << reasonFor(errno);

        std::string expected;
        for (const std::string& f : c.files) expected += "F " + path(at + f) + "\n";
        expected += "W " + fifo + "\tnot a regular file\n";
        // Should the walk wait on the FIFO, the alarm ends the child and the
        // test fails instead of hanging.
        const std::string home = path(at + "home");
        const std::string xdg = path(at + "xdg");
        EXPECT_EQ(walkInChild({}, [&] {
                      ::alarm(60);
                      ::setenv("HOME", home.c_str(), 1);
                      ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
                      return std::string();
                  }, path(at + c.root)),
                  expected);
    }
}

// Whether a thread of this process waits in open() for `path` (a FIFO with no
// writer): its system call and arguments are in /proc, and the path it
// points to is in this process's own memory.
bool someThreadWaitsToOpen(const std::string& path) {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "syscall");
        long number = -1;
        std::string first, second;
        if (!(in >> number >> first >> second)) continue;
        const char* name = nullptr;
        if (number == SYS_openat) name = reinterpret_cast<const char*>(std::stoull(second, nullptr, 16));
#ifdef SYS_open
        if (number == SYS_open) name = reinterpret_cast<const char*>(std::stoull(first, nullptr, 16));
#endif
        if (name != nullptr && path == name) return true;
    }
    return false;
}

// A git file made a FIFO after the walk checked it: libgit2 then waits on it
// for good, and the stop must still end the walk.
TEST_F(FolderWalkTest, StopEndsAWalkWaitingOnAFifoMadeDuringIt) {
    if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "the git command is not installed";
    if (long number = 0; !(std::ifstream("/proc/self/syscall") >> number))
        GTEST_SKIP() << "/proc does not tell the system call a thread waits in";
    write("repo/a.txt", "a");
    write("repo/sub/b.txt", "b");
    write("repo/sub/c/d.txt", "d");
    ASSERT_EQ(git("init -q", "repo"), "");
    const std::string exclude = path("repo/.git/info/exclude");
    tressel::WalkProgress progress;
    std::atomic<bool> done{false};
    tressel::Result<WalkReport> result = WalkReport{};
    std::thread walker([&] {
        // By value: a walk left behind may call it after this test.
        tressel::walkhook::beforeDescend = [exclude, sub = path("repo/sub")](const std::string& folder) {
            if (folder != sub) return;
            std::error_code ec;
            fs::remove(exclude, ec);
            ::mkfifo(exclude.c_str(), 0644);
        };
        result = tressel::walkFolder(path("repo"), {}, &progress);
        done = true;
    });
    const auto waitFor = [](const std::function<bool()>& condition) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!condition() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return condition();
    };
    const bool waiting = waitFor([&] { return done || someThreadWaitsToOpen(exclude); });
    EXPECT_TRUE(waiting && !done) << "the walk never opened the FIFO";
    progress.stop = true;
    EXPECT_TRUE(waitFor([&] { return done.load(); })) << "the stop did not end the walk";
    // A writer lets the waiting open (of the walk left behind, or, failing,
    // this one) go on; libgit2 then reads the FIFO as empty.
    if (const int writer = ::open(exclude.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); writer >= 0) ::close(writer);
    walker.join();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->stopped);
    EXPECT_TRUE(result->files.empty());
    ASSERT_EQ(result->problems.size(), 1u);
    EXPECT_EQ(result->problems[0].path, path("repo"));
}

// 100,000 files in 1,000 folders: all found in order; a walk stopped part
// way gives a prefix of them.
TEST_F(FolderWalkTest, HundredThousandFilesAndAStop) {
    std::vector<std::string> expected;
    expected.reserve(100000);
    char name[64];
    for (int d = 0; d < 1000; ++d) {
        std::snprintf(name, sizeof name, "d%03d", d);
        const std::string folder = path(name);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0) << reasonFor(errno);
        for (int f = 0; f < 100; ++f) {
            std::snprintf(name, sizeof name, "d%03d/f%02d.txt", d, f);
            // Empty: files with data blocks make the removal afterwards
            // slow on file systems that discard freed blocks at once.
            const int fd = ::open(path(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0) << reasonFor(errno);
            ::close(fd);
            expected.push_back(path(name));
        }
    }
    tressel::WalkProgress progress;
    auto full = tressel::walkFolder(dir_, {}, &progress);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->files, expected);
    EXPECT_EQ(progress.found.load(), 100000u);
    EXPECT_FALSE(full->stopped);
    // A second walk adds to the same count.
    ASSERT_TRUE(tressel::walkFolder(dir_ + "/d000", {}, &progress));
    EXPECT_EQ(progress.found.load(), 100100u);

    // The stop is set once 1,000 files were found; should a busy machine let
    // the whole walk end before that, it is tried again.
    tressel::Result<WalkReport> part = WalkReport{};
    for (int attempt = 0; attempt < 10 && !part->stopped; ++attempt) {
        tressel::WalkProgress stopping;
        std::thread stopper([&] {
            while (stopping.found.load() < 1000) std::this_thread::yield();
            stopping.stop = true;
        });
        part = tressel::walkFolder(dir_, {}, &stopping);
        stopper.join();
        ASSERT_TRUE(part);
    }
    EXPECT_TRUE(part->stopped);
    EXPECT_LT(part->files.size(), expected.size());
    EXPECT_TRUE(std::equal(part->files.begin(), part->files.end(), expected.begin()));

    // Stopped before it starts: nothing.
    tressel::WalkProgress stopped;
    stopped.stop = true;
    auto none = tressel::walkFolder(dir_, {}, &stopped);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->stopped);
    EXPECT_TRUE(none->files.empty());
}

// Each name is told a folder or not by what it leads to, also in a list long
// enough to be looked at on several threads, in the list's order.
TEST_F(FolderWalkTest, FoldersAmongNamesFollowLinksInListOrder) {
    write("folder/f", "f");
    write("file", "x");
    ASSERT_EQ(::symlink(path("folder").c_str(), path("linked folder").c_str()), 0);
    ASSERT_EQ(::symlink(path("file").c_str(), path("linked file").c_str()), 0);
    ASSERT_EQ(::symlink(path("gone").c_str(), path("dangling").c_str()), 0);
    const struct {
        std::string name;
        bool folder;
    } cases[] = {{path("folder"), true},       {path("folder/f"), false}, {path("file"), false},
                 {path("linked folder"), true}, {path("linked file"), false}, {path("dangling"), false},
                 {path("gone"), false},         {"", false}};
    std::vector<std::string> names;
    std::vector<bool> want;
    for (std::size_t i = 0; i < 10000; ++i) {
        names.push_back(cases[i * 7 % std::size(cases)].name);
        want.push_back(cases[i * 7 % std::size(cases)].folder);
    }
    EXPECT_EQ(tressel::foldersAmong(names), want);
    EXPECT_TRUE(tressel::foldersAmong({}).empty());
}

}  // namespace
