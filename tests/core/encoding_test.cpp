// SPDX-License-Identifier: Apache-2.0
#include "tressel/encoding.h"

#include "stream/stream_decode.h"
#include "stream/stream_edit.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "preview_compare.h"
#include "scratch_dir.h"
#include "tressel/batch.h"
#include "tressel/journal.h"
#include "tressel/preview.h"
#include "utf8_locale.h"

using namespace std::string_literals;

namespace {

using namespace tressel::testing;
using tressel::EditBuffer;
using tressel::ReplaceSettings;


// The bytes of UTF-16 and UTF-32 texts, spelled out by the compiler's own
// literals so that the expected files do not come from the code under test.
std::string le16(std::u16string_view s) {
    // The low byte goes first, so U+FEFF comes out as FF FE and U+00E9 as E9 00. The two bytes are
    // appended as an initializer list, which keeps the zero high byte of plain letters.
    std::string b;
    for (char16_t u : s) b += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
    return b;
}
std::string be16(std::u16string_view s) {
    std::string b;
    // The same split with the high byte first: U+FEFF comes out as FE FF, and U+D83D as D8 3D.
    for (char16_t u : s) b += {static_cast<char>(u >> 8), static_cast<char>(u & 0xFF)};
    return b;
}
std::string le32(std::u32string_view s) {
    std::string b;
    // Each character is one four-byte unit, lowest byte first: U+1F408 becomes 08 F4 01 00. No
    // surrogates are involved here, unlike in the UTF-16 helpers.
    for (char32_t u : s)
        for (int k = 0; k < 4; ++k) b += static_cast<char>((u >> (8 * k)) & 0xFF);
    return b;
}
std::string be32(std::u32string_view s) {
    std::string b;
    // Counting k down from 3 puts the highest byte first, so U+1F408 becomes 00 01 F4 08.
    for (char32_t u : s)
        for (int k = 3; k >= 0; --k) b += static_cast<char>((u >> (8 * k)) & 0xFF);
    return b;
}

ReplaceSettings settingsFor(const std::string& find, const std::string& replacement, bool matchCase,
                            const std::string& encoding = {}) {
    // Settings that are not passed here keep their defaults. The encoding only counts for files
    // without a byte-order mark, and with an empty name such files are reported as UTF-8 in these
    // tests.
    ReplaceSettings s;
    s.findText = find;
    s.replacement = replacement;
    s.matchCase = matchCase;
    s.encoding = encoding;
    return s;
}

// How a file is read: whole, or as a file larger than the edit's window,
// decoded in chunks of a few bytes so that chunks end everywhere (inside
// UTF-16 pairs too).
enum class Reading { Whole, InWindows };

// Every TEST_P of this fixture runs once for each Reading, with the same expected bytes, counts
// and messages. A test body must therefore not depend on whether its file was held whole or
// decoded in windows.
class EncodingTest : public ScratchDirTest, public ::testing::WithParamInterface<Reading> {
public:
    void SetUp() override {
        ScratchDirTest::SetUp();
        if (GetParam() == Reading::InWindows) {
            tressel::stream::setWindowForTesting(1);  // raised to what the find text needs
            // Four bytes are two UTF-16 units, one UTF-32 unit or four characters of an 8-bit
            // encoding, so even the smallest files here are spread over several chunks.
            tressel::stream::DecodingSource::setChunkForTesting(4);
        }
    }
    void TearDown() override {
        // Window and chunk size are set through static calls, not on an object of this fixture, so
        // they would stay in force for later tests if they were not put back to 0, the normal
        // sizes.
        tressel::stream::setWindowForTesting(0);
        tressel::stream::DecodingSource::setChunkForTesting(0);
        ScratchDirTest::TearDown();
    }
};

INSTANTIATE_TEST_SUITE_P(Reading, EncodingTest, ::testing::Values(Reading::Whole, Reading::InWindows),
                         [](const auto& info) { return info.param == Reading::Whole ? "Whole" : "InWindows"; });

// One file in one encoding, the find text, its replacement and the file as it
// must be afterwards, byte for byte.
struct FileCase {
    // Shown through SCOPED_TRACE when a check fails; it plays no part in the edit.
    const char* name;
    std::string encoding;  // for files without a byte-order mark
    std::string content;
    std::string find;
    std::string replacement;
    bool matchCase;
    // Spelled out by hand, mark included, so that a lost mark or a changed stray byte shows up as
    // a difference.
    std::string expected;
    std::uint64_t replacements;
    // The encoding's name as the report must give it: in its canonical spelling, and with " with
    // BOM" when a mark decided it. A file with a mark ignores the encoding field, as the row with
    // windows-1252 and a UTF-16LE mark shows.
    std::string decided;
};

std::vector<FileCase> fileCases() {
    // Some literals are split, as in "\xFF" "cat", because a hex escape takes every hex digit that
    // follows and would swallow the c and the a. The s suffix keeps U+0000 inside a literal, where
    // a plain pointer would end the text. In that row the file starts FF FE 00 00, which is also
    // how a UTF-32LE mark looks, but its 10 bytes are no whole number of four-byte units.
    return {
        {"UTF-16LE with BOM, case kept", "", le16(u"\uFEFFcat \U0001F408 Cat\r\n"), "cat", "dog", true,
         le16(u"\uFEFFdog \U0001F408 Cat\r\n"), 1, "UTF-16LE with BOM"},
        {"UTF-16LE with BOM, case ignored", "", le16(u"\uFEFFcat \U0001F408 Cat\r\n"), "cat", "dog", false,
         le16(u"\uFEFFdog \U0001F408 dog\r\n"), 2, "UTF-16LE with BOM"},
        {"UTF-16BE with BOM, a character outside the BMP replaced by another", "",
         be16(u"\uFEFF\U0001F408 and \U0001F408\n"), "\U0001F408", "\U0001D11E!", true,
         be16(u"\uFEFF\U0001D11E! and \U0001D11E!\n"), 2, "UTF-16BE with BOM"},
        {"UTF-16BE with BOM, Greek case ignored", "", be16(u"\uFEFF\u0391\u0398\u0397\u039D\u0391 \U00010400"),
         "αθηνα", "x", false, be16(u"\uFEFFx \U00010400"), 1, "UTF-16BE with BOM"},
        {"BOM wins over the chosen encoding", "windows-1252", le16(u"\uFEFFcaf\u00E9"), "café", "tea", true,
         le16(u"\uFEFFtea"), 1, "UTF-16LE with BOM"},
        {"UTF-8 with BOM, case ignored", "", "\xEF\xBB\xBF" "café CAFÉ\n", "café", "tea", false,
         "\xEF\xBB\xBF" "tea tea\n", 2, "UTF-8 with BOM"},
        {"UTF-8 with BOM, the mark itself is not text", "", "\xEF\xBB\xBF" "x\xEF\xBB\xBF", "\xEF\xBB\xBF", "-",
         true, "\xEF\xBB\xBF" "x-", 1, "UTF-8 with BOM"},
        {"UTF-8 without BOM, stray bytes kept", "", "a\xFF" "cat\xC3", "cat", "dog", true, "a\xFF" "dog\xC3", 1,
         "UTF-8"},
        {"UTF-32LE with BOM", "", le32(U"\uFEFFKot \U0001F408 kot"), "kot", "Кот", false,
         le32(U"\uFEFFКот \U0001F408 Кот"), 2, "UTF-32LE with BOM"},
        {"UTF-32BE with BOM", "", be32(U"\uFEFF\U0001F408x\U0001F408"), "x", "\U0010FFFF", true,
         be32(U"\uFEFF\U0001F408\U0010FFFF\U0001F408"), 1, "UTF-32BE with BOM"},
        {"FF FE 00 00 that is no UTF-32 is UTF-16LE starting with U+0000", "", le16(u"\uFEFF\u0000cat"s), "cat",
         "dog", true, le16(u"\uFEFF\u0000dog"s), 1, "UTF-16LE with BOM"},
        {"windows-1252, case kept", "windows-1252", "Caf\xE9 caf\xE9 \x80", "café", "bistro €", true,
         "Caf\xE9 bistro \x80 \x80", 1, "windows-1252"},
        {"windows-1252, case ignored", "windows-1252", "Caf\xC9 caf\xE9", "CAFÉ", "th\xC3\xA9", false,
         "th\xE9 th\xE9", 2, "windows-1252"},
        {"cp1252 is windows-1252", "cp1252", "na\xEFve", "naïve", "x", true, "x", 1, "windows-1252"},
        {"KOI8-R, case kept", "KOI8-R", "\xCB\xCF\xD4 \xEB\xEF\xF4\n", "кот", "пёс", true,
         "\xD0\xA3\xD3 \xEB\xEF\xF4\n", 1, "KOI8-R"},
        {"KOI8-R, case ignored", "KOI8-R", "\xCB\xCF\xD4 \xEB\xEF\xF4\n", "кот", "пёс", false,
         "\xD0\xA3\xD3 \xD0\xA3\xD3\n", 2, "KOI8-R"},
        {"KOI8-U", "KOI8-U", "\xA6\xA4", "іє", "ok", true, "ok", 1, "KOI8-U"},
        {"windows-1251", "windows-1251", "\xEA\xEE\xF2", "кот", "cat", true, "cat", 1, "windows-1251"},
        {"windows-1250", "windows-1250", "\x8A" "koda", "Škoda", "x", true, "x", 1, "windows-1250"},
        {"ISO-8859-2", "ISO-8859-2", "\xA9" "koda", "škoda", "ł", false, "\xB3", 1, "ISO-8859-2"},
        {"ISO-8859-15", "ISO-8859-15", "5 \xA4", "€", "EUR", true, "5 EUR", 1, "ISO-8859-15"},
        {"ISO-8859-1", "ISO-8859-1", "\xA4\xE9", "é", "e", true, "\xA4" "e", 1, "ISO-8859-1"},
        {"UTF-16LE chosen for files without a mark", "UTF-16LE", le16(u"a cat"), "cat", "dog", true,
         le16(u"a dog"), 1, "UTF-16LE"},
        {"UTF-16BE chosen, no match leaves the file", "utf-16be", be16(u"a cat"), "dog", "cat", true,
         be16(u"a cat"), 0, "UTF-16BE"},
    };
}

TEST_P(EncodingTest, FilesInEveryEncodingAreRewrittenByteExactlyAndUndone) {
    const std::vector<FileCase> cases = fileCases();
    std::vector<std::string> paths;
    // Every file gets a path of its own, so all of them can still be compared with their old
    // content once the undo loop at the end has run.
    for (std::size_t i = 0; i < cases.size(); ++i) paths.push_back(write("f" + std::to_string(i), cases[i].content));

    tressel::JournalLimits limits;
    limits.maxRuns = 100;  // one run per case, all kept
    tressel::Journal journal(path("journal"), limits);
    // Only runs that wrote a file are collected here. The undo loop takes back exactly this many,
    // so a case without a match must not be counted.
    std::vector<std::string> rewritten;  // with a journal, for the undo below
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const FileCase& c = cases[i];
        SCOPED_TRACE(c.name);
        EditBuffer buffer;
        tressel::BatchOptions options;
        options.journal = &journal;
        auto report = tressel::runBatch({paths[i]}, settingsFor(c.find, c.replacement, c.matchCase, c.encoding),
                                        buffer, {}, options);
        // Failure has two levels: the result as a whole fails when the settings are refused, while
        // trouble with one file is told in its own FileReport. The first must be ruled out before
        // the report is read.
        ASSERT_TRUE(report.ok()) << report.error().message;
        const tressel::FileReport& f = report->files[0];
        EXPECT_TRUE(f.ok) << f.error;
        EXPECT_EQ(f.replacements, c.replacements);
        // The encoding is reported even when nothing matched, as in the last case, where the file
        // has no match and stays unwritten.
        EXPECT_EQ(f.encoding, c.decided);
        EXPECT_EQ(readFile(paths[i]), c.expected);
        EXPECT_EQ(f.written, c.replacements > 0);
        if (f.written) {
            EXPECT_TRUE(f.undoable) << f.notUndoableReason;
            rewritten.push_back(paths[i]);
        }
    }

