// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tressel/result.h"

namespace tressel {

// One occurrence: its start and its length in the searched bytes. With case
// ignored the length may differ from the needle's ('ſ' is two bytes, 's' one).
struct Match {
    std::size_t pos = 0;
    std::size_t length = 0;
};

// Finds a fixed needle in bytes.
//
// Case-sensitive: the needle's bytes exactly.
// Case ignored: the haystack and needle are read as UTF-8 (strict: overlong
// forms, surrogates and values past U+10FFFF are not valid) and two
// characters match when their folds agree, fold(c) = towlower(towupper(c))
// under the user's LC_CTYPE (from the environment, read once per process at
// the first Matcher; C.UTF-8 when that is not a UTF-8 locale). So 'café'
// matches 'CAFÉ', 'ΑΘΗΝΑ' matches 'αθηνα', σ, ς and Σ match each other and
// the Kelvin sign matches 'k'. Characters match one to one (no 'ß' = "ss").
// A byte that is not part of a valid UTF-8 sequence matches only itself. A
// match never starts or ends inside a UTF-8 sequence; the haystack's first
// byte counts as the start of a character.
//
// Cost: about the length of the haystack searched (up to the match), whatever
// the text; construction costs a few microseconds, plus about 15 ms once per
// process for the first Matcher that ignores case.
//
// Line ends (LineEnds::Any, for a needle that holds CR or LF): each line
// break of the needle (CR LF, CR or LF) matches one line end of the
// haystack, whatever its style: CR LF, or a CR or LF that is not part of
// one. A CR LF is never cut: a match neither starts at its LF nor ends at
// its CR, and the longest line end is taken (so "a\n" takes "a\r\n"
// whole). The haystack's first byte counts as the start of a line end. The
// lines between the breaks match as they would on their own (case matched
// or ignored). LineEnds::Exact, or a needle without CR or LF: bytes as
// they are.
//
// An empty needle finds nothing. A Matcher is immutable after construction
// and may be shared between threads; a moved-from Matcher may only be
// assigned to or destroyed.
enum class LineEnds : std::uint8_t { Exact, Any };

class Matcher {
public:
    Matcher(std::string_view needle, bool matchCase, LineEnds lineEnds = LineEnds::Exact);
    ~Matcher();
    Matcher(Matcher&&) noexcept;
    Matcher& operator=(Matcher&&) noexcept;

    // The occurrence in hay that starts first; nullopt if none.
    std::optional<Match> find(std::string_view hay) const;
    // The occurrences that find() gives from the start of hay and then from
    // the end of each one found (each search counting its first byte as a
    // character start), in order: at most `most` of them into `out`, which
    // has room for that many; returns how many. Costs less per occurrence
    // than calls of find() where they are dense.
    std::size_t findChain(std::string_view hay, Match* out, std::size_t most) const;

