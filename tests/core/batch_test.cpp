// SPDX-License-Identifier: Apache-2.0
#include "tressel/batch.h"
#include "tressel/folder_walk.h"
#include "tressel/preview.h"
#include "tressel/journal.h"

#include "scratch_dir.h"

#include "io/commit_group_hook.h"
#include "run/entry.h"
#include "stream/stream_edit.h"
#include "forced_workers.h"
#include "progress_events.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tressel::testing;
using tressel::BatchReport;
using tressel::EditBuffer;
using tressel::EntryOutcome;
using tressel::ProgressEvent;
using tressel::ReplaceSettings;

// Settings shared by many tests: letter case must match, and the limit of 99 is above the number
// of matches in the files those tests edit, so it does not cut their runs short. A test about the
// limit, or one that needs the text to change length, brings its own settings.
const ReplaceSettings kCatToDog{"cat", "dog", true, "99"};


// What one runOn() call gave. Either report holds a value or refusal holds the reason, so a test
// checks report first and prints refusal when it is empty.
struct Outcome {
    std::optional<BatchReport> report;  // empty when the settings were refused
    std::string refusal;
    std::vector<ProgressEvent> events;
};

// Runs the batch with a new EditBuffer for each call and without options, so no stop flag, journal
// or progress counters take part. The events are collected in the order the callback receives
// them. Tests that must act in the middle of a run call runBatch() themselves with a callback of
// their own.
Outcome runOn(const std::vector<std::string>& targets, const ReplaceSettings& settings = kCatToDog) {
    Outcome out;
    EditBuffer buffer;
    auto result = tressel::runBatch(targets, settings, buffer,
                                    [&](const ProgressEvent& e) { out.events.push_back(e); });
    if (result)
        out.report = std::move(result.value());
    else
        out.refusal = result.error().message;
    return out;
}

class BatchTest : public ScratchDirTest {
protected:
    // The entry failed with the system's reason `err`, and the file is
    // exactly as before with no temporary file beside it.
    void expectFailedAndIntact(const Outcome& out, std::size_t index, const std::string& p,
                               const std::string& content, const struct stat& before, int err) {
        // A fatal check needs a function that returns void, which is why this helper hands nothing
        // back. It guards the reads of the optional below, as a refused run has no entries to look
        // at.
        ASSERT_TRUE(out.report.has_value()) << out.refusal;
        const auto& r = out.report->files.at(index);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.written);
        EXPECT_EQ(r.replacements, 0u);
        // The system's wording is searched for inside the message rather than compared with the
        // whole of it, so the text around it may change without breaking the tests.
        EXPECT_NE(r.error.find(reasonFor(err)), std::string::npos) << r.error;
        EXPECT_EQ(readFile(p), content);
        const struct stat after = lstatOf(p);
        // The inode and the modification time cover two ways of touching a file: a rename over it
        // would bring another inode, and a write in place would move the time. Comparing the
        // content alone would miss a file rewritten with the same bytes.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_TRUE(sameTime(after.st_mtim, before.st_mtim));
        EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
    }
};

TEST_F(BatchTest, WritesExactlyTheEditedBytes) {
    struct Case {
        std::string fileName;
        std::string before;
        std::string after;
        std::uint64_t replacements;
    };
    // The length given to std::string keeps the NUL bytes, at which a plain literal would end:
    // NUL, cat, NUL, CR, LF, cat is 1 + 3 + 1 + 1 + 1 + 3 = 10 bytes. In mixed.txt "cats" becomes
    // "dogs" because whole words are not asked for, and the LF and CR LF line ends must both come
    // through as they were.
    const Case cases[] = {
        {"crlf.txt", "cat cat cat\r\n", "dog dog dog\r\n", 3},
        {"bare.txt", "cat", "dog", 1},
        {"nul.bin", std::string("\0cat\0\r\ncat", 10), std::string("\0dog\0\r\ndog", 10), 2},
        {"mixed.txt", "a cat\nand\r\ncats\n", "a dog\nand\r\ndogs\n", 2},
        // The longest name the system allows still gets its temporary file.
        {std::string(255, 'n'), "cat\n", "dog\n", 1},
    };
    for (const Case& c : cases) {
        // The name of 255 letters is cut so that a failure message stays readable.
        SCOPED_TRACE(c.fileName.substr(0, 20));
        const std::string p = write(c.fileName, c.before);
        const Outcome out = runOn({p});
        ASSERT_TRUE(out.report) << out.refusal;
        const auto& r = out.report->files.at(0);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(r.written);
        EXPECT_EQ(r.replacements, c.replacements);
        EXPECT_EQ(r.path, p);
        EXPECT_EQ(readFile(p), c.after);
        // The whole list is compared, so a missing, doubled or misplaced event shows.
        // finishedEvent() takes the number of failed entries first and the number of entries
        // second.
        EXPECT_EQ(out.events, (std::vector{startedEvent(0, 1), doneEvent(0, 1, EntryOutcome::Rewritten), finishedEvent(0, 1)}));
        EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
    }
}

// A limit reached early: the matches past it counted exactly (a file in
// windows, the limit reached in its first; a UTF-16 file, searched decoded),
// the bytes written those the limit allows, and the preview counting the same.
TEST_F(BatchTest, SaysHowManyMatchesTheLimitStopped) {
    // Each round adds 9 bytes and two matches, one a word of its own and one inside "cats". The
    // loop ends at the first length above 5 MiB, after 582543 rounds, so the file holds 1165086
    // matches, of which 582543 are whole words. The expected counts below are worked out from
    // words and not from a search.
    std::string big;
    std::uint64_t words = 0;
    while (big.size() <= (std::size_t{5} << 20)) {
        big += "cat cats ";
        ++words;
    }
    // Builds little-endian UTF-16 with its byte-order mark by putting a zero byte after each
    // character, so "cat" becomes 63 00 61 00 74 00. That holds for ASCII input only.
    auto utf16 = [](std::string_view ascii) {
        std::string s = "\xFF\xFE";
        for (char c : ascii) s += {c, '\0'};
        return s;
    };
    struct Case {
        const char* name;
        ReplaceSettings settings;
        std::string before;
        std::string after;
        std::uint64_t replacements;
        std::uint64_t remaining;
        const char* encoding;
    };
    // The option is set by name because the braces fill only the first four members.
    ReplaceSettings wholeWords{"cat", "dog", true, "2"};
    wholeWords.wholeWords = true;
    // The first 18 bytes of big are two rounds of "cat cats ", so an expected text is a new
    // 18-byte start followed by big.substr(18). With a limit of 3 the start becomes "dog dogs dog
    // cats ", which leaves 2 * words - 3 matches. With whole words and a limit of 2 it becomes
    // "dog cats dog cats ", and words - 2 are left, as "cats" does not count.
    const Case cases[] = {
        {"in windows", {"cat", "dog", true, "3"}, big, "dog dogs dog cats " + big.substr(18), 3, 2 * words - 3,
         "UTF-8"},
        {"in windows, whole words", wholeWords, big, "dog cats dog cats " + big.substr(18), 2, words - 2, "UTF-8"},
        {"UTF-16", {"cat", "dog", true, "2"}, utf16("cat cat cat cat cat"), utf16("dog dog cat cat cat"), 2, 3,
         "UTF-16LE with BOM"},
        {"limit not reached", {"cat", "dog", true, "5"}, utf16("cat cat"), utf16("dog dog"), 2, 0,
         "UTF-16LE with BOM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = write("limited.txt", c.before);
        EditBuffer buffer;
        // The preview has to come before the run: it needs the file with its matches still in
        // place, and the run then rewrites that file. Both use the same buffer one after the
        // other.
        auto preview = tressel::runPreview({p}, c.settings, buffer);
        ASSERT_TRUE(preview);
        const tressel::FilePreview& f = preview->files.at(0);
        EXPECT_EQ(f.replacements, c.replacements);
        EXPECT_EQ(f.remaining, c.remaining);
        // The flag goes with matches left over and not with the limit being set: two matches under
        // a limit of 5 leave it false, while five matches under a limit of 2 set it and give 3
        // remaining.
        EXPECT_EQ(f.limitReached, c.remaining > 0);
        auto run = tressel::runBatch({p}, c.settings, buffer);
        ASSERT_TRUE(run);
        const tressel::FileReport& r = run->files.at(0);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.encoding, c.encoding);
        EXPECT_EQ(r.replacements, c.replacements);
        EXPECT_EQ(r.remaining, c.remaining);
        EXPECT_EQ(r.limitReached, c.remaining > 0);
        // The second half of the sentence appears only when something was left, as in "2
        // replacements; the limit stopped 3 more" against a plain "2 replacements".
        EXPECT_EQ(r.describe(), std::to_string(c.replacements) + " replacements" +
                                    (c.remaining > 0 ? "; the limit stopped " + std::to_string(c.remaining) + " more"
                                                     : std::string()));
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts on a mismatch, and
        // these can be over 5 MiB long.
        EXPECT_TRUE(readFile(p) == c.after);
    }
}

// A file without a match counts as a success that wrote nothing: ok is true, written is false, and
// its event carries NoMatch instead of Rewritten. The file must keep its inode and its times, not
// just its bytes.
TEST_F(BatchTest, FileWithoutMatchIsNotWritten) {
    const std::string content = "no such animal here\r\n";
    const std::string p = write("plain.txt", content);
    makeOld(p);
    const struct stat before = lstatOf(p);

    const Outcome out = runOn({p});
    ASSERT_TRUE(out.report);
    const auto& r = out.report->files.at(0);
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.written);
    EXPECT_EQ(r.replacements, 0u);
    EXPECT_EQ(readFile(p), content);
    const struct stat after = lstatOf(p);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(sameTime(after.st_mtim, before.st_mtim));
    // The change time is the strictest of these checks. A program cannot set it back, so it would
    // show a write whose modification time was restored afterwards, or a mere change of mode or
    // owner.
    EXPECT_TRUE(sameTime(after.st_ctim, before.st_ctim));
    EXPECT_EQ(out.events, (std::vector{startedEvent(0, 1), doneEvent(0, 1, EntryOutcome::NoMatch), finishedEvent(0, 1)}));
}

