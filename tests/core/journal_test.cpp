// SPDX-License-Identifier: Apache-2.0
#include "tressel/journal.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <condition_variable>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tressel/batch.h"
#include "forced_workers.h"
#include "progress_events.h"
#include "scratch_dir.h"
#include "io/commit_group.h"
#include "io/releaser_hook.h"
#include "journal/journal_format.h"

namespace {

namespace fs = std::filesystem;
using namespace tressel::testing;
using tressel::BatchOptions;
using tressel::BatchReport;
using tressel::EditBuffer;
using tressel::Journal;
using tressel::JournalLimits;
using tressel::ReplaceSettings;
using tressel::UndoReport;

// The last field is the limit on replacements. It does not apply to a run as a whole:
// ManyFilesAcrossGroupCommits rewrites 1,666 files with these settings, two matches in each.
const ReplaceSettings kCatToDog{"cat", "dog", true, "99"};
// For files that hold more than 99 matches and must come out with each one replaced, such as the
// 12,800 words of a 50 KiB file in JournalFillingUpMidRunKeepsWhatItCould. The tests compare with
// a fully edited text, so the small limit would not do there.
const ReplaceSettings kEveryCat{"cat", "dog", true, "1000000"};
// Compared whole with the reason undo gives, so a change of that wording has to be made here as
// well. It is the answer when the file's size, times or identity tell of the change; a change that
// only a checksum shows has a sentence of its own.
const char* const kChanged = "changed since the run, left as it is";

// Runs one batch with a buffer of its own, so two threads may call it at once. A null journal
// gives a run without undo. A batch that fails as a whole is recorded as a test failure, but the
// caller goes on with an empty report: index its files with at(), or assert their number first.
BatchReport runWith(Journal* journal, const std::vector<std::string>& targets,
                    const ReplaceSettings& settings = kCatToDog) {
    EditBuffer buffer;
    BatchOptions options;
    options.journal = journal;
    auto result = tressel::runBatch(targets, settings, buffer, {}, options);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    return result.ok() ? std::move(result.value()) : BatchReport{};
}

// Declared ahead because HistoryKeepsEachRunsModes replaces a settings file long before the
// definition, which stands with the helpers that damage a journal.
void writeBytes(const std::string& path, const std::string& data);

// For undos that must be carried out: a refusal is recorded as a failure and an empty report comes
// back. Tests that expect a refusal call the journal's own undoLast and look at its error instead.
UndoReport undoLast(Journal& journal) {
    auto result = journal.undoLast();
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    return result.ok() ? std::move(result.value()) : UndoReport{};
}

// The reason undo gave for `path`, or "restored".
std::string undoOutcome(const UndoReport& report, const std::string& path) {
    // The first report with exactly this path decides. Undo reports a file by the path it was
    // rewritten at, so a file listed through a symbolic link is asked for by the link's target.
    // Parts of the journal that undo refuses are reported under their own paths and can be asked
    // for in the same way.
    for (const auto& f : report.files) {
        if (f.path == path) return f.restored ? std::string("restored") : f.reason;
    }
    return "not in the report";
}

bool inHistory(Journal& journal, const std::string& id);

// Gives each test the path of a store inside its scratch folder. The store is only named here, not
// opened: a test makes its own Journal on it, often several in turn or at once, as separate
// processes would.
class JournalTest : public ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        // Two levels deep and created by nothing in this fixture, so the first run with a journal
        // has to make the store itself. NothingToRedoIsSaid relies on its absence at the start.
        store_ = dir_ + "/state/tressel";
    }

    void TearDown() override {
        // Old content that was let go is removed in the background. That work has to be over
        // before the base class tears the scratch folder down, or the two would work on the same
        // files.
        tressel::waitForReleases();
        ScratchDirTest::TearDown();
    }

    // Temporary files of runs or undos left anywhere under the test folder.
    std::vector<std::string> leftovers() const { return tressel::testing::leftovers(dir_); }

    std::string store_;
};

TEST_F(JournalTest, UndoRestoresBytesModeOwnerAndTimes) {
    struct Case {
        std::string name;
        std::string content;
        mode_t mode;
        uid_t uid;  // given to the file when running as root
        gid_t gid;
    };
    // The third content holds NUL bytes, so its length is given: a plain literal would end at the
    // first one and leave an empty file. The last file is read-only, which must hinder neither the
    // run nor the undo, since both put another file in its place instead of writing into it.
    const Case cases[] = {
        {"plain.txt", "a cat and a cat\r\n", 0644, 0, 0},
        {"private.txt", "cat", 0600, 1234, 5678},
        {"setgid.bin", std::string("\0cat\0\r\n", 7), 02755, 4321, 8765},
        {"sub/dir/deep.txt", "concatenate", 0400, 0, 0},
    };
    std::vector<std::string> paths;
    std::map<std::string, struct stat> before;
    std::map<std::string, std::string> content;
    for (const Case& c : cases) {
        const std::string p = write(c.name, c.content, c.mode);
        // Only root can give a file away. For other users the uid and gid of the cases stay
        // unused, and the owner checks below compare the user's own ids.
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(p.c_str(), c.uid, c.gid), 0) << reasonFor(errno);
            ASSERT_EQ(::chmod(p.c_str(), c.mode), 0);  // chown cleared set-group-ID
        }
        // Has to come before the lstat below, which records what undo must bring back. With times
        // far from the present, a file that merely got the time of the undo cannot pass for a
        // restored one.
        makeOld(p);
        paths.push_back(p);
        before[p] = lstatOf(p);
        content[p] = c.content;
    }
    // Listed in the run but without a match: it must show up in the report, and neither in the
    // journal's count of rewritten files nor in the undo.
    const std::string untouched = write("nomatch.txt", "no such animal");

    Journal journal(store_);
    std::vector<std::string> targets = paths;
    targets.push_back(untouched);
    const BatchReport report = runWith(&journal, targets);
    ASSERT_EQ(report.files.size(), targets.size());
    EXPECT_FALSE(report.journalRun.empty());
    EXPECT_EQ(report.rewrittenCount(), paths.size());
    // Two in plain.txt and one each in the other three: "concatenate" counts, since the search is
    // not limited to whole words.
    EXPECT_EQ(report.replacementCount(), 5u);
    EXPECT_EQ(report.notUndoableCount(), 0u);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_TRUE(report.files[i].undoable) << paths[i] << ": " << report.files[i].notUndoableReason;
        EXPECT_NE(readFile(paths[i]), content[paths[i]]);
    }
    EXPECT_FALSE(report.files.back().undoable);
    EXPECT_EQ(report.files.back().describe(), "no match");
    EXPECT_EQ(report.files[0].describe(), "2 replacements");
    // The store is made for its owner alone. A store that its group or others can write is
    // refused, as StoreThatIsNotTheUsersOwnIsNotUsed shows, so a wider mode here would shut the
    // user out of the history.
    EXPECT_EQ(lstatOf(store_).st_mode & 07777, 0700u);

    const auto history = journal.history();
    ASSERT_TRUE(history.ok()) << history.error().message;
    ASSERT_EQ(history->size(), 1u);
    const auto& run = history->front();
    EXPECT_EQ(run.id, report.journalRun);
    EXPECT_EQ(run.findText, "cat");
    EXPECT_EQ(run.replacement, "dog");
    EXPECT_TRUE(run.matchCase);
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.filesRewritten, paths.size());
    EXPECT_EQ(run.replacements, 5u);
    std::uint64_t bytes = 0;
    for (const Case& c : cases) bytes += c.content.size();
    // The journal counts the old contents, not the new ones: 17 + 3 + 7 + 11 = 38 bytes for the
    // four files, and nothing for the file without a match.
    EXPECT_EQ(run.keptBytes, bytes);
    // Both are seconds since the epoch. The slack of a minute allows for a slow machine, while a
    // start time in another unit would still be caught.
    EXPECT_LE(std::abs(run.startedAt - static_cast<std::int64_t>(std::time(nullptr))), 60);

    const UndoReport undone = undoLast(journal);
    EXPECT_EQ(undone.restoredCount(), paths.size());
    EXPECT_EQ(undone.leftLines(), std::vector<std::string>{});
    EXPECT_TRUE(undone.removedFromHistory);
    for (const std::string& p : paths) {
        SCOPED_TRACE(p);
        const struct stat now = lstatOf(p);  // before reading it sets the access time
        EXPECT_EQ(readFile(p), content[p]);
        const struct stat& was = before[p];
        EXPECT_EQ(now.st_mode, was.st_mode);
        EXPECT_EQ(now.st_uid, was.st_uid);
        EXPECT_EQ(now.st_gid, was.st_gid);
        EXPECT_TRUE(sameTime(now.st_mtim, was.st_mtim));
        // The run read the old file and may have moved its access time, and the kept file is that
        // same file. So undo has to set the access time back explicitly; putting the file back in
        // place is not enough.
        EXPECT_TRUE(sameTime(now.st_atim, was.st_atim));
        // On one file system the old file itself was kept and put back.
        EXPECT_EQ(now.st_ino, was.st_ino);
    }
    const auto after = journal.history();
    ASSERT_TRUE(after.ok());
    EXPECT_TRUE(after->empty());
    EXPECT_EQ(leftovers(), std::vector<std::string>{});

    const auto again = journal.undoLast();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message, "there is no run to undo");

    // The restored files are the user's alone: a new run over them, while the
    // undone run is being deleted, rewrites each one and can take it back.
    const BatchReport rerun = runWith(&journal, paths);
    // A restored file shares nothing with the undone run any more. If the background removal of
    // that run still reached it, or if its link in the journal stood in the way, this second run
    // would fail or lose its undo.
    for (const auto& f : rerun.files) EXPECT_TRUE(f.ok && f.undoable) << f.path << ": " << f.error << f.notUndoableReason;
}

// An undo tells each file as it starts on it, and nothing else; the same
// run undone again tells nothing.
// The history gives each run's search modes and encoding; a run journaled
// before they were kept reads as the plain literal search in UTF-8.
TEST_F(JournalTest, HistoryKeepsEachRunsModes) {
    // Each mode differs from the default, so the second half of the test can tell values that were
    // read from values left at their defaults. The group in the pattern is what ${1} stands for:
    // "cat" becomes "dag".
    ReplaceSettings modes{"c(a)t", "d${1}g", false, "99"};
    modes.wholeWords = true;
    modes.preserveCase = true;
    modes.regex = true;
    modes.encoding = "windows-1252";
    const std::string file = write("modes.txt", "a cat");
    Journal journal(store_);
    const BatchReport report = runWith(&journal, {file}, modes);
    ASSERT_EQ(report.rewrittenCount(), 1u);
    auto history = journal.history();
    ASSERT_TRUE(history.ok()) << history.error().message;
    ASSERT_EQ(history->size(), 1u);
    EXPECT_TRUE(history->front().wholeWords);
    EXPECT_TRUE(history->front().preserveCase);
    EXPECT_TRUE(history->front().regex);
    EXPECT_EQ(history->front().encoding, "windows-1252");
    EXPECT_FALSE(history->front().matchCase);

    // The settings file as runs wrote it before: no modes after the limit.
    std::string old;
    // The order of the calls is the order of the fields in the record: version, start, search
    // text, replacement, match case, limit. The version is today's, so a reader has to notice the
    // absent modes by the record ending after the limit, not by the version number.
    tressel::journal::Writer(tressel::journal::kHeader)
        .u64(tressel::journal::kVersion)
        .time(timespec{1700000000, 0})
        .str("c(a)t")
        .str("d${1}g")
        .u8(0)
        .str("99")
        .frameInto(old);
    // Overwrites the file in place and so keeps its owner and mode. The journal checks both before
    // it uses a run, and a newly made file could be refused for its mode.
    writeBytes(store_ + "/runs/" + report.journalRun + "/run", old);
    history = journal.history();
    ASSERT_TRUE(history.ok()) << history.error().message;
    ASSERT_EQ(history->size(), 1u);
    EXPECT_FALSE(history->front().wholeWords || history->front().preserveCase || history->front().regex);
    EXPECT_EQ(history->front().encoding, "");
    EXPECT_EQ(history->front().findText, "c(a)t");
    // Undo needs the entries and the kept content, not the search settings. So the run with the
    // older settings record still restores its file.
    EXPECT_EQ(undoLast(journal).restoredCount(), 1u);
    EXPECT_EQ(readFile(file), "a cat");
}

TEST_F(JournalTest, UndoSendsEachFileAsItStarts) {
    Journal journal(store_);
    const std::vector<std::string> paths{write("a.txt", "cat"), write("b.txt", "cat cat"), write("c.txt", "a cat")};
    const BatchReport report = runWith(&journal, paths);
    ASSERT_EQ(report.rewrittenCount(), 3u);
    std::vector<tressel::ProgressEvent> events;
    // Undoes by id with a callback and collects the events, so that their number and order can be
    // compared and not just their presence.
    const auto undone = journal.undo(report.journalRun, [&](const tressel::ProgressEvent& e) { events.push_back(e); });
    ASSERT_TRUE(undone.ok()) << undone.error().message;
    EXPECT_EQ(undone->restoredCount(), 3u);
    // The index in an event counts from 0, while the sentence made from it counts from 1: event 0
    // of 3 reads "Restoring 1 of 3".
    EXPECT_EQ(events, (std::vector{startedEvent(0, 3, Task::Undo), startedEvent(1, 3, Task::Undo),
                                   startedEvent(2, 3, Task::Undo)}));
    std::vector<std::string> sentences;
    for (const tressel::ProgressEvent& e : events) sentences.push_back(tressel::progressSentence(e));
    EXPECT_EQ(sentences, (std::vector<std::string>{"Restoring 1 of 3", "Restoring 2 of 3", "Restoring 3 of 3"}));

    // The first undo restored each file, so the run has left the history. The second call fails
    // before it starts on a file, which is why the callback must stay silent.
    events.clear();
    EXPECT_FALSE(journal.undo(report.journalRun, [&](const tressel::ProgressEvent& e) { events.push_back(e); }).ok());
    EXPECT_TRUE(events.empty());
}

