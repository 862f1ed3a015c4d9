// SPDX-License-Identifier: Apache-2.0
// Word characters, case forms, and the regular-expression matcher.

#include <wctype.h>

#include <re2/re2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "text/matcher_impl.h"
#include "tressel/matcher.h"

namespace tressel {

using namespace matcher_detail;

namespace {

constexpr std::int32_t kNone = -1;
constexpr std::int32_t kInvalid = -2;

std::array<bool, 128> asciiWordTable()
{
    std::array<bool, 128> t{};
    for (int c = 0; c < 128; ++c)
        t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    return t;
}

enum class LetterCase { None, Lower, Upper };

LetterCase letterCase(std::int32_t c)
{
    if (c < 0x80) {
        if (c >= 'a' && c <= 'z')
            return LetterCase::Lower;
        if (c >= 'A' && c <= 'Z')
            return LetterCase::Upper;
        return LetterCase::None;
    }
    const locale_t loc = caseLocale();
    if (loc == static_cast<locale_t>(0))
        return LetterCase::None;
    const auto w = static_cast<wint_t>(c);
    if (iswupper_l(w, loc))
        return LetterCase::Upper;
    if (iswlower_l(w, loc))
        return LetterCase::Lower;
    return LetterCase::None;
}

std::int32_t mapCase(std::int32_t c, bool upper)
{
    if (c < 0x80) {
        if (upper && c >= 'a' && c <= 'z')
            return c - ('a' - 'A');
        if (!upper && c >= 'A' && c <= 'Z')
            return c + ('a' - 'A');
        return c;
    }
    const locale_t loc = caseLocale();
    if (loc == static_cast<locale_t>(0))
        return c;
    const auto w = static_cast<wint_t>(c);
    return static_cast<std::int32_t>(upper ? towupper_l(w, loc) : towlower_l(w, loc));
}

}  // namespace

bool isWordCharacter(std::int32_t c)
{
    static const std::array<bool, 128> ascii = asciiWordTable();
    if (c < 0)
        return false;
    if (c < 0x80)
        return ascii[static_cast<std::size_t>(c)];
    constexpr std::uint32_t kWordMask = U_GC_L_MASK | U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK;
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & kWordMask) != 0;
}

std::int32_t characterBefore(std::string_view s, std::size_t end)
{
    if (end == 0)
        return kNone;
    const auto* b = reinterpret_cast<const Byte*>(s.data());
    if (b[end - 1] < 0x80)
        return b[end - 1];
    // The sequence ending at end starts at the nearest byte before it that
    // is not a continuation byte, at most four bytes back.
    for (std::size_t k = end; k > 0 && end - k < 4;) {
        --k;
        if (!isContinuation(b[k])) {
            const Unit u = decodeAt(b + k, end - k);
            return u.value < kInvalidBase && k + u.length == end ? u.value : kInvalid;
        }
    }
    return kInvalid;
}

std::pair<std::int32_t, std::size_t> characterAt(std::string_view s, std::size_t pos)
{
    if (pos >= s.size())
        return {kNone, 0};
    const Unit u = decodeAt(reinterpret_cast<const Byte*>(s.data()) + pos, s.size() - pos);
    return {u.value < kInvalidBase ? u.value : kInvalid, u.length};
}

CaseForm caseFormOf(std::string_view text)
{
    bool sawLower = false;
    bool sawUpper = false;
    bool firstUpper = false;    // the first letter with case is upper-case
    bool laterUpper = false;    // an upper-case letter after the first one
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, length] = characterAt(text, i);
        i += length;
        const LetterCase lc = letterCase(c);
        if (lc == LetterCase::None)
            continue;
        const bool first = !sawLower && !sawUpper;
        if (lc == LetterCase::Upper) {
            if (first)
                firstUpper = true;
            else
                laterUpper = true;
            sawUpper = true;
        } else {
            sawLower = true;
        }
    }
    if (sawLower && !sawUpper)
        return CaseForm::Lower;
    if (sawUpper && !sawLower)
        return CaseForm::Upper;
    if (firstUpper && !laterUpper && sawLower)
        return CaseForm::Capitalised;
    return CaseForm::AsTyped;
}

std::string withCaseForm(std::string_view text, CaseForm form)
{
    if (form == CaseForm::AsTyped)
        return std::string(text);
    std::string out;
    out.reserve(text.size() + 4);
    bool seenLetter = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, length] = characterAt(text, i);
        if (c < 0) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        i += length;
        bool upper = form == CaseForm::Upper;
        if (form == CaseForm::Capitalised && !seenLetter && letterCase(c) != LetterCase::None) {
            upper = true;
            seenLetter = true;
        }
        const Encoded e = encode(mapCase(c, upper));
        out.append(reinterpret_cast<const char*>(e.bytes), e.length);
    }
    return out;
}

