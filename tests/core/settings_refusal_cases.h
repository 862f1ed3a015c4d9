// SPDX-License-Identifier: Apache-2.0
#pragma once

// One case for each way ReplacePlan::prepare refuses settings: the settings,
// and the code, fields and English message of the refusal. Shared by the
// core's test and the window's wording test.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tressel/replace.h"
#include "tressel/result.h"

// Pairs settings that must be refused with every detail expected of the refusal, so that a test
// can loop over one table and compare field by field. The rows are built through refusedSettings,
// whose defaults leave one thing wrong at a time, and settingsRefusals hands out the single shared
// table. Structured details and the finished English sentence are kept side by side, so wording
// can be checked apart from the facts it is made from.
struct SettingsRefusal {
    const char* name;
    tressel::ReplaceSettings settings;
    tressel::ErrorCode code;
    // The input to correct, which need not be the one named first in the message: an unknown group
    // is charged to Replace, though the message also speaks of the regular expression.
    tressel::Field field;
    // The offending text exactly as typed, blanks and leading zeros included, and never shortened
    // even where the message cuts it. Empty for a stray dollar or an unknown group, where offset
    // or number tells the rest.
    std::string subject;
    // Zero-based byte position in the replacement of the "$" or backslash at fault. In "$1 $x" the
    // first reference is good, so it is 3. Zero is a real position, as for "${1", and differs from
    // no value.
    std::optional<std::size_t> offset;
    // The group number the replacement asked for, as a value: "${0100}" gives 100 while subject
    // keeps "0100".
    std::optional<std::uint64_t> number;
    // How many groups the expression has, set just for unknown groups. A present 0 means it has
    // none, which has its own wording; group 100 is refused by the limit of 99, so nothing is set
    // there.
    std::optional<std::uint64_t> available;
    // The regular expression library's own words, filled in for the invalid pattern alone and
    // repeated inside message.
    std::string libraryMessage;
    std::string message;
};

// The limit is text, not a number, so that cases can pass "ten" or blanks. Its default of 99 is
// acceptable, which keeps a case about another field from being refused for its limit.
inline tressel::ReplaceSettings refusedSettings(std::string find, std::string replacement, std::string limit = "99",
                                                bool regex = false, std::string encoding = {})
{
    tressel::ReplaceSettings s;
    s.findText = std::move(find);
    s.replacement = std::move(replacement);
    s.passLimitText = std::move(limit);
    s.regex = regex;
    s.encoding = std::move(encoding);
    return s;
}

