// SPDX-License-Identifier: Apache-2.0
#include "tressel/replace.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringoptions.h>

#include "text/line_ends.h"
#include "text/pass_rule.h"
#include "text/piece_search.h"
#include "text/rule_set.h"
#include "tressel/message_excerpt.h"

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

// The text as typed, for quoting in a message.
std::string quoted(std::string_view text)
{
    std::string s = "\"";
    s += messageExcerpt(text);
    s += '"';
    return s;
}

Error notANumber(std::string_view text)
{
    return Error{.message = "The number of matching items to replace in each file must be a number of 1 or more, "
                            "such as 99 (it is " +
                            quoted(text) + ").",
                 .code = ErrorCode::LimitNotANumber,
                 .field = Field::Limit,
                 .subject = std::string(text)};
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
        return Error{.message = "Type the number of matching items to replace in each file, a number of 1 or more "
                                "such as 99.",
                     .code = ErrorCode::LimitEmpty,
                     .field = Field::Limit,
                     .subject = std::string(text)};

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
        return Error{.message = "The number of matching items to replace in each file must be 1 or more (it is " +
                                quoted(text) + ").",
                     .code = ErrorCode::LimitBelowOne,
                     .field = Field::Limit,
                     .subject = std::string(text)};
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

namespace {

Error strayDollar(std::size_t dollar)
{
    return Error{.message = "The replacement has a \"$\" that is not followed by a group number, {name} or another "
                            "\"$\" (type $$ for a dollar sign).",
                 .code = ErrorCode::ReplacementStrayDollar,
                 .field = Field::Replace,
                 .offset = dollar};
}

Error unknownGroup(int group, int groups, std::size_t dollar)
{
    std::string has = groups == 0   ? "has no groups"
                      : groups == 1 ? "has only 1 group"
                                    : "has only " + std::to_string(groups) + " groups";
    return Error{.message = "The replacement refers to group " + std::to_string(group) +
                            ", but the regular expression " + has + ".",
                 .code = ErrorCode::ReplacementUnknownGroup,
                 .field = Field::Replace,
                 .offset = dollar,
                 .number = static_cast<std::uint64_t>(group),
                 .available = static_cast<std::uint64_t>(groups)};
}

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isNameCharacter(char c)
{
    return isDigit(c) || isAsciiLetter(c) || c == '_';
}

Error badEscape(std::string_view escape, std::size_t backslash)
{
    return Error{.message = "The replacement has \"" + std::string(escape) +
                            "\", which is not an escape: use \\U, \\L, \\E, \\u or \\l to change case, or \\\\ "
                            "for a backslash.",
                 .code = ErrorCode::ReplacementBadEscape,
                 .field = Field::Replace,
                 .subject = std::string(escape),
                 .offset = backslash};
}

enum class CaseMapping { Upper, Lower, Title };

// Appends one run of valid UTF-8 in `how`'s case, through ICU's full mapping
// for the root locale (the run is mapped as a whole, so that a final sigma
// sees what follows it).
void appendMappedRun(std::string& out, std::string_view run, CaseMapping how)
{
    if (run.empty())
        return;
    UErrorCode status = U_ZERO_ERROR;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(run.size()) + 4);
    const icu::StringPiece piece(run.data(), static_cast<int32_t>(run.size()));
    switch (how) {
    case CaseMapping::Upper:
        icu::CaseMap::utf8ToUpper("", 0, piece, sink, nullptr, status);
        break;
    case CaseMapping::Lower:
        icu::CaseMap::utf8ToLower("", 0, piece, sink, nullptr, status);
        break;
    case CaseMapping::Title:
        // One character: no word breaks to look for, and nothing to lower.
        icu::CaseMap::utf8ToTitle("", U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_LOWERCASE, nullptr, piece, sink,
                                  nullptr, status);
        break;
    }
    if (U_FAILURE(status))
        out.append(run);  // only a failure to allocate: the text stays as it was
}

// Appends `text` in `how`'s case; bytes that are not valid UTF-8 are copied
// as they are, each run of valid text between them mapped.
void appendMapped(std::string& out, std::string_view text, CaseMapping how)
{
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, length] = characterAt(text, i);
        if (c < 0) {
            appendMappedRun(out, text.substr(run, i - run), how);
            out.append(text.substr(i, length));
            run = i + length;
        }
        i += length;
    }
    appendMappedRun(out, text.substr(run), how);
}

}  // namespace