// A new file renamed over the path as it was given would replace the link itself and leave the
// target with the old text. The test therefore looks at both ends: the link must still be a link
// with the same words in it, and the target must hold the new text with its mode of 0640.
TEST_F(BatchTest, SymbolicLinkStaysALinkAndItsTargetIsRewritten) {
    const std::string target = write("real/target.txt", "the cat\n", 0640);
    fs::create_directories(path("links"));
    const std::string link = path("links/link.txt");
    // The link text is relative and is resolved from the folder that holds the link, links/, and
    // not from the working directory or from the folder of the target.
    const std::string linkText = "../real/target.txt";
    ASSERT_EQ(::symlink(linkText.c_str(), link.c_str()), 0);

    const Outcome out = runOn({link});
    ASSERT_TRUE(out.report);
    EXPECT_TRUE(out.report->files.at(0).ok) << out.report->files.at(0).error;
    EXPECT_TRUE(S_ISLNK(lstatOf(link).st_mode));
    EXPECT_EQ(fs::read_symlink(link).string(), linkText);
    EXPECT_EQ(readFile(target), "the dog\n");
    EXPECT_EQ(lstatOf(target).st_mode & 07777, 0640u);
    EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
}

TEST_F(BatchTest, KeepsPermissionBitsAndOwner) {
    const bool root = ::geteuid() == 0;
    // The last two modes carry the set-user-ID and set-group-ID bits. Linux clears these when the
    // owner of an executable file changes, so as root, where the new file has to be given another
    // owner too, they survive only if the mode is set after the owner.
    const mode_t modes[] = {0600, 0640, 0755, 0444, 04755, 02750};
    for (mode_t mode : modes) {
        if (!root && (mode & 0200) == 0) continue;  // refused for a user who may not write it
        SCOPED_TRACE(mode);
        const std::string p = write("mode" + std::to_string(mode), "cat\n", mode);
        if (root) {
            ASSERT_EQ(::chown(p.c_str(), 1234, 5678), 0);
            ASSERT_EQ(::chmod(p.c_str(), mode), 0);  // chown cleared the set-ID bits
        }
        const Outcome out = runOn({p});
        ASSERT_TRUE(out.report);
        EXPECT_TRUE(out.report->files.at(0).ok) << out.report->files.at(0).error;
        EXPECT_EQ(readFile(p), "dog\n");
        const struct stat st = lstatOf(p);
        // The mask 07777 takes in the set-ID and sticky bits beside the nine permission bits; a
        // mask of 0777 would let a lost set-ID bit pass.
        EXPECT_EQ(st.st_mode & 07777, mode);
        if (root) {
            EXPECT_EQ(st.st_uid, 1234u);
            EXPECT_EQ(st.st_gid, 5678u);
        }
    }
}

