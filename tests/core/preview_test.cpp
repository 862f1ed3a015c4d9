// SPDX-License-Identifier: Apache-2.0
#include "tressel/preview.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "tressel/batch.h"
#include "tressel/encoding.h"
#include "stream/stream_edit.h"
#include "preview_compare.h"
#include "forced_workers.h"
#include "progress_events.h"
#include "scratch_dir.h"
#include "utf8_locale.h"

using namespace std::string_literals;

namespace {

namespace fs = std::filesystem;
using namespace tressel::testing;
using tressel::BatchOptions;
using tressel::EditBuffer;
using tressel::Excerpt;
using tressel::FileIdentity;
using tressel::FilePreview;
using tressel::PreviewMatch;
using tressel::PreviewOptions;
using tressel::PreviewReport;
using tressel::ReplaceSettings;


// Checks that a preview of a search and replace shows what the run afterwards writes, and that it
// writes nothing itself. Tests put files in a scratch directory and call runPreview through
// previewOf first, then runBatch through runOf on the same targets, because the run rewrites the
// files the preview has to see. Results are compared by the reports' counts, errors and
// identities, by excerpts located in the file's old and new bytes, and by the progress events
// sent. Switches that change how the work is done (worker count, window size, vector code) are set
// around the calls to show that the results stay the same.
bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A refused preview is reported through EXPECT and gives an empty report, since ASSERT needs a
// function that returns void. Callers therefore check the number of files before they index into
// them. Tests that want a refusal call runPreview themselves.
PreviewReport previewOf(const std::vector<std::string>& targets, const ReplaceSettings& settings,
                        const PreviewOptions& options = {}) {
    // The buffer ends with this call while the report lives on, so callers read excerpts and
    // errors after it is gone.
    EditBuffer buffer;
    auto r = tressel::runPreview(targets, settings, buffer, options);
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() ? std::move(r.value()) : PreviewReport{};
}

// Writes to the targets: a test that needs the old content afterwards must keep a copy or write
// the file again. The empty argument in the call below stands where a progress callback would go.
tressel::BatchReport runOf(const std::vector<std::string>& targets, const ReplaceSettings& settings,
                           const BatchOptions& options = {}) {
    EditBuffer buffer;
    auto r = tressel::runBatch(targets, settings, buffer, {}, options);
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() ? std::move(r.value()) : tressel::BatchReport{};
}

// The excerpt is `file`'s bytes from `start` on, cut only where it says so,
// at character starts, and holds no line end outside its marked part, which
// is `changed` bytes long unless it had to be cut.
void expectExcerptOf(const Excerpt& e, const std::string& file, std::size_t start, std::size_t changed,
                     const char* which) {
    SCOPED_TRACE(which);
    // Stops here if the excerpt would reach past the file or the mark past the excerpt; the
    // character lookups and substr calls below rely on both bounds.
    ASSERT_LE(start + e.text.size(), file.size());
    ASSERT_LE(e.markStart + e.markLength, e.text.size());
    EXPECT_EQ(file.compare(start, e.text.size(), e.text), 0) << "'" << e.text << "' is not at " << start;
    const std::size_t end = start + e.text.size();
    // An excerpt begins uncut just at the start of the file or right after a line feed; anywhere
    // else cutStart has to be set.
    EXPECT_EQ(e.cutStart, !(start == 0 || file[start - 1] == '\n'));
    // A changed part longer than the limit is itself cut: the excerpt ends with the mark and no
    // text of the line follows it. The cut falls on a character start, and a UTF-8 character has
    // at most four bytes, so up to three bytes of the limit may stay unused. That is what the + 4
    // with a strict comparison allows.
    if (changed > tressel::kExcerptMarkBytes) {
        EXPECT_TRUE(e.cutEnd);
        EXPECT_EQ(e.markStart + e.markLength, e.text.size());
        EXPECT_GT(e.markLength + 4, tressel::kExcerptMarkBytes);
    } else {
        EXPECT_EQ(e.markLength, changed);
        // A carriage return ends the line here just when a line feed follows it, so an excerpt
        // that stops before CR LF counts as uncut, while one that stops before a lone CR has to
        // say it was cut.
        const bool atLineEnd = end == file.size() || file[end] == '\n' || file.compare(end, 2, "\r\n") == 0;
        EXPECT_EQ(e.cutEnd, !atLineEnd);
    }
    // Neither edge may split a UTF-8 character: the byte at the start and the byte just past the
    // end must not be continuation bytes. At the end of the file there is no byte to look at,
    // hence the two guards.
    if (start < file.size()) {
        EXPECT_FALSE(isContinuation(file[start]));
    }
    if (end < file.size()) {
        EXPECT_FALSE(isContinuation(file[end]));
    }
    // The mark is taken out before looking for line feeds, because a match or a replacement may
    // itself hold one, as "cat\ncat" does.
    const std::string outside = e.text.substr(0, e.markStart) + e.text.substr(e.markStart + e.markLength);
    EXPECT_EQ(outside.find('\n'), std::string::npos) << e.text;
}

// Each kept match of `f` agrees with the file as it was (`before`) and as the
// run wrote it (`after`): excerpts at their places, line and column of the
// match, in order.
void expectMatchesAgree(const FilePreview& f, const std::string& before, const std::string& after,
                        std::size_t matchedBytes, std::size_t replacementBytes) {
    std::uint64_t lastOffset = 0;
    for (std::size_t k = 0; k < f.matches.size(); ++k) {
        SCOPED_TRACE("match " + std::to_string(k));
        const PreviewMatch& m = f.matches[k];
        // The first match has no predecessor and may lie at offset 0, so the strict order is
        // checked from the second one on.
        if (k > 0) {
            EXPECT_GT(m.offset, lastOffset);
        }
        lastOffset = m.offset;
        // An excerpt starts markStart bytes before its match. Both offsets must be at least that
        // large, or the unsigned subtractions below would wrap round.
        ASSERT_GE(m.offset, m.before.markStart);
        ASSERT_GE(m.newOffset, m.after.markStart);
        expectExcerptOf(m.before, before, m.offset - m.before.markStart, matchedBytes, "before");
        expectExcerptOf(m.after, after, m.newOffset - m.after.markStart, replacementBytes, "after");

        const std::string upTo = before.substr(0, m.offset);
        EXPECT_EQ(m.line, 1 + std::count(upTo.begin(), upTo.end(), '\n'));
        const std::string lineStart = upTo.substr(upTo.rfind('\n') == std::string::npos ? 0 : upTo.rfind('\n') + 1);
        EXPECT_EQ(m.column, 1 + std::count_if(lineStart.begin(), lineStart.end(), [](char c) { return !isContinuation(c); }));
    }
}

class PreviewTest : public ScratchDirTest {
protected:
    // A read-only tmpfs at `name` holding `file` with `content`; empty on
    // success, else why not.
    std::string readOnlyMount(const std::string& name, const std::string& file, const std::string& content) {
        // The mount starts out writable so that the file can be put into it; the remount comes
        // last, since nothing can be created there afterwards.
        if (std::string why = mountTmpfs(name, "size=1m"); !why.empty()) return why;
        write(name + "/" + file, content);
        return remountReadOnly(name);
    }
};

// What the preview shows is what the run then writes: equal counts, and
// every excerpt found at its place in the file before and after.
TEST_F(PreviewTest, AgreesWithWhatTheRunWrites) {
    struct Case {
        const char* name;
        std::string content;
        ReplaceSettings settings;
        // Expected replacements and also the expected length of the match list, so a case must
        // stay below the preview's cap on listed matches.
        std::uint64_t count;
    };
    const std::string longLine = std::string(500, 'x') + "cat" + std::string(500, 'y');
    std::string wide;
    // Each side of the match becomes 200 bytes of two-byte characters, so a cut at a wrong byte
    // would land inside one of them.
    for (int i = 0; i < 100; ++i) wide += "\u00E9";
    const std::string wideLine = wide + "cat" + wide + "\n" + wide;
    const std::string longFind(300, 'q');
    // Lines and characters counted over more than the vector counters hold
    // (255 blocks of 128 bytes) between two matches and on one line.
    std::string manyLines;
    // Six bytes a line make 36000 bytes, past the 255 * 128 = 32640 named above; the long line
    // below adds 80000 bytes without a line feed, for the column count.
    for (int i = 0; i < 6000; ++i) manyLines += "\u00E9 ab\n";
    std::string longWideLine;
    for (int i = 0; i < 40000; ++i) longWideLine += "\u00E9";
    const Case cases[] = {
        {"long stretches", manyLines + "cat " + longWideLine + "cat\n\u00E9cat", {"cat", "dog", true, "99"}, 3},
        {"several per line", "a cat and a cat\nno\ncat", {"cat", "dog", true, "99"}, 3},
        {"limit", "cat cat cat cat cat", {"cat", "dog", true, "2"}, 2},
        {"limit with case off", "CAT cat Cat cAt", {"cat", "dog", false, "3"}, 3},
        {"case off, UTF-8", "\u00DCn\u00EFc\u00F6d\u00E9 CAF\u00C9 caf\u00E9\n\u00C7A cAf\u00C9", {"caf\u00E9", "tea", false, "99"}, 3},
        {"spans a line end", "one\r\ntwo\r\nthree", {"\r\nt", " ", true, "99"}, 2},
        {"line end at the match's edge", "ab\nab\n", {"b\n", "B", true, "99"}, 2},
        {"very start and very end", "catXcat", {"cat", "dog", true, "99"}, 2},
        {"long line", longLine, {"cat", "dog", true, "99"}, 1},
        {"UTF-8 at the cuts", wideLine, {"cat", "dog", true, "99"}, 1},
        {"replacement with a line end and the find text", "a cat b cat", {"cat", "cat\ncat", true, "99"}, 2},
        {"adjacent", "aaaaaaaa", {"a", "bb", true, "99"}, 8},
        {"deletion", "x cat y cat z", {"cat", "", true, "99"}, 2},
        {"long match and replacement", "<" + longFind + ">\n" + longFind, {longFind, std::string(250, 'r'), true, "99"}, 2},
        {"CR LF lines", "cat\r\ncat\r\n", {"cat", "dog", true, "99"}, 2},
        {"NUL and tab", "c\0t\tc\0t"s, {"c\0t"s, "x", true, "99"}, 2},
        {"no match", "dog", {"cat", "x", true, "99"}, 0},
        {"empty file", "", {"cat", "x", true, "99"}, 0},
    };
    // Lines and columns are counted with AVX2 where the processor has it,
    // else 16 bytes at a time.
    for (const bool sse2 : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + std::string(sse2 ? ", without AVX2" : ""));
            // Set for the preview alone and taken back before the first assertion that can leave
            // the test, so that a failure does not leave the switch on for later tests.
            tressel::encoding_detail::avoidAvx2ForTesting(sse2);
            const std::string p = write("f.txt", c.content);
            const PreviewReport preview = previewOf({p}, c.settings);
            tressel::encoding_detail::avoidAvx2ForTesting(false);
            ASSERT_EQ(preview.files.size(), 1u);
            const FilePreview& f = preview.files[0];
            EXPECT_EQ(readFile(p), c.content) << "the preview wrote";
            EXPECT_EQ(f.error, "");
            EXPECT_EQ(f.replacements, c.count);
            EXPECT_EQ(f.matches.size(), c.count);
            EXPECT_EQ(f.wouldWrite(), c.count > 0);

            // The list runs parallel to the targets, here one entry. The run gets a pointer to it,
            // so it has to outlive the call. Passing it also shows that a preview leaves the
            // file's identity such that the run still accepts it.
            const std::vector<FileIdentity> identities{f.identity.value()};
            const tressel::BatchReport run = runOf({p}, c.settings, BatchOptions{.previewed = &identities});
            ASSERT_EQ(run.files.size(), 1u);
            EXPECT_TRUE(run.files[0].ok) << run.files[0].error;
            EXPECT_EQ(run.files[0].replacements, f.replacements);
            // A file without a match is a success that writes nothing: ok is true while written is
            // false, and the preview's wouldWrite says the same.
            EXPECT_EQ(run.files[0].written, f.wouldWrite());
            expectMatchesAgree(f, c.content, readFile(p), c.settings.findText.size(), c.settings.replacement.size());
        }
    }
}