// A null journal is a normal way to run. The file is still rewritten, but it counts as not
// undoable and says why, so a caller need not treat the missing journal as a case of its own.
TEST_F(JournalTest, RunWithoutJournalSaysWhyNothingIsUndoable) {
    const std::string p = write("a.txt", "cat");
    const BatchReport report = runWith(nullptr, {p});
    ASSERT_EQ(report.files.size(), 1u);
    EXPECT_TRUE(report.files[0].written);
    EXPECT_FALSE(report.files[0].undoable);
    EXPECT_FALSE(report.files[0].notUndoableReason.empty());
    EXPECT_TRUE(report.journalRun.empty());
    EXPECT_EQ(report.notUndoableCount(), 1u);
}

TEST_F(JournalTest, SymbolicLinkStaysALinkThroughRunAndUndo) {
    // The link is relative and lies in the scratch folder. The run replaces the file it leads to,
    // not the link, and both the journal and the undo report go by the target's path.
    const std::string target = write("real/target.txt", "cat food");
    ASSERT_EQ(::symlink("real/target.txt", path("link.txt").c_str()), 0);
    Journal journal(store_);
    const BatchReport report = runWith(&journal, {path("link.txt")});
    ASSERT_TRUE(report.files.at(0).undoable) << report.files[0].notUndoableReason;
    EXPECT_EQ(readFile(target), "dog food");

    const UndoReport undone = undoLast(journal);
    EXPECT_EQ(undoOutcome(undone, target), "restored");
    EXPECT_TRUE(S_ISLNK(lstatOf(path("link.txt")).st_mode));
    EXPECT_EQ(fs::read_symlink(path("link.txt")), "real/target.txt");
    EXPECT_EQ(readFile(target), "cat food");
}