Result<std::vector<ReplacePlan::TemplatePiece>> ReplacePlan::parseTemplate(std::string_view text,
                                                                           const RegexMatcher& regex)
{
    std::vector<TemplatePiece> pieces;
    auto literal = [&](std::string_view t) {
        if (pieces.empty() || pieces.back().group >= 0 || pieces.back().change != CaseChange::None)
            pieces.push_back({});
        pieces.back().text.append(t);
    };
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t special = text.find_first_of("$\\", i);
        if (special == std::string_view::npos) {
            literal(text.substr(i));
            break;
        }
        literal(text.substr(i, special - i));
        i = special + 1;
        if (text[special] == '\\') {
            // Only a letter or a second backslash makes an escape; any other
            // backslash stays a byte, so templates written without escapes
            // in mind keep their meaning.
            CaseChange change = CaseChange::None;
            switch (i < text.size() ? text[i] : '\0') {
            case 'U': change = CaseChange::Upper; break;
            case 'L': change = CaseChange::Lower; break;
            case 'E': change = CaseChange::End; break;
            case 'u': change = CaseChange::NextTitle; break;
            case 'l': change = CaseChange::NextLower; break;
            case '\\':
                literal("\\");
                ++i;
                continue;
            default:
                if (i < text.size() && isAsciiLetter(text[i]))
                    return badEscape(text.substr(special, 2), special);
                literal("\\");
                continue;
            }
            pieces.push_back({{}, -1, change});
            ++i;
            continue;
        }
        const std::size_t dollar = special;
        if (i == text.size())
            return strayDollar(dollar);
        int group = -1;
        if (text[i] == '$') {
            literal("$");
            ++i;
            continue;
        }
        if (isDigit(text[i])) {
            // At most two digits: "$123" is group 12 and then "3".
            group = text[i++] - '0';
            if (i < text.size() && isDigit(text[i]))
                group = group * 10 + (text[i++] - '0');
        } else if (text[i] == '{') {
            const std::size_t close = text.find('}', i + 1);
            if (close == std::string_view::npos || close == i + 1)
                return strayDollar(dollar);
            const std::string_view inside = text.substr(i + 1, close - i - 1);
            if (!std::all_of(inside.begin(), inside.end(), isNameCharacter))
                return strayDollar(dollar);
            if (std::all_of(inside.begin(), inside.end(), isDigit)) {
                group = 0;
                for (char c : inside)
                    group = std::min(group * 10 + (c - '0'), 1000);  // anything past 99 is refused below
                if (group > 99)
                    return Error{.message = "The replacement refers to group " + std::string(inside) +
                                            ", but groups are numbered from 1 to 99.",
                                 .code = ErrorCode::ReplacementGroupPast99,
                                 .field = Field::Replace,
                                 .subject = std::string(inside),
                                 .offset = dollar,
                                 .number = static_cast<std::uint64_t>(group)};
            } else {
                group = regex.groupNumber(std::string(inside));
                if (group < 0)
                    return Error{.message = "The replacement refers to a group named " + quoted(inside) +
                                            ", which the regular expression does not have.",
                                 .code = ErrorCode::ReplacementUnknownName,
                                 .field = Field::Replace,
                                 .subject = std::string(inside),
                                 .offset = dollar};
            }
            i = close + 1;
        } else {
            return strayDollar(dollar);
        }
        if (group > regex.groupCount())
            return unknownGroup(group, regex.groupCount(), dollar);
        pieces.push_back({{}, group});
    }
    return pieces;
}