// Asked for, the run keeps each rewritten file's replacements as the preview
// shows them (places, excerpts, rules), in memory, in windows and in other
// encodings alike; not asked for, it keeps none.
TEST_F(PreviewTest, TheRunKeepsWhatItReplacedAsThePreviewShowsIt) {
    // With a rule list the plain find text stays empty. The two rules swap the words, so text put
    // in by one rule and then searched by the other would show up as a difference.
    ReplaceSettings byRules{"", "", true, "99"};
    byRules.rules = {{.findText = "cat", .replacement = "dog"}, {.findText = "dog", .replacement = "cat"}};
    std::string lines;
    // About 10 kB in all (10290 bytes), so a window of 4096 bytes does not hold the file and
    // matches are found in several windows.
    for (int i = 0; i < 400; ++i) lines += "a cat and a dog, line " + std::to_string(i) + "\n";
    struct Case {
        const char* name;
        std::string content;
        ReplaceSettings settings;
        std::size_t window;  // 0: read whole
    };
    const Case cases[] = {
        {"in memory", lines, {"cat", "lion", true, "99"}, 0},
        {"a rule list", lines, byRules, 0},
        {"in windows", lines, {"cat", "lion", true, "all"}, 4096},
        {"a rule list in windows", lines, byRules, 4096},
        {"UTF-16", "\xFF\xFE"s + "c\0a\0t\0\n\0c\0a\0t\0"s, {"cat", "dog", true, "99"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplaceSettings settings = c.settings;
        // "all" is this table's own word. The limit has to be the text of a number, so it is
        // turned into one before the settings are used.
        if (settings.passLimitText == "all") settings.passLimitText = std::to_string(tressel::kUnlimited);
        const std::string p = write("f.txt", c.content);
        // Holds for the preview and both runs of this case, so that the compared results come from
        // the same way of reading.
        tressel::stream::setWindowForTesting(c.window);
        PreviewOptions all;
        // Lifts the cap on the list to match the run's keepReplaced below; two lists cut at
        // different places could not be compared.
        all.matchesPerFile = tressel::kAllMatches;
        const PreviewReport preview = previewOf({p}, settings, all);
        ASSERT_EQ(preview.files.size(), 1u);
        // Rewrites the file without keeping matches, where the expected result is a null pointer
        // and not an empty list. The content is then written again so that the second run starts
        // from what the preview saw.
        const tressel::BatchReport plain = runOf({p}, settings);
        EXPECT_EQ(plain.files.at(0).replaced, nullptr);
        write("f.txt", c.content);
        const tressel::BatchReport run = runOf({p}, settings, BatchOptions{.keepReplaced = tressel::kAllMatches});
        tressel::stream::setWindowForTesting(0);
        const tressel::FileReport& r = run.files.at(0);
        ASSERT_TRUE(r.written) << r.error;
        ASSERT_NE(r.replaced, nullptr);
        // Starts from a copy of the preview and swaps in the run's matches, so the other fields
        // are equal from the outset and a difference can come from the matches alone. The rule
        // behind each match is compared on its own after that.
        FilePreview kept = preview.files[0];
        kept.matches = *r.replaced;
        expectSamePreview(preview.files[0], kept);
        for (std::size_t m = 0; m < kept.matches.size(); ++m) EXPECT_EQ(kept.matches[m].rule, preview.files[0].matches[m].rule);
    }
}

// The kept replacements are cut at the cap of each file and at the cap of the
// run, in list order; a file the run did not rewrite keeps none.
TEST_F(PreviewTest, TheRunKeepsItsReplacementsUpToItsCaps) {
    const std::string a = write("a.txt", "cat cat cat");
    const std::string none = write("none.txt", "dog");
    const std::string b = write("b.txt", "cat\ncat\ncat");
    const std::string c = write("c.txt", "cat");
    // Four files with 3, 0, 3 and 1 matches, at most two kept per file and three in total. The
    // first file keeps 2 of its 3, which leaves 1 for b.txt and nothing for c.txt, while the
    // replacement counts stay whole.
    const tressel::BatchReport run = runOf({a, none, b, c}, {"cat", "dog", true, "99"},
                                           BatchOptions{.keepReplaced = 2, .keepReplacedInTotal = 3});
    ASSERT_EQ(run.files.size(), 4u);
    ASSERT_NE(run.files[0].replaced, nullptr);
    EXPECT_EQ(run.files[0].replaced->size(), 2u);
    EXPECT_EQ(run.files[0].replacements, 3u);
    EXPECT_EQ(run.files[1].replaced, nullptr);
    ASSERT_NE(run.files[2].replaced, nullptr);
    ASSERT_EQ(run.files[2].replaced->size(), 1u);
    EXPECT_EQ((*run.files[2].replaced)[0].line, 1u);
    EXPECT_EQ((*run.files[2].replaced)[0].after.text, "dog");
    // Rewritten after the total was used up: the list exists but is empty, unlike the null pointer
    // of the file that was not rewritten.
    ASSERT_NE(run.files[3].replaced, nullptr);
    EXPECT_TRUE(run.files[3].replaced->empty());
    EXPECT_EQ(run.files[3].replacements, 1u);
}

// Takes the settings by value, so a table entry can wrap a temporary in place. The tables pass
// three bare bools; their order is whole words, preserve case, regex.
ReplaceSettings withModes(ReplaceSettings s, bool wholeWords, bool preserveCase, bool regex) {
    s.wholeWords = wholeWords;
    s.preserveCase = preserveCase;
    s.regex = regex;
    return s;
}

// In every search mode the preview lists exactly the replacements the run
// makes: each match's bytes as they are, its expansion as written, and
// applying the listed changes to the file gives what the run wrote.
TEST_F(PreviewTest, AgreesWithWhatTheRunWritesInEveryMode) {
    struct Case {
        const char* name;
        std::string content;
        ReplaceSettings settings;
        std::uint64_t count;
    };
    const Case cases[] = {
        {"whole words", "count counter\ncount.", withModes({"count", "n", true, "99"}, true, false, false), 2},
        {"whole words, Unicode", "\u00E9cat cat\n(\u043A\u043E\u0442)",
         withModes({"cat", "dog", true, "99"}, true, false, false), 1},
        {"preserve case", "foo Foo\nFOO fOo", withModes({"foo", "bar", false, "99"}, false, true, false), 4},
        {"preserve case, longer forms", "\u017Fa SA", withModes({"sa", "\u00DFx", false, "99"}, false, true, false), 2},
        {"whole words and preserve case, limit", "Foo food FOO foo",
         withModes({"foo", "bar", false, "2"}, true, true, false), 2},
        {"regex groups", "fooBar(x)\r\nfooBaz(yy)",
         withModes({"foo(\\w+)\\((\\w+)\\)", "$2.$1()", true, "99"}, false, false, true), 2},
        {"regex across lines", "a\nb\na\nb", withModes({"a\\nb", "ab", true, "99"}, false, false, true), 2},
        {"regex empty matches", "abc\n", withModes({"x*", "-", true, "99"}, false, false, true), 5},
        {"regex case folded, named", "Key=1 KEY=2",
         withModes({"(?P<k>key)=(\\d)", "${k}:$2", false, "99"}, false, false, true), 2},
        {"regex, invalid UTF-8 kept", "\xFF" "ab\xC3 ab", withModes({"b", "B", true, "99"}, false, false, true), 2},
        {"regex with all modes", "Foo xfoo FOO", withModes({"f(o+)", "b$1", false, "99"}, true, true, true), 2},
        {"regex limit", "a1a2a3", withModes({"a(\\d)", "<$1>", true, "2"}, false, false, true), 2},
    };
    // Lines and columns are counted with AVX2 where the processor has it,
    // else 16 bytes at a time.
    for (const bool sse2 : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + std::string(sse2 ? ", without AVX2" : ""));
        tressel::encoding_detail::avoidAvx2ForTesting(sse2);
        const std::string p = write("f.txt", c.content);
        const PreviewReport preview = previewOf({p}, c.settings);
        tressel::encoding_detail::avoidAvx2ForTesting(false);
        ASSERT_EQ(preview.files.size(), 1u);
        const FilePreview& f = preview.files[0];
        EXPECT_EQ(readFile(p), c.content) << "the preview wrote";
        EXPECT_EQ(f.replacements, c.count);
        // An assertion, because the loop below rebuilds the file from the list and needs it
        // complete.
        ASSERT_EQ(f.matches.size(), c.count);

        const std::vector<FileIdentity> identities{f.identity.value()};
        const tressel::BatchReport run = runOf({p}, c.settings, BatchOptions{.previewed = &identities});
        ASSERT_EQ(run.files.size(), 1u);
        EXPECT_TRUE(run.files[0].ok) << run.files[0].error;
        EXPECT_EQ(run.files[0].replacements, f.replacements);
        const std::string written = readFile(p);

        // Applies the listed changes to the old content by hand. For "a1a2a3" with limit 2, the
        // match at 0 turns "a1" into "<1>", so rebuilt has 3 bytes and copied is 2. The next match
        // has offset 2 and newOffset 3 and gives "<1><2>". The tail from offset 4 adds "a3", and
        // the result must be what the run wrote.
        std::string rebuilt;
        std::size_t copied = 0;
        for (const PreviewMatch& m : f.matches) {
            // Takes the matched bytes from the excerpt's mark, which works while the matches are
            // short enough for the mark not to be cut.
            const std::string matched = m.before.text.substr(m.before.markStart, m.before.markLength);
            const std::string inserted = m.after.text.substr(m.after.markStart, m.after.markLength);
            EXPECT_EQ(c.content.compare(m.offset, matched.size(), matched), 0) << m.offset;
            EXPECT_EQ(written.compare(m.newOffset, inserted.size(), inserted), 0) << m.newOffset;
            // Matches may touch but not overlap: an offset equal to copied is allowed, while a
            // smaller one would wrap the length in the substr below.
            ASSERT_GE(m.offset, copied);
            rebuilt += c.content.substr(copied, m.offset - copied);
            // Before the insertion, the length rebuilt so far is the place of the replacement in
            // the new file, shifted by every earlier change in length.
            EXPECT_EQ(m.newOffset, rebuilt.size());
            rebuilt += inserted;
            copied = m.offset + matched.size();
        }
        // Copies what follows the last match; without a match this is the whole content.
        rebuilt += c.content.substr(copied);
        EXPECT_EQ(rebuilt, written);
    }
}

// The excerpts hold the line as it is and as it will be, the latter with
// every replacement on it, the later ones included.
TEST_F(PreviewTest, ExcerptsShowTheLineBeforeAndAfter) {
    const std::string p = write("f.txt", "a cat and a cat\r\nno\ncaf\u00E9 cat" + std::string(200, '.'));
    const PreviewReport preview = previewOf({p}, {"cat", "dog", true, "99"});
    ASSERT_EQ(preview.files.size(), 1u);
    const auto& m = preview.files[0].matches;
    ASSERT_EQ(m.size(), 3u);
    struct Want {
        std::uint64_t line, column;
        std::string before, after;
        std::size_t beforeMark, afterMark;
        bool cutEnd;
    };
    const Want want[] = {
        {1, 3, "a cat and a cat", "a dog and a dog", 2, 2, false},
        {1, 13, "a cat and a cat", "a dog and a dog", 12, 12, false},
        {3, 6, "caf\u00E9 cat" + std::string(100, '.'), "caf\u00E9 dog" + std::string(100, '.'), 6, 6, true},
    };
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(m[k].line, want[k].line);
        EXPECT_EQ(m[k].column, want[k].column);
        EXPECT_EQ(m[k].before.text, want[k].before);
        EXPECT_EQ(m[k].after.text, want[k].after);
        EXPECT_EQ(m[k].before.markStart, want[k].beforeMark);
        EXPECT_EQ(m[k].after.markStart, want[k].afterMark);
        EXPECT_EQ(m[k].before.markLength, 3u);
        EXPECT_EQ(m[k].after.markLength, 3u);
        EXPECT_FALSE(m[k].before.cutStart);
        EXPECT_EQ(m[k].before.cutEnd, want[k].cutEnd);
        EXPECT_EQ(m[k].after.cutEnd, want[k].cutEnd);
    }
}