    // Each run is taken back, newest first: every file holds its old bytes.
    for (std::size_t k = 0; k < rewritten.size(); ++k) {
        // Each call takes back the newest run that is left. Since every run edited one file, each
        // undo must restore exactly one.
        auto undone = journal.undoLast();
        ASSERT_TRUE(undone.ok()) << undone.error().message;
        EXPECT_EQ(undone->restoredCount(), 1u);
    }
    // Checked only after all the undos, so that an undo that touched the wrong file would be
    // noticed too. The file that was never written is compared as well.
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(readFile(paths[i]), cases[i].content) << cases[i].name;
}

// The text of a file starts after its byte-order mark, for every mode: a
// regular expression's '^' and '\A' match right after the mark, as they
// would at the start of a file without one, and the preview agrees with the
// run and puts the first match at line 1, column 1.
TEST_P(EncodingTest, EveryModeSeesTheTextStartAfterTheByteOrderMark) {
    struct Mode {
        const char* name;
        std::string find;
        bool wholeWords, preserveCase, regex;
        std::u16string expected;  // from the text "X ax\nx", case ignored, "y" for each match
        std::uint64_t replacements;
    };
    const Mode modes[] = {
        {"literal", "x", false, false, false, u"y ay\ny", 3},
        {"whole words", "x", true, false, false, u"y ax\ny", 2},
        {"preserve case", "x", false, true, false, u"Y ay\ny", 3},
        {"regex ^x", "^x", false, false, true, u"y ax\nx", 1},
        {"regex \\Ax", "\\Ax", false, false, true, u"y ax\nx", 1},
        {"regex (?m)^x", "(?m)^x", false, false, true, u"y ax\ny", 2},
        {"regex \\bx", "\\bx", false, false, true, u"y ax\ny", 2},
    };
    struct Mark {
        const char* name;
        std::string (*bytes)(std::u16string_view);
        std::uint64_t markLength;
    };
    const auto utf8 = [](std::u16string_view s) {
        std::string b;
        for (char16_t u : s) b += static_cast<char>(u);  // ASCII only
        return b;
    };
    const auto utf8Bom = [](std::u16string_view s) -> std::string {
        std::string b = "\xEF\xBB\xBF";
        for (char16_t u : s) b += static_cast<char>(u);
        return b;
    };
    const auto utf16Bom = [](std::u16string_view s) { return le16(u"\uFEFF" + std::u16string(s)); };
    const Mark marks[] = {{"no BOM", +utf8, 0}, {"UTF-8 BOM", +utf8Bom, 3}, {"UTF-16LE BOM", +utf16Bom, 2}};
    for (const Mark& mark : marks) {
        for (const Mode& mode : modes) {
            SCOPED_TRACE(std::string(mark.name) + ", " + mode.name);
            ReplaceSettings settings = settingsFor(mode.find, "y", false);
            settings.wholeWords = mode.wholeWords;
            settings.preserveCase = mode.preserveCase;
            settings.regex = mode.regex;
            const std::string p = write("marked", mark.bytes(u"X ax\nx"));
            EditBuffer buffer;
            auto preview = tressel::runPreview({p}, settings, buffer);
            ASSERT_TRUE(preview.ok()) << preview.error().message;
            const tressel::FilePreview& shown = preview->files[0];
            EXPECT_EQ(shown.error, "");
            EXPECT_EQ(shown.replacements, mode.replacements);
            ASSERT_FALSE(shown.matches.empty());
            EXPECT_EQ(shown.matches[0].line, 1u);
            EXPECT_EQ(shown.matches[0].column, 1u);
            EXPECT_EQ(shown.matches[0].offset, mark.markLength);

            auto run = tressel::runBatch({p}, settings, buffer);
            ASSERT_TRUE(run.ok()) << run.error().message;
            EXPECT_TRUE(run->files[0].ok) << run->files[0].error;
            EXPECT_EQ(run->files[0].replacements, mode.replacements);
            EXPECT_EQ(readFile(p), mark.bytes(mode.expected));
        }
    }
}