    const std::string& needle() const;
    bool matchCase() const;
    // The most bytes an occurrence can take.
    std::size_t longestMatch() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Whether the code point c is a word character for whole-word searches: a
// Unicode letter, mark, decimal digit or connector punctuation ('_'), by
// ICU's general categories. A negative value (no character, or a byte
// outside valid UTF-8) is not one.
bool isWordCharacter(std::int32_t c);

// The character ending at `end` in s, read as UTF-8 (strict, as Matcher
// reads it): its code point, -1 when end is 0, or -2 when the byte before
// end is not the last byte of a valid sequence starting within s.
std::int32_t characterBefore(std::string_view s, std::size_t end);
// The character starting at `pos` in s: its code point and length; -1 with
// length 0 at the end, -2 with length 1 for a byte outside valid UTF-8.
std::pair<std::int32_t, std::size_t> characterAt(std::string_view s, std::size_t pos);

// The case form of a text, for Preserve Case, decided on the letters that
// have case (the same C library case rules the search folds with): Lower
// when it has lower-case letters and no upper-case ones, Upper when it has
// upper-case and no lower-case ones, Capitalised when its first such letter
// is upper-case and all later ones lower-case; AsTyped otherwise, and for a
// text without any letter that has case.
enum class CaseForm { AsTyped, Lower, Upper, Capitalised };
CaseForm caseFormOf(std::string_view text);

// `text` in the given case form, character by character with the C
// library's simple case mappings (Capitalised: its first letter that has
// case upper, the rest lower); bytes outside valid UTF-8 are kept as they
// are. AsTyped returns text unchanged.
std::string withCaseForm(std::string_view text, CaseForm form);

// The engine a regular expression runs on. RE2 searches in time linear in
// the text; PCRE2 (with its JIT) also runs lookahead, lookbehind,
// backreferences, atomic groups and possessive quantifiers, within limits.
enum class RegexEngine : std::uint8_t { Re2, Pcre2 };

// Thrown by RegexMatcher::find (PCRE2 only) when a search hits the match,
// depth or memory limit, or the passes over one file exceed their time
// budget; what() is kTooMuchBacktracking.
class RegexTooCostly : public std::runtime_error {
public:
    RegexTooCostly();
};
inline constexpr const char* kTooMuchBacktracking = "the pattern needs too much backtracking in this file";

// PCRE2's limits: per search (one call of find), its match limit and depth
// limit; per file, the time all its searches may take.
inline constexpr std::uint32_t kPcre2MatchLimit = 10'000'000;
inline constexpr std::uint32_t kPcre2DepthLimit = 1'000'000;
inline constexpr std::uint32_t kPcre2HeapLimitKiB = 256 * 1024;
inline constexpr int kPcre2FileBudgetSeconds = 20;
// PCRE2 searches a whole text in memory: a file larger than this is refused
// with PCRE2, before it is read.
inline constexpr std::uint64_t kPcre2MaxFileBytes = std::uint64_t{1} << 30;

// A regular expression, on either engine; the same contract for both but
// where said.
//
// The pattern is the engine's syntax, read as UTF-8, rewritten first so that
// \w, \d, \s, their negations and the named classes [[:alpha:]] [[:alnum:]]
// [[:digit:]] [[:upper:]] [[:lower:]] [[:space:]] [[:word:]] [[:punct:]]
// are Unicode ones, also inside a class: \w is what isWordCharacter takes
// (letters, marks, decimal digits, connector punctuation), \d a decimal
// digit (\p{Nd}), \s a White_Space character; [[:alpha:]] is \p{L}\p{M},
// [[:alnum:]] that and \p{Nd}, [[:upper:]] \p{Lu}, [[:lower:]] \p{Ll},
// [[:punct:]] \p{P} and the ASCII symbols; [[:blank:]] [[:cntrl:]]
// [[:graph:]] [[:print:]] [[:xdigit:]] stay ASCII. The flag u turns this
// off: (?-u:\w) and (?-u)... keep the engine's ASCII classes to the end of
// the group; (?u) turns it back on.
//
// Word edges: with PCRE2, \b and \B are edges of that Unicode \w. With
// RE2 they are RE2's own, which count only [0-9A-Za-z_] as word characters:
// \b is found only beside an ASCII word character, so 'caf\b' matches the
// 'caf' of 'café' and '\bété\b' matches nothing; (?-u:...) changes nothing
// there. Whole Words (which uses isWordCharacter) gives Unicode edges with
// either engine.
//
// The subject is bytes, read as UTF-8 where valid: a byte outside valid
// UTF-8 matches no character class (not even '.'; with RE2 only \C, any
// byte, does; with PCRE2 nothing does, so no match holds one, and RE2's
// reading of an encoded surrogate as one character is PCRE2's three bytes
// outside UTF-8) but never stops a search. Case ignored means the engine's
// Unicode case folding (PCRE2 does not widen a property class by it: under
// (?i) its [[:upper:]] still takes only upper-case letters). '^' and '$'
// stand for the subject's ends unless the pattern turns on (?m) ('$' does
// not match before a final LF); '.' does not match LF unless (?s).
//
// RE2 refuses a negated class holding \W, \S or a negated named class beside
// other members ([^\W\d]), which it cannot express over Unicode.
//
// RE2: a pattern starting with plain literal text is searched by finding
// that text with a Matcher first; the matches are RE2's all the same.
//
// PCRE2: each search has the match and depth limits above; hitting one
// throws RegexTooCostly. The subject stays whole in memory.
//
// Immutable after creation and may be shared between threads.
class RegexMatcher {
public:
    // Refuses a pattern the engine cannot compile (invalid syntax, invalid
    // UTF-8, too large), with the engine's reason; with RE2, a pattern that
    // holds a construct only PCRE2 runs, naming it.
    static Result<RegexMatcher> create(std::string_view pattern, bool matchCase,
                                       RegexEngine engine = RegexEngine::Re2);
    ~RegexMatcher();
    RegexMatcher(RegexMatcher&&) noexcept;
    RegexMatcher& operator=(RegexMatcher&&) noexcept;

    // The leftmost-first match that starts at or after `from` in subject, the
    // whole subject serving as context (for '^', '\b', lookbehind, ...).
    // groups gets `groupsWanted` entries (at least 1): the whole match and
    // then groups 1, 2, ...; a group that took no part has a null data().
    // False when there is no match. PCRE2 may throw RegexTooCostly, and
    // std::bad_alloc.
    bool find(std::string_view subject, std::size_t from, std::size_t groupsWanted,
              std::vector<std::string_view>& groups) const;

    // Capturing groups in the pattern (not counting the whole match).
    int groupCount() const;
    // The number of the group named `name` ((?P<name>...)), or -1.
    int groupNumber(const std::string& name) const;
    RegexEngine engine() const;
    // How many bytes before a search's start a match may depend on: 1 for
    // RE2 ('\b' and '(?m)^' read one byte); for PCRE2 4 for each character of
    // its longest lookbehind (\b and \B in Unicode mode are ones), else 1.
    std::size_t contextBefore() const;
    // The pattern RE2 compiled (rewritten from the one given); empty for PCRE2.
    std::string_view enginePattern() const;
    // For RE2, a matcher of its own that finds the same matches: RE2 guards
    // its state with a lock that threads sharing one matcher wait on, so
    // each thread of a long search takes one. Null for PCRE2, or when the
    // copy cannot be made.
    std::unique_ptr<RegexMatcher> copyForThread() const;

private:
    struct Impl;
    explicit RegexMatcher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

namespace regex_detail {
// For tests: the per-file time budget of PCRE2's searches (negative: none
// left from the start), and the largest file PCRE2 takes (0 and 0: the
// constants above).
void pcre2LimitsForTesting(int budgetMilliseconds, std::uint64_t maxFileBytes);
int pcre2FileBudgetMilliseconds();
std::uint64_t pcre2MaxFileBytes();
}  // namespace regex_detail

}  // namespace tressel
