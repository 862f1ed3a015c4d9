// SPDX-License-Identifier: Apache-2.0
// Writers racing a run's commit: another program's save landing between a
// target's last check and its rename, two runs (or a run and an undo) over
// the same files at once, and a file system that refuses to exchange names.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "forced_workers.h"
#include "io/commit_group_hook.h"
#include "scratch_dir.h"
#include "tressel/batch.h"
#include "tressel/journal.h"

namespace {

namespace fs = std::filesystem;
using namespace tressel::testing;
using tressel::BatchOptions;
using tressel::BatchReport;
using tressel::EditBuffer;
using tressel::Journal;
using tressel::ReplaceSettings;

const char* const kRunChanged = "the file was changed or removed during the run, so it was left as it is now";
const char* const kUndoChanged = "changed since the run, left as it is";

BatchReport runOver(const std::vector<std::string>& targets, const ReplaceSettings& settings,
                    Journal* journal = nullptr) {
    EditBuffer buffer;
    BatchOptions options;
    options.journal = journal;
    auto result = tressel::runBatch(targets, settings, buffer, {}, options);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    return result.ok() ? std::move(result.value()) : BatchReport{};
}

// Saves `content` at `dir`/`name` as an editor does: a new file, renamed over it.
void editorSave(int dir, const std::string& name, const std::string& content) {
    const std::string temp = name + ".editor-save";
    const int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << reasonFor(errno);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ASSERT_EQ(::close(fd), 0);
    ASSERT_EQ(::renameat(dir, temp.c_str(), dir, name.c_str()), 0) << reasonFor(errno);
}

// Clears the seams whatever a test ends with.
class CommitRaceTest : public ScratchDirTest {
public:
    void TearDown() override {
        tressel::commithook::beforeRename = nullptr;
        tressel::commithook::exchangeNames = nullptr;
        ScratchDirTest::TearDown();
    }

    // `count` files holding "[]", spread over `dirs` folders.
    std::vector<std::string> makeFiles(std::size_t count, std::size_t dirs) {
        std::vector<std::string> files;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string name = "d" + std::to_string(i % dirs) + "/f" + std::to_string(i);
            fs::create_directories(path("d" + std::to_string(i % dirs)));
            files.push_back(write(name, "[]"));
        }
        return files;
    }