// Large texts are decoded in pieces by several threads: the pieces must
// join without a seam, also where a pair of surrogates straddles the place
// where a piece would end, and the first flaw must be the one reported.
TEST(EncodingPieces, LargeTextsDecodeAsOneAndReportTheFirstFlaw) {
    // 'a' and a cat in UTF-16LE: 6 bytes per round, so every even place
    // where a piece could end falls on each kind of unit in turn.
    constexpr std::size_t kRounds = (std::size_t{72} << 20) / 6;
    // With 72 MiB divided by 6 there are 12,582,912 rounds. That makes 75,497,472 bytes of UTF-16
    // and, at 5 bytes a round, 62,914,560 bytes of UTF-8.
    std::string utf16;
    std::string utf8;
    utf16.reserve(kRounds * 6);
    utf8.reserve(kRounds * 5);
    for (std::size_t i = 0; i < kRounds; ++i) {
        // In memory order this is 61 00, 3D D8, 08 DC: the letter a, then the pair D83D DC08 for
        // U+1F408. The s suffix is needed because the second byte is zero, which would end a plain
        // C string.
        utf16 += "a\0\x3D\xD8\x08\xDC"s;
        utf8 += "a\xF0\x9F\x90\x88";
    }
    const tressel::TextEncoding le = tressel::TextEncoding::unicode(tressel::EncodingKind::Utf16LE);
    EditBuffer text;
    // The bytes are passed without their mark. The 2 is where they start in the file, and it is
    // added to the offsets in error messages.
    ASSERT_TRUE(tressel::decodeText(le, utf16, 2, text).ok());
    // The comparison is made inside EXPECT_TRUE because EXPECT_EQ would print both texts on a
    // failure, each some 60 MB long.
    EXPECT_TRUE(text.getText() == utf8);
    EXPECT_EQ(tressel::encodedLength(le, utf8), utf16.size());
    EditBuffer back;
    // The mark is written by the encoder, ahead of the text, so the result is the mark followed by
    // the very bytes that were decoded.
    ASSERT_TRUE(tressel::encodeText(le, text.pieces(), "\xFF\xFE", back).ok());
    EXPECT_TRUE(back.getText() == "\xFF\xFE" + utf16);

    // Two lone surrogates, far apart: the first is named, at its offset in
    // the file (after a 2-byte mark).
    std::string flawed = utf16;
    // Rounds start at multiples of 6 and the high surrogate is 2 bytes into its round. Overwriting
    // it with the letter b leaves the low surrogate after it alone, at late + 2 in these bytes and
    // so at late + 4 in the file.
    const std::size_t late = flawed.size() - 6 * 1000 + 2;   // a high surrogate's place
    // This is the low surrogate of round 1,000,000, at 6,000,004. Its high half, 2 bytes before,
    // is the one overwritten further down, so the message must say 6,000,006.
    const std::size_t early = 6 * 1000 * 1000 + 4;            // a low surrogate's place
    flawed[late] = 'b';
    flawed[late + 1] = '\0';
    EditBuffer bad;
    auto one = tressel::decodeText(le, flawed, 2, bad);
    ASSERT_FALSE(one.ok());
    EXPECT_EQ(one.error().message, "not valid UTF-16LE: a lone surrogate 0xDC08 at byte offset " + std::to_string(late + 4));
    flawed[early - 2] = 'c';
    flawed[early - 1] = '\0';
    // Now both flaws are in the text, about 69 MB apart, so different pieces may meet them in any
    // order. The later one must not win because its thread finished first.
    auto two = tressel::decodeText(le, flawed, 2, bad);
    ASSERT_FALSE(two.ok());
    EXPECT_EQ(two.error().message, "not valid UTF-16LE: a lone surrogate 0xDC08 at byte offset " + std::to_string(early + 2));
}

// UTF-16 as the plain rules read it, one unit at a time: the UTF-8 text,
// or the error for the first unit that is not a character.
std::string referenceDecode(const std::vector<char16_t>& units, bool oddByte, const std::string& name,
                            std::size_t offset, bool& ok) {
    std::string out;
    // Set to true only at the very end, so each early return with an error leaves it false without
    // further care.
    ok = false;
    const auto hex4 = [](unsigned v) {
        // Eight characters are enough: the values printed are surrogates, so the text is "0x" and
        // four digits, and the terminating zero makes seven.
        char buf[8];
        std::snprintf(buf, sizeof buf, "0x%04X", v);
        return std::string(buf);
    };
    // Turns a unit's index into its byte offset in the file: with a 2-byte mark, unit 3 is at 2 +
    // 2 * 3 = 8.
    const auto at = [&](std::size_t i) { return std::to_string(offset + 2 * i); };
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            // Only a high surrogate directly followed by a low one makes a character. The bound is
            // tested before the next unit is read, so a high half at the very end counts as lone.
            if (cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
                // For D83D DC08 this is 0x10000 + (0x3D << 10) + 0x08 = 0x1F408.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
                // Steps over the low half. Without it the next round would take that half for a
                // lone surrogate.
                ++i;
            } else {
                // The first offending unit is named, even if a proper pair follows: for D83D D83D
                // DC08 it is the first D83D.
                return "not valid " + name + ": a lone surrogate " + hex4(cp) + " at byte offset " + at(i);
            }
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            // Two bytes carry 5 and 6 bits: U+00E9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits: U+4E2D becomes E4 B8 AD. Surrogates cannot get
            // here, since they were joined or refused above.
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            // Four bytes carry 3, 6, 6 and 6 bits: U+1F408 becomes F0 9F 90 88.
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // Looked at only after every whole unit, so a bad unit before the odd byte is the error that
    // counts, even a high surrogate standing right before it. The offset is that of the odd byte
    // itself.
    if (oddByte) return "not valid " + name + ": the file ends inside a character at byte offset " + at(units.size());
    ok = true;
    return out;
}

// How a text is decoded: without the AVX2 blocks or with the best the
// processor has, and in pieces of about `piece` bytes on at most `threads`
// threads (0 and 0: as the text's size suggests, for these small texts one
// piece).
struct DecodeWay {
    bool sse2;
    // In bytes of the encoded text, not in units: 36 bytes hold 18 units of UTF-16.
    std::size_t piece;
    unsigned threads;
};

// The decoder takes runs of plain units in vector blocks and leaves the
// rest to the scalar rules, and decodes large texts in pieces on several
// threads, side by side: a unit of every kind at every place around the
// blocks' and the pieces' edges, in texts of every kind of plain unit, must come
// out as the plain rules say, and a bad unit must be named at its own offset.
class EncodingBlocks : public ::testing::TestWithParam<DecodeWay> {
protected:
    void SetUp() override {
        // Both switches are set through free functions and outlast the test object, which is why
        // TearDown puts them back. GoogleTest runs TearDown also after a failed ASSERT has left
        // the test body early.
        tressel::encoding_detail::avoidAvx2ForTesting(GetParam().sse2);
        tressel::encoding_detail::piecesForTesting(GetParam().piece, GetParam().threads);
    }
    void TearDown() override {
        tressel::encoding_detail::avoidAvx2ForTesting(false);
        tressel::encoding_detail::piecesForTesting(0, 0);
    }
};

// Each set of blocks the processor may take (the AVX2 ones where it has
// them, and the SSE2 ones), whole and in pieces of a few blocks and of less
// than one, whose edges move over the text as its length does.
INSTANTIATE_TEST_SUITE_P(Blocks, EncodingBlocks,
                         ::testing::Values(DecodeWay{false, 0, 0}, DecodeWay{true, 0, 0}, DecodeWay{false, 64, 3},
                                           DecodeWay{true, 36, 2}),
                         [](const ::testing::TestParamInfo<DecodeWay>& info) {
                             const DecodeWay& w = info.param;
                             // GoogleTest wants unique parameter names of letters and digits.
                             // These come out as BestWhole, Sse2Whole, BestPieces64On3 and
                             // Sse2Pieces36On2.
                             return std::string(w.sse2 ? "Sse2" : "Best") +
                                    (w.piece == 0 ? std::string("Whole")
                                                  : "Pieces" + std::to_string(w.piece) + "On" + std::to_string(w.threads));
                         });