// Counts stay exact past the caps; only the list of matches is cut.
TEST_F(PreviewTest, CapsCutTheListNotTheCounts) {
    std::string many;
    for (int i = 0; i < 2500; ++i) many += "cat\n";
    const std::string one = write("one.txt", many);
    // The limit of 99999 lies far above the 2500 matches, so what shortens the list is the
    // preview's own default cap per file.
    const PreviewReport single = previewOf({one}, {"cat", "dog", true, "99999"});
    ASSERT_EQ(single.files.size(), 1u);
    EXPECT_EQ(single.files[0].replacements, 2500u);
    EXPECT_EQ(single.files[0].matches.size(), 1000u);
    EXPECT_TRUE(single.files[0].matchesCut());
    // matchesCut speaks of one file's list, matchesCapped of the cap over all files, which 1000
    // kept matches do not reach.
    EXPECT_FALSE(single.matchesCapped);
    EXPECT_EQ(single.files[0].matches.back().line, 1000u);

    std::string some;
    for (int i = 0; i < 800; ++i) some += "a cat ";
    // Workers keep each file's share; the total is cut in list order all the same.
    for (const std::size_t workers : {0, 3}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        const ForcedWorkers forced(workers);
        // Written anew in each round, because the run further down has replaced the text in them.
        const std::vector<std::string> files = {write("a.txt", some), write("b.txt", some), write("c.txt", some)};
        PreviewOptions options;
        options.matchesPerFile = 1000;
        options.matchesInTotal = 1500;
        const ReplaceSettings settings{"cat", "dog", true, "99999"};
        const PreviewReport capped = previewOf(files, settings, options);
        ASSERT_EQ(capped.files.size(), 3u);
        EXPECT_TRUE(capped.matchesCapped);
        EXPECT_EQ(capped.totals.matchesKept, 1500u);
        EXPECT_EQ(capped.totals.replacements, 2400u);
        EXPECT_EQ(capped.totals.filesToWrite, 3u);
        // The total of 1500 is given out in list order: 800 for the first file, the remaining 700
        // for the second, none for the third, although its 800 replacements are still counted.
        const std::size_t kept[] = {800, 700, 0};
        const tressel::BatchReport run = runOf(files, settings);
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(capped.files[i].replacements, 800u);
            EXPECT_EQ(capped.files[i].matches.size(), kept[i]);
            EXPECT_EQ(run.files[i].replacements, 800u);
            // Checks the matches that were kept; with the third file's empty list there is nothing
            // to go through.
            expectMatchesAgree(capped.files[i], some, readFile(files[i]), 3, 3);
        }
    }
}