TEST_F(BatchTest, DiskFullLeavesOriginalAndNoTemporaryFile) {
    if (const std::string why = mountTmpfs("full", "size=64k"); !why.empty()) GTEST_SKIP() << why;
    // The text is 4006 bytes, so it fits in one block of 4096. Once the filler has taken the
    // remaining blocks, the 64 KiB file system has no room for the data of a second copy.
    const std::string content = "a cat\n" + std::string(4000, 'x');
    const std::string p = write("full/f.txt", content);
    // Fill every remaining block.
    {
        const int fd = ::open(path("full/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'z');
        // A short write still counts as progress, so the loop ends only when nothing more fits or
        // the write fails. The check after it makes sure that a full disk was the reason and not
        // some other error.
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ASSERT_EQ(errno, ENOSPC);
        ::close(fd);
    }
    const std::string ok1 = write("ok1.txt", "cat 1\n");
    const std::string ok2 = write("ok2.txt", "cat 2\n");
    const struct stat before = lstatOf(p);

    // Files on another file system in the same group still succeed.
    const Outcome out = runOn({ok1, p, ok2});
    expectFailedAndIntact(out, 1, p, content, before, ENOSPC);
    EXPECT_TRUE(out.report->files.at(0).ok);
    EXPECT_TRUE(out.report->files.at(2).ok);
    EXPECT_EQ(readFile(ok1), "dog 1\n");
    EXPECT_EQ(readFile(ok2), "dog 2\n");
    // One failed entry of three, and the full disk is charged to that entry alone: its neighbours
    // in the list lie on another file system and are committed.
    EXPECT_EQ(out.events.back(), finishedEvent(1, 3));
}

TEST_F(BatchTest, ReadOnlyMountLeavesOriginalAndNoTemporaryFile) {
    if (const std::string why = mountTmpfs("ro", "size=1m"); !why.empty()) GTEST_SKIP() << why;
    const std::string content = "cat on a read-only mount\n";
    const std::string p = write("ro/f.txt", content);
    // The file has to be written before this remount, since nothing can be created on the mount
    // afterwards. A remount finds the file system by its mount point, so the source and type are
    // left null.
    ASSERT_EQ(::mount(nullptr, path("ro").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << reasonFor(errno);
    const struct stat before = lstatOf(p);

    const Outcome out = runOn({p});
    expectFailedAndIntact(out, 0, p, content, before, EROFS);
    EXPECT_EQ(out.events.back(), finishedEvent(1, 1));
}

TEST_F(BatchTest, ImmutableFileLeavesOriginalAndNoTemporaryFile) {
    const std::string content = "an immutable cat\n";
    const std::string p = write("f.txt", content);
    if (const std::string why = setImmutable(p, true); !why.empty()) GTEST_SKIP() << why;
    const struct stat before = lstatOf(p);

    // The temporary file can be made; renaming it over the file cannot.
    const Outcome out = runOn({p, p});
    expectFailedAndIntact(out, 0, p, content, before, EPERM);
    // The second entry is the same path again. It is not tried a second time but points at entry 0
    // and repeats its failure, so both entries count in the finished event: 2 failed of 2.
    const auto& again = out.report->files.at(1);
    EXPECT_EQ(again.sameFileAs, std::optional<std::size_t>(0));
    EXPECT_FALSE(again.ok);
    EXPECT_NE(again.error.find(reasonFor(EPERM)), std::string::npos) << again.error;
    EXPECT_EQ(out.events.back(), finishedEvent(2, 2));
}

// Here the folder carries the immutable flag, so no name can be added to it, and the run is
// stopped before a temporary file exists. With an immutable file, by contrast, the failure comes
// at the rename.
TEST_F(BatchTest, ImmutableDirectoryLeavesOriginalAndNoTemporaryFile) {
    const std::string content = "a cat in a locked directory\n";
    const std::string p = write("locked/f.txt", content);
    if (const std::string why = setImmutable(path("locked"), true); !why.empty()) GTEST_SKIP() << why;
    const struct stat before = lstatOf(p);

    const Outcome out = runOn({p});
    expectFailedAndIntact(out, 0, p, content, before, EPERM);
}

TEST_F(BatchTest, BadEntriesAreReportedAndTheRunGoesOn) {
    const std::string good1 = write("good1.txt", "cat\n");
    const std::string missing = path("missing.txt");
    const std::string directory = path("subdir");
    fs::create_directories(directory);
    const std::string fifo = path("fifo");
    // Opening a FIFO for reading normally waits until someone opens it for writing, and nobody
    // does here. The run has to tell what kind of file it is without such a wait.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string good2 = write("good2.txt", "cat cat\n");

    ::alarm(60);  // a FIFO that blocks the run would otherwise hang the test
    const Outcome out = runOn({good1, missing, directory, fifo, "/dev/null", good2});
    ::alarm(0);
    ASSERT_TRUE(out.report);
    const auto& files = out.report->files;
    struct Expect {
        std::size_t index;
        std::string reason;
    };
    const Expect failures[] = {
        {1, reasonFor(ENOENT)}, {2, reasonFor(EISDIR)}, {3, "not a regular file"}, {4, "not a regular file"}};
    for (const Expect& e : failures) {
        SCOPED_TRACE(files.at(e.index).path);
        EXPECT_FALSE(files.at(e.index).ok);
        EXPECT_FALSE(files.at(e.index).written);
        EXPECT_NE(files.at(e.index).error.find(e.reason), std::string::npos) << files.at(e.index).error;
    }
    EXPECT_TRUE(files.at(0).ok);
    EXPECT_TRUE(files.at(5).ok);
    EXPECT_EQ(readFile(good1), "dog\n");
    EXPECT_EQ(readFile(good2), "dog dog\n");
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_TRUE(fs::is_directory(directory));
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    // Started and done events are checked as two separate lists, because the done event of an
    // entry may come after the started events of later entries. Within each kind the order must be
    // that of the list.
    std::vector<ProgressEvent> started, done;
    for (std::size_t i = 0; i < 6; ++i) {
        started.push_back(startedEvent(i, 6));
        done.push_back(doneEvent(i, 6, files[i].outcome()));
    }
    EXPECT_EQ(eventsOf(out.events, Kind::EntryStarted), started);
    EXPECT_EQ(eventsOf(out.events, Kind::EntryDone), done);
    EXPECT_EQ(out.events.back(), finishedEvent(4, 6));
    const std::vector<std::string> lines = out.report->failureLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], missing + ": " + files[1].error);
    EXPECT_EQ(lines[3], "/dev/null: " + files[4].error);
    EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
}

// Runs the batch on `p` in a child that, as root, becomes nobody, so that
// permissions hold for root's tests too. Returns "ok\n" or "failed\n" and
// the reason.
std::string runAsNobody(const std::string& p) {
    // The report stays in the child, so what the test needs to know comes back as text. Settings
    // that were refused give a third form, "refused: " and the reason, which matches neither of
    // the other two.
    return inChildAsNobody([&p] {
        const Outcome out = runOn({p});
        if (!out.report) return "refused: " + out.refusal;
        return (out.report->files[0].ok ? "ok\n" : "failed\n") + out.report->files[0].error;
    });
}

TEST_F(BatchTest, FilesWithoutPermissionAreReportedAndNotWritten) {
    const bool root = ::geteuid() == 0;
    // The child runs as another user when the test is root, and that user must be able to pass
    // through this folder. Otherwise access would fail here and not at the permission under test.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    // A directory the user may write, so that only the file's own
    // permission can stop the rename.
    fs::create_directories(path("open"));
    ASSERT_EQ(::chmod(path("open").c_str(), 0777), 0);
    struct Case {
        const char* name;
        std::string file;
        mode_t mode;  // for root the file stays root's
    };
    // Root keeps the ownership of the files, so the child is denied by the bits for others: 0600
    // allows it nothing, 0644 only reading. An ordinary user owns the files, so the owner's own
    // bits have to deny it: 0000 and 0444.
    const Case cases[] = {
        {"unreadable", "secret.txt", root ? mode_t{0600} : mode_t{0000}},
        {"read-only in a writable directory", "open/readonly.txt", root ? mode_t{0644} : mode_t{0444}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string content = "a protected cat\n";
        const std::string p = write(c.file, content, c.mode);
        const struct stat before = lstatOf(p);

        const std::string message = runAsNobody(p);
        EXPECT_EQ(message.rfind("failed\n", 0), 0u) << message;
        EXPECT_NE(message.find(reasonFor(EACCES)), std::string::npos) << message;
        // Without root the unreadable file has mode 0000, so the test itself could not read it
        // back. This changes neither the inode nor the modification time compared below; it does
        // move the change time, which is why that one is not checked.
        ASSERT_EQ(::chmod(p.c_str(), 0600), 0);
        EXPECT_EQ(readFile(p), content);
        const struct stat after = lstatOf(p);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_TRUE(sameTime(after.st_mtim, before.st_mtim));
        EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
    }
}

// Hard links, which a rewrite separates: hard_link_test.cpp.
TEST_F(BatchTest, SameFileTwiceIsProcessedOnce) {
    // The three cases reach one file by two names that resolve to it: the identical path, a
    // symbolic link, and a path with "." and ".." in it. Comparing the path texts would catch only
    // the first.
    struct Case {
        const char* name;
        // Makes the second entry for `file`.
        std::function<std::string(const std::string& file)> second;
    };
    const Case cases[] = {
        {"equal paths", [](const std::string& f) { return f; }},
        {"symbolic link",
         [](const std::string& f) {
             const std::string l = f + ".link";
             EXPECT_EQ(::symlink(f.c_str(), l.c_str()), 0);
             return l;
         }},
        {"dot segments",
         [this](const std::string& f) { return dir_ + "/./sub/../" + fs::path(f).filename().string(); }},
    };
    // A second pass over the file would show as "abb".
    const ReplaceSettings aToAb{"a", "ab", true, "99"};
    // The folder "sub" has to exist for the dot segments to work: the system walks into it before
    // ".." leads back out, and a missing one would make the second entry fail with ENOENT.
    fs::create_directories(path("sub"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = write(std::string("twice-") + c.name, "a");
        const std::string second = c.second(p);
        const Outcome out = runOn({p, second}, aToAb);
        ASSERT_TRUE(out.report);
        const auto& files = out.report->files;
        EXPECT_EQ(readFile(p), "ab");
        EXPECT_TRUE(files.at(0).ok);
        EXPECT_EQ(files.at(0).replacements, 1u);
        EXPECT_EQ(files.at(0).sameFileAs, std::nullopt);
        EXPECT_TRUE(files.at(1).ok) << files.at(1).error;
        // The repeated entry is a success with nothing of its own to report: no replacements, not
        // written, and sameFileAs holding the index of the entry that did the work. The
        // replacements of the file are thus counted once.
        EXPECT_EQ(files.at(1).replacements, 0u);
        EXPECT_FALSE(files.at(1).written);
        EXPECT_EQ(files.at(1).sameFileAs, std::optional<std::size_t>(0));
        EXPECT_EQ(out.events.back(), finishedEvent(0, 2));
    }
}

// A listed path is looked up where its name leads when the run reaches it,
// even when its folder was already seen under that name and then replaced.
TEST_F(BatchTest, FolderReplacedDuringTheRunIsLookedUpAgain) {
    struct Case {
        const char* label;
        std::function<void(const std::string& folder)> replace;  // puts another folder at `folder`
    };
    const Case cases[] = {
        {"moved aside, made again", [](const std::string& d) {
             fs::create_directory(d);
             std::ofstream(d + "/f2", std::ios::binary) << "cat elsewhere";
         }},
        {"moved aside, a link to another", [this](const std::string& d) {
             const std::string other = path("other");
             fs::create_directory(other);
             std::ofstream(other + "/f2", std::ios::binary) << "cat elsewhere";
             fs::create_directory_symlink(other, d);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string d = path("d");
        const std::vector<std::string> targets{write("d/f1", "cat 1"), write("d/f2", "cat 2")};
        EditBuffer buffer;
        // Workers would have read the second file before its status.
        const ForcedWorkers alone(0);
        // The folder is swapped from inside the callback, at the moment the second entry begins:
        // the first file has been opened through the old folder by then, and the second has not
        // been looked up. The comparison with startedEvent(1, 2) makes this happen once.
        auto result = tressel::runBatch(targets, kCatToDog, buffer, [&](const ProgressEvent& e) {
            if (e != startedEvent(1, 2)) return;
            fs::rename(d, path("aside"));
            c.replace(d);
        });
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(result->failedCount(), 0u);
        // The first file was opened under the old folder, so its new text must end up there,
        // although that folder now has another name. The second is looked up afresh and found in
        // the new folder, so the old f2 keeps its text.
        EXPECT_EQ(readFile(path("aside/f1")), "dog 1");
        EXPECT_EQ(readFile(path("aside/f2")), "cat 2");
        EXPECT_EQ(readFile(targets[1]), "dog elsewhere");
        EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
        // The next case builds the same names again. remove_all() accepts a name that does not
        // exist, as "other" in the first case, and it removes a symbolic link without going into
        // the folder it leads to.
        for (const char* name : {"d", "aside", "other"}) fs::remove_all(path(name));
    }
}

TEST_F(BatchTest, ManyFilesAcrossGroupBoundaries) {
    // Enough files in one directory to fill a group by count, then enough
    // directories to fill groups by directories.
    std::vector<std::string> targets;
    auto content = [](std::size_t i) { return "file " + std::to_string(i) + ": cat and cat\n"; };
    for (std::size_t i = 0; i < 2500; ++i) {
        // The first 1500 files share one folder. The other 1000 are dealt out over 300 folders,
        // three or four to each, so that neighbours in the list lie in different folders.
        const std::string sub = i < 1500 ? "flat" : "tree/d" + std::to_string(i % 300);
        targets.push_back(write(sub + "/f" + std::to_string(i), content(i)));
    }
    const std::string untouched = write("flat/untouched", "no match\n");
    // Inserting at 1200 moves the later files one place on, so file i is found at targets[i] below
    // 1200 and at targets[i + 1] from there on. The check at the end of the test uses that
    // mapping.
    targets.insert(targets.begin() + 1200, untouched);
    // Listed again after its group was committed, under a new inode.
    targets.push_back(targets.front());

    const Outcome out = runOn(targets);
    ASSERT_TRUE(out.report);
    EXPECT_EQ(out.report->failedCount(), 0u);
    EXPECT_EQ(eventsOf(out.events, Kind::EntryStarted).size(), targets.size());
    EXPECT_EQ(eventsOf(out.events, Kind::EntryDone).size(), targets.size());
    // Two events for each entry and one for the end: 2500 files, the untouched one and the
    // repeated one make 2502 entries, hence 5005 events.
    EXPECT_EQ(out.events.size(), 2 * targets.size() + 1);
    EXPECT_EQ(out.events.back(), finishedEvent(0, targets.size()));
    EXPECT_EQ(out.report->files.back().sameFileAs, std::optional<std::size_t>(0));
    EXPECT_EQ(readFile(untouched), "no match\n");
    for (std::size_t i = 0; i < 2500; ++i) {
        const std::string& p = targets[i < 1200 ? i : i + 1];
        std::string expected = content(i);
        // The first replacement removes the first "cat", so the same search then finds the second
        // one.
        expected.replace(expected.find("cat"), 3, "dog");
        expected.replace(expected.find("cat"), 3, "dog");
        ASSERT_EQ(readFile(p), expected) << p;
    }
    EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
}

// A group synced file by file (as when others' unwritten data would make a
// syncfs() slow) replaces every file whose sync succeeded, and leaves a file
// whose sync failed whole, with no temporary file, saying why.
TEST_F(BatchTest, GroupSyncedFileByFileFailsOnlyTheFileNotSynced) {
    struct Case {
        const char* label;
        std::optional<std::size_t> failing;  // the file whose fsync fails
    };
    const Case cases[] = {{"all synced", std::nullopt}, {"first fails", 0}, {"one in the other folder fails", 13}};
    // The hooks are globals that outlive the test. The destructor clears them on an early return
    // from a failed ASSERT as well, so later tests do not run with them, and fsyncFile does not
    // stay behind with references to variables that are gone.
    struct Restore {
        ~Restore() {
            tressel::commithook::syncEachFile.reset();
            tressel::commithook::fsyncFile = nullptr;
        }
    } restore;
    tressel::commithook::syncEachFile = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> targets;
        for (std::size_t i = 0; i < 20; ++i)
            targets.push_back(write((i < 10 ? "one/f" : "two/f") + std::to_string(i), "cat " + std::to_string(i)));
        const struct stat before = lstatOf(targets[c.failing.value_or(0)]);
        std::atomic<int> synced{0};
        // Stands in for fsync() on each new file. It receives only a descriptor, so it asks /proc
        // for the name behind it; readlink() adds no closing NUL, hence the length is taken from
        // its result.
        tressel::commithook::fsyncFile = [&](int fd) {
            char link[PATH_MAX];
            const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
            if (n < 0) return -1;
            const std::string name(link, static_cast<std::size_t>(n));
            // The pattern is the start of a temporary name made from the file's own: a dot, the
            // name, a dot. The closing dot keeps a search for f1 from matching f13, and the
            // leading "/." keeps f3 from matching inside another name. errno is set because the
            // report must name EIO as the reason.
            if (c.failing && name.find("/.f" + std::to_string(*c.failing) + ".") != std::string::npos) {
                errno = EIO;
                return -1;
            }
            ++synced;
            return ::fsync(fd);
        };
        const Outcome out = runOn(targets);
        ASSERT_TRUE(out.report) << out.refusal;
        // The failing file returns before it is counted, so one failure among 20 files leaves 19.
        // Fewer would mean that the run gave up on the remaining files after the failure.
        EXPECT_EQ(synced.load(), c.failing ? 19 : 20);
        for (std::size_t i = 0; i < targets.size(); ++i) {
            // An empty optional is equal to no index, so in the case without a failure each file
            // takes the path below and must be rewritten.
            if (c.failing == i) {
                expectFailedAndIntact(out, i, targets[i], "cat " + std::to_string(i), before, EIO);
                continue;
            }
            const auto& r = out.report->files[i];
            EXPECT_TRUE(r.ok && r.written) << i << ": " << r.error;
            EXPECT_EQ(readFile(targets[i]), "dog " + std::to_string(i));
        }
        EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
        fs::remove_all(path("one"));
        fs::remove_all(path("two"));
    }
}

// A file rewritten by someone else while its new content waited for the
// group's commit keeps the other writer's content.
TEST_F(BatchTest, FileChangedDuringTheRunIsLeftToTheOtherWriter) {
    const std::string first = write("first.txt", "cat\n");
    const std::string second = write("second.txt", "cat\n");
    Outcome out;
    EditBuffer buffer;
    // The second file's start event comes while the first file's new text is waiting for the
    // commit, as both belong to one small group. Writing to the first file at that moment puts the
    // change between the run's reading of it and its replacement.
    auto result = tressel::runBatch({first, second}, kCatToDog, buffer, [&](const ProgressEvent& e) {
        out.events.push_back(e);
        if (e == startedEvent(1, 2)) {
            // The stream is a temporary, closed at the end of the statement, so the added text is
            // in the file before the callback returns.
            std::ofstream(first, std::ios::binary | std::ios::app) << "more cats\n";
        }
    });
    ASSERT_TRUE(result);
    const auto& files = result->files;
    EXPECT_FALSE(files.at(0).ok);
    EXPECT_FALSE(files.at(0).written);
    EXPECT_NE(files.at(0).error.find("changed"), std::string::npos) << files.at(0).error;
    EXPECT_EQ(readFile(first), "cat\nmore cats\n");
    EXPECT_TRUE(files.at(1).ok);
    EXPECT_EQ(readFile(second), "dog\n");
    EXPECT_EQ(out.events.back(), finishedEvent(1, 2));
    EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
}

// Large files are read and written in pieces: matches on and across the piece
// boundaries, and a disk that fills part way through, still come out exact.
TEST_F(BatchTest, LargeFileIsRewrittenExactly) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    std::string content(70 * kMiB + 5, 'x');
    // Six matches: the first bytes, the last three bytes, and words placed round multiples of 16
    // MiB. At 16 MiB - 1 one byte lies before the boundary, at 32 MiB - 2 two bytes do. The word
    // at 32 MiB + 1 follows the previous one directly, so a search that resumes one byte off would
    // miss it.
    for (std::size_t at : {std::size_t{0}, 16 * kMiB - 1, 32 * kMiB - 2, 32 * kMiB + 1, 64 * kMiB - 1,
                           content.size() - 3})
        content.replace(at, 3, "cat");
    // The expected text comes from a plain search in memory, which knows nothing of pieces, so an
    // error at a boundary cannot hide in both results.
    std::string expected = content;
    for (std::size_t at = expected.find("cat"); at != std::string::npos; at = expected.find("cat", at + 3))
        expected.replace(at, 3, "dog");

    const std::string p = write("large.txt", content);
    const Outcome out = runOn({p});
    ASSERT_TRUE(out.report) << out.refusal;
    EXPECT_TRUE(out.report->files.at(0).ok) << out.report->files.at(0).error;
    EXPECT_EQ(out.report->files.at(0).replacements, 6u);
    EXPECT_TRUE(readFile(p) == expected);
    EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});

    // The original takes 70 MiB of the 100, so the copy has about 30 MiB and runs out of room part
    // way through, after some pieces were written. That is a later failure than the one on a disk
    // that was full from the start.
    if (const std::string why = mountTmpfs("full", "size=100m"); !why.empty()) GTEST_SKIP() << why;
    const std::string q = write("full/large.txt", content);
    const struct stat before = lstatOf(q);
    expectFailedAndIntact(runOn({q}), 0, q, content, before, ENOSPC);
}

// Bytes of the file that share their blocks with another file.
std::uint64_t sharedBytes(const std::string& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    constexpr std::size_t kExtents = 512;
    // The kernel writes the extent records straight after the fiemap header, so one block of
    // memory has to hold the header and room for all 512 of them.
    std::vector<char> space(sizeof(fiemap) + kExtents * sizeof(fiemap_extent));
    std::uint64_t shared = 0;
    std::uint64_t start = 0;
    for (;;) {
        auto* map = reinterpret_cast<fiemap*>(space.data());
        // The block is used again for each call, and the header has reserved fields that must be
        // zero, so the results of the last round are cleared first.
        std::memset(space.data(), 0, space.size());
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        // Makes the kernel write the file's waiting data out first, so that blocks not yet given a
        // place on the disk are not missed.
        map->fm_flags = FIEMAP_FLAG_SYNC;
        map->fm_extent_count = kExtents;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0) break;
        bool last = false;
        for (std::uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& e = map->fm_extents[i];
            if (e.fe_flags & FIEMAP_EXTENT_SHARED) shared += e.fe_length;
            // The next request starts where the last extent ended, so a file with more than 512
            // extents is read in several rounds. The loop ends at the extent marked as last, on an
            // error, or when a round brings no extent.
            start = e.fe_logical + e.fe_length;
            last = last || (e.fe_flags & FIEMAP_EXTENT_LAST);
        }
        if (last) break;
    }
    ::close(fd);
    return shared;
}

// On file systems whose files can share blocks, the blocks that did not
// change are cloned from the original and the rest written: the content is
// exactly the edited text whether edits keep their length, change it part
// way (only what comes before can be cloned) or sit on block edges; an
// original changed during the run is still left to the other writer.
TEST_F(BatchTest, UnchangedBlocksAreClonedWhereTheFileSystemCan) {
    constexpr std::size_t kKiB = 1024;
    constexpr std::size_t kMiB = kKiB * kKiB;
    // Lines of text, so that nothing but the planted words matches.
    std::string base;
    while (base.size() < 8 * kMiB + 123) base += "the quick brown fox jumps over the lazy dog, line " + std::to_string(base.size()) + "\n";
    // The loop overshoots by part of a line, so the text is cut to exactly 8 MiB + 123 bytes. The
    // odd tail makes the last block a partial one.
    base.resize(8 * kMiB + 123);
    // Overwrites as many bytes as the word has, so planting does not move any later offset and the
    // text keeps its length. The offsets in the cases can therefore be read as positions in the
    // finished file.
    auto plant = [&](std::vector<std::size_t> at, const std::string& word) {
        std::string c = base;
        for (std::size_t a : at) c.replace(a, word.size(), word);
        return c;
    };
    struct Case {
        const char* name;
        std::string content;
        ReplaceSettings settings;
        bool someCloned;  // blocks before the first change of length, at least
    };
    const std::size_t end = base.size();
    // With blocks of 4096 bytes, the word at 4095 lies across an edge, the one at 40960 begins a
    // block and the one at 3 MiB + 4093 is the last three bytes of a block. In the cases that
    // change the length, the first match lies at 1 MiB or later, which leaves that much unchanged
    // text at the front.
    const Case cases[] = {
        {"same length, at the start, across block edges and at the end",
         plant({0, 4095, 4 * kKiB * 10, 3 * kMiB + 17, 3 * kMiB + 4093, end - 3}, "cat"), kCatToDog, true},
        {"longer replacements from the middle on", plant({5 * kMiB + 1, 6 * kMiB, end - 3}, "cat"),
         {"cat", "kitten", true, "99"}, true},
        {"deletions", plant({2 * kMiB, 2 * kMiB + 100, 7 * kMiB}, "cat"), {"cat", "", true, "99"}, true},
        {"case ignored, a match longer than the needle", plant({kMiB, 4 * kMiB}, "CA\u1E6A"),
         {"ca\u1E6B", "dog", false, "99"}, true},
        {"every block changed", [&] {
             std::vector<std::size_t> at;
             // Puts one word into each block of 4096 bytes. The text is then cut to 2 MiB, which
             // is 512 blocks, so no block is left without a change. The limit of 9999 is needed
             // because 99 would leave the blocks after the 99th as they were, and they could be
             // cloned.
             for (std::size_t a = 100; a + 3 < 2 * kMiB; a += 4096) at.push_back(a);
             std::string c = plant(at, "cat");
             return c.substr(0, 2 * kMiB);
         }(), {"cat", "dog", true, "9999"}, false},
    };

    std::string skipped;
    for (const std::string type : {"xfs", "btrfs"}) {
        SCOPED_TRACE(type);
        if (const std::string why = mountLoop(type, type); !why.empty()) {
            std::cout << "[  SKIPPED ] " << type << ": " << why << "\n";
            skipped += (skipped.empty() ? "" : "; ") + type + ": " + why;
            continue;
        }
        // Read whole, and (a window smaller than the file) in windows.
        for (const std::size_t window : {std::size_t{0}, kMiB})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(window);
            // The window is a setting of the whole process: 0 gives the run that reads the file
            // whole, 1 MiB forces the path through windows for these texts. It is set back to 0
            // after each case so that nothing later inherits it.
            tressel::stream::setWindowForTesting(window);
            EditBuffer edited;
            edited.setText(c.content);
            // The same passes on a buffer in memory give the expected text, so the check covers
            // the way the file is put together from cloned and written blocks. The count above
            // zero makes sure the case has something to replace.
            auto passes = tressel::runReplacePasses(edited, c.settings);
            ASSERT_TRUE(passes.ok());
            ASSERT_GT(*passes, 0u);
            const std::string expected = edited.getText();

            const std::string p = write(type + "/file.txt", c.content);
            // A second link keeps the old blocks alive, so that sharing shows.
            const std::string kept = path(type + "/kept.txt");
            ASSERT_EQ(::link(p.c_str(), kept.c_str()), 0) << reasonFor(errno);
            ::sync();
            const Outcome out = runOn({p}, c.settings);
            ASSERT_TRUE(out.report) << out.refusal;
            EXPECT_TRUE(out.report->files.at(0).ok) << out.report->files.at(0).error;
            EXPECT_TRUE(readFile(p) == expected);
            // The rewrite puts a new file at the path, while the second link still leads to the
            // old one. Its bytes must not change, even though the two files now share blocks.
            EXPECT_TRUE(readFile(kept) == c.content);
            const std::uint64_t shared = sharedBytes(p);
            if (c.someCloned) {
                // The bound of 1 MiB comes from the case with the earliest change of length, whose
                // first match is at exactly that offset. The other cases have at least as much
                // unchanged text, so they can only share more.
                EXPECT_GE(shared, kMiB) << "nothing was cloned";
            } else {
                EXPECT_EQ(shared, 0u);
            }
            EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
            ASSERT_EQ(::unlink(kept.c_str()), 0);
            ASSERT_EQ(::unlink(p.c_str()), 0);
            tressel::stream::setWindowForTesting(0);
        }

        // Changed by someone else after it was read and cloned from: in
        // place, or grown.
        const std::string content = plant({kMiB, 3 * kMiB}, "cat");
        // The first offset lies between the planted words at 1 MiB and 3 MiB, so the change
        // touches no match. The second is the end of the file, where the write makes it three
        // bytes longer.
        for (const std::uint64_t at : {std::uint64_t{2 * kMiB}, std::uint64_t{content.size()}}) {
            SCOPED_TRACE(at);
            const std::string first = write(type + "/first.txt", content);
            const std::string second = write(type + "/second.txt", "cat\n");
            EditBuffer buffer;
            auto result = tressel::runBatch({first, second}, kCatToDog, buffer, [&](const ProgressEvent& e) {
                if (e == startedEvent(1, 2)) {
                    // Opened without O_TRUNC, so apart from the three bytes written the other
                    // writer leaves the file as it is, and the inode stays the same. The run has
                    // to notice the change by other signs.
                    const int fd = ::open(first.c_str(), O_WRONLY | O_CLOEXEC);
                    ASSERT_GE(fd, 0);
                    ASSERT_EQ(::pwrite(fd, "CAT", 3, static_cast<off_t>(at)), 3);
                    ::close(fd);
                }
            });
            ASSERT_TRUE(result);
            EXPECT_FALSE(result->files.at(0).ok);
            EXPECT_NE(result->files.at(0).error.find("changed"), std::string::npos) << result->files.at(0).error;
            std::string theirs = content;
            // At the end offset there is nothing to overwrite, and std::string::replace() accepts
            // a position equal to the size and appends. One line therefore builds the expected
            // text for both offsets.
            theirs.replace(at, 3, "CAT");
            EXPECT_TRUE(readFile(first) == theirs);
            EXPECT_TRUE(result->files.at(1).ok);
            EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
        }
    }
    // The test counts as skipped only when neither file system could be mounted. If one of them
    // ran, its checks decide the result and the other is just mentioned in the output.
    if (skipped.find("xfs:") != std::string::npos && skipped.find("btrfs:") != std::string::npos)
        GTEST_SKIP() << skipped;
}

