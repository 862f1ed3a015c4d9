// SPDX-License-Identifier: Apache-2.0
#include "tressel/rules.h"

#include <string>

namespace tressel {
namespace {

// Puts the place before the reason, for example "rules.txt:3: the find text is empty".
Error lineError(std::string_view fileName, std::size_t line, const std::string& reason) {
    return Error{std::string(fileName) + ":" + std::to_string(line) + ": " + reason};
}

}  // namespace

std::string unescapeFieldText(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 1 < field.size()) {
            char c = field[i + 1];
            char decoded = c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c == '\\' ? '\\' : 0;
            if (decoded) {
                out += decoded;
                // Skips the second character of the pair, so that an escaped backslash followed by
                // t gives a backslash and a t, not a tab.
                ++i;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// Tabs and line breaks separate fields and rules in the file, so they are written as escapes; the
// backslash is doubled so that unescapeFieldText does not take it for the start of one.
std::string escapeFieldText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
    return out;
}

// Stops at the first bad line and returns its error, without the rules read so far.
Result<std::vector<Rule>> parseRules(std::string_view text, const Rule& defaults, std::string_view fileName) {
    std::vector<Rule> rules;
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // For a last line without a line feed this goes one past the size, which ends the loop.
        start = end + 1;
        // Counted before blank and comment lines are skipped, so that errors and sourceLine give
        // the line's real number in the file.
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos || line.front() == '#') continue;

        std::vector<std::string_view> fields;
        std::size_t from = 0;
        for (;;) {
            std::size_t tab = line.find('\t', from);
            // The text after the last tab is a field even when empty: "a", tab, "b", tab gives
            // three fields.
            fields.push_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
            if (tab == std::string_view::npos) break;
            from = tab + 1;
        }
        if (fields.size() < 2)
            return lineError(fileName, lineNumber, "no tab between the find text and the replacement");
        if (fields.size() > 3)
            return lineError(fileName, lineNumber, "more than three tab-separated fields");
        if (fields[0].empty()) return lineError(fileName, lineNumber, "the find text is empty");

        Rule rule = defaults;
        rule.enabled = true;
        rule.sourceLine = lineNumber;
        // Unescaping comes after the split, so an escaped tab inside a field does not separate
        // fields.
        rule.findText = unescapeFieldText(fields[0]);
        rule.replacement = unescapeFieldText(fields[1]);
        // A third field, even an empty one, replaces all four modes instead of adding to the
        // defaults: "iw" ignores case and wants whole words, with the other two off. With two
        // fields the defaults stand.
        if (fields.size() == 3) {
            rule.matchCase = true;
            rule.wholeWords = rule.preserveCase = rule.regex = false;
            for (char flag : fields[2]) {
                switch (flag) {
                case 'i': rule.matchCase = false; break;
                case 'w': rule.wholeWords = true; break;
                case 'p': rule.preserveCase = true; break;
                case 'r': rule.regex = true; break;
                default:
                    return lineError(fileName, lineNumber,
                                     std::string("unknown flag '") + flag + "' (the flags are i, w, p and r)");
                }
            }
        }
        rules.push_back(std::move(rule));
    }
    return rules;
}

std::string formatRules(const std::vector<Rule>& rules) {
    std::string out;
    for (const Rule& rule : rules) {
        // A disabled rule becomes a comment line, which parseRules skips.
        if (!rule.enabled) out += '#';
        out += escapeFieldText(rule.findText);
        out += '\t';
        out += escapeFieldText(rule.replacement);
        // This tab is written even when no flag follows, so that reading the line back does not
        // depend on the defaults.
        out += '\t';
        if (!rule.matchCase) out += 'i';
        if (rule.wholeWords) out += 'w';
        if (rule.preserveCase) out += 'p';
        if (rule.regex) out += 'r';
        out += '\n';
    }
    return out;
}

}  // namespace tressel
