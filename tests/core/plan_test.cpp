// SPDX-License-Identifier: Apache-2.0
// Reviewed runs: a preview's matches as a plan, applied by runBatch.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/checksum.h"
#include "stream/stream_edit.h"
#include "tressel/batch.h"
#include "tressel/diff.h"
#include "tressel/journal.h"
#include "tressel/preview.h"
#include "scratch_dir.h"

using namespace std::string_literals;

namespace {

using namespace tressel;
using tressel::testing::readFile;
using tressel::testing::ScratchDirTest;

// Runs a preview that holds everything a plan needs: all matches and a checksum for each file. A
// failure is recorded without ending the test and gives an empty report, so callers check the file
// count or use at(), which throws on a missing entry.
PreviewReport previewAll(const std::vector<std::string>& targets, const ReplaceSettings& settings) {
    EditBuffer buffer;
    PreviewOptions options;
    // Both caps have to go. With either one left in place, a plan made from the report could lack
    // matches near the end of a long file.
    options.matchesPerFile = options.matchesInTotal = kAllMatches;
    options.checksum = true;
    auto r = runPreview(targets, settings, buffer, options);
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() ? std::move(*r) : PreviewReport{};
}

// The plan of one previewed file, keeping the matches `keep` says yes to.
template <class Keep>
FilePlan planOf(const FilePreview& f, Keep keep) {
    // Identity and checksum are copied along with the matches, since the run compares them with
    // the file before it edits. The preview must have an identity, as it is dereferenced here.
    FilePlan plan;
    plan.identity = *f.identity;
    plan.checksum = f.checksum;
    // `keep` is given the match's index, not the match, so a test can choose by position. The
    // chosen matches stay in the preview's order.
    for (std::size_t i = 0; i < f.matches.size(); ++i)
        if (keep(i)) plan.matches.push_back({f.matches[i].offset, f.matches[i].length, f.matches[i].replacement});
    return plan;
}

// Entry i of the plan belongs to target i, and an empty entry leaves that target alone. The
// options hold only pointers to the plan and journal, so both must outlive the call to runBatch.
BatchReport runPlan(const std::vector<std::string>& targets, const ReplaceSettings& settings,
                    const std::vector<std::optional<FilePlan>>& plan, Journal* journal = nullptr) {
    EditBuffer buffer;
    BatchOptions options;
    options.plan = &plan;
    options.journal = journal;
    auto r = runBatch(targets, settings, buffer, {}, options);
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() ? std::move(*r) : BatchReport{};
}

// The window size is shared by the whole process. Resetting it in TearDown rather than at the end
// of a test also covers tests that a failing ASSERT ends early.
class PlanTest : public ScratchDirTest {
protected:
    void TearDown() override {
        stream::setWindowForTesting(0);
        ScratchDirTest::TearDown();
    }
};

// Every second match replaced, the others left, in each way a file is
// edited: whole in memory (UTF-8, UTF-16 with its offsets in its own bytes,
// a regular expression) and in windows; the limit does not cut a plan.
TEST_F(PlanTest, ReplacesOnlyThePlannedMatches) {
    struct Case {
        const char* name;
        std::string content;
        ReplaceSettings settings;
        std::string expected;
        std::size_t window = 0;  // 0: read whole
        const char* runLimit = nullptr;  // the run's limit, when not the preview's
    };
    // The limit is lifted here so that the preview lists all matches. A case that tests the limit
    // sets it for the run alone, through runLimit.
    ReplaceSettings plain{.findText = "ab", .replacement = "XYZ", .passLimitText = std::to_string(kUnlimited)};
    ReplaceSettings regex = plain;
    // The group captures the b, so "ab" becomes "<b>". This shows that a planned replacement is
    // the expanded text and not the pattern "<$1>".
    regex.findText = "a(b)";
    regex.replacement = "<$1>";
    regex.regex = true;
    ReplaceSettings utf16 = plain;
    utf16.encoding = "UTF-16LE";
    // Latin-1 bytes as UTF-16LE, after its byte-order mark.
    const auto utf16Of = [](const std::string& ascii) {
        // Latin-1 codes equal the first 256 code points, so a zero byte after each character makes
        // valid UTF-16LE: \xE9 becomes E9 00. The braces build a string of these two characters.
        std::string out = "\xFF\xFE";
        for (const char c : ascii) out += std::string{c, '\0'};
        return out;
    };
    std::string longText;
    std::string longExpected;
    // One match per line, so match i is on line i and the even lines change. The growing numbers
    // vary the line length, and the text comes to 26,890 bytes, more than six windows of 4096.
    for (int i = 0; i < 2000; ++i) {
        longText += "line " + std::to_string(i) + " ab\r\n";
        longExpected += "line " + std::to_string(i) + (i % 2 == 0 ? " XYZ\r\n" : " ab\r\n");
    }
    // é is one byte of windows-1252, two of UTF-8 and of UTF-16.
    std::string latin1;
    std::string latin1Expected;
    // Match i is at byte 5i + 2 of the windows-1252 file but at 6i + 3 once decoded to UTF-8: 7
    // against 9 for the second match. Offsets taken from the decoded text would drift further with
    // each \xE9.
    for (int i = 0; i < 300; ++i) {
        latin1 += "\xE9 ab ";
        latin1Expected += i % 2 == 0 ? "\xE9 XYZ " : "\xE9 ab ";
    }
    ReplaceSettings latin1Settings = plain;
    latin1Settings.encoding = "windows-1252";
    // A rule list: the plan's matches come from either rule.
    ReplaceSettings rules;
    rules.passLimitText = std::to_string(kUnlimited);
    rules.rules.resize(2);
    rules.rules[0].findText = "ab";
    rules.rules[0].replacement = "XYZ";
    rules.rules[1].findText = "cd";
    rules.rules[1].replacement = "Q";
    std::string ruleText;
    std::string ruleExpected;
    // Each turn adds four matches, an even number, so the same two are kept every time: the first
    // "ab" and the second "cd". Both rules thus have matches that are replaced and matches that
    // are left.
    for (int i = 0; i < 1000; ++i) {
        ruleText += "ab cd cd ab ";
        ruleExpected += "XYZ cd Q ab ";
    }
    std::string regexText;
    std::string regexExpected;
    for (int i = 0; i < 1000; ++i) {
        regexText += "ab ";
        regexExpected += i % 2 == 0 ? "<b> " : "ab ";
    }
    // In "rules" the matches are ab, cd, cd, ab, ab, and indexes 0, 2 and 4 are kept, which gives
    // "XYZ cd Q ab XYZ". The two limit cases run with a limit of 1 and still expect all three
    // replacements.
    const std::vector<Case> cases = {
        {"whole", "ab ab ab ab ab", plain, "XYZ ab XYZ ab XYZ"},
        {"rules", "ab cd cd ab ab", rules, "XYZ cd Q ab XYZ"},
        {"rules limit", "ab cd cd ab ab", rules, "XYZ cd Q ab XYZ", 0, "1"},
        {"rules windows", ruleText, rules, ruleExpected, 256},
        {"limit", "ab ab ab ab ab", plain, "XYZ ab XYZ ab XYZ", 0, "1"},
        {"regex", "ab ab ab ab", regex, "<b> ab <b> ab"},
        {"regex windows", regexText, regex, regexExpected, 256},
        {"utf16", utf16Of("ab \xE9 ab ab"), utf16, utf16Of("XYZ \xE9 ab XYZ")},
        // In windows, decoded: offsets counted over the decoded text as it goes past.
        {"utf16 windows", utf16Of(latin1), utf16, utf16Of(latin1Expected), 64},
        {"latin1 windows", latin1, latin1Settings, latin1Expected, 64},
        {"windows", longText, plain, longExpected, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& content = c.content;
        // The case's name goes into the file names, so no case works on a file that another one
        // has already edited.
        const std::string file = write(std::string(c.name) + ".txt", content);
        const std::string other = write(std::string(c.name) + "-other.txt", "ab");
        // Set before the preview, so that the preview and the run both read the file with this
        // window.
        stream::setWindowForTesting(c.window);
        const PreviewReport preview = previewAll({file, other}, c.settings);
        ASSERT_EQ(preview.files.size(), 2u);
        const FilePreview& f = preview.files[0];
        // A cut list would make the expected text wrong, and planOf dereferences the identity.
        // Both are therefore asserted before the plan is built.
        ASSERT_FALSE(f.matchesCut());
        ASSERT_TRUE(f.identity);
        // The checksum is CRC-32C over the file's raw bytes, with the byte-order mark and before
        // any decoding, so it can be compared for each encoding in the same way.
        EXPECT_EQ(f.checksum, checksum::crc32c(0, content));
        const std::vector<std::optional<FilePlan>> plan = {planOf(f, [](std::size_t i) { return i % 2 == 0; }),
                                                           std::nullopt};
        // Only the run gets the lower limit. The preview was made with the case's own settings and
        // has already listed all the matches.
        ReplaceSettings run = c.settings;
        if (c.runLimit != nullptr) run.passLimitText = c.runLimit;
        const BatchReport r = runPlan({file, other}, run, plan);
        ASSERT_EQ(r.files.size(), 2u);
        EXPECT_TRUE(r.files[0].ok) << r.files[0].error;
        // This is the number of even indexes, rounded up: 5 matches give 3 replacements and 4 give
        // 2.
        EXPECT_EQ(r.files[0].replacements, (f.matches.size() + 1) / 2);
        // Compared inside EXPECT_TRUE, so a failure does not print two texts of up to some 27,000
        // bytes.
        EXPECT_TRUE(readFile(file) == c.expected);
        EXPECT_EQ(readFile(other), "ab");  // left out of the plan: not touched
    }
}

// A UTF-16 file's offsets count its bytes, the byte-order mark too.
TEST_F(PlanTest, Utf16OffsetsCountTheFilesBytes) {
    // The s suffix keeps the zero bytes; a plain literal would end at the first one. The file is 8
    // bytes: two of mark, then x, a and b with two each. No encoding is set.
    const std::string file = write("u.txt", "\xFF\xFE"s + "x\0a\0b\0"s);
    ReplaceSettings s{.findText = "ab", .replacement = "c"};
    const PreviewReport p = previewAll({file}, s);
    ASSERT_EQ(p.files.at(0).matches.size(), 1u);
    // Two bytes of mark and two of "x" come first, so the match starts at 4, and its two
    // characters take 4 bytes.
    EXPECT_EQ(p.files[0].matches[0].offset, 4u);
    EXPECT_EQ(p.files[0].matches[0].length, 4u);
    // The replacement is kept as plain text, one byte here, and not in the file's two-byte
    // encoding.
    EXPECT_EQ(p.files[0].matches[0].replacement, "c");
}

// A file changed since the preview is refused, named, and not written;
// the other files of the plan are applied. A planned match whose
// replacement is not the run's fails its file.
TEST_F(PlanTest, RefusesWhatChangedAndAppliesTheRest) {
    // Once with the file read whole and once in windows of 64 bytes. The 300-byte files do not fit
    // in one window, so a refusal must also hold when reading and writing go on in turns.
    for (const std::size_t window : {std::size_t{0}, std::size_t{64}}) {
        SCOPED_TRACE(window);
        stream::setWindowForTesting(window);
        std::string big;
        for (int i = 0; i < 50; ++i) big += "ab cd ";
        const std::string changed = write("changed.txt", big);
        const std::string edited = write("edited.txt", big);
        const std::string kept = write("kept.txt", big);
        // The 50 matches in each file stay below the default limit of 99, so the limit need not be
        // set.
        const ReplaceSettings s{.findText = "ab", .replacement = "X"};
        const PreviewReport p = previewAll({changed, edited, kept}, s);
        ASSERT_EQ(p.files.size(), 3u);
        std::vector<std::optional<FilePlan>> plan;
        for (const FilePreview& f : p.files) plan.push_back(planOf(f, [](std::size_t) { return true; }));
        // The fourth match is altered, not the first, so three good matches come before the run
        // meets the bad one. The file must still end up unchanged.
        plan[1]->matches[3].replacement = "Y";  // not what the run makes
        std::string now = big;
        // The length stays the same, so the file's size alone does not give the change away.
        now[0] = 'A';
        write("changed.txt", now);
        const BatchReport r = runPlan({changed, edited, kept}, s, plan);
        // A refused file still has its entry in the report, at its target's index, so the checks
        // below can go by position.
        ASSERT_EQ(r.files.size(), 3u);
        EXPECT_FALSE(r.files[0].ok);
        EXPECT_EQ(r.files[0].path, changed);
        EXPECT_EQ(r.files[0].error, "changed since the preview, left as it is");
        EXPECT_EQ(readFile(changed), now);
        EXPECT_FALSE(r.files[1].ok);
        EXPECT_NE(r.files[1].error.find("no longer found"), std::string::npos) << r.files[1].error;
        EXPECT_EQ(readFile(edited), big);
        EXPECT_TRUE(r.files[2].ok) << r.files[2].error;
        std::string expected;
        for (int i = 0; i < 50; ++i) expected += "X cd ";
        EXPECT_EQ(readFile(kept), expected);
        // Neither the two failed files nor the applied one may leave a temporary file in the
        // folder.
        EXPECT_TRUE(tressel::testing::leftovers(dir_).empty());
    }
}

// Same identity, other bytes (the time set back by hand): the checksum tells.
TEST_F(PlanTest, TheChecksumCatchesWhatTheIdentityMisses) {
    const std::string file = write("f.txt", "ab ab");
    const ReplaceSettings s{.findText = "ab", .replacement = "X"};
    const PreviewReport p = previewAll({file}, s);
    std::vector<std::optional<FilePlan>> plan = {planOf(p.files.at(0), [](std::size_t) { return true; })};
    // The file is not touched, so its identity still fits. Flipping one bit of the planned
    // checksum gives a certain mismatch, just as other bytes behind the same identity would.
    plan[0]->checksum ^= 1;
    const BatchReport r = runPlan({file}, s, plan);
    EXPECT_EQ(r.files.at(0).error, "changed since the preview, left as it is");
    EXPECT_EQ(readFile(file), "ab ab");
}

// A plan's run is journaled and undone like any other.
TEST_F(PlanTest, IsUndoneLikeAnyRun) {
    const std::string file = write("f.txt", "ab ab ab");
    const ReplaceSettings s{.findText = "ab", .replacement = "X"};
    Journal journal(path("journal"));
    const PreviewReport p = previewAll({file}, s);
    // Only the middle match is planned, so the undo has to restore a file that was edited in part.
    const std::vector<std::optional<FilePlan>> plan = {planOf(p.files.at(0), [](std::size_t i) { return i == 1; })};
    const BatchReport r = runPlan({file}, s, plan, &journal);
    // Asserted before the undo, as journalRun is of use only if the run was kept. The reason is
    // printed if it was not.
    ASSERT_TRUE(r.files.at(0).undoable) << r.files[0].notUndoableReason;
    EXPECT_EQ(readFile(file), "ab X ab");
    ASSERT_TRUE(journal.undo(r.journalRun).ok());
    EXPECT_EQ(readFile(file), "ab ab ab");
}

// Asked for all, the preview keeps every match, beyond the default caps.
TEST_F(PlanTest, PreviewKeepsEveryMatchWhenAsked) {
    std::string many;
    for (int i = 0; i < 3000; ++i) many += "ab\n";
    const std::string file = write("many.txt", many);
    // The run limit is lifted, so when the first preview is cut, it is the default caps of its
    // options that cut it.
    const ReplaceSettings s{.findText = "ab", .replacement = "X", .passLimitText = std::to_string(kUnlimited)};
    EditBuffer buffer;
    const auto capped = runPreview({file}, s, buffer);
    ASSERT_TRUE(capped.ok());
    EXPECT_TRUE(capped->files.at(0).matchesCut());
    const PreviewReport all = previewAll({file}, s);
    EXPECT_FALSE(all.files.at(0).matchesCut());
    EXPECT_EQ(all.files[0].matches.size(), 3000u);
    // Each line is 3 bytes, so the last match, index 2999, starts at 8997. This shows that the
    // list reaches the end of the file.
    EXPECT_EQ(all.files[0].matches.back().offset, 3u * 2999);
}

// The diff of a reviewed selection, from the file read again; a file that
// changed since is refused.
TEST_F(PlanTest, DiffOfTheCheckedMatches) {
    const std::string file = write("f.txt", "ab\nab\nab\n");
    const ReplaceSettings s{.findText = "ab", .replacement = "X"};
    const PreviewReport p = previewAll({file}, s);
    const FilePlan plan = planOf(p.files.at(0), [](std::size_t i) { return i == 1; });
    // dir_ is the folder that names are made relative to, which is why the header says f.txt and
    // not the full path.
    const Result<std::string> d = diffOfPlan(file, plan, s, dir_);
    ASSERT_TRUE(d.ok()) << d.error().message;
    EXPECT_EQ(*d, "diff --git a/f.txt b/f.txt\n--- a/f.txt\n+++ b/f.txt\n@@ -1,3 +1,3 @@\n ab\n-ab\n+X\n ab\n");
    const Result<std::string> all = diffOfPreview(p.files[0], s, dir_);
    ASSERT_TRUE(all.ok()) << all.error().message;
    // Without a plan all three matches are in the diff. Neither the file name nor the context
    // holds a capital X, so counting the letter counts the replacements.
    EXPECT_EQ(std::count(all->begin(), all->end(), 'X'), 3);
    // Only the third line changes and the size stays 9 bytes. The planned match on the second line
    // is intact, yet the diff is refused, because the whole file is checked and not just the
    // planned places.
    write("f.txt", "ab\nab\nac\n");
    const Result<std::string> changed = diffOfPlan(file, plan, s, dir_);
    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.error().message, "changed since the preview, left as it is");
}

// The diff's hunks, byte for byte.
TEST(UnifiedDiff, Hunks) {
    // Each edit is an offset in bytes of `old`, a length and the new text. A length of 0 inserts,
    // and an empty text deletes.
    struct Case {
        const char* name;
        std::string old;
        std::vector<PlannedMatch> edits;
        std::string expected;
    };
    const std::string head = "diff --git a/f b/f\n--- a/f\n+++ b/f\n";
    const std::vector<Case> cases = {
        {"nothing", "a\n", {{0, 1, "a"}}, ""},
        {"crlf and no final newline", "a\r\nb", {{3, 1, "c"}},
         head + "@@ -1,2 +1,2 @@\n a\r\n-b\n\\ No newline at end of file\n+c\n\\ No newline at end of file\n"},
        {"newline removed", "a\nb\n", {{1, 1, ""}}, head + "@@ -1,2 +1,1 @@\n-a\n-b\n+ab\n"},
        {"final newline removed", "a\n", {{1, 1, ""}}, head + "@@ -1,1 +1,1 @@\n-a\n+a\n\\ No newline at end of file\n"},
        {"into an empty file", "", {{0, 0, "x\n"}}, head + "@@ -0,0 +1,1 @@\n+x\n"},
        {"two hunks", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", {{0, 1, "one"}, {18, 2, "ten"}},
         head + "@@ -1,4 +1,4 @@\n-1\n+one\n 2\n 3\n 4\n@@ -7,4 +7,4 @@\n 7\n 8\n 9\n-10\n+ten\n"},
        {"one hunk when close", "1\n2\n3\n4\n5\n6\n7\n8\n", {{0, 1, "one"}, {14, 1, "eight"}},
         head + "@@ -1,8 +1,8 @@\n-1\n+one\n 2\n 3\n 4\n 5\n 6\n 7\n-8\n+eight\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // appendUnifiedDiff adds to the string it is given, so each case starts with an empty one.
        std::string out;
        appendUnifiedDiff(out, "f", c.old, c.edits);
        EXPECT_EQ(out, c.expected);
    }
}

// Names inside the base folder become relative to it, and others lose just their leading slash.
// "../v/x" is first resolved against /home/u to /home/v/x. Quotes appear only when a byte needs
// escaping, which a space does not: the two bytes of é become \303 and \251.
TEST(UnifiedDiff, Names) {
    EXPECT_EQ(diffName("sub/f.txt", "/home/u"), "sub/f.txt");
    EXPECT_EQ(diffName("./sub//f.txt", "/home/u"), "sub/f.txt");
    EXPECT_EQ(diffName("/home/u/a b.txt", "/home/u"), "a b.txt");
    EXPECT_EQ(diffName("/etc/x", "/home/u"), "etc/x");
    EXPECT_EQ(diffName("../v/x", "/home/u"), "home/v/x");
    EXPECT_EQ(diffQuoted("a/", "plain name"), "a/plain name");
    EXPECT_EQ(diffQuoted("a/", "tab\there\xC3\xA9\""), "\"a/tab\\there\\303\\251\\\"\"");
    std::string out;
    appendUnifiedDiff(out, "a b", "x\n", {{0, 1, "y"}});
    // A name with a space gets a tab after it in the --- and +++ lines, marking where it ends, but
    // not in the "diff --git" line. Cutting at "@@" compares the header alone.
    EXPECT_EQ(out.substr(0, out.find("@@")), "diff --git a/a b b/a b\n--- a/a b\t\n+++ b/a b\t\n");
}

}  // namespace
