// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tressel/edit_buffer.h"
#include "tressel/encoding.h"
#include "tressel/matcher.h"
#include "tressel/result.h"
#include "tressel/rules.h"

namespace tressel {

// What the user asked for: the find text, its replacement, whether case must
// match, and the pass-limit text exactly as typed ("99" by default).
struct ReplaceSettings {
    std::string findText;
    std::string replacement;
    bool matchCase = true;
    std::string passLimitText = "99";
    // Search modes beyond the plain literal (all off: the literal search).
    // A match counts only where the find text's edges are word edges.
    bool wholeWords = false;
    // With matchCase off: the replacement takes the case form of each match.
    bool preserveCase = false;
    // The find text is a regular expression and the replacement a template.
    bool regex = false;
    // The engine that runs it (see RegexMatcher).
    RegexEngine regexEngine = RegexEngine::Re2;
    // The encoding of files without a byte-order mark, by name ("UTF-8",
    // "windows-1252", ...); empty means UTF-8.
    std::string encoding{};
    // A rule list applied in one pass: when it holds an enabled rule, the
    // rules' texts and modes are used and findText, replacement and the modes
    // above are not (the limit and the encoding still are).
    std::vector<Rule> rules{};
    // Line breaks in the find text match any line end, and the
    // replacement's are written in the match's style (see ReplacePlan).
    bool anyLineEnd = false;
    // Automatic: a file without a mark whose bytes are all valid UTF-8 is
    // read as UTF-8, any other in `encoding` (which changes nothing when
    // that is UTF-8).
    bool utf8WhereValid = false;
};

// The most replacements a limit can stand for: "all of them".
inline constexpr std::uint64_t kUnlimited = UINT64_MAX;

// Converts the pass-limit text to the number of replacements it allows.
// Accepted: optional surrounding ASCII spaces and tabs, an optional sign,
// decimal digits with an optional decimal point and at least one digit
// ("99", "+3", " 2.5 ", ".5", "7."). The number is rounded up exactly, on
// its digits (2.5 allows 3, 0.5 allows 1, "2.0000000000000000001" allows 3);
// kUnlimited or more means kUnlimited. Refused, with a one-sentence message
// naming the field ("The number of matching items to replace in each file
// ..."): an empty text, anything that is not such a number ("ten", "1e3",
// "0x10", "1,5", "inf", "."), and a number that allows no replacement (0 or
// less).
Result<std::uint64_t> parsePassLimit(std::string_view text);

struct RuleSet;  // a prepared rule list (core/src/text/rule_set.h)

// Settings that have been checked and prepared for searching; built once per
// run and used for every file.
class ReplacePlan {
public:
    // Refuses an empty find text ("Type the text to find in the Find
    // field."), then a bad pass limit (see parsePassLimit), then an
    // encoding that TextEncoding::named refuses, and then, for a regular
    // expression, a pattern its engine refuses (see RegexMatcher::create)
    // and a replacement template that
    // names a group the pattern does not have or holds a '$' that is not
    // followed by a group number (1 to 99, also as ${1}), ${name} or
    // another '$' ($0 and ${0} stand for the whole match), or a '\'
    // followed by an ASCII letter that is not a case escape (see below).
    //
    // Case escapes in a template (a literal replacement has none: its
    // backslashes are bytes): \U and \L convert what follows, group text
    // included, to upper or lower case until \E or the end (a later \U or
    // \L takes over; \E with none in effect does nothing); \u and \l
    // convert only the next character inserted, to titlecase or lower case,
    // whatever \U or \L is in effect (a byte there that is not valid UTF-8
    // passes through and uses the escape up). \\ is one backslash. Any
    // other backslash (before '$', a digit, punctuation, a space, a
    // non-ASCII byte, or at the end) is a byte of its own. The mapping is
    // ICU's full one for the root locale ("stra\u00DFe" -> "STRASSE",
    // "\u00DF" under \u -> "Ss", final sigma under \L); bytes that are not
    // valid UTF-8 pass through unchanged.
    //
    // Texts may hold line breaks in every mode; without anyLineEnd they are
    // bytes like any other. With anyLineEnd a text's line ends are read as
    // CR LF, or a CR or LF not part of one:
    //  - Literal find text: each of its line ends matches any one line end
    //    of the file (see Matcher, LineEnds::Any); a CR LF is never cut.
    //  - Regular expression: outside character classes, each line end
    //    written as it is (CR LF, LF, CR) and each \n, \r\n and \r becomes
    //    (?:\r\n|\n|\r), also inside \Q...\E (\x0A and the like stay
    //    bytes); a class that names CR or LF (as it is, or as \n or \r)
    //    gets both, so [^\n] stays within a line (a class starting "]-" is
    //    left as it is). A class then matches one byte of a CR LF, and RE2
    //    may take a CR LF as two line ends where the pattern asks for two;
    //    '$' and '^' under (?m) still see LF only.
    //  - Replacement: each line end of the replacement's own text (not the
    //    text of a group) is written as a line end of the match: the k-th
    //    as the match's k-th, those past the match's last as its last; for a
    //    match without any, as the file's own style, the style of its first
    //    line end (LF when it has none).
    //
    // With a rule list (an enabled rule in settings.rules): the limit and
    // the encoding are checked as above, then each enabled rule in order as
    // a find text, replacement and modes of its own would be; a refused
    // rule's Error says which in Error::rule (its index in settings.rules).
    // The passes then apply the enabled rules together, in one pass: at
    // each position the leftmost match of any rule wins, where several
    // start at once the rule listed first; each rule keeps its own modes
    // (word edges, case forms, regular expression as for a single find
    // text); what a replacement put in is never searched again; the limit
    // counts the replacements of all rules together. A list of one enabled
    // rule is searched as its find text alone. Cost: the literal rules that
    // match case are searched together, in little more than the time of one;
    // each rule that ignores case or is a regular expression adds a search
    // of its own.
    static Result<ReplacePlan> prepare(const ReplaceSettings& settings);

