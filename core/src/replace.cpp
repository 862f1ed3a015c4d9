#include "tressel/replace.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "piece_search.h"

namespace tressel {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The text as typed, for quoting in a message: cut short when long, without
// splitting a UTF-8 sequence.
std::string quoted(std::string_view text)
{
    constexpr std::size_t kMax = 40;
    std::size_t cut = text.size();
    if (cut > kMax) {
        cut = kMax;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
    }
    // Appended piece by piece: concatenating temporaries makes g++ 12 at -O3
    // warn (-Wrestrict) about the copy inside std::string.
    std::string s;
    s.reserve(cut + 5);
    s += '"';
    s.append(text.data(), cut);
    if (cut < text.size())
        s += "...";
    s += '"';
    return s;
}

Error notANumber(std::string_view text)
{
    return Error{"The number of matching items to replace in each file must be a number of 1 or more, "
                 "such as 99 (it is " +
                 quoted(text) + ")."};
}

}  // namespace

Result<std::uint64_t> parsePassLimit(std::string_view text)
{
    std::string_view t = text;
    while (!t.empty() && isBlank(t.front()))
        t.remove_prefix(1);
    while (!t.empty() && isBlank(t.back()))
        t.remove_suffix(1);
    if (t.empty())
        return Error{"Type the number of matching items to replace in each file, a number of 1 or more such as 99."};

    bool negative = false;
    if (t.front() == '+' || t.front() == '-') {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    const std::size_t point = t.find('.');
    const std::string_view whole = t.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : t.substr(point + 1);
    if (whole.empty() && fraction.empty())
        return notANumber(text);
    for (char c : whole)
        if (!isDigit(c))
            return notANumber(text);
    bool fractionNonZero = false;
    for (char c : fraction) {
        if (!isDigit(c))
            return notANumber(text);
        fractionNonZero = fractionNonZero || c != '0';
    }

    // The count allowed is the number rounded up, worked out on the digits
    // so that no binary rounding can change it.
    std::uint64_t count = 0;
    bool huge = false;
    for (char c : whole) {
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (count > (kUnlimited - d) / 10) {
            huge = true;
            break;
        }
        count = count * 10 + d;
    }
    const bool zero = !huge && count == 0 && !fractionNonZero;
    if (negative || zero)
        return Error{"The number of matching items to replace in each file must be 1 or more (it is " + quoted(text) +
                     ")."};
    if (huge)
        return kUnlimited;
    if (fractionNonZero)
        count = count == kUnlimited ? kUnlimited : count + 1;
    return count;
}

ReplacePlan::ReplacePlan(Matcher matcher, std::string replacement, std::uint64_t limit)
    : matcher_(std::move(matcher)), replacement_(std::move(replacement)), limit_(limit)
{
}

Result<ReplacePlan> ReplacePlan::prepare(const ReplaceSettings& settings)
{
    if (settings.findText.empty())
        return Error{"Type the text to find in the Find field."};
    Result<std::uint64_t> limit = parsePassLimit(settings.passLimitText);
    if (!limit)
        return limit.error();
    Result<TextEncoding> encoding = TextEncoding::named(settings.encoding);
    if (!encoding)
        return encoding.error();
    ReplacePlan plan(Matcher(settings.findText, settings.matchCase), settings.replacement, *limit);
    plan.encoding_ = std::move(*encoding);
    return plan;
}

namespace {

// The next occurrence in the text after the caret (its position counted
// from the caret), taken from the lists of a search in pieces where they
// give the answer, searched here otherwise. `start` is the length of the
// text after the caret when the pieces were listed.
std::optional<Match> nextMatch(const Matcher& matcher, std::string_view rest, piece_search::PieceSearch& pieces,
                               std::size_t start)
{
    if (!pieces.active())
        return matcher.find(rest);
    const std::size_t cur = start - rest.size();  // where the caret is, in the listed text
    auto byteAt = [&](std::size_t p) { return p - cur < rest.size() ? static_cast<unsigned char>(rest[p - cur]) : 0; };
    std::size_t at = cur;
    for (;;) {
        const piece_search::Answer a = pieces.next(at, byteAt(at));
        switch (a.kind) {
        case piece_search::Answer::Found:
            return Match{a.match.pos - cur, a.match.length};
        case piece_search::Answer::None:
            return std::nullopt;
        case piece_search::Answer::Search:
            break;
        }
        const std::size_t end = a.searchEnd == 0 ? start : a.searchEnd;
        std::optional<Match> m = matcher.find(rest.substr(a.from - cur, end - a.from));
        if (m)
            m->pos += a.from - cur;
        if (a.searchEnd == 0 || (m && cur + m->pos < a.ownEnd))
            return m;
        at = a.ownEnd;
    }
}

// The passes, instantiated with and without an observer so that the plain
// run tests nothing per replacement.
template <bool kObserved>
std::uint64_t replacePasses(EditBuffer& buffer, const ReplacePlan& plan, std::atomic<std::uint64_t>* caretProgress,
                            ReplaceObserver* observer)
{
    const Matcher& matcher = plan.matcher();
    const std::size_t start = buffer.textAfterCaret().size();
    piece_search::PieceSearch pieces(matcher, buffer.textAfterCaret());
    std::uint64_t count = 0;
    // The caret is passed on once per kCaretProgressStep bytes at most.
    constexpr EditBuffer::Pos kCaretProgressStep = EditBuffer::Pos{1} << 20;
    EditBuffer::Pos nextProgress = caretProgress != nullptr ? 0 : INT64_MAX;
    while (count < plan.limit()) {
        // Searching only what lies after the caret keeps the inserted text
        // out of every later search, so the passes always end.
        const std::optional<Match> m = nextMatch(matcher, buffer.textAfterCaret(), pieces, start);
        if (!m)
            break;
        const EditBuffer::Pos pos = buffer.caretPosition() + static_cast<EditBuffer::Pos>(m->pos);
        const auto length = static_cast<EditBuffer::Pos>(m->length);
        buffer.setCaret(pos);
        buffer.setSelectionLength(length);
        if constexpr (kObserved)
            observer->replacing(buffer, pos, length, plan.replacement());
        buffer.replaceSelection(plan.replacement());
        ++count;
        if (buffer.caretPosition() >= nextProgress) [[unlikely]] {
            caretProgress->store(static_cast<std::uint64_t>(buffer.caretPosition()), std::memory_order_relaxed);
            nextProgress = buffer.caretPosition() + kCaretProgressStep;
        }
    }
    return count;
}

}  // namespace

void ChangedRanges::replacing(const EditBuffer&, EditBuffer::Pos pos, EditBuffer::Pos length,
                              std::string_view replacement)
{
    const auto at = static_cast<std::uint64_t>(pos);
    if (at >= shiftedFrom)
        return;
    const std::uint64_t end = at + replacement.size();
    // Anything that throws comes before the replacement is made.
    if (!ranges.empty() && at - ranges.back().second < kMergeGap)
        ranges.back().second = end;
    else
        ranges.emplace_back(at, end);
    if (static_cast<std::uint64_t>(length) != replacement.size())
        shiftedFrom = at;
}

std::uint64_t runReplacePasses(EditBuffer& buffer, const ReplacePlan& plan,
                               std::atomic<std::uint64_t>* caretProgress, ReplaceObserver* observer)
{
    if (observer != nullptr)
        return replacePasses<true>(buffer, plan, caretProgress, observer);
    return replacePasses<false>(buffer, plan, caretProgress, nullptr);
}

Result<std::uint64_t> runReplacePasses(EditBuffer& buffer, const ReplaceSettings& settings)
{
    Result<ReplacePlan> plan = ReplacePlan::prepare(settings);
    if (!plan)
        return plan.error();
    return runReplacePasses(buffer, *plan);
}

}  // namespace tressel