TEST_F(JournalTest, FilesOnAnotherFileSystemAreCopiedAndRestored) {
    // The files on a tmpfs and the journal here, then the other way round:
    // both need a copy of the old content.
    for (const bool filesOnTmpfs : {true, false}) {
        // The two rounds use different mount folders and different file names, so the second finds
        // nothing of the first. mountTmpfs gives the reason when it fails and an empty string when
        // it works.
        SCOPED_TRACE(filesOnTmpfs ? "files on tmpfs" : "journal on tmpfs");
        const std::string mnt = filesOnTmpfs ? "files-fs" : "journal-fs";
        if (const std::string why = mountTmpfs(mnt, "size=8m"); !why.empty()) GTEST_SKIP() << why;
        const std::string where = filesOnTmpfs ? mnt + "/" : std::string("here-");
        const std::string store = filesOnTmpfs ? store_ : path(mnt) + "/state";
        // With the files on the 8 MiB tmpfs, the old file not yet released, the run's new file and
        // the one undo writes would take 3 MiB each, 9 MiB in all. So the undo can only succeed
        // once the space held back has been freed.
        std::string big(3 << 20, 'x');
        big.replace(1 << 20, 3, "cat");
        const std::string a = write(where + "a.txt", "cat cat", 0640);
        const std::string b = write(where + "big.txt", big, 0600);
        makeOld(a);
        const struct stat was = lstatOf(a);

        // Whatever of the old files' space on the small tmpfs is given back
        // in the background comes as late as it can: the undo right after
        // the run needs it for the copies it writes there, and must get it.
        struct Late {
            // The switch is global. Setting it in a constructor and clearing it in a destructor
            // makes sure that a failed assertion, which returns from the test early, does not
            // leave it on for the tests that follow.
            Late() { tressel::releaserhook::holdUntilWaited = true; }
            ~Late() { tressel::releaserhook::holdUntilWaited = false; }
        } late;
        Journal journal(store);
        const BatchReport report = runWith(&journal, {a, b});
        for (const auto& f : report.files) EXPECT_TRUE(f.undoable) << f.path << ": " << f.notUndoableReason;
        // Editing the old file's other names must not reach the kept copy.
        EXPECT_EQ(readFile(a), "dog dog");

        const UndoReport undone = undoLast(journal);
        EXPECT_EQ(undone.leftLines(), std::vector<std::string>{});
        EXPECT_EQ(readFile(a), "cat cat");
        EXPECT_EQ(readFile(b), big);
        const struct stat now = lstatOf(a);
        EXPECT_EQ(now.st_mode, was.st_mode);
        EXPECT_TRUE(sameTime(now.st_mtim, was.st_mtim));
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// Runs a shell command; empty when it succeeded, else its output.
std::string shell(const std::string& command) {
    // Reads the output to its end before closing the pipe, because a command that fills the pipe
    // would otherwise wait for a reader. A command that fails without a word still gives a
    // non-empty text, so an empty result can be taken as success.
    std::string out;
    if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
        if (::pclose(p) == 0) return {};
    }
    return out.empty() ? std::string("failed: ") + command : out;
}

TEST_F(JournalTest, FilesInAnotherSubvolumeAreClonedAndRestored) {
    // A btrfs subvolume has its own device number, so no hard link reaches
    // the journal from there; a clone shares the blocks instead.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a btrfs image needs root";
    const std::string image = path("btrfs.img");
    const std::string mnt = path("btrfs");
    fs::create_directories(mnt);
    if (const std::string why = shell("truncate -s 160M " + image + " && mkfs.btrfs -q " + image);
        !why.empty())
        GTEST_SKIP() << "cannot make a btrfs file system: " << why;
    if (const std::string why = shell("mount -o loop " + image + " " + mnt); !why.empty())
        GTEST_SKIP() << "cannot mount a btrfs image: " << why;
    // This mount was made by a shell command and not by mountTmpfs, so the fixture's list has to
    // be told of it.
    mounts_.push_back(mnt);
    // Must come before the file is written. Otherwise the folder would be an ordinary directory of
    // the same volume, and a hard link could reach the journal after all.
    ASSERT_EQ(shell("btrfs -q subvolume create " + mnt + "/files"), "");

    std::string big(5 << 20, 'b');
    big.replace(3 << 20, 3, "cat");
    const std::string a = write("btrfs/files/big.bin", big, 0640);
    makeOld(a);
    const struct stat was = lstatOf(a);
    Journal journal(mnt + "/state");
    const BatchReport report = runWith(&journal, {a});
    ASSERT_TRUE(report.files.at(0).undoable) << report.files[0].notUndoableReason;
    const struct stat kept = lstatOf(mnt + "/state/runs/" + report.journalRun + "/kept/0");
    // The full size shows that no delta was kept, although one match in 5 MiB would make a tiny
    // one. The other device number on the next line shows that it is not a hard link either.
    EXPECT_EQ(kept.st_size, was.st_size);
    EXPECT_NE(kept.st_dev, was.st_dev);

    const UndoReport undone = undoLast(journal);
    EXPECT_EQ(undone.leftLines(), std::vector<std::string>{});
    const struct stat now = lstatOf(a);
    EXPECT_EQ(readFile(a), big);
    EXPECT_EQ(now.st_mode, was.st_mode);
    EXPECT_TRUE(sameTime(now.st_mtim, was.st_mtim));
}

TEST_F(JournalTest, ManyFilesAcrossGroupCommits) {
    constexpr int kFiles = 2500;
    std::vector<std::string> paths;
    std::vector<std::string> contents;
    for (int i = 0; i < kFiles; ++i) {
        // Spread over more directories than a group holds.
        const std::string name = "d" + std::to_string(i % 150) + "/f" + std::to_string(i);
        // The index in each text makes the contents distinct, so an undo that mixed up two files
        // would be noticed. One file in three has no match: 834 of the 2,500, which leaves 1,666
        // to rewrite.
        contents.push_back(i % 3 == 0 ? "nothing here " + std::to_string(i) : "cat " + std::to_string(i) + " cat");
        paths.push_back(write(name, contents.back()));
    }
    Journal journal(store_);
    const BatchReport report = runWith(&journal, paths);
    std::size_t rewritten = 0;
    for (int i = 0; i < kFiles; ++i) {
        const auto& f = report.files[static_cast<std::size_t>(i)];
        ASSERT_TRUE(f.ok) << f.path << ": " << f.error;
        ASSERT_EQ(f.written, i % 3 != 0);
        ASSERT_EQ(f.undoable, f.written) << f.path << ": " << f.notUndoableReason;
        rewritten += f.written ? 1 : 0;
    }
    const UndoReport undone = undoLast(journal);
    // The undo report lists just the files the run wrote, not those without a match, so its size
    // is compared with the count taken from the run and not with the number of targets.
    EXPECT_EQ(undone.files.size(), rewritten);
    EXPECT_EQ(undone.restoredCount(), rewritten);
    for (int i = 0; i < kFiles; ++i) ASSERT_EQ(readFile(paths[static_cast<std::size_t>(i)]), contents[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// An undo whose files are prepared on workers says and does exactly what
// one on a single thread does, in list order, across group commits, with
// files left (changed, gone) among those put back; what it lets go of
// (the run's files held while it waited, the old content put back) is gone
// once the background work is done, and the content of the files left stays.
TEST_F(JournalTest, UndoOnWorkersMatchesTheUndoOnOneThread) {
    constexpr std::size_t kFiles = 2300;
    struct Outcome {
        std::vector<std::string> lines;  // per file: its path below the case's folder, restored or why not
        std::vector<tressel::ProgressEvent> events;
        std::vector<std::string> kept;  // what the run's folder of old contents holds afterwards
        bool removed = false;
    };
    // Builds the same files in a folder named after the number of workers, with a journal of its
    // own, then runs and undoes them. What it returns leaves out the folder's name, so that two
    // calls can be compared directly.
    const auto undoWith = [&](std::size_t workers) {
        const ForcedWorkers forced(workers);
        const std::string base = "w" + std::to_string(workers);
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < kFiles; ++i)
            paths.push_back(write(base + "/d" + std::to_string(i % 130) + "/f" + std::to_string(i),
                                  i % 5 == 0 ? "no match " + std::to_string(i) : "cat " + std::to_string(i)));
        Journal journal(dir_ + "/state-" + base);
        const BatchReport run = runWith(&journal, paths);
        std::vector<std::string> rewritten;
        for (const auto& f : run.files) {
            if (f.written) rewritten.push_back(f.path);
        }
        // Of the 1,840 rewritten files, 19 are edited (indexes 3, 100, up to 1749) and 21 removed
        // (7, 96, up to 1787). No index falls under both rules, so 40 files are left by the undo,
        // spread over the whole list and its group commits.
        for (std::size_t k = 0; k < rewritten.size(); ++k) {
            if (k % 97 == 3) std::ofstream(rewritten[k], std::ios::binary) << "edited after the run";
            if (k % 89 == 7) fs::remove(rewritten[k]);
        }
        Outcome out;
        auto undone = journal.undo(run.journalRun, [&](const tressel::ProgressEvent& e) { out.events.push_back(e); });
        EXPECT_TRUE(undone.ok()) << (undone.ok() ? "" : undone.error().message);
        if (!undone.ok()) return out;
        EXPECT_EQ(undone->files.size(), rewritten.size());
        // Cuts off the scratch folder, a slash and the case's folder, which leaves a path such as
        // "/d1/f1". The two calls work in different folders, and with whole paths their lines
        // could never be equal.
        for (const auto& f : undone->files)
            out.lines.push_back(f.path.substr(dir_.size() + base.size() + 1) + ": " + (f.restored ? "restored" : f.reason));
        for (std::size_t i = 0; i < kFiles; ++i) {
            // Skips the files that were never rewritten and those removed or edited since. The
            // others must hold their old text again.
            if (i % 5 == 0 || !fs::exists(paths[i]) || readFile(paths[i]) == "edited after the run") continue;
            EXPECT_EQ(readFile(paths[i]), "cat " + std::to_string(i)) << paths[i];
        }
        out.removed = undone->removedFromHistory;
        // The kept content that undo lets go of is removed in the background. Listing the folder
        // before that is done would give a result that depends on timing.
        tressel::waitForReleases();
        // With an error code, a folder that no longer exists gives an empty list instead of an
        // exception.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(journal.dir() + "/runs/" + run.journalRun + "/kept", ec))
            out.kept.push_back(e.path().filename().string());
        // A directory is listed in no particular order, so the names are sorted before the two
        // calls are compared.
        std::sort(out.kept.begin(), out.kept.end());
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        return out;
    };
    const Outcome alone = undoWith(0);
    const Outcome onWorkers = undoWith(6);
    // Every fifth file has no match, 460 of 2,300, so 1,840 lines are expected. Checking this
    // first keeps the comparison below from passing on two empty lists.
    ASSERT_EQ(alone.lines.size(), kFiles - kFiles / 5);
    EXPECT_EQ(onWorkers.lines, alone.lines);
    // Files may be prepared in any order on the workers, but the events must arrive as if one
    // thread did the work: index 0 first, each index once.
    std::vector<tressel::ProgressEvent> inOrder;
    for (std::size_t i = 0; i < alone.lines.size(); ++i) inOrder.push_back(startedEvent(i, alone.lines.size(), Task::Undo));
    EXPECT_EQ(alone.events, inOrder);
    EXPECT_EQ(onWorkers.events, inOrder);
    const auto left = static_cast<std::size_t>(
        std::count_if(alone.lines.begin(), alone.lines.end(), [](const std::string& l) { return !l.ends_with(": restored"); }));
    EXPECT_GE(left, 30u);
    // Files left keep the run, with their old content alone.
    EXPECT_FALSE(onWorkers.removed);
    EXPECT_EQ(onWorkers.kept.size(), left);
    EXPECT_EQ(onWorkers.kept, alone.kept);
    for (const std::string& k : onWorkers.kept) EXPECT_FALSE(k.ends_with(".new")) << k;
}

// An undo that passes its reports on without keeping them passes each
// report once, in list order, the same as the one that keeps them, and
// counts them the same; it lets go of the same kept content. Twice: a
// first undo leaving files (changed, gone) across group commits, then one
// finding most restored earlier.
TEST_F(JournalTest, UndoPassingReportsOnMatchesTheUndoKeepingThem) {
    constexpr std::size_t kFiles = 1800;
    // Puts what matters of a report into one string: the path below the case's folder, the outcome
    // or reason, what could not be put back, and the two flags. Comparing strings then compares
    // all of them at once, and a mismatch is readable.
    const auto line = [&](const std::string& base, const tressel::UndoFileReport& f) {
        return f.path.substr(dir_.size() + base.size() + 1) + ": " + (f.restored ? "restored" : f.reason) + "|" +
               f.restoredBut + (f.restoredEarlier ? "|earlier" : "") + (f.journalPart ? "|part" : "");
    };
    struct Outcome {
        std::vector<std::string> passed;  // what onFile got, in its order
        std::vector<std::string> kept;    // UndoReport::files
        tressel::UndoCounts counts;
        std::size_t fileCount = 0, restored = 0, left = 0;
        bool removed = false, partly = false;
        std::vector<std::string> keptContent;  // the run's folder of old contents afterwards
    };
    // Runs and undoes the same kind of files, once keeping the reports and once only passing them
    // on. Both use four workers, so the order of the reports is put to the test as well.
    const auto undoBoth = [&](bool keep) {
        const ForcedWorkers forced(4);
        const std::string base = keep ? "keep" : "pass";
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < kFiles; ++i)
            paths.push_back(write(base + "/d" + std::to_string(i % 120) + "/f" + std::to_string(i),
                                  i % 7 == 0 ? "no match " + std::to_string(i) : "cat " + std::to_string(i)));
        Journal journal(dir_ + "/state-" + base);
        const BatchReport run = runWith(&journal, paths);
        std::vector<std::string> rewritten;
        for (const auto& f : run.files) {
            if (f.written) rewritten.push_back(f.path);
        }
        // Of the 1,542 rewritten files, 19 are edited and 22 removed, with no index under both
        // rules. These 41 are left in both passes, since nothing brings them back in between.
        for (std::size_t k = 0; k < rewritten.size(); ++k) {
            if (k % 83 == 5) std::ofstream(rewritten[k], std::ios::binary) << "edited after the run";
            if (k % 71 == 9) fs::remove(rewritten[k]);
        }
        std::vector<Outcome> outs;
        // The second pass is possible only because the files left keep the run in the history. It
        // meets the files restored by the first pass and must report them as restored earlier,
        // without touching them.
        for (int pass = 0; pass < 2; ++pass) {
            Outcome out;
            tressel::UndoOptions options;
            options.keepReports = keep;
            // Set in both modes: keeping the reports must not stop them from being passed on, so
            // the two lists can be checked against each other.
            options.onFile = [&](const tressel::UndoFileReport& f) { out.passed.push_back(line(base, f)); };
            auto undone = journal.undo(run.journalRun, options);
            EXPECT_TRUE(undone.ok()) << (undone.ok() ? "" : undone.error().message);
            if (!undone.ok()) return outs;
            // The totals of reports that were not kept have to be held somewhere else. They are
            // present exactly when the list of files is not filled, and the counting methods must
            // give the same answers from either source.
            EXPECT_EQ(undone->streamed.has_value(), !keep);
            for (const auto& f : undone->files) out.kept.push_back(line(base, f));
            out.counts = undone->counts();
            out.fileCount = undone->fileCount();
            out.restored = undone->restoredCount();
            out.left = undone->leftCount();
            out.removed = undone->removedFromHistory;
            out.partly = undone->partlyUndone();
            tressel::waitForReleases();
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(journal.dir() + "/runs/" + run.journalRun + "/kept", ec))
                out.keptContent.push_back(e.path().filename().string());
            std::sort(out.keptContent.begin(), out.keptContent.end());
            outs.push_back(std::move(out));
        }
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        return outs;
    };
    const std::vector<Outcome> kept = undoBoth(true);
    const std::vector<Outcome> passed = undoBoth(false);
    ASSERT_EQ(kept.size(), 2u);
    ASSERT_EQ(passed.size(), 2u);
    for (std::size_t pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        const Outcome& k = kept[pass];
        const Outcome& p = passed[pass];
        // Every seventh file from index 0 on has no match. Adding 6 before the division rounds it
        // up: 1806 / 7 is 258, which leaves 1,542 reports.
        ASSERT_EQ(k.kept.size(), kFiles - (kFiles + 6) / 7);
        EXPECT_EQ(k.passed, k.kept);
        EXPECT_TRUE(p.kept.empty());
        EXPECT_EQ(p.passed, k.kept);
        EXPECT_EQ(p.counts.reports, k.counts.reports);
        EXPECT_EQ(p.counts.files, k.counts.files);
        EXPECT_EQ(p.counts.restored, k.counts.restored);
        EXPECT_EQ(p.counts.restoredEarlier, k.counts.restoredEarlier);
        EXPECT_EQ(p.counts.journalParts, k.counts.journalParts);
        EXPECT_EQ(p.fileCount, k.fileCount);
        EXPECT_EQ(p.restored, k.restored);
        EXPECT_EQ(p.left, k.left);
        EXPECT_EQ(p.removed, k.removed);
        EXPECT_EQ(p.partly, k.partly);
        EXPECT_EQ(p.keptContent, k.keptContent);
        EXPECT_FALSE(k.removed);
        EXPECT_GE(k.left, 20u);
    }
    EXPECT_TRUE(kept[0].partly);
    // Of 1,542 files, the 1,501 restored in the first pass come back as restored earlier in the
    // second, well above the 900 asked for.
    EXPECT_GT(kept[1].counts.restoredEarlier, kFiles / 2);
}

TEST_F(JournalTest, FilesChangedSinceTheRunAreLeftAndReported) {
    struct Case {
        std::string name;
        std::function<void(const std::string&)> change;  // empty: left alone
        std::string reason;
    };
    const Case cases[] = {
        {"kept.txt", {}, "restored"},
        {"edited-same-size.txt",
         [](const std::string& p) {
             // Opened for reading and writing, so the file is not cut short: same file, same
             // length, other letters. The modification time set next is one the run cannot have
             // left, so the test does not depend on how finely the file system records time.
             std::ofstream(p, std::ios::binary | std::ios::in | std::ios::out) << "DOG";
             const timespec t[2] = {{2000000000, 0}, {2000000000, 0}};
             ::utimensat(AT_FDCWD, p.c_str(), t, 0);
         },
         kChanged},
        {"replaced.txt", [](const std::string& p) { std::ofstream(p, std::ios::binary) << "other"; }, kChanged},
        {"gone.txt", [](const std::string& p) { fs::remove(p); }, "is gone, left as it is"},
        {"now-dir.txt",
         [](const std::string& p) {
             // Another kind of thing now stands under the old name. Undo must name it and leave
             // it, since putting the old file there would mean removing something the user made.
             fs::remove(p);
             fs::create_directory(p);
         },
         "is now a directory, left as it is"},
        {"now-link.txt",
         [](const std::string& p) {
             // The link leads to kept.txt, a file of the same run. An undo that followed it would
             // compare and replace the wrong file.
             fs::remove(p);
             fs::create_symlink("kept.txt", p);
         },
         "is now a symbolic link, left as it is"},
    };
    std::vector<std::string> paths;
    // The order of the cases is the order of the run's entries, so the content of case i is kept
    // under the name i. The checks of the kept folder at the end rely on that.
    for (const Case& c : cases) paths.push_back(write(c.name, "cat"));
    Journal journal(store_);
    runWith(&journal, paths);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        if (cases[i].change) cases[i].change(paths[i]);
    }
    const UndoReport undone = undoLast(journal);
    ASSERT_EQ(undone.files.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(undoOutcome(undone, paths[i]), cases[i].reason);
    }
    EXPECT_EQ(readFile(paths[0]), "cat");
    EXPECT_EQ(readFile(paths[1]), "DOG");
    EXPECT_EQ(readFile(paths[2]), "other");
    EXPECT_TRUE(fs::is_directory(paths[4]));
    EXPECT_TRUE(fs::is_symlink(paths[5]));
    // Each file left may yet come back as the run left it: the run stays,
    // partly undone, with their old content and without that of the file
    // restored.
    EXPECT_FALSE(undone.removedFromHistory);
    EXPECT_TRUE(undone.partlyUndone());
    const auto history = journal.history();
    ASSERT_EQ(history->size(), 1u);
    EXPECT_EQ(history->front().filesUndone, 1u);
    // Five of the six files were left, with three bytes of old content each, so 15 bytes still
    // count towards the journal's size.
    EXPECT_EQ(history->front().keptBytes, 3u * (std::size(cases) - 1));
    const std::string kept = store_ + "/runs/" + undone.run.id + "/kept/";
    tressel::waitForReleases();  // the content let go is removed in the background
    EXPECT_FALSE(fs::exists(kept + "0"));
    for (std::size_t i = 1; i < std::size(cases); ++i) EXPECT_TRUE(fs::exists(kept + std::to_string(i))) << i;
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(JournalTest, OlderRunAfterALaterRunTouchedSomeOfItsFiles) {
    const std::string a = write("a.txt", "cat");
    const std::string b = write("b.txt", "cat");
    Journal journal(store_);
    const BatchReport first = runWith(&journal, {a, b});
    // Works on what the first run wrote: b goes from "cat" to "dog" to "cow", while a stays at
    // "dog". The first run can then be undone for a but not for b, as long as the second is in
    // force.
    const BatchReport second = runWith(&journal, {b}, {"dog", "cow", true, "99"});
    ASSERT_EQ(readFile(b), "cow");
    const auto history = journal.history();
    ASSERT_EQ(history->size(), 2u);
    // The history lists the newest run first. Undoing the runs in this order brings each file back
    // step by step.
    EXPECT_EQ(history->at(0).id, second.journalRun);
    EXPECT_EQ(history->at(1).id, first.journalRun);
    // Asks which later runs rewrote a file of this one, so that a caller can tell the user why an
    // older run would not be undone completely. The newest run has none, and the answer is then an
    // empty list, not an error.
    const auto touching = journal.laterRunsTouching(first.journalRun);
    ASSERT_TRUE(touching.ok()) << touching.error().message;
    ASSERT_EQ(touching->size(), 1u);
    EXPECT_EQ(touching->front().id, second.journalRun);
    EXPECT_TRUE(journal.laterRunsTouching(second.journalRun)->empty());

    auto older = journal.undo(first.journalRun);
    ASSERT_TRUE(older.ok()) << older.error().message;
    EXPECT_EQ(undoOutcome(*older, a), "restored");
    // b holds "cow", which the first run did not write. Restoring it would silently discard the
    // second run's work, so it is left and its old content stays in the journal.
    EXPECT_EQ(undoOutcome(*older, b), kChanged);
    EXPECT_EQ(readFile(a), "cat");
    EXPECT_EQ(readFile(b), "cow");
    // The older run stays, partly undone, holding b's old content only.
    EXPECT_FALSE(older->removedFromHistory);
    EXPECT_TRUE(older->partlyUndone());
    const auto partly = journal.history();
    ASSERT_EQ(partly->size(), 2u);
    EXPECT_FALSE(partly->at(0).partlyUndone());
    EXPECT_TRUE(partly->at(1).partlyUndone());
    EXPECT_EQ(partly->at(1).filesUndone, 1u);
    EXPECT_EQ(partly->at(1).filesRewritten, 2u);
    EXPECT_EQ(partly->at(1).keptBytes, 3u);

    // A file edited by hand after the undo is not touched again.
    std::ofstream(a, std::ios::binary | std::ios::trunc) << "edited";
    const UndoReport later = undoLast(journal);
    EXPECT_EQ(later.run.id, second.journalRun);
    EXPECT_EQ(undoOutcome(later, b), "restored");
    // What comes back is the very file the first run wrote, with its times. That is what lets the
    // undo of the first run, left unfinished above, recognise b and finish.
    EXPECT_EQ(readFile(b), "dog");
    EXPECT_TRUE(later.removedFromHistory);

    const auto rest = journal.undo(first.journalRun);
    ASSERT_TRUE(rest.ok()) << rest.error().message;
    EXPECT_EQ(undoOutcome(*rest, a), "restored");
    // a was put back by the earlier undo. It counts as restored, with this flag, and is not
    // compared or written again, so the hand edit made since then survives.
    EXPECT_TRUE(rest->files[0].restoredEarlier);
    EXPECT_EQ(undoOutcome(*rest, b), "restored");
    EXPECT_FALSE(rest->files[1].restoredEarlier);
    EXPECT_EQ(readFile(a), "edited");
    EXPECT_EQ(readFile(b), "cat");
    EXPECT_TRUE(rest->removedFromHistory);
    EXPECT_TRUE(journal.history()->empty());

    // The finished run is gone, so its id is unknown to undo and to laterRunsTouching alike. An id
    // made of path steps must be refused in the same way, and not lead out of the store's folder.
    const auto unknown = journal.undo(first.journalRun);
    EXPECT_FALSE(unknown.ok());
    EXPECT_FALSE(journal.undo("../../etc").ok());
    EXPECT_FALSE(journal.laterRunsTouching(first.journalRun).ok());
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(JournalTest, HandEditRevertedLetsAnUndoLeftForItFinish) {
    const std::string a = write("a.txt", "cat a");
    const std::string b = write("b.txt", "cat b");
    Journal journal(store_);
    const BatchReport report = runWith(&journal, {a});
    ASSERT_EQ(report.rewrittenCount(), 1u);
    // Makes the first run no longer the newest, so that it has to be undone by its id and shows
    // that an unrelated later run does not get in the way.
    runWith(&journal, {b});  // a later run that has nothing to do with a.txt
    EXPECT_TRUE(journal.laterRunsTouching(report.journalRun)->empty());
    // Taken before the edit: these are the times the run left, and they are needed further down to
    // bring the file back to exactly that state.
    const struct stat run = lstatOf(a);
    // Edited in place by hand, as an editor that keeps the file does.
    std::fstream(a, std::ios::binary | std::ios::in | std::ios::out) << "DOG";
    const timespec edited[2] = {{2000000000, 0}, {2000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), edited, 0), 0);

    auto left = journal.undo(report.journalRun);
    ASSERT_TRUE(left.ok()) << left.error().message;
    EXPECT_EQ(undoOutcome(*left, a), kChanged);
    EXPECT_EQ(readFile(a), "DOG a");
    EXPECT_FALSE(left->removedFromHistory);
    // Nothing was restored, so the run does not count as partly undone. It stays in the history as
    // it was, with its kept content.
    EXPECT_FALSE(left->partlyUndone());
    ASSERT_TRUE(inHistory(journal, report.journalRun));
    EXPECT_TRUE(fs::exists(store_ + "/runs/" + report.journalRun + "/kept/0"));

    // The edit reverted: the file is again exactly what the run left there.
    std::fstream(a, std::ios::binary | std::ios::in | std::ios::out) << "dog";
    // With the bytes and these times the file matches what the run recorded. Its change time has
    // moved and cannot be set back by a program, so the undo below would fail if it insisted on
    // that one.
    const timespec back[2] = {run.st_atim, run.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, a.c_str(), back, 0), 0);
    auto finished = journal.undo(report.journalRun);
    ASSERT_TRUE(finished.ok()) << finished.error().message;
    EXPECT_EQ(undoOutcome(*finished, a), "restored");
    EXPECT_EQ(readFile(a), "cat a");
    EXPECT_TRUE(finished->removedFromHistory);
    EXPECT_FALSE(inHistory(journal, report.journalRun));
}

