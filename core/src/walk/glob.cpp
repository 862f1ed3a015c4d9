// SPDX-License-Identifier: Apache-2.0
#include <unicode/uchar.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tressel/folder_walk.h"

namespace tressel {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// One character of a name or pattern: a code point, or kStrayByte + b for a
// byte b that is not part of well-formed UTF-8.
constexpr char32_t kStrayByte = 0x110000;

struct Unit {
    char32_t value;
    std::size_t length;  // bytes it takes
};

// The character at s[i] (i < s.size()).
inline Unit unitAt(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return {b0, 1};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t lowest = 0;  // below this it is an overlong form
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        value = b0 & 0x1Fu;
        lowest = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        value = b0 & 0x0Fu;
        lowest = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        value = b0 & 0x07u;
        lowest = 0x10000;
    } else {
        return {kStrayByte + b0, 1};
    }
    if (s.size() - i < length) return {kStrayByte + b0, 1};
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0u) != 0x80u) return {kStrayByte + b0, 1};
        value = (value << 6) | (b & 0x3Fu);
    }
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {kStrayByte + b0, 1};
    return {value, length};
}

// Whether character c is in the class `name` ("alpha", ...): for ASCII as
// in the C locale, above it by Unicode's properties (as recommended for
// these classes by Unicode's regular-expression standard); a stray byte is
// in none. False for an unknown name.
bool inClass(std::string_view name, char32_t c) {
    if (c >= kStrayByte) return false;
    if (c < 0x80) {
        const bool upper = c >= 'A' && c <= 'Z';
        const bool lower = c >= 'a' && c <= 'z';
        const bool digit = c >= '0' && c <= '9';
        const bool graph = c >= 0x21 && c <= 0x7E;
        if (name == "alpha") return upper || lower;
        if (name == "digit") return digit;
        if (name == "alnum") return upper || lower || digit;
        if (name == "upper") return upper;
        if (name == "lower") return lower;
        if (name == "space") return c == ' ' || (c >= '\t' && c <= '\r');
        if (name == "blank") return c == ' ' || c == '\t';
        if (name == "punct") return graph && !upper && !lower && !digit;
        if (name == "graph") return graph;
        if (name == "print") return graph || c == ' ';
        if (name == "cntrl") return c < 0x20 || c == 0x7F;
        if (name == "xdigit") return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        return false;
    }
    const auto u = static_cast<UChar32>(c);
    if (name == "alpha") return u_isUAlphabetic(u);
    if (name == "digit") return u_isdigit(u);
    if (name == "alnum") return u_hasBinaryProperty(u, UCHAR_POSIX_ALNUM);
    if (name == "upper") return u_isUUppercase(u);
    if (name == "lower") return u_isULowercase(u);
    if (name == "space") return u_isUWhiteSpace(u);
    if (name == "blank") return u_isblank(u);
    if (name == "punct") return u_ispunct(u);
    if (name == "graph") return u_hasBinaryProperty(u, UCHAR_POSIX_GRAPH);
    if (name == "print") return u_hasBinaryProperty(u, UCHAR_POSIX_PRINT);
    if (name == "cntrl") return u_charType(u) == U_CONTROL_CHAR;
    if (name == "xdigit") return u_isxdigit(u);
    return false;
}

// The name of a class "[:name:]" starting at pattern[i] inside a set, and in
// `end` where it ends; empty when none starts there.
std::string_view classAt(std::string_view pattern, std::size_t i, std::size_t& end) {
    if (pattern.compare(i, 2, "[:") != 0) return {};
    std::size_t k = i + 2;
    while (k < pattern.size() && ((pattern[k] >= 'a' && pattern[k] <= 'z') || (pattern[k] >= 'A' && pattern[k] <= 'Z')))
        ++k;
    if (k == i + 2 || pattern.compare(k, 2, ":]") != 0) return {};
    end = k + 2;
    return pattern.substr(i + 2, k - i - 2);
}

// One character of a set at pattern[i], a backslash taking the character
// after it; advances i. Requires i < pattern.size().
char32_t setUnit(std::string_view pattern, std::size_t& i) {
    if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
    const Unit u = unitAt(pattern, i);
    i += u.length;
    return u.value;
}

