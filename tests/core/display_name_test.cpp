// SPDX-License-Identifier: Apache-2.0
#include "tressel/display_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    std::string name;
    std::string shown;
};

TEST(QuoteNameTest, MatchesLsCStyle)
{
    const Case cases[] = {
        {"/home/a/notes.txt", "/home/a/notes.txt"},      // plain text stays as it is
        {"/tmp/café €.txt", "/tmp/café €.txt"},          // printable UTF-8 stays too
        {"", ""},                                        // nothing to escape
        {"a\nb", "\"a\\nb\""},                           // a newline cannot start a new line
        {"a\tb\rc", "\"a\\tb\\rc\""},                    // named controls by name
        {"caf\xe9.txt", "\"caf\\351.txt\""},             // a Latin-1 byte in octal
        {"x\x01y\x7f", "\"x\\001y\\177\""},              // other controls in octal
        {"a\\b", "\"a\\\\b\""},                          // a backslash forces quoting
        {"say \"hi\"", "\"say \\\"hi\\\"\""},            // so does a quote
        {"\xc2\x85", "\"\\302\\205\""},                  // a C1 control, byte by byte
        {"\xed\xa0\x80", "\"\\355\\240\\200\""},         // an encoded surrogate is not UTF-8
        {"\xc0\xaf", "\"\\300\\257\""},                  // nor is an overlong form
        {"\xe2\x82", "\"\\342\\202\""},                  // nor a cut sequence
        {"notes.txt ", "\"notes.txt \""},                // a trailing space is seen in quotes
        {"my notes.txt", "my notes.txt"},                // a space inside is seen as it is
    };
    for (const Case& c : cases)
        EXPECT_EQ(tressel::quoteName(c.name), c.shown) << c.shown;
}

// Different names never look the same.
TEST(QuoteNameTest, IsUnambiguous)
{
    EXPECT_NE(tressel::quoteName("a\nb"), tressel::quoteName("a\\nb"));
    EXPECT_NE(tressel::quoteName("\"a\\nb\""), tressel::quoteName("a\nb"));
    EXPECT_NE(tressel::quoteName("caf\xe9"), tressel::quoteName("caf\\351"));
}

}  // namespace