Result<ReplacePlan> ReplacePlan::prepare(const ReplaceSettings& settings)
{
    std::vector<std::size_t> enabled;
    for (std::size_t i = 0; i < settings.rules.size(); ++i)
        if (settings.rules[i].enabled)
            enabled.push_back(i);
    if (!enabled.empty()) {
        Result<std::uint64_t> limit = parsePassLimit(settings.passLimitText);
        if (!limit)
            return limit.error();
        Result<TextEncoding> encoding = TextEncoding::named(settings.encoding);
        if (!encoding)
            return encoding.error();
        auto set = std::make_shared<RuleSet>();
        for (std::size_t i : enabled) {
            const Rule& rule = settings.rules[i];
            ReplaceSettings one;
            one.findText = rule.findText;
            one.replacement = rule.replacement;
            one.matchCase = rule.matchCase;
            one.wholeWords = rule.wholeWords;
            one.preserveCase = rule.preserveCase;
            one.regex = rule.regex;
            one.passLimitText = settings.passLimitText;
            one.encoding = settings.encoding;
            one.anyLineEnd = settings.anyLineEnd;
            one.regexEngine = settings.regexEngine;
            one.utf8WhereValid = settings.utf8WhereValid;
            Result<ReplacePlan> prepared = prepare(one);
            if (!prepared) {
                Error refused = prepared.error();
                refused.rule = i;
                return refused;
            }
            if (enabled.size() == 1) {
                prepared->singleRule_ = i;
                return prepared;
            }
            const std::size_t k = set->plans.size();
            if (rule.regex) {
                set->anyRegex = true;
                set->separate.push_back(k);
            } else if (rule.matchCase && !(settings.anyLineEnd && line_ends::hasBreak(rule.findText))) {
                set->literals.add(rule.findText, k);
                set->longest = std::max(set->longest, rule.findText.size());
            } else if (rule.matchCase) {
                // Its line breaks match any line end: its own search, each break up to a CR LF.
                set->separate.push_back(k);
                set->longest = std::max(set->longest, 2 * rule.findText.size());
            } else {
                set->separate.push_back(k);
                // Each character may match a case variant of up to four bytes.
                set->longest = std::max(set->longest, 4 * rule.findText.size());
            }
            set->plans.push_back(std::move(*prepared));
            set->index.push_back(i);
        }
        set->literals.build();
        ReplacePlan plan(Matcher(std::string_view(), true), std::string(), *limit);
        plan.encoding_ = std::move(*encoding);
        plan.anyLineEnd_ = settings.anyLineEnd;
        plan.utf8WhereValid_ = settings.utf8WhereValid && !plan.encoding_.isUtf8();
        for (const ReplacePlan& one : set->plans)
            plan.lineEndsVary_ = plan.lineEndsVary_ || one.lineEndsVary();
        plan.ruleSet_ = std::move(set);
        return plan;
    }
    if (settings.findText.empty())
        return Error{.message = "Type the text to find in the Find field.",
                     .code = ErrorCode::FindEmpty,
                     .field = Field::Find};
    Result<std::uint64_t> limit = parsePassLimit(settings.passLimitText);
    if (!limit)
        return limit.error();
    Result<TextEncoding> encoding = TextEncoding::named(settings.encoding);
    if (!encoding)
        return encoding.error();
    std::optional<RegexMatcher> regex;
    std::vector<TemplatePiece> pieces;
    if (settings.regex) {
        Result<RegexMatcher> compiled = RegexMatcher::create(
            settings.anyLineEnd ? line_ends::anyLineEndPattern(settings.findText) : settings.findText,
            settings.matchCase, settings.regexEngine);
        if (!compiled) {
            Error refused = compiled.error();
            refused.subject = settings.findText;  // as typed, not as rewritten
            return refused;
        }
        Result<std::vector<TemplatePiece>> parsed = parseTemplate(settings.replacement, *compiled);
        if (!parsed)
            return parsed.error();
        regex.emplace(std::move(*compiled));
        pieces = std::move(*parsed);
    }
    // A regular expression never uses the literal search, so it gets an empty
    // one (which costs nothing to build).
    ReplacePlan plan(Matcher(settings.regex ? std::string_view() : std::string_view(settings.findText),
                             settings.matchCase, settings.anyLineEnd ? LineEnds::Any : LineEnds::Exact),
                     settings.replacement, *limit);
    plan.anyLineEnd_ = settings.anyLineEnd;
    plan.encoding_ = std::move(*encoding);
    plan.utf8WhereValid_ = settings.utf8WhereValid && !plan.encoding_.isUtf8();
    plan.wholeWords_ = settings.wholeWords;
    plan.preserveCase_ = settings.preserveCase && !settings.matchCase;
    plan.wordAtStart_ = isWordCharacter(characterAt(settings.findText, 0).first);
    plan.wordAtEnd_ = isWordCharacter(characterBefore(settings.findText, settings.findText.size()));
    plan.regex_ = std::move(regex);
    for (const TemplatePiece& piece : pieces) {
        plan.groupsWanted_ = std::max(plan.groupsWanted_, static_cast<std::size_t>(piece.group + 1));
        plan.caseEscapes_ = plan.caseEscapes_ || piece.change != CaseChange::None;
    }
    plan.template_ = std::move(pieces);
    if (settings.anyLineEnd) {
        if (!plan.regex_)
            plan.lineEndsVary_ = line_ends::hasBreak(plan.replacement_);
        for (const TemplatePiece& piece : plan.template_)
            plan.lineEndsVary_ = plan.lineEndsVary_ || (piece.group < 0 && line_ends::hasBreak(piece.text));
    }
    if (plan.preserveCase_ && !plan.regex_) {
        for (CaseForm form : {CaseForm::AsTyped, CaseForm::Lower, CaseForm::Upper, CaseForm::Capitalised})
            plan.caseForms_.push_back(withCaseForm(plan.replacement_, form));
    }
    return plan;
}

