// SPDX-License-Identifier: Apache-2.0
// Runs and previews with the PCRE2 engine and with the automatic encoding
// choice: what each file's entry says, and what is left on disk.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scratch_dir.h"
#include "stream/stream_edit.h"
#include "tressel/batch.h"
#include "tressel/matcher.h"
#include "tressel/preview.h"
#include "tressel/replace.h"

namespace {

using namespace tressel::testing;
using tressel::EditBuffer;
using tressel::RegexEngine;
using tressel::ReplaceSettings;

// The tests drive files through the batch run, or through the preview, and compare the returned
// entries and the resulting bytes with what each engine or encoding choice should give. Settings
// built by pcre2(), or filled in by hand, go with the targets to run(); the entries are read by
// position, in the order the targets were given. The size bound and the edit window are set by
// calls outside these settings, so a test that shrinks one has to set it back to zero, or later
// tests would run under it.
ReplaceSettings pcre2(const std::string& find, const std::string& replacement)
{
    ReplaceSettings s;
    s.findText = find;
    s.replacement = replacement;
    s.regex = true;
    s.regexEngine = RegexEngine::Pcre2;
    return s;
}

// A refused run adds a test failure but does not end the calling test, which gets an empty report.
// Callers therefore check files.size() with ASSERT before they index an entry.
tressel::BatchReport run(const std::vector<std::string>& targets, const ReplaceSettings& settings)
{
    EditBuffer buffer;
    auto report = tressel::runBatch(targets, settings, buffer);
    EXPECT_TRUE(report) << (report ? "" : report.error().message);
    return report ? std::move(*report) : tressel::BatchReport{};
}

class EngineRun : public ScratchDirTest {};

TEST_F(EngineRun, RunawayPatternFailsItsFileAndTheRunGoesOn)
{
    // Fibonacci(30000) ways to split the a's before each failing '$'.
    const std::string runaway = std::string(30000, 'a') + "b\n";
    const std::string first = write("first.txt", "aa\n");
    const std::string bad = write("runaway.txt", runaway);
    const std::string next = write("next.txt", "x\naaa\n");
    // The failing file stands between two good ones, so an edited third file proves that the run
    // went on. With (?m), '$' also matches before a newline: "aaa" in the last file is one match
    // and becomes a single Z, with the newline kept.
    const auto report = run({first, bad, next}, pcre2("(?m)(a|aa)+$", "Z"));
    ASSERT_EQ(report.files.size(), 3u);
    EXPECT_TRUE(report.files[0].ok);
    EXPECT_FALSE(report.files[1].ok);
    EXPECT_EQ(report.files[1].error, tressel::kTooMuchBacktracking);
    EXPECT_FALSE(report.files[1].written);
    EXPECT_TRUE(report.files[2].ok);
    EXPECT_EQ(report.files[2].replacements, 1u);
    EXPECT_EQ(readFile(first), "Z\n");
    EXPECT_EQ(readFile(bad), runaway);
    EXPECT_EQ(readFile(next), "x\nZ\n");
}

TEST_F(EngineRun, LongRunOfTheRepeatedGroupEndsEitherWay)
{
    // 30,000 a's that do match: PCRE2 either matches or fails the file at a limit.
    const std::string text(30000, 'a');
    const std::string p = write("a.txt", text);
    const auto report = run({p}, pcre2("(a|aa)+$", "Z"));
    ASSERT_EQ(report.files.size(), 1u);
    // Both outcomes are accepted, but nothing in between: the whole text is replaced by one Z, or
    // the file keeps its content and the entry names the limit.
    if (report.files[0].ok) {
        EXPECT_EQ(readFile(p), "Z");
    } else {
        EXPECT_EQ(report.files[0].error, tressel::kTooMuchBacktracking);
        EXPECT_EQ(readFile(p), text);
    }
}

TEST_F(EngineRun, FileOverTheBoundIsRefusedBeforeReading)
{
    // The second argument bounds the file size in bytes: the 11 bytes of large.txt are over 10 and
    // the 7 of small.txt are not.
    tressel::regex_detail::pcre2LimitsForTesting(0, 10);
    const std::string large = write("large.txt", "cat cat cat");  // 11 bytes
    const std::string small = write("small.txt", "cat cat");
    const auto report = run({large, small}, pcre2("(?<=c)at", "ow"));
    ReplaceSettings re2 = pcre2("cat", "cow");
    re2.regexEngine = RegexEngine::Re2;
    // Runs while the bound of 10 is still set, which shows that it does not hold for RE2. It has
    // to follow the PCRE2 run, since it rewrites large.txt.
    const auto byRe2 = run({large}, re2);
    // Set back before the first ASSERT, which leaves the test when it fails and would skip this
    // call.
    tressel::regex_detail::pcre2LimitsForTesting(0, 0);
    ASSERT_EQ(report.files.size(), 2u);
    EXPECT_FALSE(report.files[0].ok);
    EXPECT_NE(report.files[0].error.find("too large for the PCRE2 engine"), std::string::npos)
        << report.files[0].error;
    EXPECT_TRUE(report.files[1].ok);
    EXPECT_EQ(readFile(small), "cow cow");
    ASSERT_EQ(byRe2.files.size(), 1u);
    EXPECT_TRUE(byRe2.files[0].ok);
    EXPECT_EQ(readFile(large), "cow cow cow");
}

TEST_F(EngineRun, Re2RefusesAPcre2PatternBeforeAnything)
{
    const std::string p = write("a.txt", "cat");
    ReplaceSettings s = pcre2("(?<=c)at", "ow");
    s.regexEngine = RegexEngine::Re2;
    EditBuffer buffer;
    // Called directly, as run() would count the expected refusal as a test failure.
    const auto report = tressel::runBatch({p}, s, buffer);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().code, tressel::ErrorCode::RegexNeedsPcre2);
    EXPECT_EQ(readFile(p), "cat");
}

