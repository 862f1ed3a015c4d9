// Fuzzes the folder walk's pattern functions against plain models of their
// contracts: matchesGlob against a pattern read into elements first and then
// matched by trying every split (memoised), splitPatterns against a plain
// split at separators.

#include <fuzzer/FuzzedDataProvider.h>

#include <bitset>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tressel/folder_walk.h"

namespace {

struct Element {
    enum Kind { Star, Any, Set } kind;
    std::bitset<256> bytes;  // for Set: the bytes it matches (after any complement)
};

// Reads the pattern into elements by the rules in folder_walk.h.
std::vector<Element> parse(std::string_view p)
{
    std::vector<Element> out;
    auto single = [](unsigned char c) {
        Element e{Element::Set, {}};
        e.bytes.set(c);
        return e;
    };
    for (std::size_t i = 0; i < p.size();) {
        const char c = p[i];
        if (c == '*') {
            out.push_back({Element::Star, {}});
            ++i;
        } else if (c == '?') {
            out.push_back({Element::Any, {}});
            ++i;
        } else if (c == '\\') {
            // A trailing backslash is itself.
            out.push_back(single(static_cast<unsigned char>(i + 1 < p.size() ? p[i + 1] : '\\')));
            i += i + 1 < p.size() ? 2 : 1;
        } else if (c == '[') {
            std::size_t k = i + 1;
            bool negated = false;
            if (k < p.size() && (p[k] == '!' || p[k] == '^')) {
                negated = true;
                ++k;
            }
            std::bitset<256> set;
            bool closed = false;
            auto item = [&](std::size_t& at) {
                if (p[at] == '\\' && at + 1 < p.size())
                    ++at;
                return static_cast<unsigned char>(p[at++]);
            };
            for (bool first = true; k < p.size(); first = false) {
                if (p[k] == ']' && !first) {
                    closed = true;
                    ++k;
                    break;
                }
                const unsigned char lo = item(k);
                unsigned char hi = lo;
                if (k + 1 < p.size() && p[k] == '-' && p[k + 1] != ']') {
                    ++k;
                    hi = item(k);
                }
                for (unsigned b = lo; b <= hi; ++b)
                    set.set(b);
            }
            if (closed) {
                Element e{Element::Set, negated ? ~set : set};
                out.push_back(e);
                i = k;
            } else {
                out.push_back(single('['));
                ++i;
            }
        } else {
            out.push_back(single(static_cast<unsigned char>(c)));
            ++i;
        }
    }
    return out;
}

bool modelMatch(const std::vector<Element>& e, std::string_view name)
{
    // can[t][j]: elements from t on match the name from j on.
    const std::size_t T = e.size();
    const std::size_t N = name.size();
    std::vector<std::vector<char>> can(T + 1, std::vector<char>(N + 1, 0));
    can[T][N] = 1;
    for (std::size_t t = T; t-- > 0;) {
        for (std::size_t j = N + 1; j-- > 0;) {
            if (e[t].kind == Element::Star)
                can[t][j] = can[t + 1][j] || (j < N && can[t][j + 1]);
            else if (j < N)
                can[t][j] = (e[t].kind == Element::Any || e[t].bytes.test(static_cast<unsigned char>(name[j]))) &&
                            can[t + 1][j + 1];
        }
    }
    return can[0][0] != 0;
}

std::vector<std::string> modelSplit(std::string_view text)
{
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ';') {
            out.emplace_back();
        } else if (c == '\\' && i + 1 < text.size()) {
            out.back() += c;
            out.back() += text[++i];
        } else {
            out.back() += c;
        }
    }
    std::vector<std::string> kept;
    for (std::string& s : out)
        if (!s.empty())
            kept.push_back(std::move(s));
    return kept;
}

std::string dense(const std::string& raw)
{
    // Mostly the bytes that mean something in patterns and lists.
    static const char kAlphabet[] = "ab*?[]!^-\\ ;\tc.z";
    std::string s;
    for (unsigned char b : raw)
        s += kAlphabet[b % (sizeof kAlphabet - 1)];
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const auto flags = in.ConsumeIntegral<std::uint8_t>();
    std::string pattern = in.ConsumeRandomLengthString(48);
    std::string name = in.ConsumeRemainingBytesAsString();
    if ((flags & 1) == 0) {
        pattern = dense(pattern);
        name = dense(name);
    }
    const bool got = tressel::matchesGlob(pattern, name);
    const bool want = modelMatch(parse(pattern), name);
    if (got != want) {
        std::fprintf(stderr, "glob_fuzz: pattern \"%s\" and name \"%s\": %d, expected %d\n", pattern.c_str(),
                     name.c_str(), got, want);
        std::abort();
    }
    if (tressel::splitPatterns(pattern) != modelSplit(pattern)) {
        std::fprintf(stderr, "glob_fuzz: splitPatterns(\"%s\") differs\n", pattern.c_str());
        std::abort();
    }
    return 0;
}