TEST_P(EncodingBlocks, EveryKindOfUnitAtEveryPlaceAroundTheBlocksDecodesAsTheScalarRulesSay) {
    // The backgrounds differ in how many UTF-8 bytes a unit becomes: one, two or three, then two
    // mixtures. The last one is mostly ASCII with single wider units in between, so a run of one
    // kind is broken off again and again.
    const std::vector<std::vector<char16_t>> backgrounds = {
        {u'x'}, {u'ж'}, {u'中'}, {u'x', u'ж'}, {u'x', u'x', u'x', u'é', u'x', u'中'}};
    // What stands at the place: characters, a pair, lone and misplaced
    // surrogates, and a text that ends in the first half of a pair.
    const std::vector<std::vector<char16_t>> specials = {
        {u'é'}, {u'\u07FF'}, {u'\u0800'}, {u'中'}, {0xFFFF}, {0xD83D, 0xDC08}, {0xD800}, {0xDBFF}, {0xDC00},
        {0xDFFF}, {0xDC08, 0xD83D}, {0xD83D, 0xD83D, 0xDC08}};
    for (const tressel::EncodingKind kind : {tressel::EncodingKind::Utf16LE, tressel::EncodingKind::Utf16BE}) {
        const tressel::TextEncoding encoding = tressel::TextEncoding::unicode(kind);
        const bool be = kind == tressel::EncodingKind::Utf16BE;
        for (const auto& background : backgrounds) {
            for (const auto& special : specials) {
                // Up to 72 units, or 144 bytes, come before the special one. That is four and a
                // half AVX2 registers of 32 bytes or nine SSE2 registers of 16, so the special
                // unit passes over every position within a register several times.
                for (std::size_t place = 0; place <= 72; ++place) {
                    // With nothing after it the special unit ends the text, which is how a lone
                    // D800 becomes a text cut in the middle of a pair. The longer tails give the
                    // decoder plain units to go on with after it.
                    for (const std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{9}, std::size_t{40}}) {
                        for (const bool oddByte : {false, true}) {
                            // The odd byte is tried with two of the four tails only, which keeps
                            // the number of texts down: 6 variants for each place instead of 8, in
                            // all 52,560 texts for each DecodeWay.
                            if (oddByte && after != 0 && after != 9) continue;
                            std::vector<char16_t> units;
                            for (std::size_t k = 0; k < place; ++k) units.push_back(background[k % background.size()]);
                            units.insert(units.end(), special.begin(), special.end());
                            // The pattern starts anew at its first unit, whatever unit the part
                            // before the special one stopped at.
                            for (std::size_t k = 0; k < after; ++k) units.push_back(background[k % background.size()]);
                            std::string bytes;
                            for (const char16_t u : units) {
                                const char hi = static_cast<char>(u >> 8);
                                const char lo = static_cast<char>(u & 0xFF);
                                // The bytes are laid out by hand here, so the input does not
                                // depend on the encoder, which is itself checked further down.
                                bytes += be ? hi : lo;
                                bytes += be ? lo : hi;
                            }
                            if (oddByte) bytes += 'q';
                            bool ok = false;
                            // The 2 stands for a mark that is not in the bytes. The reference and
                            // the decoder are given the same value, so their messages can be
                            // compared as whole strings.
                            const std::string expected = referenceDecode(units, oddByte, encoding.name(), 2, ok);
                            EditBuffer text;
                            const auto decoded = tressel::decodeText(encoding, bytes, 2, text);
                            const std::string where = encoding.name() + ", unit " + std::to_string(special[0]) +
                                                      " after " + std::to_string(place) + " units of " +
                                                      std::to_string(background[0]) + ", " + std::to_string(after) +
                                                      " after it" + (oddByte ? ", odd byte" : "");
                            // ASSERT ends the test at the first text that goes wrong. Otherwise
                            // one mistake in a block could be reported for thousands of texts.
                            ASSERT_EQ(decoded.ok(), ok) << where;
                            if (ok) {
                                ASSERT_EQ(text.getText(), expected) << where;
                                EditBuffer back;
                                ASSERT_TRUE(tressel::encodeText(encoding, text.pieces(), "", back).ok()) << where;
                                // Encoding with an empty mark must give back the input exactly,
                                // which also covers the encoder for each valid text.
                                ASSERT_TRUE(back.getText() == bytes) << where;
                            } else {
                                ASSERT_EQ(decoded.error().message, expected) << where;
                            }
                        }
                    }
                }
            }
        }
    }
}