// Whether the pattern element at pattern[p] (anything but '*') matches the
// character c; `length` receives how many pattern bytes the element takes.
bool matchesElement(std::string_view pattern, std::size_t p, char32_t c, std::size_t& length) {
    const char head = pattern[p];
    if (static_cast<unsigned char>(head) < 0x80 && head != '?' && head != '\\' && head != '[') {
        length = 1;  // the common case first: a plain ASCII character
        return static_cast<char32_t>(head) == c;
    }
    if (head == '?') {
        length = 1;
        return true;
    }
    if (head == '\\' && p + 1 < pattern.size()) {
        const Unit u = unitAt(pattern, p + 1);
        length = 1 + u.length;
        return u.value == c;
    }
    if (head == '[') {
        std::size_t i = p + 1;
        const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
        if (negated) ++i;
        bool inSet = false;
        for (bool first = true; i < pattern.size(); first = false) {
            if (pattern[i] == ']' && !first) {
                length = i + 1 - p;
                return inSet != negated;
            }
            std::size_t end = 0;
            if (const std::string_view name = classAt(pattern, i, end); !name.empty()) {
                if (inClass(name, c)) inSet = true;
                i = end;
                continue;
            }
            const char32_t low = setUnit(pattern, i);
            char32_t high = low;
            if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
                ++i;
                high = setUnit(pattern, i);
            }
            if (low <= c && c <= high) inSet = true;
        }
        // No closing ']': the '[' is itself.
    }
    const Unit u = unitAt(pattern, p);
    length = u.length;
    return u.value == c;
}

}  // namespace

bool matchesGlob(std::string_view pattern, std::string_view name) noexcept {
    std::size_t p = 0;
    std::size_t n = 0;
    // Where to resume after the last '*' seen: the pattern after it, and the
    // name byte it swallows up to. Only the last '*' needs remembering: a
    // later '*' can absorb whatever an earlier one would.
    std::size_t starP = kNone;
    std::size_t starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = ++p;
            starN = n;
            continue;
        }
        const auto b = static_cast<unsigned char>(name[n]);
        const Unit c = b < 0x80 ? Unit{b, 1} : unitAt(name, n);
        std::size_t length = 0;
        if (p < pattern.size() && matchesElement(pattern, p, c.value, length)) {
            p += length;
            n += c.length;
            continue;
        }
        if (starP == kNone) return false;
        p = starP;
        starN += static_cast<unsigned char>(name[starN]) < 0x80 ? 1 : unitAt(name, starN).length;
        n = starN;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

namespace {

// Whether the '/'-separated segments of `pattern` match those of `path`
// (neither empty nor holding an empty segment at its ends), a segment "**"
// taking any number of path segments, none included.
bool matchesSegments(std::string_view pattern, std::string_view path) noexcept {
    for (;;) {
        const std::size_t ps = pattern.find('/');
        const std::string_view head = pattern.substr(0, ps);
        if (head == "**") {
            if (ps == std::string_view::npos) return true;  // "x/**": whatever is left
            const std::string_view rest = pattern.substr(ps + 1);
            if (rest == "**" || rest.starts_with("**/")) {
                pattern = rest;
                continue;
            }
            // Try the rest of the pattern at every segment still ahead.
            for (std::string_view tail = path;;) {
                if (matchesSegments(rest, tail)) return true;
                const std::size_t next = tail.find('/');
                if (next == std::string_view::npos) return false;
                tail = tail.substr(next + 1);
            }
        }
        const std::size_t ns = path.find('/');
        if (!matchesGlob(head, path.substr(0, ns))) return false;
        if (ps == std::string_view::npos || ns == std::string_view::npos) {
            // "x/**" needs something inside x; otherwise both must end here.
            if (ps != std::string_view::npos) return false;
            return ns == std::string_view::npos;
        }
        pattern = pattern.substr(ps + 1);
        path = path.substr(ns + 1);
    }
}

}  // namespace

bool matchesPathGlob(std::string_view pattern, std::string_view path, bool folder) noexcept {
    if (pattern.size() > 1 && pattern.back() == '/') {
        if (!folder) return false;
        pattern.remove_suffix(1);
    }
    if (pattern.empty() || path.empty()) return false;
    if (pattern.find('/') == std::string_view::npos) {
        const std::size_t slash = path.rfind('/');
        return matchesGlob(pattern, slash == std::string_view::npos ? path : path.substr(slash + 1));
    }
    if (pattern.front() == '/') pattern.remove_prefix(1);
    if (pattern.empty()) return false;
    return matchesSegments(pattern, path);
}

std::vector<std::string> splitPatterns(std::string_view text) {
    std::vector<std::string> patterns;
    std::string current;
    std::size_t kept = 0;  // length of current up to its last escaped or non-blank byte
    const auto finish = [&] {
        current.resize(kept);
        if (!current.empty()) patterns.push_back(std::move(current));
        current.clear();
        kept = 0;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ';' || c == '\n' || c == '\r') {
            finish();
            continue;
        }
        const bool blank = c == ' ' || c == '\t';
        if (blank && current.empty()) continue;  // blanks around a pattern are the list's, not its
        current += c;
        if (c == '\\' && i + 1 < text.size()) current += text[++i];
        if (!blank) kept = current.size();
    }
    finish();
    return patterns;
}

}  // namespace tressel