// Workers read and search ahead; the preview is the same as on one thread.
TEST_F(PreviewTest, PreviewOnWorkersMatchesThePreviewOnOneThread) {
    std::vector<std::string> files;
    // Builds a mixed list: files with 0 to 8 matches in five directories, every seventh one listed
    // twice, and after every 23rd a path that does not exist. Failing and repeated entries thus
    // fall between ordinary ones, where workers that read ahead could confuse the order.
    for (int i = 0; i < 200; ++i) {
        std::string text;
        for (int k = 0; k < i % 9; ++k) text += "line " + std::to_string(k) + " has a Cat\n";
        files.push_back(write("d" + std::to_string(i % 5) + "/f" + std::to_string(i), text));
        if (i % 7 == 0) files.push_back(files.back());
        if (i % 23 == 0) files.push_back(path("missing" + std::to_string(i)));
    }
    // A file with eight matches reaches both limits: five replacements are counted and four of
    // them are listed.
    const ReplaceSettings settings{"cat", "dog", false, "5"};
    PreviewOptions options;
    options.matchesPerFile = 4;
    options.matchesInTotal = 300;
    const auto previewWith = [&](std::size_t workers) {
        // The forced count lasts as long as this object, so each preview has its own and nothing
        // carries over to the next.
        const ForcedWorkers forced(workers);
        return previewOf(files, settings, options);
    };
    const PreviewReport alone = previewWith(0);
    // The total cap has to be reached, or the comparison would not cover where the list is cut. At
    // most four matches a file add up to 573 without it, well over 300.
    ASSERT_TRUE(alone.matchesCapped);
    for (const std::size_t workers : {2, 9}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        const PreviewReport many = previewWith(workers);
        EXPECT_EQ(many.matchesCapped, alone.matchesCapped);
        EXPECT_EQ(many.totals.matchesKept, alone.totals.matchesKept);
        EXPECT_EQ(many.totals.replacements, alone.totals.replacements);
        EXPECT_EQ(many.totals.failed, alone.totals.failed);
        ASSERT_EQ(many.files.size(), alone.files.size());
        for (std::size_t i = 0; i < alone.files.size(); ++i) {
            const FilePreview& a = alone.files[i];
            const FilePreview& m = many.files[i];
            EXPECT_EQ(std::tie(m.path, m.replacements, m.error, m.sameFileAs, m.identity, m.encoding),
                      std::tie(a.path, a.replacements, a.error, a.sameFileAs, a.identity, a.encoding)) << i;
            ASSERT_EQ(m.matches.size(), a.matches.size()) << i;
            for (std::size_t k = 0; k < a.matches.size(); ++k) {
                EXPECT_EQ(std::tie(m.matches[k].offset, m.matches[k].newOffset, m.matches[k].line,
                                   m.matches[k].column, m.matches[k].before.text, m.matches[k].after.text),
                          std::tie(a.matches[k].offset, a.matches[k].newOffset, a.matches[k].line,
                                   a.matches[k].column, a.matches[k].before.text, a.matches[k].after.text));
            }
        }
    }
}

