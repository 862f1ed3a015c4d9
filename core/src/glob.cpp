#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tressel/folder_walk.h"

namespace tressel {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// One byte of a set at pattern[i], a backslash taking the byte after it;
// advances i. Requires i < pattern.size().
unsigned char setByte(std::string_view pattern, std::size_t& i) {
    if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
    return static_cast<unsigned char>(pattern[i++]);
}

// Whether the pattern element at pattern[p] (anything but '*') matches c;
// `length` receives how many pattern bytes the element takes.
bool matchesElement(std::string_view pattern, std::size_t p, unsigned char c, std::size_t& length) {
    const char head = pattern[p];
    if (head == '?') {
        length = 1;
        return true;
    }
    if (head == '\\' && p + 1 < pattern.size()) {
        length = 2;
        return static_cast<unsigned char>(pattern[p + 1]) == c;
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
            const unsigned char low = setByte(pattern, i);
            unsigned char high = low;
            if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
                ++i;
                high = setByte(pattern, i);
            }
            if (low <= c && c <= high) inSet = true;
        }
        // No closing ']': the '[' is itself.
    }
    length = 1;
    return static_cast<unsigned char>(head) == c;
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
        std::size_t length = 0;
        if (p < pattern.size() && matchesElement(pattern, p, static_cast<unsigned char>(name[n]), length)) {
            p += length;
            ++n;
            continue;
        }
        if (starP == kNone) return false;
        p = starP;
        n = ++starN;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::vector<std::string> splitPatterns(std::string_view text) {
    std::vector<std::string> patterns;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == ';' || c == '\n' || c == '\r') {
            if (!current.empty()) patterns.push_back(std::move(current));
            current.clear();
            continue;
        }
        current += c;
        if (c == '\\' && i + 1 < text.size()) current += text[++i];
    }
    if (!current.empty()) patterns.push_back(std::move(current));
    return patterns;
}

}  // namespace tressel