    // The rule list, when two or more rules are enabled; null otherwise.
    const RuleSet* ruleSet() const { return ruleSet_.get(); }
    // Without a rule list: the rule the find text came from (its index in
    // ReplaceSettings::rules), 0 for a single find text.
    std::size_t singleRule() const { return singleRule_; }
    // Every text a replacement may be made of: the replacement, or each
    // enabled rule's (templates as typed).
    std::vector<std::string_view> replacementTexts() const;

    // The literal search for the find text (not used for a regular expression).
    const Matcher& matcher() const { return matcher_; }
    const std::string& replacement() const { return replacement_; }
    std::uint64_t limit() const { return limit_; }
    // The encoding of files without a byte-order mark.
    const TextEncoding& encoding() const { return encoding_; }
    // Files without a mark that are valid UTF-8 are read as UTF-8 (only
    // true when encoding() is not UTF-8).
    bool utf8WhereValid() const { return utf8WhereValid_; }

    bool wholeWords() const { return wholeWords_; }
    // Preserve Case in effect: asked for, with Match Case off.
    bool preserveCase() const { return preserveCase_; }
    // The regular expression, when the find text is one; null otherwise.
    const RegexMatcher* regex() const { return regex_ ? &*regex_ : nullptr; }
    // The literal search without any other mode, every match getting the
    // same replacement: the passes' fast path.
    bool plainLiteral() const { return !wholeWords_ && !preserveCase_ && !regex_ && !lineEndsVary_ && !ruleSet_; }
    bool anyLineEnd() const { return anyLineEnd_; }
    // Any line end in effect and the replacement's own text holds a line
    // break: its line ends follow each match (and the file's style), so
    // callers pass replacementFor the file's first line end.
    bool lineEndsVary() const { return lineEndsVary_; }
    // Whether a literal match's edges need word boundaries (its first or
    // last character is a word character).
    bool wordAtStart() const { return wordAtStart_; }
    bool wordAtEnd() const { return wordAtEnd_; }

