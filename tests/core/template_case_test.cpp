// SPDX-License-Identifier: Apache-2.0
// Case escapes in regular-expression templates: what they make of groups and
// literal text (ICU's full mappings, invalid bytes kept), the backslashes
// that stay bytes, the refusals, and a run over a file.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scratch_dir.h"
#include "tressel/batch.h"
#include "tressel/edit_buffer.h"
#include "tressel/preview.h"
#include "tressel/replace.h"

using namespace std::string_literals;

namespace {

using namespace tressel::testing;
using tressel::EditBuffer;
using tressel::ErrorCode;
using tressel::Field;
using tressel::ReplaceSettings;

// Sets only the pattern, the template and the regex flag. A test that needs other settings changes
// the returned copy, as the preserve-case test does.
ReplaceSettings regexSettings(std::string find, std::string replacement)
{
    ReplaceSettings s;
    s.findText = std::move(find);
    s.replacement = std::move(replacement);
    s.regex = true;
    return s;
}

// The text after the passes, or the refusal's message.
std::string replaced(const std::string& text, const ReplaceSettings& settings)
{
    EditBuffer buffer;
    buffer.setText(text);
    const auto n = tressel::runReplacePasses(buffer, settings);
    // A refusal comes back as prefixed text, so a template refused by surprise fails its
    // comparison and shows the message there.
    if (!n)
        return "refused: " + n.error().message;
    return buffer.getText();
}

TEST(TemplateCase, ConvertsGroupsAndText)
{
    struct Case {
        const char* name;
        std::string find;
        std::string templ;
        std::string text;
        std::string want;
    };
    // The doubled backslashes are C++ escapes, so the first template is the four characters \U$1.
    // Strings with raw bytes are split, as in "a\xFF" "b\xC3", because a hex escape takes in every
    // hex digit after it and would swallow the b. In the case past an empty group, group 2 takes
    // no part in matching a, so the pending title case falls on the literal x and gives Xa.
    const Case cases[] = {
        {"upper a group", "(\\pL+)", "\\U$1", "caf\u00E9", "CAF\u00C9"},
        {"sharp s grows", "(\\pL+)", "\\U$1", "stra\u00DFe", "STRASSE"},
        {"ligature grows", "(\\pL+)", "\\U$1", "\uFB01n", "FIN"},
        {"lower a group", "(\\pL+)", "\\L$1", "CAF\u00C9", "caf\u00E9"},
        // The root locale: dotless i uppercases to I, dotted capital I
        // lowercases to i and a combining dot.
        {"dotless i upper", "(\\pL+)", "\\U$1", "\u0131i", "II"},
        {"dotted I lower", "(\\pL+)", "\\L$1", "\u0130I", "i\u0307i"},
        {"final sigma", "(.+)", "\\L$1", "\u039F\u0394\u039F\u03A3 \u03A3\u039F", "\u03BF\u03B4\u03BF\u03C2 \u03C3\u03BF"},
        // Gathered across pieces: the sigma is final only once the literal
        // space is known to follow it.
        {"final sigma before literal text", "(\\pL+)", "\\L$1 X\\E", "\u039F\u03A3", "\u03BF\u03C2 x"},
        {"title of the first character", "(\\pL+) (\\w+)", "\\u$1 \\l$2", "hello WORLD", "Hello wORLD"},
        {"title of sharp s", "(\\pL+)", "\\u$1", "\u00DFa", "Ssa"},
        {"title is not upper", "(\\pL+)", "\\u$1", "\u01C6a", "\u01C5a"},
        {"next character then a span", "(\\pL+)", "\\u\\L$1", "hELLO", "Hello"},
        {"a span then the next character", "(\\pL+)", "\\L\\u$1", "hELLO", "Hello"},
        {"lower one under upper", "(\\pL+)", "\\U\\l$1", "hello", "hELLO"},
        {"spans one after another", "(\\pL+)-(\\w+)-(\\w+)", "\\U$1\\L$2\\E$3", "ab-CD-eF", "ABcdeF"},
        {"literal text converted", "(\\pL+)", "\\Ux$1\\Ey", "a", "XAy"},
        {"end without a start", "(\\pL+)", "a\\E$1\\Eb", "Q", "aQb"},
        {"escapes at the end", "(\\pL+)", "$1\\U", "q", "q"},
        {"next character at the end", "(\\pL+)", "$1\\u", "q", "q"},
        {"next character past an empty group", "(a)|(b)", "\\u$2x$1", "a", "Xa"},
        {"whole match", "\\w+", "<\\U$0\\E>", "ab cd", "<AB> <CD>"},
        {"invalid bytes pass through", "(\\C+)", "\\U$1", "a\xFF" "b\xC3", "A\xFF" "B\xC3"},
        {"next character an invalid byte", "(\\C+)", "\\u$1", "\xFF" "ab", "\xFF" "ab"},
        {"escaped backslash", "(\\pL+)", "\\\\U$1\\\\", "a", "\\Ua\\"},
        // Backslashes that make no escape stay bytes, as they always were.
        {"backslash before a group", "(\\pL+)", "\\$1", "a", "\\a"},
        {"backslash before a digit", "(\\pL+)", "\\1$1", "a", "\\1a"},
        {"backslash before punctuation", "(\\pL+)", "$1\\-\\.", "a", "a\\-\\."},
        {"backslash at the end", "(\\pL+)", "$1\\", "a", "a\\"},
        {"backslash before a non-ASCII letter", "(\\pL+)", "\\\u00E9$1", "a", "\\\u00E9a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(replaced(c.text, regexSettings(c.find, c.templ)), c.want);
    }
}

TEST(TemplateCase, WithPreserveCaseTheMatchsFormComesLast)
{
    // The template alone would turn abc into ABC. The match's all-lower form is applied to that
    // result, so abc comes back; in the reverse order the answer would be ABC.
    ReplaceSettings s = regexSettings("(\\w+)", "\\U$1");
    s.matchCase = false;
    s.preserveCase = true;
    EXPECT_EQ(replaced("abc", s), "abc");  // all lower case: the match's form
}

TEST(TemplateCase, LiteralReplacementKeepsBackslashes)
{
    // The regex flag is not set here, so the replacement is plain text: the a in xa becomes the
    // five characters \U\q\. In a regex template the same \q is refused, as the next test shows.
    ReplaceSettings s;
    s.findText = "a";
    s.replacement = "\\U\\q\\";
    EXPECT_EQ(replaced("xa", s), "x\\U\\q\\");
}

TEST(TemplateCase, UnknownLetterEscapesAreRefused)
{
    struct Case {
        std::string templ;
        std::string subject;
        std::size_t offset;
    };
    // Offsets count bytes, not characters, up to the offending backslash. In the third case the
    // accented letter takes two bytes in UTF-8 and the escaped backslash two more, so \t is at 4.
    const Case cases[] = {
        {"\\q", "\\q", 0},
        {"$1\\n", "\\n", 2},
        {"\u00E9\\\\\\t", "\\t", 4},
        {"\\U$1\\e", "\\e", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templ);
        const auto plan = tressel::ReplacePlan::prepare(regexSettings("(a)", c.templ));
        ASSERT_FALSE(plan);
        EXPECT_EQ(plan.error().code, ErrorCode::ReplacementBadEscape);
        EXPECT_EQ(plan.error().field, Field::Replace);
        EXPECT_EQ(plan.error().subject, c.subject);
        EXPECT_EQ(plan.error().offset, c.offset);
    }
}

// GoogleTest does not let TEST and TEST_F share a suite name, so the test that needs a scratch
// folder has its own suite.
class TemplateCaseFileTest : public ScratchDirTest {};

// The run writes the converted bytes, and the preview shows them; a refused
// template writes nothing.
TEST_F(TemplateCaseFileTest, RunAndPreviewConvert)
{
    const std::string text = "name: stra\u00DFe\r\nname: \u00E9l\u00E8ve\xFF\nrest\n";
    const std::string want = "NAME=STRASSE\r\nNAME=\u00C9L\u00C8VE\xFF\nrest\n";
    const std::string p = write("file.txt", text);
    // The second group stops before CR or LF, so both kinds of line end stay outside the match and
    // survive. \E ends the first span before the equals sign. The line with rest has no colon,
    // which leaves two replacements.
    const ReplaceSettings settings = regexSettings("(\\w+): ([^\\r\\n]+)", "\\U$1\\E=\\U$2");
    EditBuffer buffer;
    const auto preview = tressel::runPreview({p}, settings, buffer);
    ASSERT_TRUE(preview);
    ASSERT_EQ(preview->files.size(), 1u);
    EXPECT_EQ(preview->files[0].replacements, 2u);
    ASSERT_EQ(preview->files[0].matches.size(), 2u);
    // With position 0, rfind matches only at the start, so this is a starts-with test.
    EXPECT_EQ(preview->files[0].matches[0].after.text.rfind("NAME=STRASSE", 0), 0u)
        << preview->files[0].matches[0].after.text;

    // The refusal is the error of the whole run, not of one file. Comparing the file with the
    // original text also covers the preview above, which must not have written either.
    auto refused = tressel::runBatch({p}, regexSettings("(\\w+)", "\\x$1"), buffer);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::ReplacementBadEscape);
    EXPECT_TRUE(readFile(p) == text);

    // This comes last because it changes the file that the earlier steps need in its original
    // form.
    const auto run = tressel::runBatch({p}, settings, buffer);
    ASSERT_TRUE(run);
    ASSERT_TRUE(run->files.at(0).ok) << run->files.at(0).error;
    EXPECT_EQ(run->files.at(0).replacements, 2u);
    EXPECT_TRUE(readFile(p) == want);
}

}  // namespace