// The encoder takes characters of three bytes, and of ASCII and two bytes,
// in vector blocks and leaves the rest to the scalar rules: characters at the
// edges of the ranges the blocks take, and bytes that are no character, at
// every place around the blocks, come out as the scalar rules say, and a
// flaw is named at its own offset.
TEST_P(EncodingBlocks, EveryKindOfCharacterAtEveryPlaceAroundTheBlocksEncodesAsTheScalarRulesSay) {
    const auto utf8 = [](char32_t c) {
        std::string out;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        return out;
    };
    const auto utf16 = [](char32_t c, bool be) {
        std::string out;
        const auto unit = [&](std::uint32_t u) {
            out += static_cast<char>(be ? u >> 8 : u & 0xFF);
            out += static_cast<char>(be ? u & 0xFF : u >> 8);
        };
        if (c < 0x10000) {
            unit(c);
        } else {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
        return out;
    };
    const std::vector<std::vector<char32_t>> backgrounds = {
        {U'x'}, {U'ж'}, {U'中'}, {U'ж', U'x'}, {U'é', U' ', U'ж', U'ж', U'ж'}, {U'中', U'中', U'ж'}, {U'中', U'\n'}};
    // Characters at the edges of what the blocks take.
    const std::vector<char32_t> characters = {0x7F,   0x80,   0x7FF,  0x800,  0xFFF,  0x1000,
                                              0xD7FF, 0xE000, 0xFEFF, 0xFFFF, 0x10000, 0x1F408};
    // Bytes that are no character: overlong forms, surrogates, trail bytes
    // alone or too few, leads that are none.
    const std::vector<std::string> flaws = {"\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF",
                                            "\xED\xA0\x80", "\xED\xBF\xBF", "\x80", "\xBF\xBF\xBF",
                                            "\xE4\xB8", "\xD0", "\xE4\x41\x80", "\xF8\x80\x80\x80", "\xFF"};
    for (const tressel::EncodingKind kind : {tressel::EncodingKind::Utf16LE, tressel::EncodingKind::Utf16BE}) {
        const tressel::TextEncoding encoding = tressel::TextEncoding::unicode(kind);
        const bool be = kind == tressel::EncodingKind::Utf16BE;
        for (const auto& background : backgrounds) {
            for (std::size_t special = 0; special < characters.size() + flaws.size(); ++special) {
                const bool flawed = special >= characters.size();
                for (std::size_t place = 0; place <= 24; ++place) {
                    for (const std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
                        std::string text;
                        std::string want;
                        for (std::size_t k = 0; k < place; ++k) {
                            text += utf8(background[k % background.size()]);
                            want += utf16(background[k % background.size()], be);
                        }
                        const std::size_t at = text.size();
                        if (flawed) {
                            text += flaws[special - characters.size()];
                        } else {
                            text += utf8(characters[special]);
                            want += utf16(characters[special], be);
                        }
                        for (std::size_t k = 0; k < after; ++k) {
                            text += utf8(background[k % background.size()]);
                            want += utf16(background[k % background.size()], be);
                        }
                        const std::string where = encoding.name() + ", special " + std::to_string(special) +
                                                  " after " + std::to_string(place) + " characters of " +
                                                  std::to_string(background[0]) + ", " + std::to_string(after) +
                                                  " after it";
                        const std::string flaw = "the edited text is not valid UTF-8 at byte " + std::to_string(at) +
                                                 ", so it cannot be written in " + encoding.name();
                        // Whole, into room for exactly its bytes, and as one
                        // piece, into room to spare.
                        EditBuffer out;
                        const auto encoded = tressel::encodeText(encoding, {text, {}}, "", out);
                        ASSERT_EQ(encoded.ok(), !flawed) << where;
                        if (flawed) {
                            ASSERT_EQ(encoded.error().message, flaw) << where;
                        } else {
                            ASSERT_TRUE(out.getText() == want) << where;
                            // After a byte-order mark, whose bytes come first in the room.
                            const std::string mark = be ? "\xFE\xFF" : "\xFF\xFE";
                            EditBuffer marked;
                            ASSERT_TRUE(tressel::encodeText(encoding, {text, {}}, mark, marked).ok()) << where;
                            ASSERT_TRUE(marked.getText() == mark + want) << where;
                        }
                        tressel::PieceEncoder encoder(encoding);
                        const auto piece = encoder.encode(text);
                        const auto finished = piece.ok() ? encoder.finish() : tressel::Result<void>(piece.error());
                        ASSERT_EQ(finished.ok(), !flawed) << where;
                        if (flawed) {
                            ASSERT_EQ(finished.error().message, flaw) << where;
                        } else {
                            ASSERT_TRUE(*piece == want) << where;
                        }
                    }
                }
            }
        }
    }
}

// UTF-32 and 8-bit texts decoded in pieces of about 16 bytes on several
// threads join without a seam, and the first flaw is named at its offset in
// the file whichever piece holds it.
TEST(EncodingPieces, UnitsOfFourBytesAndOfOneJoinAcrossPiecesAndReportTheFirstFlaw) {
    // Sixteen bytes are four UTF-32 units. The text below has 23 characters, or 92 bytes, so it is
    // cut into about six pieces.
    tressel::encoding_detail::piecesForTesting(16, 8);
    struct Case {
        const char* name;
        std::string encoding;
        std::string bytes;
        std::string expected;  // the text, or the error
        bool ok;
    };
    const std::u32string text = U"a\u00E9\u4E2D\U0001F408bcdefghijklmnop\u0436qrs";
    std::string text8;
    // The expected UTF-8 is built by shifting bits here and not by the library. U+0436, for
    // example, becomes D0 B6.
    for (char32_t c : text) {
        std::string one;
        if (c < 0x80) one = std::string(1, static_cast<char>(c));
        else if (c < 0x800) one = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        else if (c < 0x10000)
            one = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                   static_cast<char>(0x80 | (c & 0x3F))};
        else
            one = {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                   static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
        text8 += one;
    }
    std::string badLate = le32(text);
    // Character 17 starts at byte 68, in the fifth run of 16 bytes. The bytes are 0x0000D800 with
    // the lowest first, a surrogate, which UTF-32 may not hold; with the offset of 4 the message
    // says 72.
    badLate.replace(4 * 17, 4, "\x00\xD8\x00\x00"s);  // a surrogate in a late piece
    std::string badTwice = badLate;
    // Character 5 starts at byte 20, in the second run of 16 bytes, and becomes 0x00110000, one
    // past the last code point. The flaw from badLate stays in the text, so the decoder has to
    // prefer the one at offset 24.
    badTwice.replace(4 * 5, 4, "\x00\x00\x11\x00"s);  // and past U+10FFFF in the second
    const std::string latin = "caf\xE9 na\xEFve r\xE9sum\xE9 fa\xE7" "ade, d\xE9j\xE0 vu \x80 and more";
    // The bad byte has 33 characters before it. The decoder is told that the text starts at byte
    // 4, hence the 37 in the expected message.
    std::string greekBad = "a text of plain letters and then \xD2 with more";  // D2: none in windows-1253
    const Case cases[] = {
        {"UTF-32LE", "UTF-32LE", le32(text), text8, true},
        {"UTF-32BE", "UTF-32BE", be32(text), text8, true},
        {"UTF-32LE cut short", "UTF-32LE", le32(text) + "ab", "not valid UTF-32LE: the file ends inside a character at byte offset " + std::to_string(4 + 4 * text.size()), false},
        {"UTF-32LE, a flaw in a late piece", "UTF-32LE", badLate, "not valid UTF-32LE: 0x0000D800, which is not a character, at byte offset " + std::to_string(4 + 4 * 17), false},
        {"UTF-32LE, the earlier of two flaws", "UTF-32LE", badTwice, "not valid UTF-32LE: 0x00110000, which is not a character, at byte offset " + std::to_string(4 + 4 * 5), false},
        {"windows-1252", "windows-1252", latin,
         "caf\u00E9 na\u00EFve r\u00E9sum\u00E9 fa\u00E7ade, d\u00E9j\u00E0 vu \u20AC and more", true},
        {"windows-1253, an undefined byte in a late piece", "windows-1253", greekBad,
         "the byte 0xD2 at byte offset 37 is not a character in windows-1253", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto encoding = tressel::TextEncoding::named(c.encoding);
        ASSERT_TRUE(encoding.ok());
        EditBuffer out;
        // The offset of 4 is used for all rows, also for the 8-bit ones that can have no mark. It
        // only moves the offsets in the messages.
        const auto decoded = tressel::decodeText(*encoding, c.bytes, 4, out);
        // The message is read only when decoding failed, because a result that is ok has no error
        // to show.
        ASSERT_EQ(decoded.ok(), c.ok) << (decoded.ok() ? "" : decoded.error().message);
        if (c.ok) {
            EXPECT_EQ(out.getText(), c.expected);
            EditBuffer back;
            ASSERT_TRUE(tressel::encodeText(*encoding, out.pieces(), "", back).ok());
            EXPECT_TRUE(back.getText() == c.bytes);
        } else {
            EXPECT_EQ(decoded.error().message, c.expected);
        }
    }
    tressel::encoding_detail::piecesForTesting(0, 0);
}

TEST_P(EncodingTest, FilesNotValidInTheirEncodingAreRefusedWhereTheyGoWrong) {
    struct Case {
        const char* name;
        std::string encoding;
        std::string content;
        std::string find;
        std::string replacement;
        std::string error;
        std::string decided;
    };
    // Offsets count from the start of the file, mark included: in the first row a 2-byte mark and
    // three 2-byte letters put the surrogate at 8. In the third row there is no mark, so the same
    // letters put it at 6. The last three rows have valid content and fail because of the
    // replacement.
    const Case cases[] = {
        {"lone high surrogate", "", le16(u"\uFEFFcat") + "\x00\xD8"s + le16(u"cat"), "cat", "dog",
         "not valid UTF-16LE: a lone surrogate 0xD800 at byte offset 8", "UTF-16LE with BOM"},
        {"lone low surrogate", "", be16(u"\uFEFFc") + "\xDC\x00"s + be16(u"cat"), "cat", "dog",
         "not valid UTF-16BE: a lone surrogate 0xDC00 at byte offset 4", "UTF-16BE with BOM"},
        {"high surrogate at the end", "UTF-16LE", le16(u"cat") + "\x3D\xD8"s, "cat", "dog",
         "not valid UTF-16LE: a lone surrogate 0xD83D at byte offset 6", "UTF-16LE"},
        {"odd length", "", le16(u"\uFEFFcat") + "x", "cat", "dog",
         "not valid UTF-16LE: the file ends inside a character at byte offset 8", "UTF-16LE with BOM"},
        {"UTF-32 past U+10FFFF", "", be32(U"\uFEFFcat") + "\x00\x11\x00\x00"s, "cat", "dog",
         "not valid UTF-32BE: 0x00110000, which is not a character, at byte offset 16", "UTF-32BE with BOM"},
        {"a byte windows-1253 does not define", "windows-1253", "cat \xD2", "cat", "dog",
         "the byte 0xD2 at byte offset 4 is not a character in windows-1253", "windows-1253"},
        {"a replacement windows-1252 cannot hold", "windows-1252", "a cat", "cat", "кот",
         "the replacement cannot be written in windows-1252", "windows-1252"},
        {"a replacement KOI8-R cannot hold", "KOI8-R", "\xCB\xCF\xD4", "кот", "€",
         "the replacement cannot be written in KOI8-R", "KOI8-R"},
        {"a replacement that is not UTF-8", "", le16(u"\uFEFFcat"), "cat", "\xFF",
         "the replacement cannot be written in UTF-16LE", "UTF-16LE with BOM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = write("bad", c.content);
        makeOld(p);
        // Taken before the run, to be compared with the time found afterwards. Rewriting the file
        // with the same bytes would pass the content check but give it a new modification time.
        const struct stat before = lstatOf(p);
        const ReplaceSettings settings = settingsFor(c.find, c.replacement, true, c.encoding);
        EditBuffer buffer;
        auto report = tressel::runBatch({p}, settings, buffer);
        ASSERT_TRUE(report.ok()) << report.error().message;
        // A file that cannot be edited fails in its own entry while the batch itself succeeds, so
        // a caller has to look at both.
        EXPECT_FALSE(report->files[0].ok);
        EXPECT_EQ(report->files[0].error, c.error);
        // The encoding is still reported for a refused file. It has " with BOM" where a mark
        // decided, while the error message names the plain encoding.
        EXPECT_EQ(report->files[0].encoding, c.decided);
        EXPECT_FALSE(report->files[0].written);
        EXPECT_EQ(readFile(p), c.content);
        EXPECT_TRUE(sameTime(lstatOf(p).st_mtim, before.st_mtim));
        EXPECT_TRUE(leftovers(dir_).empty());

        // The preview says the same, before anything is written.
        auto preview = tressel::runPreview({p}, settings, buffer);
        ASSERT_TRUE(preview.ok());
        // The preview has to find the flaw in the content and also the replacement that cannot be
        // encoded, in the same words as the run.
        EXPECT_EQ(preview->files[0].error, c.error);
        EXPECT_EQ(preview->files[0].encoding, c.decided);
        EXPECT_FALSE(preview->files[0].wouldWrite());
    }
}

TEST_P(EncodingTest, UnknownAndMultiByteEncodingsAreRefusedBeforeAnyFileIsRead) {
    struct Case {
        std::string name;
        std::string error;
    };
    const Case cases[] = {
        {"no-such-encoding", "There is no encoding named \"no-such-encoding\"; use a name such as UTF-8, "
                             "windows-1252 or KOI8-R."},
        {"Shift_JIS", "The encoding \"Shift_JIS\" uses several bytes for one character, which Tressel does not "
                      "search in; choose UTF-8, UTF-16 or an 8-bit encoding."},
        {"GB18030", "The encoding \"GB18030\" uses several bytes for one character, which Tressel does not "
                    "search in; choose UTF-8, UTF-16 or an 8-bit encoding."},
        {"EUC-JP", "The encoding \"EUC-JP\" uses several bytes for one character, which Tressel does not "
                   "search in; choose UTF-8, UTF-16 or an 8-bit encoding."},
        {"UTF-16", "For files without a byte-order mark, say which byte order \"UTF-16\" has: UTF-16LE or "
                   "UTF-16BE, UTF-32LE or UTF-32BE."},
    };
    // A file that cannot be read at all would fail its entry if it were looked at.
    const std::string missing = path("missing");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int statuses = 0;
        EditBuffer buffer;
        auto run = tressel::runBatch({missing}, settingsFor("a", "b", true, c.name), buffer,
                                     [&](const tressel::ProgressEvent&) { ++statuses; });
        ASSERT_FALSE(run.ok());
        EXPECT_EQ(run.error().message, c.error);
        EXPECT_EQ(statuses, 0);
        auto preview = tressel::runPreview({missing}, settingsFor("a", "b", true, c.name), buffer);
        ASSERT_FALSE(preview.ok());
        EXPECT_EQ(preview.error().message, c.error);
    }
    for (const std::string& name : tressel::offeredEncodings()) {
        auto e = tressel::TextEncoding::named(name);
        ASSERT_TRUE(e.ok()) << name << ": " << e.error().message;
        EXPECT_EQ(e->name(), name);
    }
}

TEST_P(EncodingTest, PreviewCountsLinesAndColumnsInCharactersAndOffsetsInTheFilesBytes) {
    struct Case {
        const char* name;
        std::string encoding;
        std::string content;
        std::string find;
        std::string replacement;
        std::string decided;
        // line, column, offset, newOffset; before and after texts with their marks
        struct Expected {
            // Line and column count from 1, the column in characters. Both offsets are in bytes of
            // the encoded file with its mark; newOffset also includes the change in length from
            // earlier replacements.
            std::uint64_t line, column, offset, newOffset;
            std::string before;
            // A byte position in the excerpt, which is UTF-8 whatever the file's encoding is. It
            // therefore differs from both the column and the offset.
            std::size_t beforeMark;
            std::string after;
            std::size_t afterMark;
        };
        std::vector<Expected> matches;
    };
    // In the first row, the mark, the first line and "ab" take 12 bytes and the pair 4, so the
    // first match is at 16. It is character 4 of its line, yet at byte 6 of the excerpt. The
    // second match moves from 24 to 28, because "mouse" takes 10 bytes in UTF-16 where "cat" took
    // 6.
    const Case cases[] = {
        {"UTF-16LE with BOM", "", le16(u"\uFEFFx\r\nab\U0001F408cat cat\r\n"), "cat", "mouse", "UTF-16LE with BOM",
         {{2, 4, 16, 16, "ab\U0001F408cat cat", 6, "ab\U0001F408mouse mouse", 6},
          {2, 8, 24, 28, "ab\U0001F408cat cat", 10, "ab\U0001F408mouse mouse", 12}}},
        {"UTF-32BE with BOM", "", be32(U"\uFEFFé cat"), "cat", "c", "UTF-32BE with BOM",
         {{1, 3, 12, 12, "é cat", 3, "é c", 3}}},
        {"UTF-8 with BOM: the mark is no column", "", "\xEF\xBB\xBF" "cat, cat", "cat", "dog", "UTF-8 with BOM",
         {{1, 1, 3, 3, "cat, cat", 0, "dog, dog", 0}, {1, 6, 8, 8, "cat, cat", 5, "dog, dog", 5}}},
        {"UTF-16BE with BOM: characters outside the BMP on a long line", "",
         be16(u"\uFEFF" + std::u16string(10, u'x') + u"\U0001F408\U0001F408\U0001F408\U0001F408\U0001F408cat"), "cat",
         "dog", "UTF-16BE with BOM",
         {{1, 16, 42, 42, "xxxxxxxxxx\U0001F408\U0001F408\U0001F408\U0001F408\U0001F408cat", 30,
           "xxxxxxxxxx\U0001F408\U0001F408\U0001F408\U0001F408\U0001F408dog", 30}}},
        {"windows-1252", "windows-1252", "\xE9t\xE9\ncaf\xE9 caf\xE9", "café", "tea", "windows-1252",
         {{2, 1, 4, 4, "café café", 0, "tea tea", 0}, {2, 6, 9, 8, "café café", 6, "tea tea", 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = write("preview", c.content);
        EditBuffer buffer;
        auto preview = tressel::runPreview({p}, settingsFor(c.find, c.replacement, true, c.encoding), buffer);
        ASSERT_TRUE(preview.ok()) << preview.error().message;
        const tressel::FilePreview& f = preview->files[0];
        EXPECT_EQ(f.error, "");
        EXPECT_EQ(f.encoding, c.decided);
        // Must hold before the loop, which reads as many matches from the preview as the case
        // lists.
        ASSERT_EQ(f.matches.size(), c.matches.size());
        for (std::size_t k = 0; k < c.matches.size(); ++k) {
            SCOPED_TRACE(k);
            const tressel::PreviewMatch& m = f.matches[k];
            const auto& e = c.matches[k];
            EXPECT_EQ(m.line, e.line);
            EXPECT_EQ(m.column, e.column);
            EXPECT_EQ(m.offset, e.offset);
            EXPECT_EQ(m.newOffset, e.newOffset);
            EXPECT_EQ(m.before.text, e.before);
            EXPECT_EQ(m.before.markStart, e.beforeMark);
            // Also in UTF-8 bytes: "café" counts 5, though it is 4 bytes in the windows-1252 file.
            // The find text's own length can be used because case is matched here.
            EXPECT_EQ(m.before.markLength, c.find.size());
            // The lines are short enough for the excerpt to begin at the start of the line. On a
            // cut excerpt the expected mark positions would not hold.
            EXPECT_FALSE(m.before.cutStart);
            EXPECT_EQ(m.after.text, e.after);
            EXPECT_EQ(m.after.markStart, e.afterMark);
            EXPECT_FALSE(m.after.cutStart);
        }
        // The offsets are where the run puts the replacement in the file.
        auto run = tressel::runBatch({p}, settingsFor(c.find, c.replacement, true, c.encoding), buffer);
        ASSERT_TRUE(run.ok());
        const std::string written = readFile(p);
        std::string replacementBytes = c.replacement;
        auto chosen = tressel::TextEncoding::named(c.encoding);
        ASSERT_TRUE(chosen.ok());
        // Asks for the encoding as a run would, so that a mark in the content overrides the chosen
        // one. The replacement is then encoded without a mark, because it is looked for in the
        // middle of the file's raw bytes.
        if (const tressel::DecidedEncoding d = tressel::decideEncoding(c.content, *chosen); !d.encoding.isUtf8()) {
            EditBuffer one;
            ASSERT_TRUE(tressel::encodeText(d.encoding, {c.replacement, {}}, {}, one).ok());
            replacementBytes = one.getText();
        }
        // Every newOffset is checked against the file after all replacements were made, so a shift
        // that was not carried on to a later match shows here.
        for (const tressel::PreviewMatch& m : f.matches)
            EXPECT_EQ(written.substr(m.newOffset, replacementBytes.size()), replacementBytes);
    }
}


// Texts decoded in chunks: every chunk size puts chunk ends on each kind of
// unit (inside UTF-16 pairs too), and reads of every size take the text in
// order; the text and the first flaw are those of the whole file decoded.
class DecodingSourceTest : public ScratchDirTest {
public:
    void TearDown() override {
        // The helper below sets the chunk size and leaves it set, so it is put back once for all
        // the calls a test makes.
        tressel::stream::DecodingSource::setChunkForTesting(0);
        ScratchDirTest::TearDown();
    }

    // The decoded text of `bytes` (after `bom`) read through a source, or
    // its flaw's reason.
    std::string throughSource(const std::string& bytes, std::size_t bom, const tressel::TextEncoding& encoding,
                              std::size_t chunk, std::size_t threads, std::mt19937& rng) {
        // Set before the source is made, so that the whole text is read with one chunk size.
        tressel::stream::DecodingSource::setChunkForTesting(chunk);
        const std::string p = write("chunked", bytes);
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        std::string text;
        {
            // The source is given the descriptor and may use several threads, so it lives in a
            // block of its own and is gone before the descriptor is closed.
            tressel::stream::DecodingSource source(fd, bom, bytes.size(), encoding, nullptr, threads);
            // Never more than 100, the size of the array that is read into, and never 0, since a
            // read that returns 0 is taken for the end of the text.
            std::uniform_int_distribution<std::size_t> size(1, 100);
            for (;;) {
                char into[100];
                // The position is the number of decoded bytes received so far, not an offset in
                // the file. A read may also return less than was asked for, and the next one then
                // goes on from there.
                const std::int64_t got = source.read(text.size(), into, size(rng));
                // A negative result is a negated errno value. Text received before the flaw is
                // dropped, and the caller gets one string with the number and the reason.
                if (got < 0) {
                    text = "error " + std::to_string(-got) + ": " + source.flaw();
                    break;
                }
                if (got == 0) break;
                text.append(into, static_cast<std::size_t>(got));
            }
        }
        ::close(fd);
        return text;
    }
};

TEST_F(DecodingSourceTest, ChunksJoinWithoutASeamAndTheFirstFlawIsReported) {
    // The fixed seed makes the texts and read sizes the same from run to run with a given standard
    // library, so a failure can be repeated.
    std::mt19937 rng(11);
    // These take one to four bytes in UTF-8 and one or two units in UTF-16, so characters drift
    // against the chunk ends. U+10FFFF is the highest code point there is.
    const std::vector<std::string> unicodePieces = {"a", "\u00E9", "\u043A\u043E\u0442", "\u732B", "\U0001F408",
                                                    "\r\n", " ", "\U0010FFFF"};
    // Kept to characters that windows-1251 can hold, as encoding the text would fail otherwise.
    const std::vector<std::string> cyrillicPieces = {"a", "\u043A\u043E\u0442", "\u0401", "\r\n", " "};
    const auto randomText = [&](const std::vector<std::string>& pieces) {
        std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
        std::string s;
        while (s.size() < 3000) s += pieces[pick(rng)];
        // Whole pieces are added until at least 3000 bytes are reached, so the text never ends
        // inside a character.
        return s;
    };
    struct Case {
        std::string name;  // for files without a mark
        const std::vector<std::string>* pieces;
        std::string bom;
    };
    const Case cases[] = {
        {"UTF-16LE", &unicodePieces, "\xFF\xFE"},
        {"UTF-16BE", &unicodePieces, ""},
        {"UTF-32LE", &unicodePieces, ""},
        {"UTF-32BE", &unicodePieces, "\x00\x00\xFE\xFF"s},
        {"windows-1251", &cyrillicPieces, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto encoding = tressel::TextEncoding::named(c.name);
        ASSERT_TRUE(encoding.ok());
        const std::string text = randomText(*c.pieces);
        EditBuffer encoded;
        ASSERT_TRUE(tressel::encodeText(*encoding, {text, {}}, c.bom, encoded).ok());
        const std::string bytes = encoded.getText();
        // Multiples of 4 never split a UTF-32 unit, but they can still part the two halves of a
        // UTF-16 pair. At 4096 the windows-1251 text, at most one byte for each byte of UTF-8,
        // fits into a single chunk.
        for (std::size_t chunk : {4, 8, 12, 4096}) {
            for (std::size_t threads : {0, 3}) {
                SCOPED_TRACE(std::to_string(chunk) + " bytes a chunk, " + std::to_string(threads) + " threads");
                EXPECT_TRUE(throughSource(bytes, c.bom.size(), *encoding, chunk, threads, rng) == text);
            }
        }

        // Flaws at every place around a few chunk ends: the source names the
        // one that decoding the whole file names.
        const std::size_t unit = encoding->unitSize();
        // Twenty neighbouring units are spoiled in turn. In UTF-16 they span 40 bytes, or ten
        // chunks of 4, so a flaw falls on both sides of several chunk ends.
        for (std::size_t at = c.bom.size() + 40 * unit; at < c.bom.size() + 60 * unit; at += unit) {
            std::string flawed = bytes;
            // The byte to change depends on the unit's width and byte order. In UTF-16 it is the
            // high byte, giving a unit DCxx; in UTF-32 it is the third byte from the top downwards
            // in value, giving 0x0011xxxx.
            if (unit == 1)
                flawed[at] = '\x98';  // the one byte windows-1251 does not define
            else if (unit == 2)
                flawed[at + (c.name == "UTF-16LE" ? 1 : 0)] = '\xDC';  // a low surrogate, lone or after a high one
            else
                flawed[at + (c.name == "UTF-32LE" ? 2 : 1)] = '\x11';  // past U+10FFFF
            EditBuffer whole;
            // Decoding the whole text gives the standard to compare with. The mark is cut off and
            // its length passed as the offset, so both ways count from the start of the file.
            tressel::Result<void> expected = tressel::decodeText(*encoding, std::string_view(flawed).substr(c.bom.size()),
                                                        c.bom.size(), whole);
            for (std::size_t chunk : {4, 8}) {
                const std::string got = throughSource(flawed, c.bom.size(), *encoding, chunk, 2, rng);
                // A flawed text can still be valid: when the changed unit was the low half of a
                // pair, DCxx is a low half too and only makes another character. The source must
                // then give that same text.
                if (expected.ok())
                    EXPECT_TRUE(got == whole.getText()) << at;
                else
                    EXPECT_EQ(got, "error " + std::to_string(EILSEQ) + ": " + expected.error().message);
            }
        }
        // A piece of a character at the end.
        if (unit > 1) {
            // One byte more than a whole number of units. The expected offset is where the
            // unfinished unit begins, which is the length of the text before the byte was added.
            const std::string cut = bytes + "x";
            EXPECT_EQ(throughSource(cut, c.bom.size(), *encoding, 8, 2, rng),
                      "error " + std::to_string(EILSEQ) + ": not valid " + c.name +
                          ": the file ends inside a character at byte offset " + std::to_string(bytes.size()));
        }
    }
}

// Files larger than the window in other encodings are edited and previewed
// in windows of their decoded text: the same bytes, counts and excerpts as
// when they are held whole.
TEST_F(DecodingSourceTest, LargeFilesAreEditedAndPreviewedAsWhenHeldWhole) {
    std::string lines;
    for (int i = 0; lines.size() < 150000; ++i) {
        // The rare word comes once near the start and once more after the loop, with well over
        // 100,000 bytes in between.
        if (i == 3) lines += "tesseract ";
        lines += "line " + std::to_string(i) + ": the cat sat \u00E9t\u00E9 on a CAT mat \u043A\u043E\u0442";
        if (i % 5 == 0) lines += " \U0001F408 cat";
        if (i % 7 == 0) lines += std::string(150, 'x') + "cat";  // long lines: excerpts cut
        // Both kinds of line end are mixed, so line counts and excerpts in the preview have to
        // cope with either, also where a window ends near one.
        lines += i % 3 == 0 ? "\r\n" : "\n";
    }
    std::string cyrillic;  // what windows-1251 holds
    for (int i = 0; cyrillic.size() < 150000; ++i)
        cyrillic += "\u043A\u043E\u0442 " + std::to_string(i) + (i == 3 ? " tesseract" : "") + " cat \u041A\u041E\u0422 \u0451\n";
    // A rare word far from the first: the text between is copied from the file.
    lines += "tesseract\n";
    cyrillic += "tesseract\n";
    struct File {
        const char* name;  // for files without a mark
        std::string bom;
        const std::string* text;
    };
    const File files[] = {
        {"UTF-16LE", "\xFF\xFE", &lines},
        {"UTF-16BE", "", &lines},
        {"UTF-32BE", "\x00\x00\xFE\xFF"s, &lines},
        {"windows-1251", "", &cyrillic},
    };
    // Filled in by position, so the order of the members of ReplaceSettings matters here. The
    // encoding is left out and set for each file below.
    const ReplaceSettings settings[] = {
        {"cat", "dog", true, "99999"},                   // same length
        {"cat", "\U0001F415 dog", false, "99999"},        // longer, case ignored
        {"\u043A\u043E\u0442", "k", false, "99999", true}, // shorter, whole words
        {"cat", "dog", false, "100", false, true},        // preserve case, a limit
        {"tesseract", "hypercube", true, "99999"},         // rare
    };
    for (const File& f : files) {
        SCOPED_TRACE(f.name);
        auto encoding = tressel::TextEncoding::named(f.name);
        ASSERT_TRUE(encoding.ok());
        EditBuffer encoded;
        ASSERT_TRUE(tressel::encodeText(*encoding, {*f.text, {}}, f.bom, encoded).ok());
        const std::string content = encoded.getText();
        for (std::size_t s = 0; s < std::size(settings); ++s) {
            SCOPED_TRACE(s);
            // A copy, because the table is constant and shared by all the files.
            ReplaceSettings with = settings[s];
            with.encoding = f.name;
            std::vector<std::string> outputs;
            std::vector<tressel::FilePreview> previews;
            // The first round reads the file whole and serves as the reference for the others.
            // 4093 is odd, so its multiples keep shifting against characters and lines; the third
            // round also has chunks of 12 bytes.
            for (auto [window, chunk] : {std::pair<std::size_t, std::size_t>{0, 0}, {4093, 0}, {65536, 12}, {131072, 0}}) {
                tressel::stream::setWindowForTesting(window);  // 0: larger than the file, read whole
                tressel::stream::DecodingSource::setChunkForTesting(chunk);
                // Written anew in every round, since the run of the round before has changed the
                // file.
                const std::string p = write("large", content);
                EditBuffer buffer;
                // The preview has to come before the run, while the matches are still in the file.
                auto preview = tressel::runPreview({p}, with, buffer);
                ASSERT_TRUE(preview.ok());
                previews.push_back(preview->files.at(0));
                auto run = tressel::runBatch({p}, with, buffer);
                ASSERT_TRUE(run.ok());
                const tressel::FileReport& r = run->files.at(0);
                const bool wrote = r.ok && r.written;
                // The second row of settings replaces with a character outside windows-1251, so
                // for that file the run must fail and leave the content alone. The previews are
                // still compared in that case.
                const bool unwritable = f.text == &cyrillic && s == 1;  // U+1F415 is no windows-1251 character
                EXPECT_EQ(wrote, !unwritable) << r.error;
                outputs.push_back(readFile(p));
                if (unwritable) {
                    EXPECT_TRUE(outputs.back() == content);
                }
                EXPECT_TRUE(leftovers(dir_).empty());
            }
            // Starts at 1 because entry 0 is the file read whole. Both lists are filled once a
            // round, so one index serves for outputs and previews.
            for (std::size_t k = 1; k < outputs.size(); ++k) {
                SCOPED_TRACE(k);
                EXPECT_TRUE(outputs[k] == outputs[0]);
                expectSamePreview(previews[0], previews[k]);
            }
        }
    }
    tressel::stream::setWindowForTesting(0);
}

// Text encoded in pieces, cut anywhere (inside characters too), gives the
// bytes of the text encoded whole.
TEST(PieceEncoder, PiecesCutAnywhereEncodeAsTheWholeText) {
    // The second is long enough for the vector blocks on both sides of a cut.
    for (const std::string& text : {"a\u00E9\u043A\u732B\U0001F408\r\n\U0001F408z"s,
                                   "a\u00E9\u043A\u732B\U0001F408\r\n\U0001F408z\u4E2D\u6587\u5B57\u7B26\u4E2D\u6587\u5B57\u7B26"
                                   "\u0441\u043B\u043E\u0432\u043E \u0441\u043B\u043E\u0432\u043E\u00E9"s}) {
        for (const char* name : {"UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE"}) {
            SCOPED_TRACE(name + (" of " + std::to_string(text.size()) + " bytes"));
            auto encoding = tressel::TextEncoding::named(name);
            ASSERT_TRUE(encoding.ok());
            EditBuffer whole;
            ASSERT_TRUE(tressel::encodeText(*encoding, {text, {}}, {}, whole).ok());
            for (std::size_t cut1 = 0; cut1 <= text.size(); ++cut1) {
                for (std::size_t cut2 = cut1; cut2 <= text.size(); ++cut2) {
                    tressel::PieceEncoder encoder(*encoding);
                    std::string got;
                    for (auto [from, to] : {std::pair{std::size_t{0}, cut1}, std::pair{cut1, cut2},
                                            std::pair{cut2, text.size()}}) {
                        auto piece = encoder.encode(std::string_view(text).substr(from, to - from));
                        ASSERT_TRUE(piece.ok()) << piece.error().message;
                        got += *piece;
                    }
                    EXPECT_TRUE(encoder.finish().ok());
                    EXPECT_TRUE(got == whole.getText()) << cut1 << " " << cut2;
                }
            }
        }
    }

    auto cp1251 = tressel::TextEncoding::named("windows-1251");
    ASSERT_TRUE(cp1251.ok());
    tressel::PieceEncoder encoder(*cp1251);
    auto ok = encoder.encode("\u043A\xD0");  // the second character waits for its last byte
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(*ok, "\xEA");
    EXPECT_EQ(encoder.finish().error().message, "the edited text is not valid UTF-8 at byte 2, so it cannot be "
                                                "written in windows-1251");
    auto bad = encoder.encode("\xBE \u732B");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "the replacement cannot be written in windows-1251 (it holds U+732B)");
}

}  // namespace