TEST_F(JournalTest, FileLeftWithoutItsKeptContentKeepsNoRun) {
    const std::string a = write("a.txt", "cat a");
    const std::string b = write("b.txt", "cat b");
    Journal journal(store_);
    const BatchReport report = runWith(&journal, {a, b});
    std::ofstream(a, std::ios::binary | std::ios::trunc) << "edited";
    // The first target is kept under the name 0, so this takes away the old content of a, the file
    // that was also edited. With the edit undone by hand there would still be nothing to put back.
    ASSERT_TRUE(fs::remove(store_ + "/runs/" + report.journalRun + "/kept/0"));
    const UndoReport undone = undoLast(journal);
    EXPECT_EQ(undoOutcome(undone, a), kChanged);
    EXPECT_EQ(undoOutcome(undone, b), "restored");
    // Nothing more could ever be put back.
    EXPECT_TRUE(undone.removedFromHistory);
    EXPECT_FALSE(inHistory(journal, report.journalRun));
}

TEST_F(JournalTest, BudgetDropsOldestRunsAndRefusesWhatCannotFit) {
    // At most three runs, and at most 100 bytes of old content over all of them.
    Journal journal(store_, JournalLimits{3, 100});
    // A file too large for the whole budget is rewritten but not undoable.
    const std::string small = write("small.txt", "cat" + std::string(37, '.'));  // 40 bytes
    const std::string big = write("big.txt", "cat" + std::string(197, '.'));     // 200 bytes
    // small.txt takes 40 of the 100 bytes. big.txt has 200 and could not fit even if each older
    // run were dropped, so it is refused instead of emptying the history for nothing.
    const BatchReport over = runWith(&journal, {small, big});
    EXPECT_TRUE(over.files[0].undoable) << over.files[0].notUndoableReason;
    EXPECT_TRUE(over.files[1].written);
    EXPECT_FALSE(over.files[1].undoable);
    EXPECT_NE(over.files[1].notUndoableReason.find("limit"), std::string::npos) << over.files[1].notUndoableReason;
    EXPECT_EQ(over.notUndoableCount(), 1u);
    EXPECT_EQ(journal.history()->front().keptBytes, 40u);

    // 40 + 40 fit; the third run's 40 bytes push out the oldest run.
    const std::string s2 = write("s2.txt", "cat" + std::string(37, '-'));
    const std::string s3 = write("s3.txt", "cat" + std::string(37, '+'));
    const BatchReport second = runWith(&journal, {s2});
    const BatchReport third = runWith(&journal, {s3});
    EXPECT_TRUE(third.files[0].undoable) << third.files[0].notUndoableReason;
    auto history = journal.history();
    ASSERT_EQ(history->size(), 2u);
    EXPECT_EQ(history->at(0).id, third.journalRun);
    EXPECT_EQ(history->at(1).id, second.journalRun);

    // Beyond the run count: tiny runs, still at most three.
    for (int i = 0; i < 4; ++i) runWith(&journal, {write("t" + std::to_string(i), "cat")});
    history = journal.history();
    // The two runs left hold 80 bytes, and each tiny run adds 3. The bytes stay under 100
    // throughout, so here it is the number of runs that pushes out the older ones.
    EXPECT_EQ(history->size(), 3u);
    // What a dropped run held may still be going away in the background, so the folders are
    // counted only after that is done. The count shows that dropped runs leave the disk and not
    // just the list.
    tressel::waitForReleases();
    std::size_t folders = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(store_ + "/runs")) ++folders;
    EXPECT_EQ(folders, 3u);
}

TEST_F(JournalTest, UnwritableJournalNeverStopsTheRun) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for small mounts";
    // Each case gives the store's path and the word its reason must hold.
    const std::string blocker = write("plain-file", "x");
    ASSERT_TRUE(mountTmpfs("ro", "size=1m").empty());
    ASSERT_TRUE(remountReadOnly("ro").empty());
    ASSERT_TRUE(mountTmpfs("full", "size=64k").empty());
    {
        std::ofstream fill(path("full/filler"), std::ios::binary);
        // Sixteen times what the mount can hold. The write fails part of the way, which is
        // intended and not checked; what counts is that no room is left.
        fill << std::string(1 << 20, 'f');
    }
    struct Case {
        std::string what;
        std::string store;
        int err;
    };
    const Case cases[] = {
        {"read-only mount", path("ro/state"), EROFS},
        {"full mount", path("full/state"), ENOSPC},
        {"not creatable", blocker + "/state", ENOTDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string a = write("a-" + std::to_string(c.err), "cat");
        Journal journal(c.store);
        const BatchReport report = runWith(&journal, {a});
        ASSERT_EQ(report.files.size(), 1u);
        EXPECT_TRUE(report.files[0].ok) << report.files[0].error;
        EXPECT_TRUE(report.files[0].written);
        EXPECT_FALSE(report.files[0].undoable);
        // The reason has to carry the system's own text for the error, so the user learns whether
        // the disk is full or read-only. Each case expects a different error, so one fixed
        // sentence would not pass.
        EXPECT_NE(report.files[0].notUndoableReason.find(reasonFor(c.err)), std::string::npos)
            << report.files[0].notUndoableReason;
        EXPECT_EQ(readFile(a), "dog");
        EXPECT_TRUE(report.journalRun.empty());
    }
}

TEST_F(JournalTest, JournalFillingUpMidRunKeepsWhatItCould) {
    // The journal on a small tmpfs: the files are copied there until it is
    // full; the rest are rewritten without undo. (Every word replaced: a
    // delta would be larger than the file, so each is copied.)
    if (const std::string why = mountTmpfs("small", "size=256k"); !why.empty()) GTEST_SKIP() << why;
    std::vector<std::string> paths;
    std::string body, edited;
    // 12,800 words of four bytes make 50 KiB per file. Ten files need 500 KiB of copies and the
    // journal has 256 KiB, so at most five can be kept.
    for (int i = 0; i < (50 << 10) / 4; ++i) {
        body += "cat.";
        edited += "dog.";
    }
    for (int i = 0; i < 10; ++i) paths.push_back(write("f" + std::to_string(i), body));
    Journal journal(path("small/state"));
    const BatchReport report = runWith(&journal, paths, kEveryCat);
    std::size_t undoable = 0;
    for (const auto& f : report.files) {
        ASSERT_TRUE(f.ok) << f.error;
        ASSERT_TRUE(f.written);
        if (f.undoable)
            ++undoable;
        else
            EXPECT_NE(f.notUndoableReason.find(reasonFor(ENOSPC)), std::string::npos) << f.notUndoableReason;
    }
    // Both bounds are needed: with none kept or all kept, the run would never have met a journal
    // that fills up while it works. The exact number depends on what the file system needs for
    // itself.
    EXPECT_GT(undoable, 0u);
    EXPECT_LT(undoable, paths.size());
    const UndoReport undone = undoLast(journal);
    // Files rewritten without undo are not part of the undo report's restored files. They keep the
    // new text, and the loop below tells the two groups apart by what the run reported.
    EXPECT_EQ(undone.restoredCount(), undoable);
    for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(readFile(paths[i]), report.files[i].undoable ? body : edited) << i;
}

TEST_F(JournalTest, DamagedOrMissingEntriesAreRefusedAndTheRestRestored) {
    const std::string a = write("a.txt", "cat a");
    const std::string b = write("b.txt", "cat b");
    const std::string c = write("c.txt", "cat c");
    Journal journal(store_);
    const BatchReport report = runWith(&journal, {a, b, c});
    const std::string run = store_ + "/runs/" + report.journalRun;

    // Damage b's entry inside its path bytes, and delete c's kept content.
    std::string entries = readFile(run + "/entries");
    const auto at = entries.find("b.txt");
    ASSERT_NE(at, std::string::npos);
    // A letter is changed for another and no length is touched. The records before and after it
    // can still be found, so just this one file is refused.
    entries[at] = 'B';
    std::ofstream(run + "/entries", std::ios::binary | std::ios::trunc) << entries;
    ASSERT_TRUE(fs::remove(run + "/kept/2"));

    const UndoReport undone = undoLast(journal);
    // The damaged entry keeps its place among the reports. The test looks it up by index and not
    // by name, since its path is the very part that was changed.
    ASSERT_EQ(undone.files.size(), 3u);
    EXPECT_TRUE(undone.files[0].restored) << undone.files[0].reason;
    EXPECT_FALSE(undone.files[1].restored);
    EXPECT_NE(undone.files[1].reason.find("damaged"), std::string::npos) << undone.files[1].reason;
    EXPECT_EQ(undoOutcome(undone, c), "its old content is missing from the undo journal, so it was not restored");
    EXPECT_EQ(readFile(a), "cat a");
    EXPECT_EQ(readFile(b), "dog b");
    EXPECT_EQ(readFile(c), "dog c");

    // A run whose list of files was deleted by hand is refused whole.
    const std::string d = write("d.txt", "cat d");
    const BatchReport next = runWith(&journal, {d});
    // One bad record costs one file, but without the whole list undo cannot tell which files the
    // run wrote, so it refuses before it touches anything.
    ASSERT_TRUE(fs::remove(store_ + "/runs/" + next.journalRun + "/entries"));
    const auto refused = journal.undo(next.journalRun);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find("missing"), std::string::npos) << refused.error().message;
    EXPECT_EQ(readFile(d), "dog d");
}

