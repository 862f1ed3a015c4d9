// SPDX-License-Identifier: Apache-2.0
#include "tressel/folder_walk.h"

#include <fnmatch.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(GlobTest, MatchesWholeNames) {
    struct Case {
        const char* pattern;
        std::string name;
        bool matches;
    };
    const Case cases[] = {
        {"*.txt", "a.txt", true},
        {"*.txt", ".txt", true},
        {"*.txt", "a.TXT", false},  // bytes compare exactly
        {"*.txt", "a.txt.bak", false},
        {"*.txt", "txt", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a?c", "a\xc3\xa9" "c", true},  // '?' is one character, not one byte
        {"a??c", "a\xc3\xa9" "c", false},
        {"caf?.txt", "caf\xc3\xa9.txt", true},
        {"caf?.txt", "caf\xe9.txt", true},  // Latin-1: the byte not UTF-8 is a character
        {"caf\xe9.txt", "caf\xe9.txt", true},  // and matches itself exactly
        {"caf\xe9.txt", "caf\xc3\xa9.txt", false},
        {"caf\xc3\xa9.txt", "caf\xe9.txt", false},
        {"?", "\xf0\x9f\x98\x80", true},  // one four-byte character
        {"?", "\xed\xa0\x80", false},  // an encoded surrogate is three bytes, not one character
        {"???", "\xed\xa0\x80", true},
        {"?", "\xc0\xaf", false},  // an overlong form is two bytes
        {"*\xc3\xa9", "caf\xc3\xa9", true},
        {"*\xa9", "caf\xc3\xa9", false},  // no match inside a character
        {"\xc3*", "\xc3\xa9", false},
        {"\\\xc3\xa9", "\xc3\xa9", true},  // an escaped character is the whole character
        {"[\xc3\xa9" "e]", "\xc3\xa9", true},
        {"[\xc3\xa9" "e]", "\xc3", false},
        {"[!\xc3\xa9]x", "\xc3\xa9x", false},
        {"[!\xc3\xa9]x", "\xc3\xa8x", true},
        {"[\xc3\xa0-\xc3\xbf]", "\xc3\xa9", true},  // à-ÿ holds é
        {"[\xc3\xa0-\xc3\xbf]", "e", false},
        {"[a-z]", "\xc3\xa9", false},
        {"[[:alpha:]]", "a", true},
        {"[[:alpha:]]", "\xc3\xa9", true},
        {"[[:alpha:]]", "\xce\xa9", true},  // Greek capital omega
        {"[[:alpha:]]", "1", false},
        {"[[:alpha:]]", "\xe9", false},  // a byte that is not UTF-8 is in no class
        {"[[:digit:]]x", "7x", true},
        {"[[:digit:]]", "\xd9\xa3", true},  // Arabic-Indic three
        {"[[:upper:]]", "\xc3\x89", true},  // É
        {"[[:upper:]]", "\xc3\xa9", false},
        {"[[:lower:]]", "\xc3\xa9", true},
        {"[[:space:]]", "\xe2\x80\x83", true},  // em space
        {"[[:space:]]", "_", false},
        {"[[:punct:]]", "+", true},  // ASCII as in the C locale
        {"[[:alnum:]_]*", "x_1", true},
        {"[![:alnum:]]", "\xc3\xa9", false},
        {"[![:alnum:]]", "-", true},
        {"[[:xdigit:][:space:]]", "F", true},
        {"[[:nosuch:]]", "a", false},  // an unknown class holds nothing
        {"[[:nosuch:]a]", "a", true},
        {"[[:alpha]", "x", false},  // no class: the set [, :, a, l, p, h
        {"[[:alpha]", "[", true},
        {"[[:alpha:]", "[a", true},  // no ']' after the class: a plain '[', then the set :, a, l, p, h
        {"[[:alpha:]", "a", false},
        {"*", "", true},
        {"", "", true},
        {"", "a", false},
        {"**", "abc", true},
        {"*a*b", "xaxaxb", true},  // the last '*' has to move on twice
        {"*a*b", "xaxbxa", false},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[!a-c]x", "dx", true},
        {"[^a-c]x", "ax", false},
        {"[]]", "]", true},  // ']' first is in the set
        {"[!]]", "]", false},
        {"[!]]", "a", true},
        {"[a-]", "-", true},  // '-' last is itself
        {"[z-a]", "m", false},  // reversed range: empty
        {"[\\]]", "]", true},
        {"[", "[", true},  // no closing ']': a plain '['
        {"a[b", "a[b", true},
        {"a[b", "ab", false},
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"a\\", "a\\", true},  // a trailing backslash is itself
        {"\\[a]", "[a]", true},
        {"\xff*", "\xff\xfe", true},  // names need not be UTF-8
        {"\xff?", "\xff\xfe", true},
        {"[\xfe-\xff]", "\xfe", true},
        {"#", "1", false},  // no special '#'
        {"*.c", "dir/x.c", true},  // nothing special about '/'
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tressel::matchesGlob(c.pattern, c.name), c.matches) << c.pattern << " ~ " << c.name;
    }
}

TEST(GlobTest, LongNamesAgainstManyStarsFinish) {
    // Backtracking over every '*' would take forever here.
    const std::string name(20000, 'a');
    EXPECT_FALSE(tressel::matchesGlob("*a*a*a*a*a*a*a*a*a*a*b", name));
    EXPECT_TRUE(tressel::matchesGlob("*a*a*a*a*a*a*a*a*a*a*", name));
}