// Files under /proc report a size of 0 yet have content.
TEST_F(BatchTest, FileLongerThanItsReportedSizeIsReadWhole) {
    const std::string p = "/proc/self/status";
    struct stat st {};
    // The test depends on the reported size being 0 while there is text to read. A system where
    // that does not hold gives nothing to check, so it is skipped.
    if (::stat(p.c_str(), &st) != 0 || st.st_size != 0) GTEST_SKIP() << p << " is not a file of unknown size here";
    const Outcome out = runOn({p}, {"State:", "x", true, "99"});
    ASSERT_TRUE(out.report);
    // The match was found, so the text was read; only writing it back failed
    // (/proc takes no new files, and is read-only to a plain user).
    const auto& r = out.report->files.at(0);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.find("temporary file") != std::string::npos || r.error.find("write") != std::string::npos)
        << r.error;
}

TEST_F(BatchTest, RefusedSettingsTouchNothing) {
    const std::string content = "cat\n";
    const std::string p = write("f.txt", content);
    makeOld(p);
    const struct stat before = lstatOf(p);
    // One empty find text, and limits that are a word, empty, zero and negative. Each has to be
    // refused while the settings are prepared, before a target is opened.
    const ReplaceSettings refused[] = {
        {"", "dog", true, "99"},     {"cat", "dog", true, "ten"}, {"cat", "dog", true, ""},
        {"cat", "dog", true, "0"},   {"cat", "dog", false, "-3"},
    };
    for (const ReplaceSettings& s : refused) {
        SCOPED_TRACE("find '" + s.findText + "', limit '" + s.passLimitText + "'");
        // The missing path is a second witness: a run that had started would report it as a failed
        // entry, whereas a refused one has no report at all.
        const Outcome out = runOn({p, path("missing")}, s);
        EXPECT_FALSE(out.report.has_value());
        EXPECT_FALSE(out.refusal.empty());
        EXPECT_TRUE(out.events.empty());
        EXPECT_EQ(readFile(p), content);
        const struct stat after = lstatOf(p);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_TRUE(sameTime(after.st_mtim, before.st_mtim));
    }
}