    // Runs `body` in a child process, which starts once `start` (a pipe) is
    // closed and writes what `body` returns into a file; returns the
    // child's pid and the file's path.
    std::pair<pid_t, std::string> inChildWritingFlags(const std::string& name,
                                                      const std::function<std::string()>& body, const int start[2]) {
        const std::string out = path(name + ".flags");
        tressel::waitForReleases();  // the child starts with no background work of the parent's
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Every child starts when the parent closes the pipe.
            ::close(start[1]);
            char c;
            while (::read(start[0], &c, 1) > 0) {
            }
            const std::string flags = body();
            std::ofstream(out, std::ios::binary) << flags;
            std::fflush(nullptr);
            ::_exit(0);
        }
        return {pid, out};
    }

    static bool exitedCleanly(pid_t pid) {
        int status = 0;
        return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

// An editor saves the file after the run's last look at it and before the
// run's new content would take its place.
TEST_F(CommitRaceTest, SaveBetweenCheckAndRenameIsKept) {
    for (const bool journaled : {false, true}) {
        SCOPED_TRACE(journaled ? "with a journal" : "without a journal");
        const std::string file = write("a.txt", "one cat\n");
        const std::string other = write("b.txt", "two cats\n");
        Journal journal(path("state"));
        int saves = 0;
        tressel::commithook::beforeRename = [&](int dir, const std::string& name) {
            if (name == "a.txt" && saves++ == 0) editorSave(dir, name, "the editor's cat\n");
        };
        const BatchReport report = runOver({file, other}, {"cat", "dog", true, "99"}, journaled ? &journal : nullptr);
        tressel::commithook::beforeRename = nullptr;
        ASSERT_EQ(report.files.size(), 2u);
        EXPECT_EQ(saves, 1);
        EXPECT_EQ(readFile(file), "the editor's cat\n");
        EXPECT_FALSE(report.files[0].ok);
        EXPECT_FALSE(report.files[0].written);
        EXPECT_EQ(report.files[0].error, kRunChanged);
        // The other file of the group is rewritten as usual.
        EXPECT_TRUE(report.files[1].ok) << report.files[1].error;
        EXPECT_EQ(readFile(other), "two dogs\n");
        EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
        fs::remove(file);
        fs::remove(other);
    }
}

// The same save landing while an undo puts the old content back.
TEST_F(CommitRaceTest, SaveBetweenCheckAndRenameOfAnUndoIsKept) {
    const std::string file = write("a.txt", "one cat\n");
    Journal journal(path("state"));
    const BatchReport run = runOver({file}, {"cat", "dog", true, "99"}, &journal);
    ASSERT_TRUE(run.files[0].undoable);
    tressel::commithook::beforeRename = [&](int dir, const std::string& name) {
        editorSave(dir, name, "the editor's dog\n");
    };
    auto undone = journal.undoLast();
    tressel::commithook::beforeRename = nullptr;
    ASSERT_TRUE(undone.ok()) << undone.error().message;
    ASSERT_EQ(undone->files.size(), 1u);
    EXPECT_FALSE(undone->files[0].restored);
    EXPECT_EQ(undone->files[0].reason, kUndoChanged);
    EXPECT_EQ(readFile(file), "the editor's dog\n");
    EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
}

// The same save landing on one file of an undo whose files are prepared on
// workers: only that file is left, the others of its group are put back.
TEST_F(CommitRaceTest, SaveDuringAnUndoOnWorkersLeavesOnlyThatFile) {
    const ForcedWorkers workers(4);
    std::vector<std::string> files;
    for (int i = 0; i < 9; ++i) files.push_back(write("f" + std::to_string(i) + ".txt", "a cat " + std::to_string(i)));
    Journal journal(path("state"));
    const BatchReport run = runOver(files, {"cat", "dog", true, "99"}, &journal);
    ASSERT_EQ(run.rewrittenCount(), files.size());
    int saves = 0;
    tressel::commithook::beforeRename = [&](int dir, const std::string& name) {
        if (name == "f4.txt" && saves++ == 0) editorSave(dir, name, "the editor's dog\n");
    };
    auto undone = journal.undoLast();
    tressel::commithook::beforeRename = nullptr;
    ASSERT_TRUE(undone.ok()) << undone.error().message;
    ASSERT_EQ(undone->files.size(), files.size());
    EXPECT_EQ(saves, 1);
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        EXPECT_EQ(undone->files[i].path, files[i]);
        if (i == 4) {
            EXPECT_FALSE(undone->files[i].restored);
            EXPECT_EQ(undone->files[i].reason, kUndoChanged);
            EXPECT_EQ(readFile(files[i]), "the editor's dog\n");
        } else {
            EXPECT_TRUE(undone->files[i].restored) << undone->files[i].reason;
            EXPECT_EQ(readFile(files[i]), "a cat " + std::to_string(i));
        }
    }
    EXPECT_FALSE(undone->removedFromHistory);
    EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
}

// Two runs at once over the same files, each adding its own letter: a file
// holds exactly the letters of the runs that reported it rewritten.
void raceTwoRuns(CommitRaceTest& t, const std::vector<std::string>& files,
                 const std::function<void()>& inChild, std::size_t& bothWritten) {
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    auto runLetter = [&](char letter) {
        return [&, letter] {
            if (inChild) inChild();
            const BatchReport r = runOver(files, {"]", std::string(1, letter) + "]", true, "99"});
            std::string flags;
            for (const auto& f : r.files) flags += f.written ? '1' : '0';
            return flags;
        };
    };
    const auto a = t.inChildWritingFlags("a", runLetter('A'), start);
    const auto b = t.inChildWritingFlags("b", runLetter('B'), start);
    ::close(start[0]);
    ::close(start[1]);
    ASSERT_TRUE(CommitRaceTest::exitedCleanly(a.first));
    ASSERT_TRUE(CommitRaceTest::exitedCleanly(b.first));
    const std::string flagsA = readFile(a.second);
    const std::string flagsB = readFile(b.second);
    ASSERT_EQ(flagsA.size(), files.size());
    ASSERT_EQ(flagsB.size(), files.size());
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string content = readFile(files[i]);
        const bool byA = flagsA[i] == '1';
        const bool byB = flagsB[i] == '1';
        std::set<std::string> allowed;
        if (byA && byB)
            allowed = {"[AB]", "[BA]"};
        else if (byA)
            allowed = {"[A]"};
        else if (byB)
            allowed = {"[B]"};
        else
            allowed = {"[]"};
        if (!allowed.contains(content) && wrong++ < 10)
            ADD_FAILURE() << files[i] << " holds " << content << "; rewritten by A: " << byA << ", by B: " << byB;
        bothWritten += byA && byB ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0u) << "files whose edits do not match the runs that reported them rewritten";
}