TEST_F(JournalTest, TwoRunsAtOnceKeepSeparateJournals) {
    std::vector<std::string> mine, theirs;
    for (int i = 0; i < 200; ++i) {
        mine.push_back(write("m/" + std::to_string(i), "cat " + std::to_string(i)));
        theirs.push_back(write("t/" + std::to_string(i), "cat " + std::to_string(i)));
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // A failed expectation in the child would be lost with it, so the child reports by its exit
    // status. It leaves through _exit, which skips the clean-up inherited from the parent: that
    // would work on the scratch folder the parent still uses.
    if (child == 0) {
        Journal journal(store_);
        EditBuffer buffer;
        BatchOptions options;
        options.journal = &journal;
        const auto r = tressel::runBatch(theirs, kCatToDog, buffer, {}, options);
        ::_exit(r.ok() && r->notUndoableCount() == 0 ? 0 : 1);
    }
    Journal journal(store_);
    const BatchReport report = runWith(&journal, mine);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(report.notUndoableCount(), 0u);
    // Both processes wrote to one store at the same moment, and each must have ended up with a run
    // of its own. Which one is newer is not fixed, so the undo below goes by id.
    ASSERT_EQ(journal.history()->size(), 2u);

    auto undone = journal.undo(report.journalRun);
    ASSERT_TRUE(undone.ok());
    EXPECT_EQ(undone->files.size(), mine.size());
    EXPECT_EQ(undone->restoredCount(), mine.size());
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(readFile(mine[static_cast<std::size_t>(i)]), "cat " + std::to_string(i));
        EXPECT_EQ(readFile(theirs[static_cast<std::size_t>(i)]), "dog " + std::to_string(i));
    }
}

// ---------------------------------------------------------------- kills

// Files of several sizes, one in three without a match.
struct Corpus {
    // The three lists run in parallel: index i is one file, its text before a run and its text
    // after it. For a file without a match the two texts are equal.
    std::vector<std::string> paths;
    std::vector<std::string> before;
    std::vector<std::string> after;
};

// The records of a journal file, as (offset, length) of each whole frame.
std::vector<std::pair<std::size_t, std::size_t>> recordSpans(const std::string& data) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    // Reads four bytes, lowest first. Each goes through unsigned char, because a plain char may be
    // negative and would set the higher bits.
    auto get32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + i])) << (8 * i);
        return v;
    };
    for (std::size_t at = 0; at + 8 <= data.size();) {
        // The length field stands four bytes into a record and counts all but twelve of its bytes:
        // a field of 85 means a record of 97. The loop needs eight bytes left to read the field,
        // and it stops at a record that would run past the end.
        const std::size_t len = 12 + get32(at + 4);
        if (at + len > data.size()) break;
        spans.emplace_back(at, len);
        at += len;
    }
    return spans;
}