// The one English wording of the events, for logs and the command line.
TEST(ProgressSentence, SaysWhatTheStatusesSaid) {
    // An event holds a position counted from 0 and the sentence counts from 1, so startedEvent(11,
    // 12) reads "12 of 12". A done event has no sentence of its own and gives an empty text. The
    // word "files" stays plural even for one file.
    const std::pair<ProgressEvent, std::string> cases[] = {
        {startedEvent(0, 1), "Working on 1 of 1"},
        {startedEvent(11, 12, Task::Preview), "Working on 12 of 12"},
        {startedEvent(1, 25, Task::Undo), "Restoring 2 of 25"},
        {doneEvent(0, 1, EntryOutcome::Rewritten), ""},
        {finishedEvent(0, 4), "Finished"},
        {finishedEvent(2, 4), "Finished: 2 of 4 files failed"},
        {finishedEvent(1, 1), "Finished: 1 of 1 files failed"},
        {stoppedEvent(1200, 2000), "Stopped: 1200 of 2000 files done"},
        {stoppedEvent(0, 3, 0), "Stopped: 0 of 3 files done"},
    };
    for (const auto& [event, sentence] : cases) EXPECT_EQ(tressel::progressSentence(event), sentence);
}

// The end event's counts are the report's.
TEST(ProgressSentence, EndEventCountsTheReport) {
    // Five entries: two succeeded, one failed and two were stopped. Done means not stopped, so the
    // failed one is included: 5 - 2 = 3 done, with 1 failed. After the cut to three entries with
    // the stop mark taken off, the same report gives a plain finished event, 1 of 3.
    BatchReport report;
    report.files.resize(5);
    report.files[0].ok = true;
    report.files[1].error = "missing";
    tressel::entry::markStopped(report.files[3]);
    tressel::entry::markStopped(report.files[4]);
    report.files[2].ok = true;
    report.stopped = true;
    EXPECT_EQ(tressel::endEvent(report), stoppedEvent(3, 5, 1));
    EXPECT_EQ(tressel::progressSentence(tressel::endEvent(report)), "Stopped: 3 of 5 files done");
    report.files.resize(3);
    report.stopped = false;
    EXPECT_EQ(tressel::endEvent(report), finishedEvent(1, 3));
}

// An empty list is not refused: it gives a report without entries. The event for the end is left
// out too, so a caller must not wait for it.
TEST_F(BatchTest, EmptyListSendsNoEvent) {
    const Outcome out = runOn({});
    ASSERT_TRUE(out.report);
    EXPECT_TRUE(out.report->files.empty());
    EXPECT_TRUE(out.events.empty());
}

// A stop requested when entry `stopAt` begins (0: before the run): every
// earlier entry is done and committed, that entry and the rest are left
// exactly as they were and reported stopped.
TEST_F(BatchTest, StopKeepsDoneFilesAndLeavesTheRestUntouched) {
    struct Case {
        const char* name;
        std::size_t files;
        std::size_t stopAt;
    };
    const Case cases[] = {
        {"before the run", 4, 0},
        {"at the first entry", 4, 1},
        {"in the middle", 6, 3},
        {"at the last entry", 4, 4},
        // The first group is committed by then, the second still pending.
        {"after a full group", 1100, 1050},
    };
    // Without workers the run reads and edits on its own thread. With 2 or 8, files past the stop
    // may already have been read or edited ahead, and that work must leave no trace.
    for (const std::size_t workers : {0, 2, 8}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + (" on " + std::to_string(workers) + " workers"));
            const ForcedWorkers forced(workers);
            const std::string sub = "case-" + std::to_string(workers) + "-" + std::to_string(c.files) + "-" +
                                    std::to_string(c.stopAt);
            std::vector<std::string> targets;
            std::vector<struct stat> before;
            for (std::size_t i = 0; i < c.files; ++i) {
                targets.push_back(write(sub + "/f" + std::to_string(i), "cat " + std::to_string(i) + "\n"));
                makeOld(targets.back());
                before.push_back(lstatOf(targets.back()));
            }
            // For stopAt 0 the flag is up before the run begins. It is atomic because workers may
            // read it while the callback sets it.
            std::atomic<bool> stop{c.stopAt == 0};
            std::vector<ProgressEvent> events;
            EditBuffer buffer;
            tressel::BatchOptions options;
            options.stop = &stop;
            const auto report = tressel::runBatch(
                targets, kCatToDog, buffer,
                [&](const ProgressEvent& e) {
                    events.push_back(e);
                    // stopAt counts entries from 1 and the event counts from 0, hence the
                    // subtraction. The event comes before the entry's own work, so raising the
                    // flag here still holds that entry back.
                    if (c.stopAt > 0 && e == startedEvent(c.stopAt - 1, c.files)) stop = true;
                },
                options);
            ASSERT_TRUE(report);
            // With 6 files and stopAt 3, entries 1 and 2 are done and the other 4 are stopped. The
            // entry at which the stop came is among the stopped, so one less than stopAt is done.
            const std::size_t done = c.stopAt == 0 ? 0 : c.stopAt - 1;
            EXPECT_TRUE(report->stopped);
            EXPECT_EQ(report->stoppedCount(), c.files - done);
            EXPECT_EQ(report->failedCount(), 0u);
            EXPECT_EQ(report->rewrittenCount(), done);
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.back(), stoppedEvent(done, c.files));
            for (std::size_t i = 0; i < c.files; ++i) {
                const auto& r = report->files[i];
                const std::string old = "cat " + std::to_string(i) + "\n";
                if (i < done) {
                    ASSERT_TRUE(r.ok && r.written) << i << ": " << r.error;
                    ASSERT_EQ(readFile(targets[i]), "dog " + std::to_string(i) + "\n");
                } else {
                    // A stopped entry is neither ok nor failed but has an outcome of its own. That
                    // is why failedCount() and failureLines() must leave it out, although its ok
                    // is false.
                    ASSERT_TRUE(r.stopped) << i;
                    ASSERT_FALSE(r.ok || r.written) << i;
                    ASSERT_EQ(r.outcome(), tressel::FileReport::Outcome::Stopped);
                    ASSERT_EQ(r.describe(), "not processed (stopped)");
                    ASSERT_EQ(readFile(targets[i]), old) << i;
                    const struct stat after = lstatOf(targets[i]);
                    ASSERT_EQ(after.st_ino, before[i].st_ino);
                    ASSERT_TRUE(sameTime(after.st_mtim, before[i].st_mtim));
                }
            }
            EXPECT_EQ(report->failureLines(), std::vector<std::string>{});
            EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
        }
    }
}

