// SPDX-License-Identifier: Apache-2.0
// The regular-expression matcher, over RE2 or PCRE2.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "text/regex_translate.h"
#include "tressel/matcher.h"
#include <atomic>
#include <new>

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

// Whether every match of `pattern` is the pattern's own bytes: plain
// characters only, none of whose case RE2 and Matcher might fold apart.
bool wholeLiteral(std::string_view pattern, bool matchCase)
{
    if (pattern.empty())
        return false;
    for (const char c : pattern) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool plain = letter || (c >= '0' && c <= '9') || c == '_' || c == ' ' || c == ',' || c == ':' ||
                           c == ';' || c == '=' || c == '<' || c == '>' || c == '@' || c == '%' || c == '&' ||
                           c == '!' || c == '~' || c == '/' || c == '\'' || c == '"' || c == '-';
        if (!plain || (letter && !matchCase))
            return false;
    }
    return true;
}



// PCRE2's per-thread state: match data with room for the groups a template
// can name, and a match context holding the limits and a JIT stack.
struct Pcre2Thread {
    Pcre2Thread()
        : data(pcre2_match_data_create(100, nullptr)), context(pcre2_match_context_create(nullptr)),
          stack(pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr))
    {
        if (data == nullptr || context == nullptr || stack == nullptr) {
            release();
            throw std::bad_alloc();
        }
        pcre2_set_match_limit(context, kPcre2MatchLimit);
        pcre2_set_depth_limit(context, kPcre2DepthLimit);
        pcre2_set_heap_limit(context, kPcre2HeapLimitKiB);
        pcre2_jit_stack_assign(context, nullptr, stack);
    }
    ~Pcre2Thread() { release(); }
    Pcre2Thread(const Pcre2Thread&) = delete;
    Pcre2Thread& operator=(const Pcre2Thread&) = delete;
    void release()
    {
        pcre2_match_data_free(data);
        pcre2_match_context_free(context);
        pcre2_jit_stack_free(stack);
    }
    pcre2_match_data* data;
    pcre2_match_context* context;
    pcre2_jit_stack* stack;
};

Pcre2Thread& pcre2Thread()
{
    thread_local Pcre2Thread state;
    return state;
}

std::atomic<int> budgetForTesting{0};
std::atomic<std::uint64_t> maxFileForTesting{0};

Error refusal(std::string_view pattern, const std::string& reason)
{
    return Error{.message = "The regular expression in the Find field is not valid: " + reason + ".",
                 .code = ErrorCode::RegexInvalid,
                 .field = Field::Find,
                 .subject = std::string(pattern),
                 .libraryMessage = reason};
}

}  // namespace

RegexTooCostly::RegexTooCostly() : std::runtime_error(kTooMuchBacktracking) {}

namespace regex_detail {
void pcre2LimitsForTesting(int budgetMilliseconds, std::uint64_t maxFileBytes)
{
    budgetForTesting.store(budgetMilliseconds, std::memory_order_relaxed);
    maxFileForTesting.store(maxFileBytes, std::memory_order_relaxed);
}
int pcre2FileBudgetMilliseconds()
{
    const int testing = budgetForTesting.load(std::memory_order_relaxed);
    return testing != 0 ? testing : kPcre2FileBudgetSeconds * 1000;
}
std::uint64_t pcre2MaxFileBytes()
{
    const std::uint64_t testing = maxFileForTesting.load(std::memory_order_relaxed);
    return testing > 0 ? testing : kPcre2MaxFileBytes;
}
}  // namespace regex_detail

struct RegexMatcher::Impl {
    RegexEngine engine = RegexEngine::Re2;
    std::unique_ptr<RE2> re;
    // Finds the candidate starts when every match begins with a known literal.
    std::optional<Matcher> prefix;
    std::string prefixText;  // what prefix finds, and whether case matters there
    bool matchCase = true;
    // Set when every match is the pattern's own bytes (wholeLiteral): the
    // literal search finds them without RE2, for a search that wants no group.
    std::optional<Matcher> literal;
    pcre2_code* code = nullptr;
    int pcreGroups = 0;
    std::size_t contextBefore = 1;
    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() { pcre2_code_free(code); }