// The reverse of the reader in recordSpans, lowest byte first: 0x7FFFFFFF is stored as FF FF FF
// 7F. It overwrites four bytes and never makes the data longer, so the position must leave room
// for them.
void put32(std::string& data, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) data[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Replaces the content of an existing file but keeps the file, its owner and its mode, which the
// journal checks. A file that did not exist gets the mode the umask allows, so a test may have to
// set it afterwards.
void writeBytes(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// A history that cannot be read counts as not holding the run. Where that difference matters, a
// test has to check the history itself.
bool inHistory(Journal& journal, const std::string& id) {
    const auto history = journal.history();
    if (!history.ok()) return false;
    return std::any_of(history->begin(), history->end(), [&](const auto& r) { return r.id == id; });
}

TEST_F(JournalTest, UnaccountedEntriesAreRefusedByNameAndTheRunKept) {
    struct Case {
        std::string what;
        std::function<void(const std::string& run)> damage;
        // Whether each of the three files must come back. After a damaged length there is no
        // telling where the next record begins, so the files from that record on are lost to undo,
        // while those before it are still restored.
        std::vector<bool> restored;  // a, b, c
        std::string part;            // the run's file named as not accounted for
    };
    const auto entriesOf = [](const std::string& run) { return readFile(run + "/entries"); };
    const Case cases[] = {
        {"last entry cut short",
         [&](const std::string& run) {
             const std::string e = entriesOf(run);
             writeBytes(run + "/entries", e.substr(0, e.size() - 5));
         },
         {true, true, false}, "entries"},
        {"last entry gone whole",
         [&](const std::string& run) {
             const std::string e = entriesOf(run);
             // Cuts exactly between two records. What remains is whole and nothing in it hints at
             // a loss; the missing file can be noticed only because another part of the run knows
             // how many there were.
             writeBytes(run + "/entries", e.substr(0, recordSpans(e).back().first));
         },
         {true, true, false}, "entries"},
        {"length of the second entry past the end",
         [&](const std::string& run) {
             std::string e = entriesOf(run);
             // The length field is four bytes into the record. This value points far beyond the
             // end of the file, so neither this record nor the one behind it can be located.
             put32(e, recordSpans(e)[1].first + 4, 0x7FFFFFFF);
             writeBytes(run + "/entries", e);
         },
         {true, false, false}, "entries"},
        {"length of the second entry into the third",
         [&](const std::string& run) {
             std::string e = entriesOf(run);
             const std::size_t at = recordSpans(e)[1].first;
             std::uint32_t n = 0;
             for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(e[at + 4 + i])) << (8 * i);
             // Three more than the true length: the record seems to end inside the third one,
             // still within the file. A check against the file's size alone would let this pass.
             put32(e, at + 4, n + 3);
             writeBytes(run + "/entries", e);
         },
         {true, false, false}, "entries"},
        {"totals damaged",
         [&](const std::string& run) {
             std::string d = readFile(run + "/done");
             // Flips one bit in the middle of the totals. The entries are untouched, so the three
             // files are restored, but the run cannot be confirmed complete and stays.
             d[d.size() / 2] ^= 0x40;
             writeBytes(run + "/done", d);
         },
         {true, true, true}, "done"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tag = std::to_string(n++);
        const std::vector<std::string> files = {write(tag + "/a.txt", "cat a"), write(tag + "/b.txt", "cat b"),
                                                write(tag + "/c.txt", "cat c")};
        Journal journal(store_);
        const BatchReport report = runWith(&journal, files);
        ASSERT_EQ(report.rewrittenCount(), 3u);
        const std::string run = store_ + "/runs/" + report.journalRun;
        c.damage(run);

        const auto undone = journal.undo(report.journalRun);
        ASSERT_TRUE(undone.ok()) << undone.error().message;
        for (std::size_t i = 0; i < files.size(); ++i) {
            // The letter at index i completes the text: for the second file this is "cat b" if it
            // must be restored and "dog b" if not.
            EXPECT_EQ(readFile(files[i]), std::string(c.restored[i] ? "cat " : "dog ") + "abc"[i]) << files[i];
            EXPECT_EQ(undoOutcome(*undone, files[i]) == "restored", c.restored[i]) << undoOutcome(*undone, files[i]);
        }
        // The part that cannot be accounted for is named, and the run stays.
        EXPECT_NE(undoOutcome(*undone, run + "/" + c.part), "not in the report");
        EXPECT_NE(undoOutcome(*undone, run + "/" + c.part), "restored");
        EXPECT_GT(undone->leftCount(), 0u);
        // The part refused is no file: the run's three files are counted.
        EXPECT_EQ(undone->fileCount(), 3u);
        EXPECT_EQ(undone->restoredCount(), static_cast<std::size_t>(std::count(c.restored.begin(), c.restored.end(), true)));
        // Counts files only. In the case of the damaged totals it is 0, while leftCount above is
        // not, because the refused part of the journal is a line in the report without being a
        // file.
        EXPECT_EQ(undone->filesLeftCount(), 3u - undone->restoredCount());
        EXPECT_FALSE(undone->removedFromHistory);
        EXPECT_TRUE(inHistory(journal, report.journalRun));
        ASSERT_TRUE(journal.forget().ok());
    }
}

TEST_F(JournalTest, UndoLastRefusesANewestRunItCannotRead) {
    struct Case {
        std::string what;
        std::function<void(const std::string& settings)> damage;
    };
    const Case cases[] = {
        {"settings damaged",
         [](const std::string& p) {
             std::string d = readFile(p);
             d[d.size() / 2] ^= 0x40;
             writeBytes(p, d);
         }},
        {"settings missing", [](const std::string& p) { ASSERT_TRUE(fs::remove(p)); }},
        {"settings a FIFO",
         [](const std::string& p) {
             // Opening a FIFO to read waits until someone opens it to write, so a careless read
             // would hang here. Its mode is 0600, which leaves its kind as the one thing to object
             // to.
             ASSERT_TRUE(fs::remove(p));
             ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << reasonFor(errno);
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tag = std::to_string(n++);
        const std::string older = write(tag + "/older.txt", "cat older");
        const std::string newer = write(tag + "/newer.txt", "cat newer");
        Journal journal(store_);
        const BatchReport first = runWith(&journal, {older});
        const BatchReport second = runWith(&journal, {newer});
        // The ids sort by age, and undoLast has to find the second run to be the newest. If the
        // ids came out the other way, the test would damage the wrong run.
        ASSERT_LT(first.journalRun, second.journalRun);
        c.damage(store_ + "/runs/" + second.journalRun + "/run");

        const auto refused = journal.undoLast();
        ASSERT_FALSE(refused.ok());
        // The refusal names the run it could not read. Passing over it to the older run would undo
        // something the user did not ask for, so both files must still hold the new text.
        EXPECT_NE(refused.error().message.find(second.journalRun), std::string::npos) << refused.error().message;
        EXPECT_EQ(readFile(older), "dog older");
        EXPECT_EQ(readFile(newer), "dog newer");
        EXPECT_TRUE(inHistory(journal, first.journalRun));
        ASSERT_TRUE(journal.forget().ok());
    }
}

TEST_F(JournalTest, KeptContentChangedInPlaceIsRefused) {
    // Same length and times, other bytes: only the checksum tells.
    for (const bool apart : {false, true}) {
        SCOPED_TRACE(apart ? "kept by copy on another file system" : "kept by hard link");
        std::string store = store_;
        if (apart) {
            if (const std::string why = mountTmpfs("apart", "size=8m"); !why.empty()) GTEST_SKIP() << why;
            store = path("apart/state");
        }
        const std::string a = write(apart ? "apart-a.txt" : "a.txt", "cat and more");
        const struct stat before = lstatOf(a);
        Journal journal(store);
        const BatchReport report = runWith(&journal, {a});
        ASSERT_TRUE(report.files[0].undoable) << report.files[0].notUndoableReason;
        const std::string kept = store + "/runs/" + report.journalRun + "/kept/0";
        {
            // Opened without truncation. In the round without the mount this is the old file
            // itself, kept by a link. The three bytes replace "cat" with the same length, and the
            // old times are put back, so size and times give nothing away.
            const int fd = ::open(kept.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0) << reasonFor(errno);
            ASSERT_EQ(::pwrite(fd, "bat", 3, 0), 3);
            const timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(::futimens(fd, times), 0);
            ::close(fd);
        }
        const UndoReport undone = undoLast(journal);
        EXPECT_EQ(undoOutcome(undone, a), "its old content in the undo journal was changed, so it was not restored");
        // The file stays as the run left it: changed old content is not written back, not even
        // with a warning.
        EXPECT_EQ(readFile(a), "dog and more");
    }
}

TEST_F(JournalTest, FifoInTheJournalNeverBlocksUndo) {
    struct Case {
        std::string name;     // in the run's folder
        // Without its entries or its undo log a run cannot be undone at all. The totals only
        // confirm the entries, so the file is still restored, and an unusable kept content costs
        // just the file it belongs to.
        bool refusedWhole;    // the undo fails; otherwise the file is reported
        bool fileRestored;
    };
    const Case cases[] = {
        {"entries", true, false},
        {"undo", true, false},
        {"done", false, true},
        {"kept/0", false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string a = write(std::to_string(n++) + "/a.txt", "cat");
        Journal journal(store_);
        const BatchReport report = runWith(&journal, {a});
        ASSERT_TRUE(report.files[0].undoable);
        const std::string p = store_ + "/runs/" + report.journalRun + "/" + c.name;
        // The result is ignored because the undo log may not exist before the first undo. If undo
        // opened one of these names in the ordinary way, it would wait for a writer that never
        // comes, and the test would hang, not fail.
        fs::remove(p);
        ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << reasonFor(errno);

        const auto undone = journal.undo(report.journalRun);
        if (c.refusedWhole) {
            EXPECT_FALSE(undone.ok());
        } else {
            ASSERT_TRUE(undone.ok()) << undone.error().message;
            EXPECT_EQ(undoOutcome(*undone, a) == "restored", c.fileRestored) << undoOutcome(*undone, a);
        }
        EXPECT_EQ(readFile(a), c.fileRestored ? "cat" : "dog");
        ASSERT_TRUE(journal.forget().ok());
    }
}

TEST_F(JournalTest, StoreThatIsNotTheUsersOwnIsNotUsed) {
    struct Case {
        std::string what;
        // Without root the case is passed over and the others still run, which is why the loop
        // continues there and does not skip the test.
        bool needsRoot;
        // Turns the store at `real` (holding a run) into one not to trust;
        // returns the path to use it by.
        std::function<std::string(const std::string& real)> spoil;
    };
    const Case cases[] = {
        {"writable by others", false,
         [](const std::string& real) {
             EXPECT_EQ(::chmod(real.c_str(), 0777), 0);
             return real;
         }},
        {"writable by its group", false,
         [](const std::string& real) {
             EXPECT_EQ(::chmod(real.c_str(), 0770), 0);
             return real;
         }},
        {"owned by another user", true,
         [](const std::string& real) {
             EXPECT_EQ(::chown(real.c_str(), 1234, 1234), 0) << reasonFor(errno);
             return real;
         }},
        {"reached through a link", false,
         [](const std::string& real) {
             const std::string link = real + "-link";
             fs::create_directory_symlink(real, link);
             return link;
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) continue;
        const std::string tag = std::to_string(n++);
        const std::string real = path(tag + "-state/tressel");
        const std::string planted = write(tag + "/planted.txt", "cat planted");
        {
            // The block ends this journal's life before the store is changed. The run it leaves is
            // what must not be undone later, however complete it is.
            Journal honest(real);
            ASSERT_TRUE(runWith(&honest, {planted}).files[0].undoable);
        }
        const std::string used = c.spoil(real);
        Journal journal(used);
        // The refusal concerns the journal alone: the run still rewrites the file and says why it
        // cannot be undone.
        const std::string a = write(tag + "/a.txt", "cat");
        const BatchReport report = runWith(&journal, {a});
        ASSERT_TRUE(report.files[0].ok) << report.files[0].error;
        EXPECT_TRUE(report.files[0].written);
        EXPECT_FALSE(report.files[0].undoable);
        EXPECT_NE(report.files[0].notUndoableReason.find("not used"), std::string::npos)
            << report.files[0].notUndoableReason;
        const auto refused = journal.undoLast();
        ASSERT_FALSE(refused.ok());
        EXPECT_NE(refused.error().message.find("not used"), std::string::npos) << refused.error().message;
        // The store holds a complete run for this file. It is still not put back, because somebody
        // else could have written what the store says.
        EXPECT_EQ(readFile(planted), "dog planted");
        EXPECT_FALSE(journal.history().ok());
    }
}

TEST_F(JournalTest, RestoringAsAnotherUserNeverAddsSetUserIdAndSaysWhatWasNotPutBack) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another owner";
    // The journal on another file system, so that the old content is copied
    // back into a file of the undoing user's own.
    if (const std::string why = mountTmpfs("apart", "size=8m"); !why.empty()) GTEST_SKIP() << why;
    // The child runs as another user and has to pass through the scratch folder to reach the
    // files. Search permission is enough for that; it need not list the folder.
    ASSERT_EQ(::chmod(dir_.c_str(), 0711), 0);
    ASSERT_EQ(::chown(path("apart").c_str(), 65534, 65534), 0);
    fs::create_directories(path("shared"));
    ASSERT_EQ(::chmod(path("shared").c_str(), 0777), 0);
    const std::string a = write("shared/tool", "cat", 04777);
    // Set again by chmod, because the umask may have taken bits from the mode given when the file
    // was created. Write permission for everyone lets the child rewrite a file that belongs to
    // root.
    ASSERT_EQ(::chmod(a.c_str(), 04777), 0);
    const std::string store = path("apart/state");
    const std::string outcome = inChildAsNobody([&]() -> std::string {
        Journal journal(store);
        EditBuffer buffer;
        BatchOptions options;
        options.journal = &journal;
        const auto run = tressel::runBatch({a}, kCatToDog, buffer, {}, options);
        // The child hands back a sentence and not a failed assertion. A sentence other than the
        // expected one ends up in the message of the checks below.
        if (!run.ok() || !run->files[0].undoable)
            return "the run was not undoable: " + (run.ok() ? run->files[0].notUndoableReason + run->files[0].error : "");
        auto undone = journal.undoLast();
        if (!undone.ok()) return undone.error().message;
        return undone->files.at(0).describe();
    });
    // Finding the words at position 0 means that the outcome begins with them.
    EXPECT_EQ(outcome.rfind("restored, but ", 0), 0u) << outcome;
    EXPECT_NE(outcome.find("its owner (uid 0)"), std::string::npos) << outcome;
    EXPECT_EQ(readFile(a), "cat");
    // The restored file is a new one that belongs to the undoing user. With the old set-user-ID
    // bit it would run under that user's name for anyone, which the old file, being root's, never
    // did.
    EXPECT_EQ(lstatOf(a).st_mode & (S_ISUID | S_ISGID), 0u);
}

TEST_F(JournalTest, PartOfARunThatIsNotTheUsersOwnRefusesItsUndo) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a part of the journal another owner";
    struct Level {
        std::string name;  // in the run's folder; empty: the folder itself
        std::string words;  // how the reason names it
    };
    // Six parts, each spoiled in three ways, make 18 rounds. Each round has a new run and files of
    // its own, so no round depends on what the one before it left.
    const Level levels[] = {
        {"", "the run's folder"},
        {"run", "the run's settings file"},
        {"entries", "the run's entries file"},
        {"done", "the run's totals file"},
        {"kept", "the run's folder of old contents"},
        {"undo", "the run's undo log"},
    };
    struct Spoil {
        std::string what;
        std::string reason;
        // Makes the part at `p` untrustworthy; `aside` is a free path outside the store.
        std::function<void(const std::string& p, const std::string& aside)> apply;
    };
    const Spoil spoils[] = {
        {"writable by others", "can be written by other users",
         [](const std::string& p, const std::string&) {
             // Adds write permission for others to the mode the part already has, so that this is
             // the only difference.
             EXPECT_EQ(::chmod(p.c_str(), (lstatOf(p).st_mode & 07777) | S_IWOTH), 0) << reasonFor(errno);
         }},
        {"owned by another user", "belongs to another user (uid 4321)",
         [](const std::string& p, const std::string&) {
             // Changes the owner of the thing at this path itself and would not follow a link.
             EXPECT_EQ(::lchown(p.c_str(), 4321, 4321), 0) << reasonFor(errno);
         }},
        {"a symbolic link in its place", "is a symbolic link",
         [](const std::string& p, const std::string& aside) {
             // The real part is moved outside the store and a link to it takes its place. The
             // content is right and can be reached, so only a check that does not follow links can
             // find the difference.
             fs::rename(p, aside);
             fs::create_symlink(aside, p);
         }},
    };
    int n = 0;
    for (const Level& level : levels) {
        for (const Spoil& spoil : spoils) {
            SCOPED_TRACE(level.words + ", " + spoil.what);
            const std::string tag = std::to_string(n++);
            const std::string a = write(tag + "/a.txt", "cat a");
            const std::string b = write(tag + "/b.txt", "cat b");
            Journal journal(store_);
            const BatchReport report = runWith(&journal, {a, b});
            ASSERT_EQ(report.rewrittenCount(), 2u);
            const std::string run = store_ + "/runs/" + report.journalRun;
            // A run has no undo log before its first undo, so an empty one is made for the case
            // that spoils it. The chmod that follows gives it the private mode a log must have;
            // for the other parts there is nothing to change and its result does not matter.
            if (level.name == "undo") writeBytes(run + "/undo", "");
            ::chmod((run + "/undo").c_str(), 0600);
            spoil.apply(level.name.empty() ? run : run + "/" + level.name, path(tag + "/aside"));

            const auto refused = journal.undo(report.journalRun);
            ASSERT_FALSE(refused.ok());
            // The sentence is put together from the part and what is wrong with it, for instance
            // "the run's entries file in the undo journal is a symbolic link, so the run is not
            // used".
            EXPECT_EQ(refused.error().message,
                      level.words + " in the undo journal " + spoil.reason + ", so the run is not used");
            EXPECT_EQ(readFile(a), "dog a");
            EXPECT_EQ(readFile(b), "dog b");
            EXPECT_EQ(leftovers(), std::vector<std::string>{});
            ASSERT_TRUE(journal.forget().ok());
        }
    }
}

TEST_F(JournalTest, UserWhoRewroteAnotherUsersFileCanUndoIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another owner";
    struct Case {
        std::string what;
        bool apart;  // the journal on another file system: the old content is copied back
        std::string missing;  // what the undo says it could not put back
    };
    // Beside the file, root's own file is kept by a link and put back, so its owner is right but
    // another user may not set its times. On another file system the undo writes a new file: its
    // times can be set, but it belongs to the undoing user.
    const Case cases[] = {
        {"journal beside the file", false, "its access time could not be put back (" + reasonFor(EPERM) + ")"},
        {"journal on another file system", true, "its owner (uid 0), its group (gid 0) could not be put back"},
    };
    ASSERT_EQ(::chmod(dir_.c_str(), 0711), 0);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tag = std::to_string(n++);
        std::string home = path(tag + "-home");
        if (c.apart) {
            if (const std::string why = mountTmpfs(tag + "-home", "size=8m"); !why.empty()) GTEST_SKIP() << why;
        }
        fs::create_directories(home);
        // Comes after the mount on purpose: a mount hides the folder beneath it, and an owner
        // given earlier would be hidden along with it.
        ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(home.c_str(), 0700), 0);
        // A folder anyone may write, without the sticky bit, and root's file
        // in it that anyone may write.
        fs::create_directories(path(tag + "-shared"));
        ASSERT_EQ(::chmod(path(tag + "-shared").c_str(), 0777), 0);
        const std::string theirs = write(tag + "-shared/theirs.txt", "a cat");
        // The umask would have taken the write bits for others. The child needs them for more than
        // writing: where Linux protects hard links, a user may link another's file only if he can
        // both read and write it.
        ASSERT_EQ(::chmod(theirs.c_str(), 0666), 0);
        makeOld(theirs);  // so that the run's reading moves its access time
        const struct stat before = lstatOf(theirs);
        const std::string outcome = inChildAsNobody([&]() -> std::string {
            Journal journal(home + "/state");
            EditBuffer buffer;
            BatchOptions options;
            options.journal = &journal;
            const auto run = tressel::runBatch({theirs}, kCatToDog, buffer, {}, options);
            if (!run.ok() || !run->files[0].written || !run->files[0].undoable)
                return "the run was not undoable: " +
                       (run.ok() ? run->files[0].error + run->files[0].notUndoableReason : run.error().message);
            // The new file belongs to the child's user and not to root, so the run itself has to
            // warn about that. A run that stays silent here fails the test.
            if (run->files[0].metadataWarning.empty()) return std::string("the run did not say what it could not keep");
            auto undone = journal.undoLast();
            if (!undone.ok()) return undone.error().message;
            if (!undone->removedFromHistory) return std::string("the run stayed in the history");
            return std::to_string(undone->restoredCount()) + " of " + std::to_string(undone->fileCount()) + ": " +
                   undone->files.at(0).describe();
        });
        EXPECT_EQ(outcome, "1 of 1: restored, but " + c.missing);
        EXPECT_EQ(readFile(theirs), "a cat");
        const struct stat after = lstatOf(theirs);
        EXPECT_EQ(after.st_mode & 07777, 0666u);
        // Holds for both cases: the linked file never lost its modification time, and the copy is
        // the user's own file, whose times he may set.
        EXPECT_TRUE(sameTime(after.st_mtim, before.st_mtim));
        if (!c.apart) {
            // Root's own file itself is back, with its owner.
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_uid, 0u);
        }
    }
}

TEST_F(JournalTest, FullJournalStillKeepsTheFilesThatFit) {
    if (const std::string why = mountTmpfs("small", "size=256k"); !why.empty()) GTEST_SKIP() << why;
    // Every word of the big file replaced: its delta would be larger than it.
    std::string dense;
    // 102,400 words of four bytes, 400 KiB, for a journal of 256 KiB. The big file is first in the
    // list, so its failure comes before the small files are kept and must not end the journal for
    // them.
    for (int i = 0; i < (400 << 10) / 4; ++i) dense += "cat.";
    const std::string big = write("big", dense);
    std::vector<std::string> targets = {big};
    for (int i = 0; i < 3; ++i) targets.push_back(write("small" + std::to_string(i), "cat " + std::to_string(i)));
    Journal journal(path("small/state"));
    const BatchReport report = runWith(&journal, targets, kEveryCat);
    ASSERT_EQ(report.rewrittenCount(), targets.size());
    EXPECT_FALSE(report.files[0].undoable);
    EXPECT_NE(report.files[0].notUndoableReason.find(reasonFor(ENOSPC)), std::string::npos)
        << report.files[0].notUndoableReason;
    for (std::size_t i = 1; i < targets.size(); ++i)
        EXPECT_TRUE(report.files[i].undoable) << targets[i] << ": " << report.files[i].notUndoableReason;
    const UndoReport undone = undoLast(journal);
    EXPECT_EQ(undone.restoredCount(), targets.size() - 1);
    // The big file takes index 0 of the targets, so the small file at index i was written with the
    // number i - 1.
    for (std::size_t i = 1; i < targets.size(); ++i) EXPECT_EQ(readFile(targets[i]), "cat " + std::to_string(i - 1));
}

TEST_F(JournalTest, TwoRunsOverTheSameFilesAtOnceLeaveEachFileWhole) {
    std::vector<std::string> files;
    for (int i = 0; i < 300; ++i) files.push_back(write("f/" + std::to_string(i), "cat " + std::to_string(i)));
    ReplaceSettings toCow = kCatToDog;
    toCow.replacement = "cow";
    BatchReport dog, cow;
    // Each thread opens its own Journal on the same store and writes only its own report. Neither
    // report is read before the join.
    std::thread other([&] {
        Journal journal(store_);
        cow = runWith(&journal, files, toCow);
    });
    {
        Journal journal(store_);
        dog = runWith(&journal, files);
    }
    other.join();
    ASSERT_EQ(dog.files.size(), files.size());
    ASSERT_EQ(cow.files.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string n = std::to_string(i);
        const std::string content = readFile(files[i]);
        EXPECT_TRUE(content == "dog " + n || content == "cow " + n) << files[i] << ": " << content;
        // A run may fail on a file because the other changed it meanwhile, but then the other must
        // have got through. If both failed, nobody would have rewritten the file.
        EXPECT_FALSE(!dog.files[i].ok && !cow.files[i].ok)
            << files[i] << " failed in both: " << dog.files[i].error << " / " << cow.files[i].error;
        // With one success, the content has to be that run's. When both report success, either
        // text is right: the run that came later may have found no match any more.
        if (dog.files[i].ok && !cow.files[i].ok) {
            EXPECT_EQ(content.substr(0, 3), "dog") << files[i];
        }
        if (cow.files[i].ok && !dog.files[i].ok) {
            EXPECT_EQ(content.substr(0, 3), "cow") << files[i];
        }
    }
}

// Run by TrashIsEmptyAfterEveryShortRun in a process of its own: one run
// over TRESSEL_TEST_FILE with a journal in TRESSEL_TEST_STORE keeping two
// runs (with TRESSEL_TEST_KEEP_NOTHING, too few bytes for any old content,
// so the run's own folder is dropped as it ends), then a normal exit.
TEST(JournalProcess, OneShortRun) {
    const char* store = std::getenv("TRESSEL_TEST_STORE");
    const char* file = std::getenv("TRESSEL_TEST_FILE");
    // In an ordinary run of all the tests the variables are not set, and this test is skipped.
    if (store == nullptr || file == nullptr) GTEST_SKIP() << "run by TrashIsEmptyAfterEveryShortRun";
    const bool keepNothing = std::getenv("TRESSEL_TEST_KEEP_NOTHING") != nullptr;
    // One byte is less than the shortest content used here, "cat 0" with five, so nothing can be
    // kept. The other limit, 1 MiB, is never reached, and only the number of two runs makes older
    // ones go.
    Journal journal(store, JournalLimits{2, keepNothing ? 1u : std::uint64_t{1} << 20});
    EXPECT_EQ(runWith(&journal, {file}).files.at(0).undoable, !keepNothing);
}

// Run by UndoWithFewDescriptorsRestoresEveryFile in a process of its own,
// started with few descriptors allowed: the undo of the last run of the
// journal in TRESSEL_TEST_STORE, which must restore its TRESSEL_TEST_COUNT
// files.
TEST(JournalProcess, UndoWithFewDescriptors) {
    const char* store = std::getenv("TRESSEL_TEST_STORE");
    const char* count = std::getenv("TRESSEL_TEST_COUNT");
    if (store == nullptr || count == nullptr) GTEST_SKIP() << "run by UndoWithFewDescriptorsRestoresEveryFile";
    Journal journal(store);
    const UndoReport undone = undoLast(journal);
    // A failed check makes this process end with a status other than 0, which is all the parent
    // sees of it.
    EXPECT_EQ(undone.restoredCount(), std::stoul(count));
    for (const auto& f : undone.files) EXPECT_TRUE(f.restored) << f.path << ": " << f.reason;
}

// An undo prepares many files ahead, each with its temporary file and its
// folder open: no more than the process may open, however few that is.
TEST_F(JournalTest, UndoWithFewDescriptorsRestoresEveryFile) {
    std::vector<std::string> paths;
    for (int i = 0; i < 1300; ++i)
        paths.push_back(write("d" + std::to_string(i % 10) + "/f" + std::to_string(i), "cat " + std::to_string(i)));
    Journal journal(store_);
    ASSERT_EQ(runWith(&journal, paths).rewrittenCount(), paths.size());
    // The run's own background work is finished first, so that only the child works on the store
    // from here on.
    tressel::waitForReleases();
    const pid_t child = ::fork();
    // The child starts this same program again with a filter for one test, and hands it the store
    // and the number of files in the environment. Statuses 126 and 127 tell a limit that could not
    // be set from a program that could not be started.
    if (child == 0) {
        ::setenv("TRESSEL_TEST_STORE", store_.c_str(), 1);
        ::setenv("TRESSEL_TEST_COUNT", std::to_string(paths.size()).c_str(), 1);
        // The limit outlasts the exec and applies to the child alone. With 1,300 files to restore
        // and 128 descriptors, an undo that held something open for each file would run out long
        // before the end.
        const rlimit few{128, 128};
        if (::setrlimit(RLIMIT_NOFILE, &few) != 0) ::_exit(126);
        // Keeps the child's test output out of the parent's. The descriptor itself closes on exec,
        // but the copy made on 1 does not inherit that and stays open.
        if (const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC); quiet >= 0) ::dup2(quiet, 1);
        ::execl("/proc/self/exe", "journal_test", "--gtest_filter=JournalProcess.UndoWithFewDescriptors", nullptr);
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    for (std::size_t i = 0; i < paths.size(); ++i) ASSERT_EQ(readFile(paths[i]), "cat " + std::to_string(i)) << paths[i];
}

TEST_F(JournalTest, TrashIsEmptyAfterEveryShortRun) {
    // Counts what lies in the trash at this moment, without waiting for anything. A trash folder
    // that does not exist yet counts as empty.
    const auto trashed = [&] {
        std::size_t n = 0;
        std::error_code ec;
        for (auto it = fs::directory_iterator(store_ + "/trash", ec); !ec && it != fs::directory_iterator(); ++it) ++n;
        return n;
    };
    // Needs a process of its own because the question is what is left when one ends. A wait in
    // this process could not show whether the other had finished its removals before it went.
    const auto runInProcess = [&](const std::string& file, bool keepNothing = false) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::setenv("TRESSEL_TEST_STORE", store_.c_str(), 1);
            ::setenv("TRESSEL_TEST_FILE", file.c_str(), 1);
            // Set in the child only, so the choice does not carry over to the next round.
            if (keepNothing) ::setenv("TRESSEL_TEST_KEEP_NOTHING", "1", 1);
            if (const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC); quiet >= 0) ::dup2(quiet, 1);
            ::execl("/proc/self/exe", "journal_test", "--gtest_filter=JournalProcess.OneShortRun", nullptr);
            ::_exit(127);
        }
        int status = 0;
        return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    // Even rounds keep their run, so from the third of these on an older one has to go. Odd rounds
    // keep nothing and drop their own folder. Both put something in the trash that must be gone
    // when the process ends.
    for (int i = 0; i < 8; ++i) {
        const std::string f = write("f" + std::to_string(i), "cat " + std::to_string(i));
        ASSERT_TRUE(runInProcess(f, i % 2 == 1)) << i;
        EXPECT_EQ(trashed(), 0u) << "after run " << i;
        EXPECT_EQ(readFile(f), "dog " + std::to_string(i));
    }
    // What a killed process left in the trash, with old content in it.
    const std::string left = store_ + "/trash/20000101-000000.000000000-1-killed";
    fs::create_directories(left + "/kept");
    std::ofstream(left + "/kept/0") << "old text";
    ASSERT_EQ(trashed(), 1u);
    // An ordinary run with nothing to do with that folder has to clear it. Nobody else would
    // remove the old text a killed process left.
    ASSERT_TRUE(runInProcess(write("last", "cat last")));
    EXPECT_EQ(trashed(), 0u);
}

