// SPDX-License-Identifier: Apache-2.0
// Old content kept as a delta where the journal cannot link the old file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "base/checksum.h"
#include "io/file_io.h"
#include "journal/journal_delta.h"
#include "journal/journal_format.h"
#include "stream/stream_edit.h"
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
using tressel::journal::KeptAs;

// A run kept by the journal format's first version, by the code of the time:
// one.txt "a cat sat\n" and two.txt "no cat here? cat!\n", cat -> dog,
// files in /tmp/delta-fx/files (long gone).
const std::string kV1Run(
    "TRS1U\x00""\x00""\x00""H\x01""\x00""\x00""\x00""\x00""\x00""\x00""\x00"",\xbb"";k\x00""\x00""\x00""\x00"">\x12"":\x0c""\x00""\x00""\x00""\x00""\x03""\x00""\x00""\x00""\x00""\x00""\x00"""
    "\x00""cat\x03""\x00""\x00""\x00""\x00""\x00""\x00""\x00""dog\x01""\x14""\x00""\x00""\x00""\x00""\x00""\x00""\x00""1844674407370955"
    "1615\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\xfe""\x0c""N]",
    97);
const std::string kV1Entries(
    "TRS1\xb5""\x00""\x00""\x00""F\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x1b""\x00""\x00""\x00""\x00""\x00""\x00""\x00""/tmp/delta-fx/f"
    "iles/one.txt\x01""\xa4""\x81""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00"",\xbb"";"
    "k\x00""\x00""\x00""\x00""I+\xb6""\x0b""\x00""\x00""\x00""\x00"",\xbb"";k\x00""\x00""\x00""\x00""I+\xb6""\x0b""\x00""\x00""\x00""\x00""\x0a""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\xfe""\x00"""
    "\x00""\x00""\x00""\x00""\x00""\xe2""\x22""\xa7""\x00""\x00""\x00""\x00""\x00""\x00""\xfe""\x00""\x00""\x00""\x00""\x00""\x00""\x11""#\xa7""\x00""\x00""\x00""\x00""\x00""\x0a""\x00""\x00""\x00""\x00""\x00""\x00""\x00"",\xbb"";"
    "k\x00""\x00""\x00""\x00""\xd6""\xee""\x14""\x0c""\x00""\x00""\x00""\x00""\x01""\x00""\x00""\x00""\x00""\x00""\x00""\x00""&\xba""\x8a""\x0e""\x00""\x00""\x00""\x00""\xf7""\x17""\xf5""&TRS1\xb5""\x00""\x00"""
    "\x00""F\x01""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x1b""\x00""\x00""\x00""\x00""\x00""\x00""\x00""/tmp/delta-fx/files/tw"
    "o.txt\x01""\xa4""\x81""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00"",\xbb"";k\x00""\x00""\x00""\x00""mg"
    "\xb7""\x0b""\x00""\x00""\x00""\x00"",\xbb"";k\x00""\x00""\x00""\x00""mg\xb7""\x0b""\x00""\x00""\x00""\x00""\x12""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\xfe""\x00""\x00""\x00""\x00""\x00""\x00""\xf2""\x22"""
    "\xa7""\x00""\x00""\x00""\x00""\x00""\x00""\xfe""\x00""\x00""\x00""\x00""\x00""\x00""\x02""#\xa7""\x00""\x00""\x00""\x00""\x00""\x12""\x00""\x00""\x00""\x00""\x00""\x00""\x00"",\xbb"";k\x00""\x00""\x00""\x00""\xca"" "
    "\x14""\x0c""\x00""\x00""\x00""\x00""\x02""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x1f""\xe4"">1\x00""\x00""\x00""\x00""^/\xa3""\x11""",
    386);
const std::string kV1Done(
    "TRS1\x19""\x00""\x00""\x00""D\x02""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x03""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x1c""\x00""\x00""\x00""\x00""\x00""\x00""\x00""\x14""\x83""\xb8""r",
    37);
const std::string kV1Kept0(
    "a cat sat\x0a""",
    10);
const std::string kV1Kept1(
    "no cat here\x3f"" cat!\x0a""",
    18);