TEST_F(CommitRaceTest, TwoRunsAtOnceLoseNoEdit) {
    std::size_t both = 0;
    for (int round = 0; round < 2 && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::vector<std::string> files = makeFiles(10000, 8);
        raceTwoRuns(*this, files, {}, both);
                for (int d = 0; d < 8; ++d) fs::remove_all(path("d" + std::to_string(d)));
    }
    EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
    RecordProperty("both_rewritten", static_cast<int>(both));
}

// Where the file system refuses to exchange names the plain rename is used,
// asked of it once per directory of a group; the lock still keeps two runs
// apart between their last check and their rename.
TEST_F(CommitRaceTest, ExchangeRefusedFallsBackToRename) {
    int asked = 0;
    tressel::commithook::exchangeNames = [&](int, const char*, const char*) {
        ++asked;
        errno = EINVAL;
        return -1;
    };
    const std::vector<std::string> files = makeFiles(12, 3);
    const BatchReport r = runOver(files, {"]", "A]", true, "99"});
    EXPECT_EQ(asked, 3);
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_TRUE(r.files[i].ok) << r.files[i].error;
        EXPECT_EQ(readFile(files[i]), "[A]");
    }
    EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});

    std::size_t both = 0;
    const std::vector<std::string> raced = makeFiles(3000, 4);
    raceTwoRuns(
        *this, raced,
        [] {
            tressel::commithook::exchangeNames = [](int, const char*, const char*) {
                errno = EINVAL;
                return -1;
            };
        },
        both);
    EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
}

// A run and an undo of an earlier run at once: the undo puts back "[]"
// where the earlier run's "[U]" is still there, the run adds "B".
TEST_F(CommitRaceTest, RunAndUndoAtOnceLoseNoEdit) {
    for (int round = 0; round < 2 && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (int d = 0; d < 4; ++d) fs::remove_all(path("d" + std::to_string(d)));
        fs::remove_all(path("state"));
        const std::vector<std::string> files = makeFiles(3000, 4);
        Journal journal(path("state"));
        const BatchReport first = runOver(files, {"]", "U]", true, "99"}, &journal);
        ASSERT_EQ(first.rewrittenCount(), files.size());

        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        const auto undo = inChildWritingFlags(
            "undo",
            [&] {
                Journal j(path("state"));
                auto undone = j.undoLast();
                std::string flags(files.size(), '0');
                if (!undone.ok()) return std::string("refused: ") + undone.error().message;
                for (const auto& f : undone->files) {
                    for (std::size_t i = 0; i < files.size(); ++i) {
                        if (f.restored && fs::path(f.path) == fs::path(files[i])) flags[i] = '1';
                    }
                }
                return flags;
            },
            start);
        const auto run = inChildWritingFlags(
            "run",
            [&] {
                const BatchReport r = runOver(files, {"]", "B]", true, "99"});
                std::string flags;
                for (const auto& f : r.files) flags += f.written ? '1' : '0';
                return flags;
            },
            start);
        ::close(start[0]);
        ::close(start[1]);
        ASSERT_TRUE(exitedCleanly(undo.first));
        ASSERT_TRUE(exitedCleanly(run.first));
        const std::string restored = readFile(undo.second);
        const std::string written = readFile(run.second);
        ASSERT_EQ(restored.size(), files.size()) << restored;
        ASSERT_EQ(written.size(), files.size());
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const bool byUndo = restored[i] == '1';
            const bool byRun = written[i] == '1';
            // Both only when the run read what the undo had put back.
            const std::string want = byUndo && byRun ? "[B]" : byUndo ? "[]" : byRun ? "[UB]" : "[U]";
            const std::string content = readFile(files[i]);
            if (content != want && wrong++ < 10)
                ADD_FAILURE() << files[i] << " holds " << content << "; restored: " << byUndo << ", rewritten: " << byRun;
        }
        EXPECT_EQ(wrong, 0u);
    }
}

}  // namespace