// Workers read, edit and write ahead; what a run reports and leaves on disk
// is the same as on one thread, entry for entry.
TEST_F(BatchTest, RunOnWorkersMatchesTheRunOnOneThread) {
    // Matching without regard to case and a limit of 2 against three matches in a line leave one
    // match over in each file that has any. The replacement is longer than the find text, so the
    // files change their size.
    const ReplaceSettings settings{"cat", "a lion", false, "2"};
    // The same entries under the folder `root`, made afresh for each run.
    const auto makeList = [this](const std::string& root) {
        std::vector<std::string> targets;
        for (int i = 0; i < 300; ++i) {
            const std::string name = root + "/d" + std::to_string(i % 7) + "/f" + std::to_string(i);
            std::string text;
            // A third of the files get no line of text. They have no match, so the list mixes
            // files to be written with files to be left.
            if (i % 3 != 0) text = "A Cat, a cat and another CAT " + std::to_string(i) + "\n";
            if (i % 50 == 0) text.append(std::size_t{5} << 20, 'x');  // larger than a worker's buffer keeps
            targets.push_back(write(name, text));
            if (i % 11 == 0) targets.push_back(targets.back());             // the same path again
            if (i % 13 == 0) {                                               // a link to it
                const std::string link = targets.back() + ".link";
                EXPECT_EQ(::symlink(targets.back().c_str(), link.c_str()), 0);
                targets.push_back(link);
            }
            if (i % 17 == 0) targets.push_back(path(root + "/missing" + std::to_string(i)));
            if (i % 19 == 0) targets.push_back(path(root + "/d1"));         // a folder
        }
        // A hard link listed before and after its file.
        const std::string hard = path(root + "/d0/hard");
        // File 0 is listed twice, since 0 is a multiple of 11, so targets[1] is that file as well.
        // The hard link goes to the very front of the list and to its end, which makes it the name
        // by which the file is met first.
        EXPECT_EQ(::link(targets[1].c_str(), hard.c_str()), 0);
        targets.insert(targets.begin(), hard);
        targets.push_back(hard);
        return targets;
    };
    // Each run has a folder of its own, so its paths are replaced by one common word before texts
    // are compared. The loop searches from the start each time; it ends because "ROOT" does not
    // contain the folder's path.
    const auto relative = [](std::string text, const std::string& root) {
        for (std::size_t at; (at = text.find(root)) != std::string::npos;) text.replace(at, root.size(), "ROOT");
        return text;
    };
    struct Run {
        std::optional<BatchReport> report;
        std::vector<std::string> contents;
        std::vector<ProgressEvent> events;
    };
    const auto runWith = [&](std::size_t workers, const std::string& root) {
        const ForcedWorkers forced(workers);
        const std::vector<std::string> targets = makeList(root);
        Run run;
        EditBuffer buffer;
        auto result = tressel::runBatch(targets, settings, buffer,
                                        [&](const ProgressEvent& e) { run.events.push_back(e); });
        if (result) run.report = std::move(*result);
        // is_regular_file() follows links, so an entry that is a link is compared by the text of
        // its target. Missing files and folders give "-", which keeps the positions in step with
        // the list.
        for (const std::string& t : targets) run.contents.push_back(fs::is_regular_file(t) ? readFile(t) : "-");
        return run;
    };
    const Run alone = runWith(0, "alone");
    ASSERT_TRUE(alone.report);
    // Guards the comparison itself: two runs that did nothing would agree as well, so the run on
    // one thread must show both failures and a good number of rewritten files.
    ASSERT_GT(alone.report->failedCount(), 0u);
    ASSERT_GT(alone.report->rewrittenCount(), 100u);
    for (const std::size_t workers : {2, 5, 16}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        const std::string root = "on" + std::to_string(workers);
        const Run many = runWith(workers, root);
        ASSERT_TRUE(many.report);
        EXPECT_EQ(many.contents, alone.contents);
        // The events must be equal as one sequence, so workers may finish in a different order but
        // the callback may not see that.
        EXPECT_EQ(many.events, alone.events);
        ASSERT_EQ(many.report->files.size(), alone.report->files.size());
        for (std::size_t i = 0; i < alone.report->files.size(); ++i) {
            const tressel::FileReport& a = alone.report->files[i];
            const tressel::FileReport& m = many.report->files[i];
            ASSERT_EQ(relative(m.path, path(root)), relative(a.path, path("alone"))) << i;
            EXPECT_EQ(m.describe(), relative(a.describe(), path("alone"))) << i;
            EXPECT_EQ(std::tie(m.ok, m.written, m.replacements, m.sameFileAs, m.encoding),
                      std::tie(a.ok, a.written, a.replacements, a.sameFileAs, a.encoding)) << i << ": " << m.path;
        }
    }
    EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
}

// Passed on without being kept, the reports are those the kept form holds:
// each entry's once, in list order, the entries a stop left too, and the
// returned report counts them all.
TEST_F(BatchTest, ReportsPassedOnMatchTheKeptOnes) {
    const ReplaceSettings settings{"cat", "dog", true, "99"};
    const auto makeList = [this](const std::string& root) {
        std::vector<std::string> targets;
        for (int i = 0; i < 1200; ++i) {
            const std::string name = root + "/d" + std::to_string(i % 5) + "/f" + std::to_string(i);
            targets.push_back(write(name, i % 2 == 0 ? "cat " + std::to_string(i) : "none"));
            if (i % 97 == 0) targets.push_back(targets.back());  // the same path again
            if (i % 101 == 0) targets.push_back(path(root + "/missing" + std::to_string(i)));
            // The bad file is a byte-order mark, "cat" and the unit 0xD800, a high surrogate with
            // nothing after it: 2 + 6 + 2 = 10 bytes. Its literal is split after \xFE because the
            // c that follows is a hex digit and would be read as part of the escape.
            if (i % 103 == 0) {
                targets.push_back(path(root + "/d1"));  // a folder
                // Not valid UTF-16, twice: the second repeats the first's failure.
                targets.push_back(write(name + ".bad", std::string("\xFF\xFE" "c\0a\0t\0\0\xD8", 10)));
                targets.push_back(targets.back());
            }
        }
        const std::string hard = path(root + "/d0/hard");
        EXPECT_EQ(::link(targets[0].c_str(), hard.c_str()), 0);
        targets.insert(targets.begin() + 1, hard);
        targets.push_back(hard);
        return targets;
    };
    const auto relative = [](std::string text, const std::string& root) {
        for (std::size_t at; (at = text.find(root)) != std::string::npos;) text.replace(at, root.size(), "ROOT");
        return text;
    };
    struct Run {
        std::optional<BatchReport> report;
        std::vector<std::size_t> order;
        std::vector<tressel::FileReport> passed;
        std::vector<ProgressEvent> events;
    };
    const auto runWith = [&](const std::string& root, bool keep, std::size_t stopAt) {
        const std::vector<std::string> targets = makeList(root);
        Run run;
        std::atomic<bool> stop{false};
        tressel::BatchOptions options;
        options.keepReports = keep;
        options.stop = &stop;
        // The report is copied, because a run that does not keep its reports returns an empty list
        // and these copies are then the only ones to compare.
        options.onEntry = [&](std::size_t i, const tressel::FileReport& f) {
            run.order.push_back(i);
            run.passed.push_back(f);
        };
        EditBuffer buffer;
        auto result = tressel::runBatch(
            targets, settings, buffer,
            [&](const ProgressEvent& e) {
                run.events.push_back(e);
                // Here stopAt is an index from 0, so entries 0 to 699 are done when it is 700 and
                // exactly stopAt entries count as done. A value of 0 means that no stop is asked
                // for.
                if (stopAt > 0 && e == startedEvent(stopAt, targets.size())) stop = true;
            },
            options);
        if (result) run.report = std::move(*result);
        return run;
    };
    for (const std::size_t workers : {0, 4}) {
        for (const std::size_t stopAt : {std::size_t{0}, std::size_t{700}}) {
            SCOPED_TRACE(std::to_string(workers) + " workers, stop at " + std::to_string(stopAt));
            const ForcedWorkers forced(workers);
            const std::string tag = std::to_string(workers) + "-" + std::to_string(stopAt);
            // The two forms run on separate folders with the same contents, since the first run
            // would leave nothing to replace for the second.
            const Run kept = runWith("kept" + tag, true, stopAt);
            const Run passed = runWith("passed" + tag, false, stopAt);
            ASSERT_TRUE(kept.report && passed.report);
            const std::vector<tressel::FileReport>& files = kept.report->files;
            ASSERT_GT(files.size(), 1200u);
            EXPECT_TRUE(passed.report->files.empty());
            ASSERT_TRUE(passed.report->streamed);
            EXPECT_FALSE(kept.report->streamed);
            // Every entry once, in list order; the kept form leaves out the stopped ones.
            std::vector<std::size_t> all(files.size());
            for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
            EXPECT_EQ(passed.order, all);
            ASSERT_EQ(passed.passed.size(), files.size());
            const std::size_t done = stopAt == 0 ? files.size() : stopAt;
            // After a stop at 700 the kept form has passed on 700 reports and no more, while its
            // list still holds an entry for each target. The form that keeps nothing has to pass
            // on the stopped ones too, as they could not be seen anywhere else.
            EXPECT_EQ(kept.order.size(), done);
            for (std::size_t i = 0; i < files.size(); ++i) {
                const tressel::FileReport& k = files[i];
                const tressel::FileReport& p = passed.passed[i];
                ASSERT_EQ(relative(p.path, path("passed" + tag)), relative(k.path, path("kept" + tag))) << i;
                ASSERT_EQ(relative(p.describe(), path("passed" + tag)), relative(k.describe(), path("kept" + tag)))
                    << i;
                ASSERT_EQ(std::tie(p.ok, p.written, p.stopped, p.replacements, p.sameFileAs, p.encoding, p.undoable),
                          std::tie(k.ok, k.written, k.stopped, k.replacements, k.sameFileAs, k.encoding, k.undoable))
                    << i << ": " << p.path;
                if (i < done) {
                    ASSERT_EQ(p.describe(), kept.passed[i].describe()) << i;
                }
            }
            // One side can count its list, but the other list is empty, so its numbers must have
            // been gathered as the reports went by. Both must agree in each field.
            const tressel::BatchCounts a = kept.report->counts(), b = passed.report->counts();
            EXPECT_EQ(std::tie(b.entries, b.failed, b.stopped, b.rewritten, b.notUndoable, b.replacements),
                      std::tie(a.entries, a.failed, a.stopped, a.rewritten, a.notUndoable, a.replacements));
            EXPECT_GT(a.failed, 0u);
            // Among them, later names of a file that failed, which repeat its error.
            EXPECT_TRUE(std::any_of(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(done),
                                    [](const tressel::FileReport& f) { return f.sameFileAs && !f.ok; }));
            EXPECT_GT(a.rewritten, stopAt == 0 ? 500u : 300u);
            EXPECT_EQ(a.stopped, files.size() - done);
            EXPECT_EQ(passed.report->stopped, kept.report->stopped);
            EXPECT_EQ(passed.events, kept.events);
            EXPECT_EQ(tressel::endEvent(*passed.report), tressel::endEvent(*kept.report));
        }
    }
    EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
}