// A file that changed after the preview is left as it now is; the others
// are replaced as shown.
TEST_F(PreviewTest, FileChangedSinceThePreviewIsLeft) {
    const ReplaceSettings settings{"cat", "dog", true, "99"};
    const std::vector<std::string> files = {write("same.txt", "a cat"), write("edited.txt", "a cat"),
                                            write("touched.txt", "a cat"), write("swapped.txt", "a cat")};
    const PreviewReport preview = previewOf(files, settings);
    std::vector<FileIdentity> identities;
    // One identity per target in the order of the list; value() throws if the preview gave none,
    // which ends the test.
    for (const FilePreview& f : preview.files) identities.push_back(f.identity.value());

    write("edited.txt", "a cat, a cat");
    // Changes the times alone: same file, same size, same bytes. The run still has to refuse it,
    // so an identity is more than the content.
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, files[2].c_str(), times, 0), 0);
    // The rename puts a different file with equal content under the old path, so just the file
    // behind the name has changed.
    const std::string other = write("other.txt", "a cat");
    ASSERT_EQ(::rename(other.c_str(), files[3].c_str()), 0);

    const tressel::BatchReport run = runOf(files, settings, BatchOptions{.previewed = &identities});
    ASSERT_EQ(run.files.size(), 4u);
    EXPECT_TRUE(run.files[0].ok);
    EXPECT_EQ(readFile(files[0]), "a dog");
    // The first element is a filler so that the index of the list fits here too; the loop starts
    // at 1.
    const std::string left[] = {"", "a cat, a cat", "a cat", "a cat"};
    for (std::size_t i = 1; i < 4; ++i) {
        SCOPED_TRACE(files[i]);
        EXPECT_FALSE(run.files[i].ok);
        EXPECT_FALSE(run.files[i].written);
        EXPECT_EQ(run.files[i].error, "changed since the preview, left as it is");
        EXPECT_EQ(readFile(files[i]), left[i]);
    }

    // A list that is not the preview's is refused as a whole.
    identities.pop_back();
    EditBuffer buffer;
    // Three identities now stand against four targets. The call returns an error instead of a
    // report with failed entries, so runBatch is used directly; runOf would count the refusal as a
    // test failure.
    const auto refused = tressel::runBatch(files, settings, buffer, {}, BatchOptions{.previewed = &identities});
    EXPECT_FALSE(refused.ok());
}