// ---------------------------------------------------------------------------

namespace {

// The literal bytes every match of `pattern` starts with, read conservatively
// from a plain start (ASCII letters, digits and a few punctuation marks that
// are never special); empty when unsure. With case ignored only letters
// whose RE2 fold is exactly their two ASCII cases (and that every locale's
// towupper/towlower pair up) count, so the literal Matcher never misses a
// start RE2 would take.
std::string requiredPrefix(std::string_view pattern, bool matchCase)
{
    if (pattern.find('|') != std::string_view::npos)
        return {};
    std::string prefix;
    std::size_t i = 0;
    for (; i < pattern.size(); ++i) {
        const char c = pattern[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool plain = letter || (c >= '0' && c <= '9') || c == '_' || c == ' ' || c == ',' || c == ':' ||
                           c == ';' || c == '=' || c == '<' || c == '>' || c == '@' || c == '%' || c == '&' ||
                           c == '!' || c == '~' || c == '/' || c == '\'' || c == '"' || c == '-';
        if (!plain)
            break;
        if (letter && !matchCase) {
            const char lower = static_cast<char>(c | 0x20);
            if (lower == 'i' || lower == 'k' || lower == 's')
                break;
        }
        prefix.push_back(c);
    }
    // A quantifier after what follows may bind to the last literal ("ab(?i)*"
    // is "ab*"), so that one may be absent; the ones before it are not.
    if (i < pattern.size() && !prefix.empty())
        prefix.pop_back();
    // A shorter literal turns up so often that an anchored RE2 run at each
    // occurrence costs more than RE2's own scan.
    if (prefix.size() < 3)
        prefix.clear();
    return prefix;
}

}  // namespace

struct RegexMatcher::Impl {
    Impl(const std::string& pattern, const RE2::Options& options, std::string prefixText, bool matchCase)
        : re(pattern, options)
    {
        if (!prefixText.empty())
            prefix.emplace(prefixText, matchCase);
    }
    RE2 re;
    // Finds the candidate starts when every match begins with a known literal.
    std::optional<Matcher> prefix;
};

RegexMatcher::RegexMatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RegexMatcher::~RegexMatcher() = default;
RegexMatcher::RegexMatcher(RegexMatcher&&) noexcept = default;
RegexMatcher& RegexMatcher::operator=(RegexMatcher&&) noexcept = default;

Result<RegexMatcher> RegexMatcher::create(std::string_view pattern, bool matchCase)
{
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingUTF8);
    options.set_case_sensitive(matchCase);
    options.set_log_errors(false);
    auto impl = std::make_unique<Impl>(std::string(pattern), options, requiredPrefix(pattern, matchCase), matchCase);
    if (!impl->re.ok())
        return Error{.message = "The regular expression in the Find field is not valid: " + impl->re.error() + ".",
                     .code = ErrorCode::RegexInvalid,
                     .field = Field::Find,
                     .subject = std::string(pattern),
                     .libraryMessage = impl->re.error()};
    return RegexMatcher(std::move(impl));
}

bool RegexMatcher::find(std::string_view subject, std::size_t from, std::size_t groupsWanted,
                        std::vector<std::string_view>& groups) const
{
    // Templates name groups up to 99, so 100 entries hold any request.
    std::array<re2::StringPiece, 100> found;
    const std::size_t n = std::min(std::max<std::size_t>(groupsWanted, 1), found.size());
    groups.assign(n, std::string_view());
    if (from > subject.size())
        return false;
    const re2::StringPiece text(subject.data(), subject.size());
    if (impl_->prefix) {
        // Every match starts at an occurrence of the prefix, so the first
        // occurrence where RE2 matches anchored is the leftmost-first match.
        std::size_t at = from;
        for (;;) {
            const std::optional<Match> hit = impl_->prefix->find(subject.substr(at));
            if (!hit)
                return false;
            at += hit->pos;
            if (impl_->re.Match(text, at, subject.size(), RE2::ANCHOR_START, found.data(), static_cast<int>(n)))
                break;
            ++at;
        }
    } else if (!impl_->re.Match(text, from, subject.size(), RE2::UNANCHORED, found.data(), static_cast<int>(n))) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (found[i].data() != nullptr)
            groups[i] = std::string_view(found[i].data(), found[i].size());
    return true;
}

int RegexMatcher::groupCount() const
{
    return impl_->re.NumberOfCapturingGroups();
}

int RegexMatcher::groupNumber(const std::string& name) const
{
    const std::map<std::string, int>& named = impl_->re.NamedCapturingGroups();
    const auto it = named.find(name);
    return it == named.end() ? -1 : it->second;
}

}  // namespace tressel
