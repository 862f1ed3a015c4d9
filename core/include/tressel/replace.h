#pragma once

#include <atomic>
#include <cstdint>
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
    // The encoding of files without a byte-order mark, by name ("UTF-8",
    // "windows-1252", ...); empty means UTF-8.
    std::string encoding{};  // initialised, so that aggregate initialisers may leave it out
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
    // encoding that TextEncoding::named refuses.
    static Result<ReplacePlan> prepare(const ReplaceSettings& settings);

    const Matcher& matcher() const { return matcher_; }
    const std::string& replacement() const { return replacement_; }
    std::uint64_t limit() const { return limit_; }
    // The encoding of files without a byte-order mark.
    const TextEncoding& encoding() const { return encoding_; }

private:
    ReplacePlan(Matcher matcher, std::string replacement, std::uint64_t limit);

    Matcher matcher_;
    std::string replacement_;
    std::uint64_t limit_;
    TextEncoding encoding_;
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
//    goes in as given, whatever the case of the match.
//  - Only the limit bounds the number of replacements; a search that finds
//    nothing ends the call.
//  - Editing goes through the buffer's setCaret, setSelectionLength and
//    replaceSelection only, searching the buffer's textAfterCaret() in place;
//    afterwards the caret stands after the last inserted text (or where it
//    was, if nothing was found).
// An allocation failure (std::bad_alloc) ends the call with the replacements
// made so far kept.
// Cost: about the length of the text after the caret plus the bytes inserted;
// a text of 64 MiB or more after the caret is searched by several threads
// (with the same result), which return before the first replacement.
//
// With `caretProgress`, the caret's position is stored into it (relaxed)
// after a pass once per MiB of text at most, for another thread to follow
// the passes.
std::uint64_t runReplacePasses(EditBuffer& buffer, const ReplacePlan& plan,
                               std::atomic<std::uint64_t>* caretProgress = nullptr,
                               ReplaceObserver* observer = nullptr);

// The same, preparing the plan first; refused settings change nothing.
Result<std::uint64_t> runReplacePasses(EditBuffer& buffer, const ReplaceSettings& settings);

}  // namespace tressel