// Entries the run would fail on get the run's own reason, and nothing is
// written to them.
TEST_F(PreviewTest, FailuresHaveTheRunsReasons) {
    const ReplaceSettings settings{"cat", "dog", true, "99"};
    // Later checks go by position: 3 is the one good file and 4 becomes the link to it. Anything
    // added belongs after those two.
    std::vector<std::string> files = {path("missing.txt"), path("subdir"), path("fifo"), write("good.txt", "a cat")};
    fs::create_directories(files[1]);
    // A plain open of a fifo for reading waits until someone writes to it, so this entry also
    // shows that the preview gives its error without waiting.
    ASSERT_EQ(::mkfifo(files[2].c_str(), 0644), 0);
    ASSERT_EQ(::symlink(files[3].c_str(), path("link").c_str()), 0);
    files.push_back(path("link"));
    std::vector<std::string> skipped;
    // The setup helpers return an empty string on success. Where the system does not permit a
    // setup, the case is left out of the list and named in the output at the end instead of
    // failing the test.
    if (const std::string p = write("immutable.txt", "a cat"); setImmutable(p, true).empty())
        files.push_back(p);
    else
        skipped.push_back("immutable file");
    if (readOnlyMount("ro", "f.txt", "a cat").empty())
        files.push_back(path("ro/f.txt"));
    else
        skipped.push_back("read-only mount");
    // Repeats a failing entry.
    files.push_back(files.back());

    const PreviewReport preview = previewOf(files, settings);
    ASSERT_EQ(preview.files.size(), files.size());
    EXPECT_EQ(preview.files[3].replacements, 1u);
    // The link leads to the good file, so it is listed as the same file as entry 3: no error, and
    // no replacements, which keeps them from being counted twice.
    EXPECT_EQ(preview.files[4].sameFileAs, std::optional<std::size_t>(3));
    EXPECT_EQ(preview.files[4].error, "");
    EXPECT_EQ(preview.files[4].replacements, 0u);

    // Runs after the preview has been taken, so the rewriting of the good file cannot influence
    // what the preview found.
    const tressel::BatchReport run = runOf(files, settings);
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        const FilePreview& f = preview.files[i];
        EXPECT_EQ(f.error, run.files[i].error);
        EXPECT_EQ(f.sameFileAs, run.files[i].sameFileAs);
        EXPECT_EQ(f.wouldWrite(), run.files[i].written);
        // The good file and its link are the two entries that do not fail; the total of failed
        // entries below leaves out the same two.
        if (i != 3 && i != 4) {
            EXPECT_NE(f.error, "");
        }
    }
    EXPECT_EQ(preview.totals.failed, files.size() - 2);
    EXPECT_EQ(preview.totals.filesToWrite, 1u);
    // Those that fail only for want of permission were read and counted.
    for (std::size_t i = 5; i + 1 < files.size(); ++i) EXPECT_EQ(preview.files[i].replacements, 1u);
    if (!skipped.empty()) std::cout << "not covered here: " << skipped.front() << (skipped.size() > 1 ? ", " + skipped.back() : "") << "\n";
}

// Refused settings are refused as the run refuses them, before any file is
// looked at.
TEST_F(PreviewTest, RefusedSettingsAreTheRunsRefusals) {
    const std::string p = write("f.txt", "a cat");
    // In order: nothing to find, a limit that is no number, a limit of zero, a replacement naming
    // group 2 where the pattern has one, an unclosed group, and a lone $ at the end of the
    // replacement.
    const ReplaceSettings refused[] = {{"", "x", true, "99"},
                                       {"cat", "x", true, "ten"},
                                       {"cat", "x", true, "0"},
                                       withModes({"c(a)t", "$2", true, "99"}, false, false, true),
                                       withModes({"c(a", "x", true, "99"}, false, false, true),
                                       withModes({"cat", "x$", true, "99"}, false, false, true)};
    for (const ReplaceSettings& s : refused) {
        SCOPED_TRACE(s.findText + " " + s.replacement + " " + s.passLimitText);
        EditBuffer buffer;
        PreviewOptions options;
        bool called = false;
        // Would be called with the first finished entry, so a flag still false shows that no entry
        // was delivered, not even the missing path as a failure.
        options.onFile = [&](std::size_t, FilePreview&&) { called = true; };
        const auto preview = tressel::runPreview({p, path("missing")}, s, buffer, options);
        const auto run = tressel::runBatch({p}, s, buffer);
        ASSERT_FALSE(preview.ok());
        ASSERT_FALSE(run.ok());
        // The two lists differ, yet the messages must be equal: the refusal comes from the
        // settings and not from the files.
        EXPECT_EQ(preview.error().message, run.error().message);
        EXPECT_FALSE(called);
        EXPECT_EQ(readFile(p), "a cat");
    }
}