class JournalKillTest : public JournalTest {
protected:
    // The generator has a fixed seed, so each test works on the same files and a failure can be
    // repeated.
    Corpus makeCorpus() {
        Corpus c;
        std::mt19937 rng(7);
        for (int i = 0; i < 300; ++i) {
            // Six files of 2 MiB, among sizes from 64 to 8,255 bytes. The large ones take long
            // enough to write that a kill can land in the middle of one.
            const std::size_t size = i % 50 == 0 ? (std::size_t{2} << 20) : 64 + rng() % 8192;
            std::string text(size, 'a' + static_cast<char>(i % 26));
            if (i % 3 != 0) {
                // One match every 1,000 bytes gives 2,098 in a file of 2 MiB, far over the small
                // limit, so runAll uses kEveryCat. The filler is one repeated letter and cannot
                // form the word by itself.
                for (std::size_t at = 0; at + 3 <= size; at += 1000) text.replace(at, 3, "cat");
            }
            std::string edited = text;
            for (std::size_t at = 0; (at = edited.find("cat", at)) != std::string::npos; at += 3)
                edited.replace(at, 3, "dog");
            c.paths.push_back(write("k/d" + std::to_string(i % 7) + "/f" + std::to_string(i), text));
            c.before.push_back(std::move(text));
            c.after.push_back(std::move(edited));
        }
        return c;
    }

    // Runs `work` in a child killed after `delay`; true when it was killed
    // before it ended.
    static bool killedDuring(const std::function<void()>& work, std::chrono::microseconds delay) {
        // The child runs the work and is killed with SIGKILL, which it can neither catch nor clean
        // up after. If it ended first, it stays a zombie until waitpid, so its number cannot have
        // gone to another process and the kill does no harm.
        const pid_t child = ::fork();
        if (child < 0) return false;
        if (child == 0) {
            work();
            ::_exit(0);
        }
        ::usleep(static_cast<useconds_t>(delay.count()));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFSIGNALED(status);
    }

    // Every file holds its old or its new content, whole.
    static void expectWhole(const Corpus& c, std::size_t& newCount) {
        // The count comes back through a parameter because a function that uses ASSERT must return
        // nothing. A file without a match has equal old and new texts and is never counted as new.
        newCount = 0;
        for (std::size_t i = 0; i < c.paths.size(); ++i) {
            const std::string now = readFile(c.paths[i]);
            ASSERT_TRUE(now == c.before[i] || now == c.after[i]) << c.paths[i] << " holds " << now.size() << " bytes";
            newCount += now != c.before[i] ? 1 : 0;
        }
    }

    // Undoes every run in the history; afterwards every file must be old.
    void undoAll(const Corpus& c) {
        Journal journal(store_);
        auto history = journal.history();
        ASSERT_TRUE(history.ok());
        // The list was read once and is not affected by the runs leaving the history. It goes from
        // the newest run to the oldest, so each undo meets the files as its run left them.
        for (const auto& run : *history) {
            auto undone = journal.undo(run.id);
            ASSERT_TRUE(undone.ok()) << undone.error().message;
            // Also holds for a run that was killed: whatever it had rewritten must be in its
            // journal by then, or a file would be left here with the new text.
            EXPECT_EQ(undone->leftLines(), std::vector<std::string>{});
        }
        for (std::size_t i = 0; i < c.paths.size(); ++i) ASSERT_EQ(readFile(c.paths[i]), c.before[i]) << c.paths[i];
        // Files cleaned up as later runs would: temporary files of killed
        // processes are the only leftovers allowed.
        for (const std::string& p : leftovers()) fs::remove(p);
    }

    // The result is dropped because the callers judge by the files on disk. In a child that gets
    // killed there would be nobody to look at it.
    void runAll(const Corpus& c) {
        Journal journal(store_);
        EditBuffer buffer;
        BatchOptions options;
        options.journal = &journal;
        (void)tressel::runBatch(c.paths, kEveryCat, buffer, {}, options);
    }

    // How long one whole run takes here, to spread the kills over it.
    std::chrono::microseconds timeOfOneRun(const Corpus& c) {
        const auto start = std::chrono::steady_clock::now();
        runAll(c);
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        // Takes the measured run back, so the caller starts with the old contents. The time is
        // read before this, so the undo is not part of it.
        undoAll(c);
        // At least 2 ms, so that the moments drawn from it have some spread and the remainder
        // taken from it has a divisor above 0.
        return std::max(took, std::chrono::microseconds(2000));
    }
};

TEST_F(JournalKillTest, KillDuringARunLeavesFilesWholeAndUndoable) {
    const Corpus c = makeCorpus();
    auto span = timeOfOneRun(c);
    std::mt19937 rng(11);
    int killed = 0;
    // Kills at random moments until some of them landed during a run: a run
    // that ended before its kill (the machine got faster than the measured
    // run) halves the span the moments are drawn from.
    for (int iteration = 0; iteration < 16 || (killed < 4 && iteration < 200); ++iteration) {
        // Draws from 0 up to 1.2 times the span, for a span of 10,000 us from 0 to 11,999, so that
        // the end of a run is covered too. The lower bound of 1 keeps the divisor valid after the
        // span has been halved many times.
        const std::chrono::microseconds delay(rng() % static_cast<unsigned>(std::max<long long>(1, span.count() * 12 / 10)));
        SCOPED_TRACE("kill after " + std::to_string(delay.count()) + " us");
        const bool landed = killedDuring([&] { runAll(c); }, delay);
        killed += landed ? 1 : 0;
        if (!landed) span /= 2;
        std::size_t rewritten = 0;
        expectWhole(c, rewritten);
        // Besides checking the journal, this brings the old contents back, and the next round
        // starts from the same state.
        undoAll(c);
    }
    // If no kill had landed, the checks above would have seen complete runs only and proved
    // nothing.
    EXPECT_GT(killed, 0);
}