// The automatic choice, per file, in memory and in windows.
TEST_F(EngineRun, AutomaticEncodingDecidesPerFile)
{
    struct Case {
        const char* name;
        std::string content;
        bool automatic;
        std::string want;
        std::string encoding;
    };
    // Longer than the 64-byte window below, so the invalid last byte lies windows away from the
    // valid text at the start.
    const std::string padding(300, 'x');
    const std::vector<Case> cases = {
        {"valid UTF-8", "un caf\u00E9", true, "un tea", "UTF-8"},
        {"8-bit", "un caf\xE9", true, "un tea", "windows-1252"},
        {"ASCII", "no match", true, "no match", "UTF-8"},
        {"mark wins", "\xEF\xBB\xBF" "caf\u00E9", true, "\xEF\xBB\xBF" "tea", "UTF-8 with BOM"},
        // Valid UTF-8 up to its last bytes: the whole file decides.
        {"invalid at the end", "caf\u00E9 " + padding + " caf\xE9", true,
         "caf\u00E9 " + padding + " tea", "windows-1252"},
        {"valid, long", padding + "caf\u00E9" + padding, true, padding + "tea" + padding, "UTF-8"},
        {"the chosen encoding alone, as before", "un caf\u00E9", false, "un caf\u00E9", "windows-1252"},
    };
    for (const std::size_t window : {std::size_t{0}, std::size_t{64}}) {
        // A small window edits every file larger than it in windows.
        tressel::stream::setWindowForTesting(window);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (window != 0 ? " in windows" : " in memory"));
            const std::string p = write("f.txt", c.content);
            ReplaceSettings s;
            s.findText = "caf\u00E9";
            s.replacement = "tea";
            s.encoding = "windows-1252";
            // When this is false the file is read as windows-1252 whatever its bytes. The two
            // bytes of a UTF-8 é, C3 A9, are then two characters, so the last case has no match
            // and stays as it was.
            s.utf8WhereValid = c.automatic;
            const auto report = run({p}, s);
            ASSERT_EQ(report.files.size(), 1u);
            EXPECT_TRUE(report.files[0].ok) << report.files[0].error;
            EXPECT_EQ(report.files[0].encoding, c.encoding);
            EXPECT_EQ(readFile(p), c.want);
        }
    }
    tressel::stream::setWindowForTesting(0);
}

// A file checked in parts: a character across the parts' edge is whole,
// and a flaw in a later part decides.
TEST_F(EngineRun, AutomaticEncodingChecksLargeFilesInParts)
{
    const std::string head(std::size_t{16} << 20, 'a');
    // Dropping one 'a' leaves 16,777,215 bytes, so C3 is the last byte before the edge and A9 the
    // first after it.
    const std::string across = head.substr(1) + "\u00E9 caf\u00E9 ";  // é's bytes on both sides of 16 MiB
    ReplaceSettings s;
    s.findText = "caf\u00E9";
    s.replacement = "tea";
    s.encoding = "windows-1252";
    s.utf8WhereValid = true;
    const std::string valid = write("valid.txt", across + head);
    // The lone E9 comes after more than 32 MiB of valid UTF-8, so checking only the first parts
    // would choose wrongly.
    const std::string flawed = write("flawed.txt", across + head + "caf\xE9");
    const auto report = run({valid, flawed}, s);
    ASSERT_EQ(report.files.size(), 2u);
    EXPECT_EQ(report.files[0].encoding, "UTF-8");
    EXPECT_EQ(report.files[0].replacements, 1u);
    EXPECT_EQ(report.files[1].encoding, "windows-1252");
    // Only the final "caf\xE9" counts: in windows-1252 the earlier UTF-8 é reads as two other
    // characters, and its bytes must stay untouched.
    EXPECT_EQ(report.files[1].replacements, 1u);
    EXPECT_EQ(readFile(flawed), across + head + "tea");
}

TEST_F(EngineRun, PreviewSaysAFileNotValidUtf8MayBeInAnotherEncoding)
{
    const std::string bad = write("bad.txt", "caf\xE9");
    const std::string good = write("good.txt", "caf\u00E9");
    ReplaceSettings s;
    // Plain ASCII, so the search text itself is the same in either encoding and only the file's
    // last byte differs.
    s.findText = "caf";
    s.replacement = "tea";
    EditBuffer buffer;
    const auto preview = tressel::runPreview({bad, good}, s, buffer, {});
    ASSERT_TRUE(preview);
    ASSERT_EQ(preview->files.size(), 2u);
    EXPECT_TRUE(preview->files[0].notValidUtf8);
    EXPECT_FALSE(preview->files[1].notValidUtf8);
    // Under the automatic choice the file was read in the fallback: nothing to say.
    s.encoding = "windows-1252";
    s.utf8WhereValid = true;
    const auto automatic = tressel::runPreview({bad}, s, buffer, {});
    ASSERT_TRUE(automatic);
    EXPECT_FALSE(automatic->files[0].notValidUtf8);
    EXPECT_EQ(automatic->files[0].encoding, "windows-1252");
}

}  // namespace