// Entries go to onFile in order as they are made; the stop flag ends the
// preview before the next entry.
TEST_F(PreviewTest, StreamsEntriesAndStops) {
    const std::vector<std::string> files = {write("a.txt", "cat"), write("b.txt", "cat cat"), write("c.txt", "cat")};
    std::atomic<bool> stop{false};
    PreviewOptions options;
    options.stop = &stop;
    std::vector<std::size_t> seen;
    // With onFile set the entries are handed over here and not collected, so the report's own list
    // is empty at the end while its totals still count.
    options.onFile = [&](std::size_t i, FilePreview&& f) {
        seen.push_back(i);
        EXPECT_EQ(f.path, files[i]);
        // Set while the second entry is being delivered: that one still counts and the third is
        // not begun. The totals are thus 2 entries and 1 + 2 = 3 replacements.
        if (i == 1) stop = true;
    };
    const PreviewReport report = previewOf(files, {"cat", "dog", true, "99"}, options);
    EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1}));
    EXPECT_TRUE(report.stopped);
    EXPECT_TRUE(report.files.empty());
    EXPECT_EQ(report.totals.entries, 2u);
    EXPECT_EQ(report.totals.replacements, 3u);
}

// The progress a window polls: the entry being read and how far within its
// file, as a run reports it, with nothing to write.
TEST_F(PreviewTest, ProgressFollowsEachEntry) {
    std::string big;
    for (int i = 0; i < 5000; ++i) big += "a cat ";
    const std::vector<std::string> files = {write("big.txt", big), path("missing.txt"), write("small.txt", "cat")};
    tressel::BatchProgress progress;
    PreviewOptions options;
    options.progress = &progress;
    struct Seen {
        std::size_t entry;
        std::uint64_t fileBytes, readBytes, searchedBytes;
        int percent;
    };
    std::vector<Seen> seen;
    // Takes a copy of the counters at the moment an entry is done, before the next entry changes
    // them.
    options.onFile = [&](std::size_t, FilePreview&&) {
        seen.push_back({progress.entry.load(), progress.fileBytes.load(), progress.readBytes.load(),
                        progress.searchedBytes.load(), progress.percentOfFileRead()});
    };
    ReplaceSettings settings;
    settings.findText = "cat";
    settings.replacement = "dog";
    previewOf(files, settings, options);
    ASSERT_EQ(seen.size(), 3u);
    // The first file has 5000 * 6 = 30000 bytes. The missing one is expected to show 0, which also
    // proves that the numbers of the file before it were cleared.
    const std::uint64_t sizes[] = {big.size(), 0, 3};
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(files[i]);
        // The progress counts entries from 1, while the index into the list counts from 0.
        EXPECT_EQ(seen[i].entry, i + 1);
        EXPECT_EQ(seen[i].fileBytes, sizes[i]);
        EXPECT_EQ(seen[i].readBytes, sizes[i]);
        EXPECT_EQ(seen[i].searchedBytes, sizes[i]);
        // Whole but never 100 until the next entry, as for a run.
        EXPECT_EQ(seen[i].percent, sizes[i] > 0 ? 99 : 0);
    }
    // Half way: read, not searched.
    progress.fileBytes = 1000;
    // All bytes read and none searched gives 50, so reading and searching make up half of the
    // percentage each.
    progress.readBytes = 1000;
    progress.searchedBytes = 0;
    EXPECT_EQ(progress.percentOfFileRead(), 50);
}

}  // namespace

namespace {

// What a list's events say, of one kind at a time (a run's EntryDone may
// wait for its group's commit, a preview's never does), the task left out.
struct EventLog {
    std::vector<tressel::ProgressEvent> started, done, ends;
    std::vector<tressel::ProgressEvent> all;

    void add(tressel::ProgressEvent e) {
        // Kept with its task, so a test can check that previews and runs name themselves
        // correctly. The copy sorted by kind gets one fixed task, which lets the lists of a
        // preview and a run be compared directly. Whatever is neither a start nor a done counts as
        // an end.
        all.push_back(e);
        e.task = Task::Run;
        (e.kind == Kind::EntryStarted ? started : e.kind == Kind::EntryDone ? done : ends).push_back(e);
    }
};

// Events come in list order: each entry's EntryStarted before its EntryDone,
// and the end last.
void expectInOrder(const EventLog& log) {
    // Both counters hold the next expected index, so a gap, a repeat or a swap shows up at once. A
    // done may lag behind: started 0, 1, 2 and then done 0 is in order, but done 1 after just
    // started 0 is not.
    std::size_t started = 0;
    std::size_t done = 0;
    for (std::size_t k = 0; k < log.all.size(); ++k) {
        const tressel::ProgressEvent& e = log.all[k];
        if (e.kind == Kind::EntryStarted) {
            EXPECT_EQ(e.index, started++) << k;
        } else if (e.kind == Kind::EntryDone) {
            EXPECT_EQ(e.index, done++) << k;
            EXPECT_LT(e.index, started) << k;
        } else {
            // Any other kind of event has to be the last one in the log, which also means there
            // can be at most one.
            EXPECT_EQ(k + 1, log.all.size());
        }
    }
}

}  // namespace

