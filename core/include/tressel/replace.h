// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tressel/edit_buffer.h"
#include "tressel/encoding.h"
#include "tressel/matcher.h"
#include "tressel/result.h"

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
    static Result<ReplacePlan> prepare(const ReplaceSettings& settings);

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
    // The literal search without any other mode: the passes' fast path.
    bool plainLiteral() const { return !wholeWords_ && !preserveCase_ && !regex_; }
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
    // case form of the match. The result may live in `scratch`.
    std::string_view replacementFor(std::string_view match, const std::vector<std::string_view>& groups,
                                    std::string& scratch) const;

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
    bool wordAtStart_ = false;
    bool wordAtEnd_ = false;
    std::optional<RegexMatcher> regex_;
    std::vector<TemplatePiece> template_;
    std::size_t groupsWanted_ = 1;
    bool caseEscapes_ = false;  // the template holds a case escape
    // The replacement in each CaseForm, by its value (literal Preserve Case).
    std::vector<std::string> caseForms_;
    TextEncoding encoding_;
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
    virtual void replacing(const EditBuffer& buffer, EditBuffer::Pos pos, EditBuffer::Pos length,
                           std::string_view replacement) = 0;

protected:
    ~ReplaceObserver() = default;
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