    bool findRe2(std::string_view subject, std::size_t from, std::size_t n, std::vector<std::string_view>& groups) const;
    bool findPcre2(std::string_view subject, std::size_t from, std::size_t n,
                   std::vector<std::string_view>& groups) const;
};

RegexMatcher::RegexMatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RegexMatcher::~RegexMatcher() = default;
RegexMatcher::RegexMatcher(RegexMatcher&&) noexcept = default;
RegexMatcher& RegexMatcher::operator=(RegexMatcher&&) noexcept = default;

Result<RegexMatcher> RegexMatcher::create(std::string_view pattern, bool matchCase, RegexEngine engine)
{
    Result<regex_translate::Translated> translated = regex_translate::translate(pattern, engine);
    if (!translated)
        return translated.error();
    auto impl = std::make_unique<Impl>();
    impl->engine = engine;
    if (engine == RegexEngine::Re2) {
        if (!translated->pcre2Only.empty())
            return Error{.message = "The regular expression in the Find field uses " + translated->pcre2Only +
                                    ", which the RE2 engine cannot run; the PCRE2 engine accepts it.",
                         .code = ErrorCode::RegexNeedsPcre2,
                         .field = Field::Find,
                         .subject = std::string(pattern),
                         .libraryMessage = translated->pcre2Only};
        RE2::Options options;
        options.set_encoding(RE2::Options::EncodingUTF8);
        options.set_case_sensitive(matchCase);
        options.set_log_errors(false);
        impl->re = std::make_unique<RE2>(translated->pattern, options);
        if (!impl->re->ok())
            return refusal(pattern, impl->re->error());
        // The prefix is read from the pattern as typed: a rewritten class
        // is never part of a plain start.
        if (std::string prefix = requiredPrefix(pattern, matchCase); !prefix.empty()) {
            impl->prefix.emplace(prefix, matchCase);
            impl->prefixText = std::move(prefix);
            impl->matchCase = matchCase;
        }
        if (wholeLiteral(pattern, matchCase))
            impl->literal.emplace(pattern, true);
        return RegexMatcher(std::move(impl));
    }
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    const std::uint32_t options =
        PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_DOLLAR_ENDONLY | (matchCase ? 0 : PCRE2_CASELESS);
    impl->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated->pattern.data()), translated->pattern.size(),
                               options, &errorCode, &errorOffset, nullptr);
    if (impl->code == nullptr) {
        PCRE2_UCHAR buffer[256];
        pcre2_get_error_message(errorCode, buffer, sizeof buffer);
        std::string reason(reinterpret_cast<const char*>(buffer));
        // The offset is in the rewritten pattern, so it is told only where nothing was rewritten.
        if (translated->pattern == pattern)
            reason += " at offset " + std::to_string(errorOffset);
        return refusal(pattern, reason);
    }
    // Without the JIT (no memory for it) PCRE2 interprets, with the same limits.
    pcre2_jit_compile(impl->code, PCRE2_JIT_COMPLETE);
    std::uint32_t captures = 0;
    pcre2_pattern_info(impl->code, PCRE2_INFO_CAPTURECOUNT, &captures);
    impl->pcreGroups = static_cast<int>(captures);
    std::uint32_t lookbehind = 0;
    pcre2_pattern_info(impl->code, PCRE2_INFO_MAXLOOKBEHIND, &lookbehind);
    impl->contextBefore = std::max<std::size_t>(1, std::size_t{4} * lookbehind);
    return RegexMatcher(std::move(impl));
}

bool RegexMatcher::find(std::string_view subject, std::size_t from, std::size_t groupsWanted,
                        std::vector<std::string_view>& groups) const
{
    // Templates name groups up to 99, so 100 entries hold any request.
    const std::size_t n = std::min<std::size_t>(std::max<std::size_t>(groupsWanted, 1), 100);
    groups.assign(n, std::string_view());
    if (from > subject.size())
        return false;
    if (impl_->engine == RegexEngine::Pcre2)
        return impl_->findPcre2(subject, from, n, groups);
    return impl_->findRe2(subject, from, n, groups);
}