// The run and the preview go down a list alike: the same entries started,
// the same outcomes in the same order, the same end with the same counts,
// on one thread and on several, also when stopped as an entry starts.
TEST_F(PreviewTest, RunAndPreviewSendTheSameEvents) {
    struct Case {
        const char* label;
        std::vector<std::string> names;  // "-": a missing file; "=k": the k-th name again
        std::size_t stopAt;              // where the stop is seen; SIZE_MAX: none
        // Set as entry stopAt starts (seen once its slot is taken), or as
        // the entry before it is done (seen before it starts).
        Kind stopOn = Kind::EntryStarted;
    };
    // In the cases that stop on EntryDone, the entries before the stop are a missing file or have
    // no match, so none of them is rewritten. Such a case needs a stopAt of at least 1, because
    // the stop is set by the entry before it.
    const Case cases[] = {
        {"one file", {"a"}, SIZE_MAX},
        {"repeated files", {"a", "b", "=0", "c", "=1", "=0"}, SIZE_MAX},
        {"a failing entry and its repeat", {"a", "-", "b", "=1"}, SIZE_MAX},
        {"no match anywhere", {"x", "y"}, SIZE_MAX},
        {"empty list", {}, SIZE_MAX},
        {"stopped at the first", {"a", "b", "c"}, 0},
        {"stopped between entries", {"a", "-", "x", "b", "c"}, 3},
        {"stopped at the last", {"a", "b", "=0"}, 2},
        {"stopped before an entry", {"x", "-", "y", "a", "b"}, 3, Kind::EntryDone},
        {"stopped before the second", {"-", "a"}, 1, Kind::EntryDone},
    };
    const ReplaceSettings settings{"cat", "dog", true, "99"};
    for (const std::size_t workers : {0, 3}) {
        const ForcedWorkers forced(workers);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(workers) + " workers");
            // A directory for each case and worker count, so a file rewritten by an earlier run is
            // not met again here.
            const std::string sub = "w" + std::to_string(workers) + "-" + c.label;
            std::vector<std::string> targets;
            for (const std::string& name : c.names) {
                if (name == "-")
                    targets.push_back(path(sub + "/missing"));
                else if (name[0] == '=')
                    targets.push_back(targets.at(std::stoul(name.substr(1))));
                else
                    targets.push_back(write(sub + "/" + name, name[0] < 'x' ? "a cat\n" : "no match\n"));
            }
            // Makes a callback that logs each event and raises the given stop flag at the place
            // the case asks for. It holds references to the log and the flag, so both must live
            // until the call has returned.
            const auto onProgress = [&](EventLog& log, std::atomic<bool>& stop) {
                return [&log, &stop, &c](const tressel::ProgressEvent& e) {
                    log.add(e);
                    // For a stop at entry 3, the flag goes up when entry 3 starts, or when entry 2
                    // is done. Without a stop the result is not used, as the next line looks at
                    // stopAt first.
                    const std::size_t at = c.stopOn == Kind::EntryStarted ? c.stopAt : c.stopAt - 1;
                    if (c.stopAt != SIZE_MAX && e.kind == c.stopOn && e.index == at) stop = true;
                };
            };

            EventLog previewed;
            std::atomic<bool> previewStop{false};
            PreviewOptions options;
            options.stop = &previewStop;
            options.onProgress = onProgress(previewed, previewStop);
            const PreviewReport preview = previewOf(targets, settings, options);

            // The run has its own log and stop flag; the preview's flag may still be set and would
            // end the run before its first entry.
            EventLog ran;
            std::atomic<bool> runStop{false};
            EditBuffer buffer;
            BatchOptions runOptions;
            runOptions.stop = &runStop;
            const auto run = tressel::runBatch(targets, settings, buffer, onProgress(ran, runStop), runOptions);
            ASSERT_TRUE(run);

            for (const tressel::ProgressEvent& e : previewed.all) EXPECT_EQ(e.task, Task::Preview);
            for (const tressel::ProgressEvent& e : ran.all) EXPECT_EQ(e.task, Task::Run);
            expectInOrder(previewed);
            expectInOrder(ran);
            EXPECT_EQ(ran.started, previewed.started);
            EXPECT_EQ(ran.done, previewed.done);
            EXPECT_EQ(ran.ends, previewed.ends);
            // A preview's events follow each other as its entries do.
            for (std::size_t i = 0; i < previewed.done.size(); ++i) {
                EXPECT_EQ(previewed.all.at(2 * i).kind, Kind::EntryStarted);
                EXPECT_EQ(previewed.all.at(2 * i + 1).kind, Kind::EntryDone);
                EXPECT_EQ(previewed.all.at(2 * i + 1).index, i);
            }

            const std::size_t n = targets.size();
            // An empty list sends nothing, not even an end, so the checks on the end event below
            // do not apply.
            if (n == 0) {
                EXPECT_TRUE(ran.all.empty());
                EXPECT_TRUE(previewed.all.empty());
                continue;
            }
            // The end's counts are the reports'.
            ASSERT_EQ(ran.ends.size(), 1u);
            EXPECT_EQ(ran.ends[0], tressel::endEvent(*run));
            const bool stopped = c.stopAt != SIZE_MAX;
            EXPECT_EQ(run->stopped, stopped);
            EXPECT_EQ(preview.stopped, stopped);
            // The entry at which the stop is seen does not count as done: with stopAt 3, entries
            // 0, 1 and 2 are.
            const std::size_t done = stopped ? c.stopAt : n;
            EXPECT_EQ(previewed.ends[0], stopped ? stoppedEvent(done, n, preview.totals.failed)
                                                 : finishedEvent(preview.totals.failed, n));
            EXPECT_EQ(preview.totals.entries, done);
            // Started up to the stop, done before it.
            EXPECT_EQ(previewed.started.size(),
                      stopped && c.stopOn == Kind::EntryStarted ? c.stopAt + 1 : done);
            ASSERT_EQ(previewed.done.size(), done);
            for (std::size_t i = 0; i < done; ++i) {
                EXPECT_EQ(previewed.done[i].outcome, preview.files.at(i).outcome()) << i;
                EXPECT_EQ(ran.done[i].outcome, run->files.at(i).outcome()) << i;
            }
            // The run's report has an entry for each target, also for those it did not get to, and
            // marks these as stopped.
            for (std::size_t i = done; i < n; ++i) {
                EXPECT_TRUE(run->files.at(i).stopped) << i;
                // A file first listed after the stop is left as it was.
                const bool firstHere = std::find(targets.begin(), targets.end(), targets[i]) == targets.begin() + i;
                // A path that already occurred earlier may have been rewritten there: in "a", "b",
                // "=0" stopped at 2, the last target is the file that entry 0 changed. Missing
                // files have no content to compare.
                if (firstHere && fs::exists(targets[i])) {
                    EXPECT_EQ(readFile(targets[i]), "a cat\n") << i;
                }
            }
        }
    }
}
