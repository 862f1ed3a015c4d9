// SPDX-License-Identifier: Apache-2.0
// The regular-expression matcher, over RE2.

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "tressel/matcher.h"

namespace tressel {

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