bool RegexMatcher::Impl::findRe2(std::string_view subject, std::size_t from, std::size_t n,
                                 std::vector<std::string_view>& groups) const
{
    if (literal && n == 1) {
        const std::optional<Match> hit = literal->find(subject.substr(from));
        if (!hit)
            return false;
        groups[0] = subject.substr(from + hit->pos, hit->length);
        return true;
    }
    std::array<re2::StringPiece, 100> found;
    const re2::StringPiece text(subject.data(), subject.size());
    if (prefix) {
        // Every match starts at an occurrence of the prefix, so the first
        // occurrence where RE2 matches anchored is the leftmost-first match.
        std::size_t at = from;
        for (;;) {
            const std::optional<Match> hit = prefix->find(subject.substr(at));
            if (!hit)
                return false;
            at += hit->pos;
            if (re->Match(text, at, subject.size(), RE2::ANCHOR_START, found.data(), static_cast<int>(n)))
                break;
            ++at;
        }
    } else if (!re->Match(text, from, subject.size(), RE2::UNANCHORED, found.data(), static_cast<int>(n))) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (found[i].data() != nullptr)
            groups[i] = std::string_view(found[i].data(), found[i].size());
    return true;
}

bool RegexMatcher::Impl::findPcre2(std::string_view subject, std::size_t from, std::size_t n,
                                   std::vector<std::string_view>& groups) const
{
    Pcre2Thread& state = pcre2Thread();
    // An empty subject still needs a valid pointer.
    const auto* text = reinterpret_cast<PCRE2_SPTR>(subject.data() != nullptr ? subject.data() : "");
    const int rc = pcre2_match(code, text, subject.size(), from, 0, state.data, state.context);
    if (rc == PCRE2_ERROR_NOMATCH)
        return false;
    if (rc == PCRE2_ERROR_NOMEMORY)
        throw std::bad_alloc();
    if (rc < 0)
        throw RegexTooCostly();  // the limits, the JIT stack; nothing else fails on a compiled pattern
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(state.data);
    const std::size_t pairs = std::min<std::size_t>(n, pcre2_get_ovector_count(state.data));
    for (std::size_t i = 0; i < pairs; ++i) {
        const PCRE2_SIZE start = ovector[2 * i];
        const PCRE2_SIZE end = ovector[2 * i + 1];
        if (start != PCRE2_UNSET && end >= start)
            groups[i] = std::string_view(subject.data() + start, end - start);
    }
    if (groups[0].data() == nullptr)
        groups[0] = subject.substr(ovector[0], 0);  // \K past the end: an empty match where it ends
    return true;
}

int RegexMatcher::groupCount() const
{
    if (impl_->engine == RegexEngine::Pcre2)
        return impl_->pcreGroups;
    return impl_->re->NumberOfCapturingGroups();
}

int RegexMatcher::groupNumber(const std::string& name) const
{
    if (impl_->engine == RegexEngine::Pcre2) {
        const int number = pcre2_substring_number_from_name(impl_->code, reinterpret_cast<PCRE2_SPTR>(name.c_str()));
        return number > 0 ? number : -1;
    }
    const std::map<std::string, int>& named = impl_->re->NamedCapturingGroups();
    const auto it = named.find(name);
    return it == named.end() ? -1 : it->second;
}

RegexEngine RegexMatcher::engine() const
{
    return impl_->engine;
}

std::size_t RegexMatcher::contextBefore() const
{
    return impl_->contextBefore;
}

std::string_view RegexMatcher::enginePattern() const
{
    return impl_->re ? std::string_view(impl_->re->pattern()) : std::string_view();
}

std::unique_ptr<RegexMatcher> RegexMatcher::copyForThread() const
{
    if (impl_->engine != RegexEngine::Re2)
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->engine = RegexEngine::Re2;
    impl->re = std::make_unique<RE2>(impl_->re->pattern(), impl_->re->options());
    if (!impl->re->ok())
        return nullptr;
    if (impl_->prefix) {
        impl->prefix.emplace(impl_->prefixText, impl_->matchCase);
        impl->prefixText = impl_->prefixText;
        impl->matchCase = impl_->matchCase;
    }
    impl->contextBefore = impl_->contextBefore;
    if (impl_->literal)
        impl->literal.emplace(impl_->literal->needle(), true);
    return std::unique_ptr<RegexMatcher>(new RegexMatcher(std::move(impl)));
}

}  // namespace tressel