// The flat table of files seen tells what plain maps of the same records
// tell, through growth, crowded places and the removal of replaced files.
TEST(SeenFilesTest, AgreesWithPlainMaps) {
    using tressel::FileIdentity;
    using tressel::entry::FoundFile;
    using Key = std::pair<std::uint64_t, std::uint64_t>;  // device, inode
    tressel::entry::SeenFiles seen;
    // The model: the file each entry opened first, with its path, and the
    // files replaced at a path.
    std::map<Key, std::pair<std::size_t, std::string>> ids;
    // leftAt is keyed by the old identity together with the path, because a replaced file may
    // still be reachable by another hard link. Only the path where the replacement happened leads
    // back to its entry; left alone says that the identity was replaced somewhere.
    std::map<std::pair<Key, std::string>, std::size_t> leftAt;
    std::set<Key> left;
    const auto key = [](const FileIdentity& id) { return Key(id.device, id.inode); };
    // The inodes of replacements start at 1073741824, above the highest one that fileOf() can
    // give, about 30000 * 4096 = 122880000, so a new file does not take the identity of another
    // one by accident.
    std::uint64_t nextInode = 1u << 30;
    // Entry j's file: several devices, inodes that crowd a few places,
    // names of files that changed, and hard links (two names of one inode,
    // which then has two links).
    const auto fileOf = [](std::size_t j) {
        // An example: files 70 and 77 are both on device 2 and share the inode 70 * 4096, under
        // the names f70 and f77-link. File 75 is on the same device and gets the name f70 too, but
        // with an inode of its own, like a path whose file was changed.
        const std::uint64_t device = 1 + (j / 10) % 3;
        const bool linked = j % 7 == 0;
        const std::uint64_t inode = (linked ? j - j % 14 : j) * 4096;
        FoundFile f;
        f.fullPath = "/d" + std::to_string(device) + "/f" + std::to_string(j % 5 == 0 ? j - j % 10 : j) +
                     (j % 11 == 0 ? "-link" : "");
        f.id = FileIdentity{device, inode, 1, 0, 0, linked ? 2u : 1u};
        return f;
    };
    for (std::size_t i = 0; i < 30000; ++i) {
        // Now and then an earlier entry's file again, at the same path.
        const FoundFile f = fileOf(i % 13 == 0 && i > 100 ? i - 37 : i);
        SCOPED_TRACE(std::to_string(i) + " " + f.fullPath);
        const Key k = key(*f.id);
        // What the table should answer. A file replaced at this very path comes first, then one
        // known by its identity. otherName is set only if the identity is known under a different
        // path and this path has no replacement on record.
        std::optional<std::size_t> want, otherName;
        const auto at = leftAt.find({k, f.fullPath});
        const auto id = ids.find(k);
        if (at != leftAt.end())
            want = at->second;
        else if (id != ids.end())
            want = id->second.first;
        if (at == leftAt.end() && id != ids.end() && id->second.second != f.fullPath) otherName = id->second.first;
        // The two questions come before repeats(), which also records the file when it is new.
        // Asked afterwards, they would be answered from a table that already holds this entry.
        ASSERT_EQ(seen.otherNameOf(f), otherName);
        ASSERT_EQ(seen.leftBehind(f), left.contains(k));
        ASSERT_EQ(seen.repeats(i, f), want);
        if (want) continue;
        ids.emplace(k, std::make_pair(i, f.fullPath));
        if (i % 3 != 0) continue;
        // Rewritten: a new file at its path, the old one left.
        const FileIdentity now{f.id->device, nextInode++, 2, 0, 0, 1};
        // The replacement's identity is added before the old one is taken out, both for entry i.
        // The model follows: the path then leads to the entry by the new inode, and by the old
        // inode only through leftAt.
        seen.addId(now, i, f);
        ids.emplace(key(now), std::make_pair(i, f.fullPath));
        seen.replaced(i, *f.id);
        ids.erase(k);
        leftAt.emplace(std::make_pair(k, f.fullPath), i);
        left.insert(k);
    }
    // Every file remembered is still found, wherever the removals moved it.
    for (const auto& [k, seenAs] : ids) {
        FoundFile f;
        f.fullPath = seenAs.second;
        f.id = FileIdentity{k.first, k.second, 1, 0, 0, 2};
        const auto at = leftAt.find({k, f.fullPath});
        // The index 1048576 lies beyond the 30000 entries used, so an answer cannot be the
        // question's own index. Each file asked for is already known, so these calls find it and
        // do not add to the table.
        ASSERT_EQ(seen.repeats(1u << 20, f), at != leftAt.end() ? at->second : seenAs.first) << f.fullPath;
    }
    for (const auto& [at, index] : leftAt) {
        FoundFile f;
        f.fullPath = at.second;
        f.id = FileIdentity{at.first.first, at.first.second, 1, 0, 0, 2};
        ASSERT_TRUE(seen.leftBehind(f)) << f.fullPath;
        ASSERT_EQ(seen.repeats(1u << 20, f), index) << f.fullPath;
    }
}

TEST_F(BatchTest, ProgressFollowsTheFile) {
    // Large enough to be read in several steps and written in chunks.
    std::string content;
    // Each line is 22 bytes with two matches, so 3145728 lines make 66 MiB. Each match grows from
    // 3 to 6 bytes, which adds 6 bytes to a line, or 18 MiB in all. The limit is far above the
    // 6291456 matches.
    for (int i = 0; i < (3 << 20); ++i) content += "cat cat and more text\n";
    const std::string p = write("big.txt", content);
    tressel::BatchProgress progress;
    std::atomic<bool> stop{false};
    tressel::BatchOptions options;
    options.progress = &progress;
    options.stop = &stop;
    EditBuffer buffer;
    const tressel::ReplaceSettings all{"cat", "a lion", true, "999999999"};
    const auto report = tressel::runBatch({p}, all, buffer, {}, options);
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->stopped);
    EXPECT_EQ(progress.entry.load(), 1u);
    EXPECT_EQ(progress.fileBytes.load(), content.size());
    EXPECT_EQ(progress.readBytes.load(), content.size());
    EXPECT_EQ(progress.searchedBytes.load(), content.size());
    const std::uint64_t newSize = content.size() + std::uint64_t{6} * (3 << 20);
    EXPECT_EQ(progress.newBytes.load(), newSize);
    EXPECT_EQ(progress.writtenBytes.load(), newSize);
    // The counters stand at their ends and still give 99, because 100 is held back even when the
    // last entry is complete.
    EXPECT_EQ(progress.percentOfFile(), 99);
}

TEST(BatchProgressTest, PercentWeighsReadingSearchingAndWriting) {
    struct Case {
        std::uint64_t size, read, searched, written, newSize;
        int percent;
    };
    // The percentage is the bytes read, searched and written over twice the old size plus the new
    // size, which counts as the old size until it is known. So 150 read of 300 is 150 / 900, cut
    // to 16, and the doubled text half written is 900 / 1200 = 75. Searched bytes above the old
    // size count as the old size. In the last case a plain multiplication by 100 would not fit in
    // 64 bits.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0},             // no file open yet
        {300, 150, 0, 0, 0, 16},        // half read
        {300, 300, 0, 0, 0, 33},        // read
        {300, 300, 600, 0, 0, 66},      // the caret past the old size (growth) counts as searched
        {300, 300, 300, 300, 600, 75},  // half of a doubled text written
        {300, 300, 300, 600, 600, 99},  // all written: 100 waits for the next entry
        {std::uint64_t{1} << 62, std::uint64_t{1} << 62, 0, 0, 0, 33},  // no overflow
    };
    for (const Case& c : cases) {
        tressel::BatchProgress p;
        p.fileBytes = c.size;
        p.readBytes = c.read;
        p.searchedBytes = c.searched;
        p.writtenBytes = c.written;
        p.newBytes = c.newSize;
        EXPECT_EQ(p.percentOfFile(), c.percent) << c.size << " " << c.read << " " << c.searched << " " << c.written;
    }
}

}  // namespace

