#include "tressel/replace.h"

#include <utility>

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
    return ReplacePlan(Matcher(settings.findText, settings.matchCase), settings.replacement, *limit);
}

namespace {

// The passes, instantiated with and without an observer so that the plain
// run tests nothing per replacement.
template <bool kObserved>
std::uint64_t replacePasses(EditBuffer& buffer, const ReplacePlan& plan, std::atomic<std::uint64_t>* caretProgress,
                            ReplaceObserver* observer)
{
    const Matcher& matcher = plan.matcher();
    std::uint64_t count = 0;
    // The caret is passed on once per kCaretProgressStep bytes at most.
    constexpr EditBuffer::Pos kCaretProgressStep = EditBuffer::Pos{1} << 20;
    EditBuffer::Pos nextProgress = caretProgress != nullptr ? 0 : INT64_MAX;
    while (count < plan.limit()) {
        // Searching only what lies after the caret keeps the inserted text
        // out of every later search, so the passes always end.
        const std::optional<Match> m = matcher.find(buffer.textAfterCaret());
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