    // How many entries `groups` needs for replacementFor: the whole match
    // and each group up to the highest one the template names.
    std::size_t groupsWanted() const { return groupsWanted_; }
    // What replaces `match`: the replacement, or for a regular expression the
    // template with `groups` (from RegexMatcher::find) filled in, a group
    // that took no part giving nothing; then, with Preserve Case, in the
    // case form of the match; then, where lineEndsVary(), with its line
    // ends in the match's style or `fileLineEnd`'s (the file's first line
    // end; empty: none, which means LF). The result may live in `scratch`.
    std::string_view replacementFor(std::string_view match, const std::vector<std::string_view>& groups,
                                    std::string& scratch, std::string_view fileLineEnd = {}) const;

private:
    // What a template piece does to the case of the text after it.
    enum class CaseChange : std::uint8_t { None, Upper, Lower, End, NextTitle, NextLower };

    // A piece of a replacement template: literal text, a group's text, or a
    // case escape.
    struct TemplatePiece {
        std::string text;
        int group = -1;  // -1: the literal text (or the case escape)
        CaseChange change = CaseChange::None;
    };

    ReplacePlan(Matcher matcher, std::string replacement, std::uint64_t limit);
    static Result<std::vector<TemplatePiece>> parseTemplate(std::string_view text, const RegexMatcher& regex);

    Matcher matcher_;
    std::string replacement_;
    std::uint64_t limit_;
    bool wholeWords_ = false;
    bool preserveCase_ = false;
    bool anyLineEnd_ = false;
    bool lineEndsVary_ = false;
    bool wordAtStart_ = false;
    bool wordAtEnd_ = false;
    std::optional<RegexMatcher> regex_;
    std::vector<TemplatePiece> template_;
    std::size_t groupsWanted_ = 1;
    bool caseEscapes_ = false;  // the template holds a case escape
    // The replacement in each CaseForm, by its value (literal Preserve Case).
    std::vector<std::string> caseForms_;
    TextEncoding encoding_;
    std::shared_ptr<const RuleSet> ruleSet_;
    std::size_t singleRule_ = 0;
    bool utf8WhereValid_ = false;
};

// Told of each replacement runReplacePasses makes, just before the buffer
// changes: the caret stands at the match (`pos`, in the buffer's current
// text), the `length` matched bytes are selected, and `replacement` is what
// will take their place. Everything before `pos` is final (later passes only
// edit after the caret); from `pos` on the buffer still holds the text as it
// was loaded. The observer must not change the buffer. An exception it
// throws ends the passes, this replacement not made, and reaches the caller.
class ReplaceObserver {
public:
    // The rule of the replacement being told, set by the passes before each
    // call: its index in ReplaceSettings::rules (0 for a single find text).
    std::size_t rule = 0;

    virtual void replacing(const EditBuffer& buffer, EditBuffer::Pos pos, EditBuffer::Pos length,
                           std::string_view replacement) = 0;
    // For an observer made as a filter only, asked first with the same
    // arguments: false leaves this match as it is (replacing() is not
    // called) and the search goes on after it, as after a replacement. A
    // run given a plan (BatchOptions::plan) filters so.
    virtual bool takes(const EditBuffer&, EditBuffer::Pos, EditBuffer::Pos, std::string_view) { return true; }
    bool filters() const { return filters_; }

protected:
    // The other observers cost the passes no call of takes().
    explicit ReplaceObserver(bool filters = false) : filters_(filters) {}
    ~ReplaceObserver() = default;

private:
    bool filters_;
};

// Where runReplacePasses changed the text, for a writer that keeps the bytes
// that did not change: pass it as the observer. Positions are the buffer's,
// in the new text.
struct ChangedRanges final : ReplaceObserver {
    // Ranges closer than this are merged into one, so that dense
    // replacements stay few ranges.
    static constexpr std::uint64_t kMergeGap = std::uint64_t{64} << 10;
    // Where replacement text went in, merged, in order ([begin, end));
    // covers every replacement that starts before shiftedFrom.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    // Where the first replacement of a different length than its match went
    // in: from there on the bytes of the new text are not at their old
    // positions. kUnlimited when every replacement kept the length.
    std::uint64_t shiftedFrom = kUnlimited;