namespace {

// Makes `relative` (folders under `base`) one component at a time, as the
// system takes no path that long whole; returns the folder, opened.
tressel::fileio::UniqueFd makeDeep(const std::string& base, const std::string& relative) {
    tressel::fileio::UniqueFd at(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const auto& part : fs::path(relative)) {
        // A folder that is already there is used as it is. A descriptor that could not be opened
        // in the round before makes this call fail as well, so the error ends in an empty result.
        if (::mkdirat(at.get(), part.c_str(), 0755) != 0 && errno != EEXIST) return {};
        // The next folder is opened through the old descriptor before the assignment lets go of
        // that one, so only one folder stays open from round to round.
        at = tressel::fileio::UniqueFd(::openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    return at;
}

std::string readAt(int dir, const char* name) {
    const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC);
    // The reason is returned in place of the text, so a failed comparison shows why the file could
    // not be read.
    if (fd < 0) return "(cannot open: " + reasonFor(errno) + ")";
    std::string s;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) s.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    return s;
}

}  // namespace

// A file under a folder whose path is longer than the system takes whole is
// edited in its folder, and its run is undone there.
TEST_F(BatchTest, FileUnderAPathLongerThanTheSystemTakesIsEditedAndUndone) {
    std::string relative;
    while (dir_.size() + relative.size() <= PATH_MAX + 100) relative += std::string(250, 'd') + "/";
    // The last slash has to go: a path that ends in one has an empty last component, and mkdirat()
    // fails on an empty name.
    relative.pop_back();
    // This descriptor is the test's own way in. The full path is longer than PATH_MAX, so the file
    // is made and read back relative to the folder.
    const tressel::fileio::UniqueFd deep = makeDeep(dir_, relative);
    ASSERT_TRUE(deep.valid()) << reasonFor(errno);
    const int f = ::openat(deep.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(f, 0);
    ASSERT_EQ(::write(f, "a cat", 5), 5);
    ::close(f);

    tressel::Journal journal(path("journal"));
    tressel::BatchOptions options;
    options.journal = &journal;
    EditBuffer buffer;
    auto report = tressel::runBatch({dir_ + "/" + relative + "/f"}, kCatToDog, buffer, {}, options);
    ASSERT_TRUE(report.ok()) << report.error().message;
    const tressel::FileReport& r = report->files.at(0);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.written);
    EXPECT_TRUE(r.undoable) << r.notUndoableReason;
    EXPECT_EQ(readAt(deep.get(), "f"), "a dog");

    // The undo must find the folder again from what the journal recorded, as the run and its
    // report hold nothing open for it.
    auto undone = journal.undoLast();
    ASSERT_TRUE(undone.ok()) << undone.error().message;
    EXPECT_EQ(undone->restoredCount(), 1u);
    EXPECT_EQ(readAt(deep.get(), "f"), "a cat");
}

// A file whose path no longer holds it when the run asks whether it may be
// written is reported as changed during the run, not as one the user may
// not write.
TEST_F(BatchTest, FileRemovedBeforeTheWriteCheckIsReportedAsChangedDuringTheRun) {
    // Removes the file when the first replacement is about to be made: its text has been read by
    // then, and the question whether it may be written is still to come. The path is cleared so
    // that later calls do nothing.
    struct Remover final : tressel::ReplaceObserver {
        std::string path;
        void replacing(const EditBuffer&, EditBuffer::Pos, EditBuffer::Pos, std::string_view) override {
            if (!path.empty()) ::unlink(path.c_str());
            path.clear();
        }
    };
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "a FIFO in its place" : "removed");
        ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);  // for nobody to remove the file and make the FIFO
        // Mode 0666 lets the other user read and write the file, so a message about missing
        // permission could not be blamed on the file as it was.
        const std::string p = write("f", "a cat", 0666);
        Remover remover;
        remover.path = p;
        tressel::entry::EntryHooks hooks;
        hooks.observer = &remover;
        auto plan = tressel::ReplacePlan::prepare(kCatToDog);
        ASSERT_TRUE(plan.ok());
        EditBuffer buffer;
        tressel::FileReport r;
        tressel::fileio::Resolver resolver;
        tressel::entry::FoundFile found;
        struct Fifo final : tressel::ReplaceObserver {
            Remover* inner;
            std::string path;
            void replacing(const EditBuffer& b, EditBuffer::Pos pos, EditBuffer::Pos n, std::string_view s) override {
                // The remover has to go first: mkfifo() fails while the name is still taken.
                inner->replacing(b, pos, n, s);
                // Mode 0 and a user other than root, so that the check fails on the FIFO.
                if (!path.empty()) ::mkfifo(path.c_str(), 0);
                path.clear();
            }
        } swap;
        swap.inner = &remover;
        if (fifo) {
            swap.path = p;
            hooks.observer = &swap;
        }
        const std::string said = inChildAsNobody([&] {
            const auto edited = tressel::entry::readAndEdit(p, *plan, buffer, r, resolver, found, hooks);
            // The prefix tells an entry that could not be read or searched from one whose error
            // was noted after its edit. Only the second kind can equal the expected text, so the
            // comparison also shows that the edit itself was reached.
            if (!edited) return "not edited: " + r.error;
            return r.error;
        });
        EXPECT_EQ(said, tressel::entry::kChangedDuringRun);
        ::unlink(p.c_str());
    }
}

// A folder walked for a run promises not to follow a link out of it: a
// subfolder swapped for a link after the walk, and a file swapped for one,
// fail with the reason and the files outside stay untouched, in the
// preview and in the run; the rest of the walk is edited. A link that was
// there at the walk is not in its list at all.
// Walks a folder, whose checker threads ThreadSanitizer cannot follow (see
// scripts/test): a suite of its own, left out of that run.
class BatchWalkTest : public BatchTest {};

TEST_F(BatchWalkTest, WalkedFolderSwappedForALinkAfterTheWalkIsNotFollowed) {
    write("tree/a.txt", "cat");
    write("tree/sub/deeper/b.txt", "cat");
    write("tree/sub/c.txt", "cat");
    write("tree/d.txt", "cat");
    // The files outside have the same names as those in the tree and contain a match. Following a
    // link would therefore succeed and show as "dog outside", not end in an error about a missing
    // file.
    write("outside/deeper/b.txt", "cat outside");
    write("outside/c.txt", "cat outside");
    write("outside/d.txt", "cat outside");
    ASSERT_EQ(::symlink(path("outside").c_str(), path("tree/linked").c_str()), 0);
    auto walked = tressel::walkFolder(path("tree"), {});
    ASSERT_TRUE(walked.ok()) << walked.error().message;
    std::vector<std::string> targets = {path("before.txt")};
    write("before.txt", "cat");
    targets.insert(targets.end(), walked->files.begin(), walked->files.end());
    // Pins the order that the expected reasons rely on: the files of a folder come before those of
    // its subfolders. The name tree/linked is absent, as it was a link when the walk was made.
    EXPECT_EQ(targets, (std::vector<std::string>{path("before.txt"), path("tree/a.txt"), path("tree/d.txt"),
                                                 path("tree/sub/c.txt"), path("tree/sub/deeper/b.txt")}));
    // Says which part of the list came from the walk: the entries from index 1 on, as many as the
    // walk found. Entry 0 was named directly and is not bound to stay below the folder.
    const std::vector<tressel::WalkedTargets> roots = {{path("tree"), 1, walked->files.size()}};

    ASSERT_EQ(std::rename(path("tree/sub").c_str(), path("aside").c_str()), 0);
    ASSERT_EQ(::symlink(path("outside").c_str(), path("tree/sub").c_str()), 0);
    ASSERT_EQ(::unlink(path("tree/d.txt").c_str()), 0);
    ASSERT_EQ(::symlink(path("outside/d.txt").c_str(), path("tree/d.txt").c_str()), 0);
    // One reason for each target, in list order. The first two have none; d.txt is itself a link
    // now, and the last two are reached through a folder that became one, which has its own
    // wording.
    const std::vector<std::string> reasons = {"", "", tressel::fileio::kFileBecameLink,
                                              tressel::fileio::kBecameLinkBelowRoot,
                                              tressel::fileio::kBecameLinkBelowRoot};

    EditBuffer buffer;
    tressel::PreviewOptions shown;
    shown.walked = &roots;
    // The preview goes first because it needs the matches in before.txt and a.txt, which the run
    // then replaces. Both must give the same reasons, so a preview does not promise edits that the
    // run refuses.
    auto preview = tressel::runPreview(targets, kCatToDog, buffer, shown);
    ASSERT_TRUE(preview.ok()) << preview.error().message;
    tressel::BatchOptions options;
    options.walked = &roots;
    auto report = tressel::runBatch(targets, kCatToDog, buffer, {}, options);
    ASSERT_TRUE(report.ok()) << report.error().message;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        SCOPED_TRACE(targets[i]);
        EXPECT_EQ(preview->files.at(i).error, reasons[i]);
        EXPECT_EQ(report->files.at(i).error, reasons[i]);
        EXPECT_EQ(report->files.at(i).ok, reasons[i].empty());
    }
    EXPECT_EQ(readFile(path("before.txt")), "dog");
    EXPECT_EQ(readFile(path("tree/a.txt")), "dog");
    for (const char* name : {"outside/deeper/b.txt", "outside/c.txt", "outside/d.txt"})
        EXPECT_EQ(readFile(path(name)), "cat outside") << name;
    // The folder that was moved away holds the files found by the walk, but the listed paths no
    // longer lead there, so they are left alone too.
    EXPECT_EQ(readFile(path("aside/c.txt")), "cat");
}