// Returns a reference to a table that lives until the program ends, so callers may keep it or
// pointers into it.
inline const std::vector<SettingsRefusal>& settingsRefusals()
{
    using tressel::ErrorCode;
    using tressel::Field;
    // With an "x" added this makes 46 bytes, over the 40 that the message quotes: it shows 40
    // sevens and "...", while subject keeps all 46.
    const std::string many(45, '7');
    // 39 ASCII bytes and then "é": the cut at 40 bytes falls inside it.
    const std::string accented = std::string(39, 'x') + "\xC3\xA9" + "yz";
    // Filled on the first call only; the rows hold copies of the strings above, so they outlast
    // those locals. Rows follow the field order of SettingsRefusal, and {} in an optional column
    // means no value. In "$$$12" the first two characters are an escaped dollar, so the reference
    // starts at 2 and both digits are read as group 12.
    static const std::vector<SettingsRefusal> cases = {
        {"empty find text", refusedSettings("", "b"), ErrorCode::FindEmpty, Field::Find, "", {}, {}, {}, "",
         "Type the text to find in the Find field."},
        {"empty find text, regex", refusedSettings("", "$1", "99", true), ErrorCode::FindEmpty, Field::Find, "", {},
         {}, {}, "", "Type the text to find in the Find field."},
        {"blank limit", refusedSettings("a", "b", " \t"), ErrorCode::LimitEmpty, Field::Limit, " \t", {}, {}, {}, "",
         "Type the number of matching items to replace in each file, a number of 1 or more such as 99."},
        {"limit a word", refusedSettings("a", "b", "ten"), ErrorCode::LimitNotANumber, Field::Limit, "ten", {}, {},
         {}, "",
         "The number of matching items to replace in each file must be a number of 1 or more, such as 99 (it is "
         "\"ten\")."},
        {"limit long, cut in the message", refusedSettings("a", "b", many + "x"), ErrorCode::LimitNotANumber,
         Field::Limit, many + "x", {}, {}, {}, "",
         "The number of matching items to replace in each file must be a number of 1 or more, such as 99 (it is \"" +
             many.substr(0, 40) + "...\")."},
        {"limit cut before a character", refusedSettings("a", "b", accented), ErrorCode::LimitNotANumber,
         Field::Limit, accented, {}, {}, {}, "",
         "The number of matching items to replace in each file must be a number of 1 or more, such as 99 (it is \"" +
             std::string(39, 'x') + "...\")."},
        {"limit zero", refusedSettings("a", "b", "0"), ErrorCode::LimitBelowOne, Field::Limit, "0", {}, {}, {}, "",
         "The number of matching items to replace in each file must be 1 or more (it is \"0\")."},
        {"limit negative", refusedSettings("a", "b", " -2.5"), ErrorCode::LimitBelowOne, Field::Limit, " -2.5", {},
         {}, {}, "", "The number of matching items to replace in each file must be 1 or more (it is \" -2.5\")."},
        {"dollar at the end", refusedSettings("a", "x$", "99", true), ErrorCode::ReplacementStrayDollar,
         Field::Replace, "", 1, {}, {}, "",
         "The replacement has a \"$\" that is not followed by a group number, {name} or another \"$\" (type $$ for "
         "a dollar sign)."},
        {"dollar and a letter", refusedSettings("(a)", "$1 $x", "99", true), ErrorCode::ReplacementStrayDollar,
         Field::Replace, "", 3, {}, {}, "",
         "The replacement has a \"$\" that is not followed by a group number, {name} or another \"$\" (type $$ for "
         "a dollar sign)."},
        {"unclosed brace", refusedSettings("(a)", "${1", "99", true), ErrorCode::ReplacementStrayDollar,
         Field::Replace, "", 0, {}, {}, "",
         "The replacement has a \"$\" that is not followed by a group number, {name} or another \"$\" (type $$ for "
         "a dollar sign)."},
        {"no groups", refusedSettings("ab", "<$1>", "99", true), ErrorCode::ReplacementUnknownGroup, Field::Replace,
         "", 1, 1, 0, "", "The replacement refers to group 1, but the regular expression has no groups."},
        {"one group", refusedSettings("(a)", "${2}", "99", true), ErrorCode::ReplacementUnknownGroup,
         Field::Replace, "", 0, 2, 1, "", "The replacement refers to group 2, but the regular expression has only 1 group."},
        {"two groups", refusedSettings("(a)(b)", "$$$12", "99", true), ErrorCode::ReplacementUnknownGroup,
         Field::Replace, "", 2, 12, 2, "",
         "The replacement refers to group 12, but the regular expression has only 2 groups."},
        {"group past 99", refusedSettings("(a)", "x${0100}", "99", true), ErrorCode::ReplacementGroupPast99,
         Field::Replace, "0100", 1, 100, {}, "",
         "The replacement refers to group 0100, but groups are numbered from 1 to 99."},
        {"unknown name", refusedSettings("(?P<x>a)", "${y}", "99", true), ErrorCode::ReplacementUnknownName,
         Field::Replace, "y", 0, {}, {}, "",
         "The replacement refers to a group named \"y\", which the regular expression does not have."},
        {"unknown escape", refusedSettings("(a)", "$1\\\\\\q", "99", true), ErrorCode::ReplacementBadEscape,
         Field::Replace, "\\q", 4, {}, {}, "",
         "The replacement has \"\\q\", which is not an escape: use \\U, \\L, \\E, \\u or \\l to change case, or "
         "\\\\ for a backslash."},
        {"invalid pattern", refusedSettings("(a", "x", "99", true), ErrorCode::RegexInvalid, Field::Find, "(a", {},
         {}, {}, "missing ): (a", "The regular expression in the Find field is not valid: missing ): (a."},
        {"unknown encoding", refusedSettings("a", "b", "99", false, "no-such-encoding"), ErrorCode::EncodingUnknown,
         Field::Encoding, "no-such-encoding", {}, {}, {}, "",
         "There is no encoding named \"no-such-encoding\"; use a name such as UTF-8, windows-1252 or KOI8-R."},
        {"encoding without byte order", refusedSettings("a", "b", "99", false, "utf-16"),
         ErrorCode::EncodingByteOrderNeeded, Field::Encoding, "utf-16", {}, {}, {}, "",
         "For files without a byte-order mark, say which byte order \"utf-16\" has: UTF-16LE or UTF-16BE, UTF-32LE "
         "or UTF-32BE."},
        {"multi-byte encoding", refusedSettings("a", "b", "99", false, "Shift_JIS"), ErrorCode::EncodingMultiByte,
         Field::Encoding, "Shift_JIS", {}, {}, {}, "",
         "The encoding \"Shift_JIS\" uses several bytes for one character, which Tressel does not search in; choose "
         "UTF-8, UTF-16 or an 8-bit encoding."},
    };
    return cases;
}