TEST_F(JournalKillTest, KillDuringAnUndoLeavesFilesWholeAndUndoable) {
    const Corpus c = makeCorpus();
    const auto span = timeOfOneRun(c);
    std::mt19937 rng(13);
    for (int iteration = 0; iteration < 10; ++iteration) {
        // Each round needs a complete run to undo, made here in the parent. The time measured for
        // a run also serves as the span for killing the undo.
        runAll(c);
        const std::chrono::microseconds delay(rng() % static_cast<unsigned>(span.count()));
        SCOPED_TRACE("kill after " + std::to_string(delay.count()) + " us");
        // Whether the kill landed does not matter. If the undo had already finished, the history
        // is empty and undoAll only checks the files; otherwise undoAll has to complete what the
        // killed undo began.
        killedDuring(
            [&] {
                Journal journal(store_);
                (void)journal.undoLast();
            },
            delay);
        std::size_t rewritten = 0;
        expectWhole(c, rewritten);
        undoAll(c);
    }
}

}  // namespace

namespace {

// With keepTimes the new file carries the old one's times exactly, in memory
// and in windows alike, and the journal records it with them: undo finds it
// as the run left it and puts the old file back, with the same times.
TEST_F(JournalTest, KeptTimesGoThroughTheRunAndItsUndo) {
    std::string large(9u << 20, 'x');  // past the window: edited in windows
    // One match at each full MiB from 0 to 8, nine in all, so the edit touches windows across the
    // whole file.
    for (std::size_t at = 0; at + 3 < large.size(); at += 1u << 20) large.replace(at, 3, "cat");
    const std::pair<const char*, std::string> cases[] = {{"small.txt", "a cat and a cat\n"}, {"large.txt", large}};
    Journal journal(store_);
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        const std::string p = write(name, content);
        makeOld(p);
        const struct stat was = lstatOf(p);
        EditBuffer buffer;
        BatchOptions options;
        options.journal = &journal;
        options.keepTimes = true;
        const auto report = tressel::runBatch({p}, kEveryCat, buffer, {}, options);
        ASSERT_TRUE(report.ok()) << report.error().message;
        ASSERT_EQ(report->rewrittenCount(), 1u) << report->files[0].error;
        EXPECT_TRUE(report->files[0].undoable) << report->files[0].notUndoableReason;
        const struct stat run = lstatOf(p);
        // Another inode with the same times: the file was really replaced, and its times cannot
        // tell the new one from the old.
        EXPECT_NE(run.st_ino, was.st_ino);
        EXPECT_TRUE(sameTime(run.st_mtim, was.st_mtim));
        EXPECT_TRUE(sameTime(run.st_atim, was.st_atim));
        EXPECT_EQ(readFile(p).find("cat"), std::string::npos);

        const UndoReport undone = undoLast(journal);
        EXPECT_EQ(undoOutcome(undone, p), "restored");
        EXPECT_TRUE(undone.removedFromHistory);
        // Taken before the content is read below, since reading may move the access time.
        const struct stat back = lstatOf(p);
        EXPECT_TRUE(sameTime(back.st_mtim, was.st_mtim));
        EXPECT_TRUE(sameTime(back.st_atim, was.st_atim));
        EXPECT_EQ(readFile(p), content);
    }
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

}  // namespace

namespace {

// Like undoLast above: a redo that must be possible. A refusal is recorded as a failure and gives
// an empty report; tests that expect one ask the journal directly.
tressel::RedoReport redoLast(Journal& journal) {
    auto result = journal.redoLast();
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    return result.ok() ? std::move(result.value()) : tressel::RedoReport{};
}

// Redo puts back the very files the run wrote; the run is in the history
// again and undoes as before, as many times as asked.
TEST_F(JournalTest, RedoAppliesTheUndoneRunAgainAndItUndoesAgain) {
    Journal journal(store_);
    const std::vector<std::string> paths{write("a.txt", "a cat"), write("sub/b.txt", "cat cat\r\n")};
    const BatchReport report = runWith(&journal, paths);
    ASSERT_EQ(report.rewrittenCount(), 2u);
    // The files as the run left them. Redo has to bring back these same files, which the inode and
    // time checks in the loop compare against.
    std::vector<struct stat> ran;
    for (const std::string& p : paths) ran.push_back(lstatOf(p));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const UndoReport undone = undoLast(journal);
        ASSERT_EQ(undone.restoredCount(), 2u) << ::testing::PrintToString(undone.leftLines());
        EXPECT_EQ(readFile(paths[0]), "a cat");
        EXPECT_TRUE(journal.history()->empty());
        // The undone run is out of the history but still on offer for redo: its id is the one the
        // run had, and the redo returns it to the history under that id.
        const auto candidate = journal.redoCandidate();
        ASSERT_TRUE(candidate.ok()) << candidate.error().message;
        EXPECT_EQ(candidate->id, report.journalRun);

        const tressel::RedoReport redone = redoLast(journal);
        EXPECT_EQ(redone.redoneCount(), 2u) << ::testing::PrintToString(redone.leftLines());
        EXPECT_TRUE(redone.backInHistory);
        EXPECT_EQ(readFile(paths[0]), "a dog");
        EXPECT_EQ(readFile(paths[1]), "dog dog\r\n");
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const struct stat now = lstatOf(paths[i]);
            EXPECT_EQ(now.st_ino, ran[i].st_ino);  // the run's own file, not a copy
            EXPECT_TRUE(sameTime(now.st_mtim, ran[i].st_mtim));
        }
        const auto history = journal.history();
        ASSERT_TRUE(history.ok());
        ASSERT_EQ(history->size(), 1u);
        EXPECT_EQ(history->front().id, report.journalRun);
        // The redo has to take back the marks the undo made. If they stayed, the next undo would
        // take the files for restored already and skip them.
        EXPECT_FALSE(history->front().partlyUndone());
        const auto none = journal.redoCandidate();
        ASSERT_FALSE(none.ok());
        EXPECT_EQ(none.error().message, Journal::kNoRunToRedo);
    }
    const UndoReport last = undoLast(journal);
    EXPECT_EQ(last.restoredCount(), 2u) << ::testing::PrintToString(last.leftLines());
    EXPECT_TRUE(last.removedFromHistory);
    EXPECT_EQ(readFile(paths[0]), "a cat");
    EXPECT_EQ(readFile(paths[1]), "cat cat\r\n");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// An undo lets go of its links in the run's folder in the background; a redo
// at once after it in the same process makes those names again, and the late
// removal must not take them: the next undo still finds the old content.
TEST_F(JournalTest, RedoRightAfterAnUndoKeepsWhatTheNextUndoNeeds) {
    Journal journal(store_);
    const std::vector<std::string> paths{write("a.txt", "a cat"), write("sub/b.txt", "cat cat")};
    ASSERT_EQ(runWith(&journal, paths).rewrittenCount(), 2u);
    // Lets the run's own background work finish before the releaser is held, so that only the
    // undo's removals are waiting when the redo starts.
    tressel::waitForReleases();
    // The releaser does nothing it is handed until someone waits for it.
    struct Unhold {
        // Also runs when an assertion ends the test early. The waiting work is let through first
        // and then the switch is cleared, since it is global and would slow or change later tests.
        ~Unhold() {
            tressel::waitForReleases();
            tressel::releaserhook::holdUntilWaited = false;
        }
    } unhold;
    tressel::releaserhook::holdUntilWaited = true;

    ASSERT_EQ(undoLast(journal).restoredCount(), 2u);
    const tressel::RedoReport redone = redoLast(journal);
    EXPECT_EQ(redone.redoneCount(), 2u) << ::testing::PrintToString(redone.leftLines());
    // Only now do the removals left over from the undo take place, after the redo has made the
    // same names again. The undo that follows shows whether they took something of the redo's.
    tressel::waitForReleases();
    const UndoReport again = undoLast(journal);
    EXPECT_EQ(again.restoredCount(), 2u) << ::testing::PrintToString(again.leftLines());
    EXPECT_EQ(readFile(paths[0]), "a cat");
    EXPECT_EQ(readFile(paths[1]), "cat cat");
}

// A file changed since the undo is named and left; the others are redone,
// and undoing the run again takes back just those.
TEST_F(JournalTest, RedoLeavesFilesChangedSinceTheUndo) {
    Journal journal(store_);
    const std::vector<std::string> paths{write("a.txt", "cat"), write("b.txt", "cat"), write("c.txt", "cat")};
    ASSERT_EQ(runWith(&journal, paths).rewrittenCount(), 3u);
    ASSERT_EQ(undoLast(journal).restoredCount(), 3u);
    // The user's own text after the undo. Redo must treat it as undo treats an edit after a run:
    // name it and leave it.
    write("b.txt", "my own cat");
    const tressel::RedoReport redone = redoLast(journal);
    EXPECT_EQ(redone.leftLines(), std::vector<std::string>{paths[1] + ": changed since the undo, left as it is"});
    EXPECT_EQ(readFile(paths[0]), "dog");
    EXPECT_EQ(readFile(paths[1]), "my own cat");
    EXPECT_EQ(readFile(paths[2]), "dog");
    const auto history = journal.history();
    ASSERT_TRUE(history.ok());
    ASSERT_EQ(history->size(), 1u);
    // For b the run is still undone. That is why the next undo counts it as restored earlier and
    // does not touch the user's text.
    EXPECT_EQ(history->front().filesUndone, 1u);

    const UndoReport undone = undoLast(journal);
    EXPECT_EQ(undone.restoredCount(), 3u);
    EXPECT_TRUE(undone.files[1].restoredEarlier);
    EXPECT_TRUE(undone.removedFromHistory);
    EXPECT_EQ(readFile(paths[0]), "cat");
    EXPECT_EQ(readFile(paths[1]), "my own cat");
    EXPECT_EQ(readFile(paths[2]), "cat");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A journal on another file system cannot keep the run's files by a link:
// redo says so and leaves the files as the undo put them.
TEST_F(JournalTest, RedoWithTheJournalApartSaysWhy) {
    if (const std::string why = mountTmpfs("files-fs", "size=8m"); !why.empty()) GTEST_SKIP() << why;
    Journal journal(store_);
    const std::string a = write("files-fs/a.txt", "cat");
    ASSERT_EQ(runWith(&journal, {a}).rewrittenCount(), 1u);
    ASSERT_EQ(undoLast(journal).restoredCount(), 1u);
    const tressel::RedoReport redone = redoLast(journal);
    // The redo as a whole is not an error: it returns a report in which the file is left with its
    // reason. Nothing was redone, so the run does not return to the history, and it is no longer
    // offered either.
    EXPECT_EQ(redone.leftLines(),
              std::vector<std::string>{a + ": the undo journal is on another file system, so the undo did not keep the "
                                           "run's content; not redone"});
    EXPECT_FALSE(redone.backInHistory);
    EXPECT_EQ(readFile(a), "cat");
    EXPECT_TRUE(journal.history()->empty());
    EXPECT_FALSE(journal.redoCandidate().ok());
}

// The run's files kept for redo count towards the store's limit: a run
// whose old and new content would not fit together is not kept for redo.
TEST_F(JournalTest, RedoContentCountsTowardsTheLimit) {
    const std::string content = "cat" + std::string(997, 'x');
    // The old and the new text have 1,000 bytes each, 2,000 together: they fit within 3,000 and
    // not within 1,500. The run alone fits in both cases, so the limit shows only once undo wants
    // to keep the run's file as well.
    for (const auto& [limit, redoable] : {std::pair{std::uint64_t{3000}, true}, std::pair{std::uint64_t{1500}, false}}) {
        SCOPED_TRACE(limit);
        JournalLimits limits;
        limits.maxKeptBytes = limit;
        Journal journal(store_, limits);
        const std::string a = write("a.txt", content);
        ASSERT_EQ(runWith(&journal, {a}).notUndoableCount(), 0u);
        ASSERT_TRUE(undoLast(journal).removedFromHistory);
        EXPECT_EQ(journal.redoCandidate().ok(), redoable);
        EXPECT_EQ(readFile(a), content);
    }
}

// Only the most recently undone run is redone, and a later run ends it.
TEST_F(JournalTest, NothingToRedoIsSaid) {
    Journal journal(store_);
    // Expects the refusal with its exact sentence. The text names the situation in the trace,
    // since the same check is made in several places.
    const auto noRun = [&](const char* what) {
        SCOPED_TRACE(what);
        const auto r = journal.redoLast();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, Journal::kNoRunToRedo);
    };
    noRun("no store");
    const std::string a = write("a.txt", "cat");
    const std::string b = write("b.txt", "cat");
    runWith(&journal, {a});
    noRun("a run not undone");
    runWith(&journal, {b});
    undoLast(journal);
    undoLast(journal);  // the older run: now the one to redo
    const auto candidate = journal.redoCandidate();
    ASSERT_TRUE(candidate.ok());
    EXPECT_EQ(candidate->filesRewritten, 1u);
    // Both runs rewrote a single file, so only the path shows that the run undone last was redone
    // and not the one undone before it.
    EXPECT_EQ(redoLast(journal).files.at(0).path, a);
    EXPECT_EQ(readFile(b), "cat");
    undoLast(journal);
    // After a new run, the undone one is no longer on offer: putting its files back could go
    // against what the user has done since.
    runWith(&journal, {b});
    noRun("a later run");
    EXPECT_EQ(readFile(a), "cat");
}

}  // namespace