    // Records the replacement; may throw std::bad_alloc, before it is made.
    void replacing(const EditBuffer& buffer, EditBuffer::Pos pos, EditBuffer::Pos length,
                   std::string_view replacement) override;
};

// Replaces occurrences of the find text from the caret on, front to back, at
// most plan.limit() of them, and returns how many were replaced. `observer`,
// when given, is told of each replacement in order (see ReplaceObserver);
// without one the passes pay nothing for it.
//
// A rule list's plan is applied as ReplacePlan::prepare says, each rule's
// matches following these rules; it holds a copy of the text for the call.
//
// Rules, in order:
//  - Each search starts at the caret: at the caret's position on the first
//    pass (0 after loading), then directly after the text just inserted.
//    The search start counts as the start of a character (see Matcher).
//  - The earliest occurrence at or after the search start is replaced; found
//    occurrences never overlap ('ababa', aba -> x gives 'xba').
//  - Replacement text is never searched again, so a replacement that contains
//    the find text cannot loop ('aaaa', a -> aa gives 'aaaaaaaa').
//  - The replaced range is exactly the bytes that matched; the replacement
//    goes in as given, whatever the case of the match (unless Preserve Case).
//  - Whole words: an occurrence counts only where its edges are word edges
//    in the text as it was before the passes: when the find text starts
//    with a word character (see isWordCharacter), the character before the
//    occurrence is not one, and likewise after its end (for a regular
//    expression: where the match itself starts, or ends, with one; an empty
//    match always counts). After an occurrence that does not count, the
//    search goes on at the next character.
//  - Preserve Case (Match Case off): the replacement goes in in the case
//    form of the match (see caseFormOf, withCaseForm).
//  - Regular expression: the text as it was when the passes began is one
//    subject, searched from the caret as RE2's own global replace does (the
//    subject before the caret serving as context, unless `before` says it is
//    not text: then the subject starts at the caret); an empty match is
//    replaced too, except right where the previous match ended, and the
//    search then goes on one character later ('x*' -> '-' turns 'abc' into
//    '-a-b-c-'). The template is expanded per match (see replacementFor).
//    This mode holds a copy of the text for the whole call.
//  - Any line end (see ReplacePlan::prepare): a CR LF counts as one
//    character when the search goes on past a refused or empty match, so
//    that no search starts at its LF.
//    This mode holds a copy of the text for the whole call (a PCRE2
//    pattern with a lookbehind, \b or \B searches that copy). With PCRE2, a
//    search that hits its limits, or searches of this call that together
//    take longer than the per-file budget (see RegexMatcher), throw
//    RegexTooCostly, the replacements made so far kept.
//  - Only the limit bounds the number of replacements; a search that finds
//    nothing ends the call.
//  - Editing goes through the buffer's setCaret, setSelectionLength and
//    replaceSelection only, searching the buffer's textAfterCaret() in place;
//    afterwards the caret stands after the last inserted text (or where it
//    was, if nothing was found).
// An allocation failure (std::bad_alloc) ends the call with the replacements
// made so far kept.
// Cost: about the length of the text after the caret plus the bytes inserted;
// for the plain literal search, a text of 64 MiB or more after the caret is
// searched by several threads (with the same result), which return before
// the first replacement. A regular expression costs RE2's linear time per
// match searched for.
//
// With `caretProgress`, the caret's position is stored into it (relaxed)
// after a pass once per MiB of text at most, for another thread to follow
// the passes.
//
// With `remaining`, it is given the matches found after the limit was
// reached, by the same rules, replacing none (0 when the limit did not stop
// the passes); counting them searches the rest of the text once.
// `before` tells what the bytes before the caret are: text the passes only
// read as context (the default), or not text at all (a UTF-8 byte-order
// mark), so that '^' and '\A' match at the caret.
enum class BeforeCaret { context, notText };
std::uint64_t runReplacePasses(EditBuffer& buffer, const ReplacePlan& plan,
                               std::atomic<std::uint64_t>* caretProgress = nullptr,
                               ReplaceObserver* observer = nullptr, std::uint64_t* remaining = nullptr,
                               BeforeCaret before = BeforeCaret::context);

// The same, preparing the plan first; refused settings change nothing.
Result<std::uint64_t> runReplacePasses(EditBuffer& buffer, const ReplaceSettings& settings);

}  // namespace tressel