class JournalDeltaTest : public ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        store_ = dir_ + "/state/tressel";
    }
    void TearDown() override {
        tressel::waitForReleases();
        tressel::stream::setWindowForTesting(0);
        ScratchDirTest::TearDown();
    }

    BatchReport run(Journal& journal, const std::vector<std::string>& targets, const ReplaceSettings& settings) {
        EditBuffer buffer;
        BatchOptions options;
        options.journal = &journal;
        auto result = tressel::runBatch(targets, settings, buffer, {}, options);
        EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
        return result.ok() ? std::move(result.value()) : BatchReport{};
    }

    // How the run `id` keeps each file's old content, in its order.
    std::vector<KeptAs> keptAs(const std::string& id) {
        std::vector<KeptAs> how;
        tressel::fileio::UniqueFd runs(::open((store_ + "/runs").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        auto data = tressel::journal::readRun(runs.get(), id, true);
        EXPECT_TRUE(data.ok()) << (data.ok() ? "" : data.error().message);
        if (data.ok()) {
            for (const auto& e : data->entries) how.push_back(e.entry.keptAs);
        }
        return how;
    }

    // The files on a tmpfs of their own, the journal in the scratch folder.
    std::string apart(const std::string& name, const std::string& content) {
        if (!mounted_) {
            why_ = mountTmpfs("files-fs", "size=160m");
            mounted_ = true;
        }
        return write("files-fs/" + name, content);
    }

    std::string store_;
    bool mounted_ = false;
    std::string why_;
};

std::string repeat(const std::string& piece, std::size_t times) {
    std::string s;
    for (std::size_t i = 0; i < times; ++i) s += piece;
    return s;
}

// Every kind of replacement, and where it falls, goes back from a delta and
// forward again by redo, and back by a second undo.
TEST_F(JournalDeltaTest, UndoAndRedoFromADeltaGiveBothContentsBack) {
    const std::string filler = repeat("lorem ipsum dolor ", 200);
    struct Case {
        const char* name;
        std::string content;
        ReplaceSettings settings;
        std::string edited;
    };
    const ReplaceSettings catToDog{"cat", "dog", true, "1000000"};
    const ReplaceSettings catToTiger{"cat", "tiger", true, "1000000"};
    const ReplaceSettings catToOx{"cat", "ox", true, "1000000"};
    const ReplaceSettings catGone{"cat", "", true, "1000000"};
    ReplaceSettings regex{"c(a)t", "k${1}tt", true, "1000000"};
    regex.regex = true;
    const std::vector<Case> cases = {
        {"same-length", filler + "cat" + filler + "cat" + filler, catToDog, filler + "dog" + filler + "dog" + filler},
        {"longer", filler + "cat" + filler + "cat", catToTiger, filler + "tiger" + filler + "tiger"},
        {"shorter", "cat" + filler + "cat" + filler, catToOx, "ox" + filler + "ox" + filler},
        {"removed", "cat" + filler + "catcat" + filler + "cat", catGone, filler + filler},
        {"with a mark", "\xEF\xBB\xBF" "cat" + filler + "cat", catToTiger, "\xEF\xBB\xBF" "tiger" + filler + "tiger"},
        {"close together", filler + "cat cat cat" + filler, catToTiger, filler + "tiger tiger tiger" + filler},
        {"regular expression", filler + "cat" + filler, regex, filler + "katt" + filler},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string a = apart(std::string(c.name) + ".txt", c.content);
        if (!why_.empty()) GTEST_SKIP() << why_;
        makeOld(a);
        const struct stat was = lstatOf(a);
        Journal journal(store_);
        const BatchReport report = run(journal, {a}, c.settings);
        ASSERT_TRUE(report.files.at(0).undoable) << report.files[0].error << report.files[0].notUndoableReason;
        ASSERT_TRUE(readFile(a) == c.edited);
        EXPECT_EQ(keptAs(report.journalRun), std::vector<KeptAs>{KeptAs::Delta});
        tressel::waitForReleases();

        auto undone = journal.undoLast();
        ASSERT_TRUE(undone.ok()) << undone.error().message;
        EXPECT_EQ(undone->leftLines(), std::vector<std::string>{});
        EXPECT_TRUE(readFile(a) == c.content);
        const struct stat back = lstatOf(a);
        EXPECT_EQ(back.st_mode, was.st_mode);
        EXPECT_TRUE(sameTime(back.st_mtim, was.st_mtim));

        auto redone = journal.redoLast();
        ASSERT_TRUE(redone.ok()) << redone.error().message;
        EXPECT_EQ(redone->leftLines(), std::vector<std::string>{});
        EXPECT_TRUE(readFile(a) == c.edited);
        auto again = journal.undoLast();
        ASSERT_TRUE(again.ok()) << again.error().message;
        EXPECT_EQ(again->leftLines(), std::vector<std::string>{});
        EXPECT_TRUE(readFile(a) == c.content);
        EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
    }
}

// A file edited in windows (and in pieces on several threads) tells its
// replacements as a stream; the delta is made from them all the same.
TEST_F(JournalDeltaTest, FileEditedInWindowsIsKeptAsADelta) {
    tressel::stream::setWindowForTesting(256 << 10);
    std::string content;
    // Stretches longer than the pieces' unchanged runs (64 KiB) between the words.
    // Large enough (42 MB) that the delta's checksums are taken on several threads.
    for (int i = 0; i < 140; ++i) content += repeat("x", 300000 + i) + (i % 3 == 0 ? "cat" : "cow");
    std::string edited = content;
    for (std::size_t at = edited.find("cat"); at != std::string::npos; at = edited.find("cat", at))
        edited.replace(at, 3, "tiger");
    const std::string a = apart("big.txt", content);
    if (!why_.empty()) GTEST_SKIP() << why_;
    Journal journal(store_);
    const BatchReport report = run(journal, {a}, {"cat", "tiger", true, "1000000"});
    ASSERT_TRUE(report.files.at(0).undoable) << report.files[0].notUndoableReason;
    ASSERT_TRUE(readFile(a) == edited);
    EXPECT_EQ(keptAs(report.journalRun), std::vector<KeptAs>{KeptAs::Delta});
    // Far smaller than a copy.
    EXPECT_LT(fs::file_size(store_ + "/runs/" + report.journalRun + "/kept/0"), content.size() / 50);
    auto undone = journal.undoLast();
    ASSERT_TRUE(undone.ok()) << undone.error().message;
    EXPECT_EQ(undone->leftLines(), std::vector<std::string>{});
    EXPECT_TRUE(readFile(a) == content);
}

// Where a delta would be no smaller than the file (a dense edit, a tiny
// file), or its ranges are not in the file's bytes (another encoding), the
// old content is copied as before.
TEST_F(JournalDeltaTest, DenseEditsTinyFilesAndOtherEncodingsAreCopied) {
    struct Case {
        const char* name;
        std::string content;
        ReplaceSettings settings;
    };
    ReplaceSettings utf16{"cat", "tiger", true, "1000000"};
    utf16.encoding = "UTF-16LE";
    std::string wide;
    for (const char ch : repeat("lorem ipsum ", 100) + "cat") {
        wide += ch;
        wide += '\0';
    }
    const std::vector<Case> cases = {
        {"dense", repeat("cat.", 4096), {"cat", "dog", true, "1000000"}},
        {"tiny", "a cat", {"cat", "dog", true, "1000000"}},
        {"utf-16", wide, utf16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string a = apart(std::string(c.name) + ".txt", c.content);
        if (!why_.empty()) GTEST_SKIP() << why_;
        Journal journal(store_);
        const BatchReport report = run(journal, {a}, c.settings);
        ASSERT_TRUE(report.files.at(0).undoable) << report.files[0].error << report.files[0].notUndoableReason;
        EXPECT_EQ(keptAs(report.journalRun), std::vector<KeptAs>{KeptAs::Copy});
        auto undone = journal.undoLast();
        ASSERT_TRUE(undone.ok()) << undone.error().message;
        EXPECT_EQ(undone->leftLines(), std::vector<std::string>{});
        EXPECT_TRUE(readFile(a) == c.content);
    }
}

// The file the run wrote changed in place, its size and times kept: the
// delta's checksum of the new content tells, and the file is left. A
// damaged delta is refused as changed kept content is.
TEST_F(JournalDeltaTest, ChangedFileOrDamagedDeltaIsRefusedAndLeft) {
    const std::string filler = repeat("lorem ipsum dolor ", 100);
    for (const bool damageDelta : {false, true}) {
        SCOPED_TRACE(damageDelta ? "damaged delta" : "file changed in place");
        const std::string a = apart(damageDelta ? "d.txt" : "c.txt", filler + "cat" + filler);
        if (!why_.empty()) GTEST_SKIP() << why_;
        Journal journal(store_);
        const BatchReport report = run(journal, {a}, {"cat", "dog", true, "99"});
        ASSERT_TRUE(report.files.at(0).undoable) << report.files[0].notUndoableReason;
        ASSERT_EQ(keptAs(report.journalRun), std::vector<KeptAs>{KeptAs::Delta});
        const std::string kept = store_ + "/runs/" + report.journalRun + "/kept/0";
        const std::string target = damageDelta ? kept : a;
        const struct stat st = lstatOf(target);
        {
            // In the file, its last byte; in the delta, one of the old bytes of its range.
            std::fstream f(target, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(static_cast<std::streamoff>(st.st_size - (damageDelta ? 5 : 1)));
            f.put('#');
        }
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        const std::string now = readFile(a);

        auto undone = journal.undoLast();
        ASSERT_TRUE(undone.ok()) << undone.error().message;
        ASSERT_EQ(undone->files.size(), 1u);
        EXPECT_FALSE(undone->files[0].restored);
        EXPECT_EQ(undone->files[0].reason,
                  damageDelta ? "its old content in the undo journal was changed, so it was not restored"
                              : "changed since the run (its checksum differs from what the run wrote), left as it is");
        EXPECT_TRUE(readFile(a) == now);
        EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
    }
}

// A run in the first version of the format reads as it did: its settings,
// its totals and its entries, each file kept by a link.
TEST_F(JournalDeltaTest, RunOfTheFirstFormatStaysReadable) {
    const std::string id = "20270104-153052.205132350-7226-dmgibu";
    const std::string run = store_ + "/runs/" + id;
    fs::create_directories(run + "/kept");
    for (const std::string& p : {store_, store_ + "/runs", run, run + "/kept"}) ASSERT_EQ(::chmod(p.c_str(), 0700), 0);
    const auto put = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(run + "/" + name, std::ios::binary) << bytes;
        ASSERT_EQ(::chmod((run + "/" + name).c_str(), 0600), 0);
    };
    put("run", kV1Run);
    put("entries", kV1Entries);
    put("done", kV1Done);
    put("kept/0", kV1Kept0);
    put("kept/1", kV1Kept1);

    Journal journal(store_);
    const auto history = journal.history();
    ASSERT_TRUE(history.ok()) << history.error().message;
    ASSERT_EQ(history->size(), 1u);
    const tressel::RunSummary& s = history->front();
    EXPECT_EQ(s.id, id);
    EXPECT_EQ(s.findText, "cat");
    EXPECT_EQ(s.replacement, "dog");
    EXPECT_TRUE(s.finished);
    EXPECT_EQ(s.filesRewritten, 2u);
    EXPECT_EQ(s.replacements, 3u);
    EXPECT_EQ(s.keptBytes, 28u);
    EXPECT_EQ(keptAs(id), (std::vector<KeptAs>{KeptAs::Link, KeptAs::Link}));

    // Its files are long gone; each entry is read whole and left for that.
    auto undone = journal.undo(id);
    ASSERT_TRUE(undone.ok()) << undone.error().message;
    EXPECT_EQ(undone->leftLines(),
              (std::vector<std::string>{"/tmp/delta-fx/files/one.txt: its directory is gone, left as it is",
                                        "/tmp/delta-fx/files/two.txt: its directory is gone, left as it is"}));
}

// The sums of pieces taken apart put together give the sum of the whole.
TEST(DeltaChecksum, CombinedSumsAreThoseOfTheWhole) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += static_cast<char>((i * 7919) % 251);
    for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{4096}, text.size()}) {
        SCOPED_TRACE(cut);
        const std::string_view a(text.data(), cut), b(text.data() + cut, text.size() - cut);
        EXPECT_EQ(tressel::journal::crc32cCombine(tressel::checksum::crc32c(0, a), tressel::checksum::crc32c(0, b),
                                                  b.size()),
                  tressel::checksum::crc32c(0, text));
    }
}

}  // namespace