// The C library's fnmatch with no flags has the same rules on the bytes
// used here (no character classes, '!' and '^', backslash escapes, a '['
// without ']' being itself), so random patterns must agree with it; only a
// trailing lone backslash, which fnmatch takes as an error, is left out.
TEST(GlobTest, AgreesWithFnmatchOnRandomPatterns) {
    std::mt19937 rng(12345);
    const std::string patternBytes = "ab*?[]!-\\";
    const std::string nameBytes = "ab-]!\\[";
    auto randomText = [&](const std::string& alphabet, int maxLength) {
        std::string s(std::uniform_int_distribution<int>(0, maxLength)(rng), ' ');
        for (char& c : s) c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
        return s;
    };
    for (int i = 0; i < 200000; ++i) {
        const std::string pattern = randomText(patternBytes, 8);
        std::size_t trailing = 0;
        while (trailing < pattern.size() && pattern[pattern.size() - 1 - trailing] == '\\') ++trailing;
        if (trailing % 2 == 1) continue;
        const std::string name = randomText(nameBytes, 6);
        const bool expected = ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
        ASSERT_EQ(tressel::matchesGlob(pattern, name), expected) << "'" << pattern << "' ~ '" << name << "'";
    }
}

TEST(GlobTest, SplitsPatternLists) {
    struct Case {
        const char* text;
        std::vector<std::string> patterns;
    };
    const Case cases[] = {
        {"", {}},
        {" ; \t", {}},
        // A space is part of a pattern; those around one belong to the list.
        {"*.txt *.md", {"*.txt *.md"}},
        {"My Docs; build/ ;src/*.c", {"My Docs", "build/", "src/*.c"}},
        {"*.txt;*.md", {"*.txt", "*.md"}},
        {"  *.txt ;; *.md  ", {"*.txt", "*.md"}},
        {"*.txt\n*.md\r\n", {"*.txt", "*.md"}},
        {"my\\ file.txt;a\\;b", {"my\\ file.txt", "a\\;b"}},
        {"trail\\ ", {"trail\\ "}},
        {"end\\", {"end\\"}},
    };
    for (const Case& c : cases) EXPECT_EQ(tressel::splitPatterns(c.text), c.patterns) << c.text;
    // An escaped space stays part of the pattern and matches a space.
    EXPECT_TRUE(tressel::matchesGlob(tressel::splitPatterns("my\\ file.txt")[0], "my file.txt"));
}

// Path patterns as a git ignore file reads them, against paths below the
// walked folder.
TEST(PathGlob, FollowsGitIgnoreRules) {
    struct Case {
        const char* pattern;
        const char* path;
        bool folder;
        bool matches;
    };
    const Case cases[] = {
        // No '/': the base name at any depth.
        {"*.c", "a.c", false, true},
        {"*.c", "src/deep/a.c", false, true},
        {"*.c", "a.c/b.h", false, false},
        {"build", "x/build", true, true},
        {"build", "x/build", false, true},
        // A '/' inside: the whole path, '*' never crossing a '/'.
        {"src/*.c", "src/a.c", false, true},
        {"src/*.c", "src/sub/a.c", false, false},
        {"src/*.c", "lib/src/a.c", false, false},
        {"s*/a.c", "src/a.c", false, true},
        {"src/?.c", "src/a.c", false, true},
        {"src/[ab].c", "src/c.c", false, false},
        // A leading '/' anchors a name at the walked folder.
        {"/a.c", "a.c", false, true},
        {"/a.c", "src/a.c", false, false},
        {"/src/a.c", "src/a.c", false, true},
        // "**/x": x at any depth, the top included.
        {"**/a.c", "a.c", false, true},
        {"**/a.c", "p/q/a.c", false, true},
        {"**/*.c", "p/q/a.c", false, true},
        {"**/src/*.c", "p/src/a.c", false, true},
        {"**/src/*.c", "p/src/q/a.c", false, false},
        // "x/**": everything inside x, not x itself.
        {"src/**", "src/a.c", false, true},
        {"src/**", "src/p/q/a.c", false, true},
        {"src/**", "src", true, false},
        {"src/**", "lib/src/a.c", false, false},
        // "a/**/b": b anywhere below a, a/b included.
        {"a/**/b", "a/b", false, true},
        {"a/**/b", "a/x/y/b", false, true},
        {"a/**/b", "a/x/y/c", false, false},
        {"a/**/**/b", "a/x/b", false, true},
        {"a/**/b/**", "a/x/b/c", false, true},
        // A trailing '/': folders only, named or by path.
        {"build/", "build", true, true},
        {"build/", "x/build", true, true},
        {"build/", "build", false, false},
        {"/out/", "out", true, true},
        {"/out/", "x/out", true, false},
        {"src/gen/", "src/gen", true, true},
        // A space is part of a name.
        {"My Docs", "x/My Docs", true, true},
        {"My Docs", "x/My", true, false},
        {"my docs/*.txt", "my docs/a b.txt", false, true},
        // An escaped '*' is a '*'.
        {"\\*.c", "*.c", false, true},
        {"\\*.c", "a.c", false, false},
        {"src/\\*", "src/*", false, true},
        // Nothing matches an empty pattern or path, or "/" alone.
        {"", "a", false, false},
        {"a", "", false, false},
        {"/", "a", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tressel::matchesPathGlob(c.pattern, c.path, c.folder), c.matches)
            << c.pattern << " against " << c.path << (c.folder ? " (folder)" : "");
    }
}

}  // namespace