std::vector<std::string_view> ReplacePlan::replacementTexts() const
{
    if (!ruleSet_)
        return {replacement_};
    std::vector<std::string_view> texts;
    for (const ReplacePlan& plan : ruleSet_->plans)
        texts.push_back(plan.replacement());
    return texts;
}

std::string_view ReplacePlan::replacementFor(std::string_view match, const std::vector<std::string_view>& groups,
                                             std::string& scratch, std::string_view fileLineEnd) const
{
    if (fileLineEnd.empty())
        fileLineEnd = "\n";
    if (!regex_) {
        const std::string_view text =
            preserveCase_ ? caseForms_[static_cast<std::size_t>(caseFormOf(match))] : replacement_;
        if (!lineEndsVary_)
            return text;
        scratch.clear();
        line_ends::appendWithLineEnds(scratch, text, line_ends::lineEndsOf(match), fileLineEnd);
        return scratch;
    }
    scratch.clear();
    // The template's own line ends, written in the match's style.
    std::optional<line_ends::LineEndWriter> lineEnds;
    std::string ownText;
    if (lineEndsVary_)
        lineEnds.emplace(match, fileLineEnd);
    const auto literalText = [&](const std::string& text) -> std::string_view {
        if (!lineEnds)
            return text;
        ownText.clear();
        lineEnds->append(ownText, text);
        return ownText;
    };
    if (!caseEscapes_) {
        for (const TemplatePiece& piece : template_) {
            if (piece.group < 0)
                scratch.append(literalText(piece.text));
            else if (static_cast<std::size_t>(piece.group) < groups.size())
                scratch.append(groups[static_cast<std::size_t>(piece.group)]);
        }
    } else {
        // The text under \U or \L is gathered in `span` and mapped when the
        // span ends, as one run; a pending \u or \l maps the next character
        // itself, whatever span is open.
        std::string span;
        CaseChange spanCase = CaseChange::None;
        CaseChange next = CaseChange::None;
        const auto flush = [&] {
            appendMapped(scratch, span, spanCase == CaseChange::Upper ? CaseMapping::Upper : CaseMapping::Lower);
            span.clear();
        };
        const auto put = [&](std::string_view t) {
            if (next != CaseChange::None && !t.empty()) {
                const auto [c, length] = characterAt(t, 0);
                flush();
                if (c < 0)
                    scratch.append(t.substr(0, length));  // not a character: passes through, and uses up the escape
                else
                    appendMapped(scratch, t.substr(0, length),
                                 next == CaseChange::NextTitle ? CaseMapping::Title : CaseMapping::Lower);
                next = CaseChange::None;
                t.remove_prefix(length);
            }
            (spanCase == CaseChange::None ? scratch : span).append(t);
        };
        for (const TemplatePiece& piece : template_) {
            switch (piece.change) {
            case CaseChange::None:
                if (piece.group < 0)
                    put(literalText(piece.text));
                else if (static_cast<std::size_t>(piece.group) < groups.size())
                    put(groups[static_cast<std::size_t>(piece.group)]);
                break;
            case CaseChange::Upper:
            case CaseChange::Lower:
            case CaseChange::End:
                flush();
                spanCase = piece.change == CaseChange::End ? CaseChange::None : piece.change;
                break;
            case CaseChange::NextTitle:
            case CaseChange::NextLower:
                next = piece.change;
                break;
            }
        }
        flush();
    }
    if (preserveCase_)
        scratch = withCaseForm(scratch, caseFormOf(match));
    return scratch;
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

// The literal search from `from` of the text after the caret, for a pass
// rule (positions from the caret). Searching only what lies after the caret
// keeps the inserted text out of every later search, so the passes always
// end.
auto literalFind(const Matcher& matcher, const EditBuffer& buffer, piece_search::PieceSearch& pieces,
                 std::size_t listed)
{
    return [&matcher, &buffer, &pieces, listed](std::size_t from, std::uint64_t, Match& out) {
        // Searching from `from` as if the caret were there: the pieces'
        // lists answer for any position further on.
        const std::optional<Match> m = nextMatch(matcher, buffer.textAfterCaret().substr(from), pieces, listed);
        if (!m)
            return false;
        out = Match{from + m->pos, m->length};
        return true;
    };
}

// The passes, instantiated with and without an observer so that the plain
// run tests nothing per replacement.
template <bool kObserved>
std::uint64_t replacePasses(EditBuffer& buffer, const ReplacePlan& plan, std::atomic<std::uint64_t>* caretProgress,
                            ReplaceObserver* observer, std::uint64_t* remaining)
{
    const Matcher& matcher = plan.matcher();
    const std::size_t start = buffer.textAfterCaret().size();
    piece_search::PieceSearch pieces(matcher, buffer.textAfterCaret());
    // Nothing is refused: a literal match is never empty, and has no edges to check here.
    auto rule = pass_rule::makePassRule<false>(
        plan.limit(), 0, literalFind(matcher, buffer, pieces, start), [](const Match&) { return false; },
        [](std::size_t) -> std::size_t { return 1; });
    // The caret is passed on once per kCaretProgressStep bytes at most.
    constexpr EditBuffer::Pos kCaretProgressStep = EditBuffer::Pos{1} << 20;
    EditBuffer::Pos nextProgress = caretProgress != nullptr ? 0 : INT64_MAX;
    Match m;
    while (rule.next(m)) {
        const EditBuffer::Pos pos = buffer.caretPosition() + static_cast<EditBuffer::Pos>(m.pos);
        const auto length = static_cast<EditBuffer::Pos>(m.length);
        buffer.setCaret(pos);
        buffer.setSelectionLength(length);
        bool take = true;
        if constexpr (kObserved) {
            take = !observer->filters() || observer->takes(buffer, pos, length, plan.replacement());
            if (take)
                observer->replacing(buffer, pos, length, plan.replacement());
        }
        if (take)
            buffer.replaceSelection(plan.replacement());
        else
            buffer.setCaret(pos + length);  // left as it is: the caret after it
        rule.rebase(0);  // the caret is at the end of the replacement
        if (buffer.caretPosition() >= nextProgress) [[unlikely]] {
            caretProgress->store(static_cast<std::uint64_t>(buffer.caretPosition()), std::memory_order_relaxed);
            nextProgress = buffer.caretPosition() + kCaretProgressStep;
        }
    }
    if (remaining != nullptr)
        *remaining = rule.countRest();
    return rule.taken();
}

// The character ending at `end` of the text as it was, seen through `rest`
// (the text as it was from the caret on) and `tail` (its last bytes before
// the caret, at most four).
std::int32_t originalBefore(std::string_view tail, std::string_view rest, std::size_t end)
{
    if (end >= 4)
        return characterBefore(rest, end);
    char window[8];
    const std::size_t fromTail = std::min(tail.size(), 4 - end);
    std::copy(tail.end() - static_cast<std::ptrdiff_t>(fromTail), tail.end(), window);
    std::copy(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(end), window + fromTail);
    return characterBefore(std::string_view(window, fromTail + end), fromTail + end);
}

// Keeps the last (at most) four bytes of `tail` followed by `more`.
void keepTail(std::string& tail, std::string_view more)
{
    if (more.size() >= 4) {
        tail.assign(more.substr(more.size() - 4));
        return;
    }
    tail.append(more);
    if (tail.size() > 4)
        tail.erase(0, tail.size() - 4);
}

// Moves the caret to the match at `pos` (`length` bytes) and puts `replacement`
// in its place, telling the observer first; passes the caret on as
// replacePasses does.
// Returns false when a filtering observer left the match as it is.
template <bool kObserved>
bool replaceAt(EditBuffer& buffer, EditBuffer::Pos pos, EditBuffer::Pos length, std::string_view replacement,
               ReplaceObserver* observer)
{
    buffer.setCaret(pos);
    buffer.setSelectionLength(length);
    if constexpr (kObserved) {
        if (observer->filters() && !observer->takes(buffer, pos, length, replacement)) {
            buffer.setCaret(pos + length);  // left as it is: the caret after it
            return false;
        }
        observer->replacing(buffer, pos, length, replacement);
    }
    buffer.replaceSelection(replacement);
    return true;
}

// The file's first line end as the passes begin, for replacements whose line
// ends follow the matches (empty when none is needed, or there is none).
std::string fileLineEndOf(const EditBuffer& buffer, const ReplacePlan& plan)
{
    if (!plan.lineEndsVary())
        return {};
    const auto [before, after] = buffer.pieces();
    return std::string(line_ends::firstLineEnd(before, after));
}

// One character on from `at`, or a whole CR LF where line ends match any
// style, so that no search starts inside one.
std::size_t passStep(const ReplacePlan& plan, std::string_view text, std::size_t at)
{
    if (plan.anyLineEnd() && line_ends::lineEndAt(text, at) == 2)
        return 2;
    return pass_rule::characterStep(text, at);
}

// Stores the caret for another thread once per MiB at most.
struct CaretReporter {
    std::atomic<std::uint64_t>* to;
    EditBuffer::Pos next;

    explicit CaretReporter(std::atomic<std::uint64_t>* progress)
        : to(progress), next(progress != nullptr ? 0 : INT64_MAX)
    {
    }
    void report(EditBuffer::Pos caret)
    {
        if (caret >= next) [[unlikely]] {
            to->store(static_cast<std::uint64_t>(caret), std::memory_order_relaxed);
            next = caret + (EditBuffer::Pos{1} << 20);
        }
    }
};

// The passes for a literal find text with Whole Words or Preserve Case: the
// same literal search (in pieces on several threads for a long text), with
// each occurrence's word edges checked on the text as it was (the bytes
// before the caret are the previous match's, or the text's own before the
// first pass).
template <bool kObserved>
std::uint64_t literalModePasses(EditBuffer& buffer, const ReplacePlan& plan,
                                std::atomic<std::uint64_t>* caretProgress, ReplaceObserver* observer,
                                std::uint64_t* remaining)
{
    const Matcher& matcher = plan.matcher();
    const std::size_t listed = buffer.textAfterCaret().size();
    piece_search::PieceSearch pieces(matcher, buffer.textAfterCaret());
    const std::vector<std::string_view> noGroups;
    std::string scratch;
    std::string tail;
    keepTail(tail, buffer.pieces().first);
    const bool wholeWords = plan.wholeWords();
    const auto refuse = [&](const Match& m) {
        const std::string_view rest = buffer.textAfterCaret();
        return wholeWords &&
               pass_rule::splitsWord(
                   plan.wordAtStart(), plan.wordAtEnd(), [&] { return originalBefore(tail, rest, m.pos); },
                   [&] { return characterAt(rest, m.pos + m.length).first; });
    };
    const auto step = [&](std::size_t at) { return passStep(plan, buffer.textAfterCaret(), at); };
    const std::string fileLineEnd = fileLineEndOf(buffer, plan);
    // Positions from the caret.
    auto rule = pass_rule::makePassRule<false>(plan.limit(), 0, literalFind(matcher, buffer, pieces, listed), refuse,
                                               step);
    CaretReporter progress(caretProgress);
    Match m;
    while (rule.next(m)) {
        const std::string_view rest = buffer.textAfterCaret();
        const std::size_t end = m.pos + m.length;
        const std::string_view matched = rest.substr(m.pos, m.length);
        const std::string_view replacement = plan.replacementFor(matched, noGroups, scratch, fileLineEnd);
        keepTail(tail, rest.substr(0, end));  // before the buffer changes: rest points into it
        replaceAt<kObserved>(buffer, buffer.caretPosition() + static_cast<EditBuffer::Pos>(m.pos),
                             static_cast<EditBuffer::Pos>(m.length), replacement, observer);
        rule.rebase(0);
        progress.report(buffer.caretPosition());
    }
    if (remaining != nullptr)
        *remaining = rule.countRest();
    return rule.taken();
}

// A match found by regexPasses, with what replaces it (worked out while the
// bytes it came from were still there).
struct RegexFound {
    std::size_t start = 0;  // in the text as it was
    std::size_t end = 0;
    std::string replacement;
};

// The passes for a regular expression, walking the text as it was the way
// RE2's GlobalReplace walks its subject.
//
// From the caret at 0 the text is searched in place: the text after the
// caret is the text as it was from `base` (the end of the last match) on,
// and each match is looked for before the one ahead of it is replaced, so
// every search starts at least one byte after `base` (the one byte of
// context RE2 reads for '\b' and '(?m)^' is still there), or at 0 on the
// first. From a caret further on, the text before it would be missing as
// context, so a copy of the whole text is searched instead; unless that text
// is no text (BeforeCaret::notText): then the caret is where the subject
// starts, and it is searched in place as from 0.
template <bool kObserved>
std::uint64_t regexPasses(EditBuffer& buffer, const ReplacePlan& plan, std::atomic<std::uint64_t>* caretProgress,
                          ReplaceObserver* observer, std::uint64_t* remaining, BeforeCaret before)
{
    const RegexMatcher& regex = *plan.regex();
    const bool pcre2 = regex.engine() == RegexEngine::Pcre2;
    // The in-place view keeps one byte before each search's start; a
    // lookbehind may read more, so such a pattern searches a copy.
    const bool inPlace =
        regex.contextBefore() <= 1 && (buffer.caretPosition() == 0 || before == BeforeCaret::notText);
    std::string copy;
    std::size_t copyStart = 0;  // where the copy starts in the text
    if (!inPlace) {
        const auto [head, after] = buffer.pieces();
        if (before == BeforeCaret::notText) {
            copyStart = head.size();  // the subject starts at the caret
            copy.assign(after);
        } else {
            copy.reserve(head.size() + after.size());
            copy.append(head);
            copy.append(after);
        }
    }
    std::size_t base = static_cast<std::size_t>(buffer.caretPosition());
    // The text as it was from viewStart on.
    const auto view = [&]() -> std::string_view { return inPlace ? buffer.textAfterCaret() : std::string_view(copy); };
    const auto viewStart = [&]() -> std::size_t { return inPlace ? base : copyStart; };
    std::string tail;  // in place: the last bytes of the text as it was before base, for word edges
    std::vector<std::string_view> groups;
    std::string scratch;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(regex_detail::pcre2FileBudgetMilliseconds());

    // Positions in the text as it was; each search and its edge checks run
    // before the buffer changes again.
    const auto find = [&](std::size_t at, std::uint64_t, Match& out) {
        if (pcre2 && std::chrono::steady_clock::now() > deadline)
            throw RegexTooCostly();
        const std::string_view text = view();
        const std::size_t offset = viewStart();
        if (at > offset + text.size() || !regex.find(text, at - offset, plan.groupsWanted(), groups))
            return false;
        out = Match{offset + static_cast<std::size_t>(groups[0].data() - text.data()), groups[0].size()};
        return true;
    };
    const bool wholeWords = plan.wholeWords();
    const auto refuse = [&](const Match& m) {
        if (!wholeWords || m.length == 0)
            return false;
        const std::string_view text = view();
        const std::size_t offset = viewStart();
        const std::size_t start = m.pos - offset;
        const std::size_t end = start + m.length;
        return pass_rule::splitsWord(
            isWordCharacter(characterAt(text, start).first), isWordCharacter(characterBefore(text, end)),
            [&] { return !inPlace || offset == 0 ? characterBefore(text, start) : originalBefore(tail, text, start); },
            [&] { return characterAt(text, end).first; });
    };
    // PCRE2 takes an encoded surrogate for three bytes outside UTF-8, RE2 for one character.
    const auto step = [&](std::size_t at) {
        const std::string_view text = view();
        const std::size_t pos = at - viewStart();
        if (plan.anyLineEnd() && line_ends::lineEndAt(text, pos) == 2)
            return std::size_t{2};
        return pcre2 ? pass_rule::characterStep(text, pos) : pass_rule::regexStep(text, pos);
    };
    const std::string fileLineEnd = fileLineEndOf(buffer, plan);
    auto rule = pass_rule::makePassRule<true>(plan.limit(), base, find, refuse, step);
    // Takes the next match the rule gives, with its replacement (worked out
    // from the groups of the search that found it); false when none is left.
    const auto take = [&](RegexFound& out) {
        Match m;
        if (!rule.next(m))
            return false;
        out.start = m.pos;
        out.end = m.pos + m.length;
        out.replacement.assign(plan.replacementFor(groups[0], groups, scratch, fileLineEnd));
        return true;
    };

    CaretReporter progress(caretProgress);
    std::uint64_t count = 0;
    RegexFound current;
    RegexFound next;
    bool haveCurrent = take(current);
    while (haveCurrent) {
        const bool haveNext = take(next);
        // Past the limit, counted while the text before the last match is
        // still there: '^', '\b' and the like read it.
        if (!haveNext && remaining != nullptr)
            *remaining = rule.countRest();
        if (inPlace)
            keepTail(tail, buffer.textAfterCaret().substr(0, current.end - base));
        replaceAt<kObserved>(buffer, buffer.caretPosition() + static_cast<EditBuffer::Pos>(current.start - base),
                             static_cast<EditBuffer::Pos>(current.end - current.start), current.replacement,
                             observer);
        base = current.end;
        ++count;
        progress.report(buffer.caretPosition());
        std::swap(current, next);
        haveCurrent = haveNext;
    }
    return count;
}

// The passes for a rule list: the rules are searched in a copy of the text as
// it was (the subject starting at the caret when what is before it is not
// text), and each match taken is replaced in the buffer at once.
template <bool kObserved>
std::uint64_t rulePasses(EditBuffer& buffer, const ReplacePlan& plan, std::atomic<std::uint64_t>* caretProgress,
                         ReplaceObserver* observer, std::uint64_t* remaining, BeforeCaret before)
{
    const RuleSet& set = *plan.ruleSet();
    const auto caret = static_cast<std::size_t>(buffer.caretPosition());
    const std::size_t skip = before == BeforeCaret::notText ? caret : 0;
    std::string copy;
    {
        const auto [head, tail] = buffer.pieces();
        copy.reserve(head.size() + tail.size() - skip);
        copy.append(head.substr(std::min(skip, head.size())));
        copy.append(tail.substr(skip > head.size() ? skip - head.size() : 0));
    }
    RulePass pass(set, copy, caret - skip, plan.limit());
    const std::string fileLineEnd = fileLineEndOf(buffer, plan);
    std::string scratch;
    CaretReporter progress(caretProgress);
    auto delta = static_cast<EditBuffer::Pos>(skip);  // a buffer position less the copy's
    RuleMatch m;
    while (pass.next(m)) {
        const std::string_view replacement = pass.replacementFor(m, scratch, fileLineEnd);
        if constexpr (kObserved)
            observer->rule = set.index[m.rule];
        if (replaceAt<kObserved>(buffer, static_cast<EditBuffer::Pos>(m.pos) + delta,
                                 static_cast<EditBuffer::Pos>(m.length), replacement, observer))
            delta += static_cast<EditBuffer::Pos>(replacement.size()) - static_cast<EditBuffer::Pos>(m.length);
        progress.report(buffer.caretPosition());
    }
    if (remaining != nullptr)
        *remaining = pass.countRest();
    return pass.taken();
}

template <bool kObserved>
std::uint64_t modePasses(EditBuffer& buffer, const ReplacePlan& plan, std::atomic<std::uint64_t>* caretProgress,
                         ReplaceObserver* observer, std::uint64_t* remaining, BeforeCaret before)
{
    if (plan.ruleSet() != nullptr)
        return rulePasses<kObserved>(buffer, plan, caretProgress, observer, remaining, before);
    if (plan.regex() != nullptr)
        return regexPasses<kObserved>(buffer, plan, caretProgress, observer, remaining, before);
    return literalModePasses<kObserved>(buffer, plan, caretProgress, observer, remaining);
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
                               std::atomic<std::uint64_t>* caretProgress, ReplaceObserver* observer,
                               std::uint64_t* remaining, BeforeCaret before)
{
    if (remaining != nullptr)
        *remaining = 0;
    if (observer != nullptr)
        observer->rule = plan.singleRule();
    // Only a regular expression reads the text before the caret as more than
    // a character that is not a word character, which a byte-order mark is.
    if (!plan.plainLiteral()) {
        if (observer != nullptr)
            return modePasses<true>(buffer, plan, caretProgress, observer, remaining, before);
        return modePasses<false>(buffer, plan, caretProgress, nullptr, remaining, before);
    }
    if (observer != nullptr)
        return replacePasses<true>(buffer, plan, caretProgress, observer, remaining);
    return replacePasses<false>(buffer, plan, caretProgress, nullptr, remaining);
}

Result<std::uint64_t> runReplacePasses(EditBuffer& buffer, const ReplaceSettings& settings)
{
    Result<ReplacePlan> plan = ReplacePlan::prepare(settings);
    if (!plan)
        return plan.error();
    return runReplacePasses(buffer, *plan);
}

}  // namespace tressel
