// SPDX-License-Identifier: Apache-2.0
#include "stream/stream_edit.h"
#include "stream/stream_regex.h"
#include "stream/stream_window.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include "base/ordered_pool.h"
#include "io/file_io.h"
#include "text/line_ends.h"
#include "text/matcher_impl.h"
#include "text/pass_rule.h"
#include "text/rule_set.h"

namespace tressel::stream {

namespace {

// A few MiB: copying from the page cache into a small buffer, and searching
// it right after, is faster than into a large one (1 and 4 MiB measured
// against 16 and 64 MiB), and memory stays low.
constexpr std::size_t kDefaultWindow = std::size_t{4} << 20;

// Bytes before the search start kept in the buffer: the character before a
// match, for word edges, is at most four bytes long.
constexpr std::size_t kBefore = 4;
// Bytes after a match that tell whether its last character is whole, and
// what the character after it is (for word edges).
constexpr std::size_t kAfter = 4;
// Replacements told to the sink at once, at most.
constexpr std::size_t kBatch = 4096;
// Matches found ahead by one search at most.
constexpr std::size_t kChain = 256;
// An edit in pieces: each piece's window, at most, and the threads it takes
// at most (the thread telling the sink keeps up with about this many).
constexpr std::size_t kPieceWindow = std::size_t{1} << 20;
constexpr std::size_t kPieceThreads = 8;

// The latest position at or before `to` where a character starts, for a
// search over `hay` (its first byte counting as a character start, as
// Matcher counts it), found from `to` back; 0 when none is after 0.
std::size_t characterStartAtOrBefore(std::string_view hay, std::size_t to)
{
    const auto* s = reinterpret_cast<const matcher_detail::Byte*>(hay.data());
    while (to > 0 && !matcher_detail::isBoundary(s, hay.size(), to))
        --to;
    return to;
}

// One window's search for the pass rule. The matches found ahead by one
// chain search from `chained` on, each from the end of the one before, are
// good while the pass goes on from the end of the last one handed on
// (`chainEnd`). Only a match that ends by `sure` is handed on: one past it
// ends the window's pass, and is kept as `unsureAt`. Held by value in the
// rule, so that the dense loop keeps this state in registers.
struct ChainSearch {
    const Matcher* matcher;
    std::string_view text;
    std::size_t sure;
    std::size_t chain;
    Match* ahead;
    const Match* aheadNext = nullptr;  // the next of the matches found ahead
    const Match* aheadEnd = nullptr;
    std::size_t stopAt = SIZE_MAX;  // matches starting here or later belong to the next piece
    std::size_t chained = 0;
    std::size_t chainEnd = 0;
    bool unsure = false;
    std::size_t unsureAt = 0;
    bool past = false;  // a match at or after stopAt ended the pass

    bool operator()(std::size_t at, std::uint64_t wanted, Match& out)
    {
        if (aheadNext == aheadEnd || at != chainEnd) {
            chained = at;
            const auto most = static_cast<std::size_t>(std::min<std::uint64_t>(chain, wanted));
            aheadNext = ahead;
            aheadEnd = ahead + matcher->findChain(text.substr(chained), ahead, most);
            if (aheadNext == aheadEnd)
                return false;
        }
        const Match m = *aheadNext++;
        const std::size_t matchStart = chained + m.pos;
        chainEnd = matchStart + m.length;
        if (matchStart >= stopAt) {
            past = true;
            aheadNext = aheadEnd;
            return false;
        }
        if (chainEnd > sure) {
            unsure = true;
            unsureAt = matchStart;
            return false;
        }
        out = Match{matchStart, m.length};
        return true;
    }
};

}  // namespace

Result<std::string> firstLineEnd(Source& source)
{
    char piece[64 << 10];
    bool lastWasCr = false;  // a CR ended the last piece: the next byte decides
    for (std::uint64_t at = 0;;) {
        const std::int64_t got = source.read(at, piece, sizeof piece);
        if (got < 0)
            return Error{"cannot read: " + fileio::systemReason(static_cast<int>(-got))};
        if (got == 0)
            return std::string(lastWasCr ? "\r" : "");
        const std::string_view bytes(piece, static_cast<std::size_t>(got));
        if (lastWasCr)
            return std::string(bytes[0] == '\n' ? "\r\n" : "\r");
        const std::size_t i = bytes.find_first_of("\r\n");
        if (i != std::string_view::npos && (bytes[i] == '\n' || i + 1 < bytes.size()))
            return std::string(bytes.substr(i, line_ends::lineEndAt(bytes, i)));
        lastWasCr = i != std::string_view::npos;
        at += static_cast<std::uint64_t>(got);
    }
}

bool handles(const ReplacePlan& plan)
{
    if (plan.regex() != nullptr)
        return streamsRegex(plan);
    return plan.ruleSet() == nullptr || !plan.ruleSet()->anyRegex;
}

namespace {
std::atomic<std::size_t> windowForTesting{0};
}  // namespace

void setWindowForTesting(std::size_t bytes)
{
    windowForTesting = bytes;
}

std::size_t windowSize()
{
    if (const std::size_t forced = windowForTesting.load(); forced != 0)
        return forced;
    static const std::size_t size = [] {
        const char* text = std::getenv("TRESSEL_STREAM_WINDOW");
        if (text == nullptr || *text == '\0')
            return kDefaultWindow;
        char* end = nullptr;
        errno = 0;
        const unsigned long long n = std::strtoull(text, &end, 10);
        if (errno != 0 || *end != '\0' || n == 0)
            return kDefaultWindow;
        return static_cast<std::size_t>(n);
    }();
    return size;
}

namespace {

// edit() for a rule list: the same windows, each searched by one RulePass
// that looks only at matches starting early enough for every rule's
// longest match and the bytes after it to be in the window.
Result<Outcome> editRules(Source& source, std::uint64_t start, const ReplacePlan& plan, Sink& sink,
                          const Options& options)
{
    const RuleSet& set = *plan.ruleSet();
    const std::size_t longest = set.longest;
    const std::size_t after = std::max(options.lookAfter, kAfter);
    const std::size_t kept = kBefore + 3 + longest + after;
    const std::size_t capacity = std::max(options.window != 0 ? options.window : windowSize(), kept + 16);

    Outcome out;
    Window window(source, capacity);
    if (!window.allocate())
        return Error{"not enough memory to hold the file's window (" + std::to_string(capacity) + " bytes)"};
    const std::unique_ptr<Replaced[]> found(new (std::nothrow) Replaced[kBatch]);
    if (!found)
        return Error{"not enough memory to hold the file's window (" + std::to_string(capacity) + " bytes)"};
    // Replacements that are not a rule's fixed text live here until told.
    std::vector<std::string> made(kBatch);
    Result<std::string> lineEnd = fileLineEndFor(plan, source, options);
    if (!lineEnd)
        return lineEnd.error();
    const std::string fileLineEnd = std::move(*lineEnd);
    std::size_t foundCount = 0;
    std::string scratch;
    std::uint64_t told = 0;
    std::uint64_t from = start;
    const auto tellUnchanged = [&](std::uint64_t to) { return stream::tellUnchanged(sink, window, to, told, out.newSize); };
    const auto tellFound = [&] {
        return stream::tellFound(sink, window, found.get(), foundCount, told, out.newSize, kBefore);
    };

    // The filter has been told of the text before here.
    std::uint64_t filterTold = start;
    const auto tellFilter = [&](std::uint64_t to) {
        if (to <= filterTold)
            return;
        options.filter->text(filterTold, window.from(filterTold).substr(0, static_cast<std::size_t>(to - filterTold)));
        filterTold = to;
    };

    const std::uint64_t limit = plan.limit();
    for (;;) {
        if (const int err = window.fill(options.readBytes); err != 0)
            return Error{"cannot read: " + fileio::systemReason(err)};
        out.size = window.end();
        if (from > window.end())
            from = window.end();
        const std::uint64_t base = window.start();
        const std::string_view text = window.from(base);
        const auto at = static_cast<std::size_t>(from - base);
        // Matches starting before here are whole in the window, and so is
        // every rule's longest match there: the rule listed first is known.
        std::size_t startLimit = RulePass::kNoLimit;
        if (!window.atEnd()) {
            const std::size_t safe = text.size() - std::min(text.size(), longest + after);
            startLimit = safe <= at ? at : at + characterStartAtOrBefore(text.substr(at), safe - at);
        }
        RulePass pass(set, text, at, limit - out.replacements - out.refused, startLimit);
        const std::uint64_t before = out.replacements + out.refused;
        std::uint64_t grown = 0;
        RuleMatch m;
        while (pass.next(m)) {
            std::string_view replacement = pass.replacementFor(m, scratch, fileLineEnd);
            if (options.filter != nullptr) {
                tellFilter(base + m.pos);
                if (!options.filter->takes(base + m.pos, text.substr(m.pos, m.length), replacement)) {
                    ++out.refused;
                    continue;
                }
            }
            if (replacement.data() == scratch.data()) {
                made[foundCount].assign(replacement);
                replacement = made[foundCount];
            }
            grown += replacement.size() - m.length;
            found[foundCount++] = Replaced{base + m.pos, m.length, replacement, set.index[m.rule]};
            if (foundCount == kBatch) {
                out.replacements = before + pass.taken() - out.refused;
                out.newSize += grown;
                grown = 0;
                if (!tellFound()) {
                    out.sinkEnded = true;
                    return out;
                }
            }
        }
        out.replacements = before + pass.taken() - out.refused;
        out.newSize += grown;
        out.remaining += pass.countRest();
        if (!tellFound()) {
            out.sinkEnded = true;
            return out;
        }
        if (window.atEnd()) {
            if (!tellUnchanged(window.end()))
                out.sinkEnded = true;
            return out;
        }
        const std::uint64_t next = base + std::max(pass.at(), startLimit);
        if (!tellUnchanged(next)) {
            out.sinkEnded = true;
            return out;
        }
        from = next;
        if (options.searchedBytes != nullptr)
            options.searchedBytes->store(out.newSize, std::memory_order_relaxed);
        if (options.stop != nullptr && options.stop->load(std::memory_order_relaxed)) {
            out.stopped = true;
            return out;
        }
        const std::uint64_t keepFrom = std::max(window.start(), next - std::min<std::uint64_t>(next, kBefore));
        if (options.filter != nullptr)
            tellFilter(keepFrom);
        window.dropBefore(keepFrom);
    }
}

Result<Outcome> editLiteral(Source& source, const Range& range, const ReplacePlan& plan, Sink& sink,
                            const Options& options, Scratch* reuse, Handoff* handoff)
{
    const std::uint64_t start = range.start;
    const Matcher& matcher = plan.matcher();
    const std::size_t needle = matcher.needle().size();
    // The longest match: with case ignored each needle character may match
    // a case variant of up to four bytes, and with any line end an LF may
    // match a CR LF.
    const std::size_t longest = std::max(matcher.longestMatch(), needle);
    const std::size_t after = std::max(options.lookAfter, kAfter);
    // What a window keeps of the last one, at most: the bytes before the
    // search start, and a match that may go on past the window's end.
    const std::size_t kept = kBefore + 3 + longest + after;
    const std::size_t capacity = std::max(options.window != 0 ? options.window : windowSize(), kept + 16);

    Outcome out;
    Window window(source, capacity, range.origin);
    Scratch own;
    Scratch& scratchBuffers = reuse != nullptr ? *reuse : own;
    if (!window.allocate(&scratchBuffers.window))
        return Error{"not enough memory to hold the file's window (" + std::to_string(capacity) + " bytes)"};

    const std::vector<std::string_view> noGroups;
    std::string scratch;
    // Without Preserve Case, or line ends that follow the match, every match
    // gets the same replacement.
    const bool fixed = !plan.preserveCase() && !plan.lineEndsVary();
    const std::string_view fixedReplacement = plan.replacement();
    // Replacements whose line ends follow their match, each kept once for
    // the batches that point at it (a few: the styles that occur).
    std::unordered_set<std::string> madeReplacements;
    std::string_view lastMade;
    Result<std::string> lineEnd = fileLineEndFor(plan, source, options);
    if (!lineEnd)
        return lineEnd.error();
    const std::string fileLineEnd = std::move(*lineEnd);
    std::unique_ptr<Replaced[]>& found = scratchBuffers.found;
    if (!found)
        found.reset(new (std::nothrow) Replaced[kBatch]);
    if (!found)
        return Error{"not enough memory to hold the file's window (" + std::to_string(capacity) + " bytes)"};
    std::size_t foundCount = 0;
    // A skipped match breaks the chain: with Whole Words, one search at a time.
    const std::size_t chain = plan.wholeWords() ? 1 : kChain;
    Match ahead[kChain];
    std::uint64_t told = range.told;  // the sink has been told of the text before here
    std::uint64_t from = start;  // where the search stands
    const auto tellUnchanged = [&](std::uint64_t to) { return stream::tellUnchanged(sink, window, to, told, out.newSize); };
    // Tells the sink of the replacements found; the bytes before their end
    // that later searches and the next window read are put back as they
    // were, should the sink change them.
    const auto tellFound = [&] {
        return stream::tellFound(sink, window, found.get(), foundCount, told, out.newSize, kBefore);
    };

    // The filter has been told of the text before here.
    std::uint64_t filterTold = start;
    const auto tellFilter = [&](std::uint64_t to) {
        if (to <= filterTold)
            return;
        options.filter->text(filterTold, window.from(filterTold).substr(0, static_cast<std::size_t>(to - filterTold)));
        filterTold = to;
    };

    const bool wholeWords = plan.wholeWords();
    const std::uint64_t limit = plan.limit() - range.used;
    for (;;) {
        if (const int err = window.fill(options.readBytes); err != 0)
            return Error{"cannot read: " + fileio::systemReason(err)};
        out.size = window.end();
        if (from > window.end())
            from = window.end();  // a text shorter than its byte-order mark

        // Positions from here on are in `text`, the window's bytes. A match
        // is sure when it ends by `sure`: the bytes after it that decide it
        // are in the window.
        const std::uint64_t base = window.start();
        const std::string_view text = window.from(base);
        const std::size_t sure = window.atEnd() ? text.size() : text.size() - std::min(text.size(), after);
        // Word edges in the text as it was: at least kBefore bytes before the
        // search start are in the window, or all there are.
        const auto refuse = [&](const Match& m) {
            return wholeWords && pass_rule::splitsWord(
                                     plan.wordAtStart(), plan.wordAtEnd(),
                                     [&] { return characterBefore(text, m.pos); },
                                     [&] { return characterAt(text, m.pos + m.length).first; });
        };
        const auto step = [&](std::size_t at) {
            if (plan.anyLineEnd() && line_ends::lineEndAt(text, at) == 2)
                return std::size_t{2};  // a CR LF is one line end: no search starts inside it
            return pass_rule::characterStep(text, at);
        };
        ChainSearch search{&matcher, text, sure, chain, ahead};
        if (range.stopAt - base < text.size())
            search.stopAt = static_cast<std::size_t>(range.stopAt - base);
        auto rule = pass_rule::makePassRule<false>(limit - out.replacements - out.refused,
                                                   static_cast<std::size_t>(from - base), search, refuse, step);
        const std::uint64_t before = out.replacements + out.refused;
        std::uint64_t grown = 0;  // added to out.newSize before the sink hears of it
        Match m;
        while (rule.next(m)) {
            std::string_view replacement = fixed ? fixedReplacement
                                                 : plan.replacementFor(text.substr(m.pos, m.length), noGroups,
                                                                       scratch, fileLineEnd);
            if (plan.lineEndsVary()) {
                if (replacement != lastMade)
                    lastMade = *madeReplacements.emplace(replacement).first;
                replacement = lastMade;
            }
            if (options.filter != nullptr) {
                tellFilter(base + m.pos);
                if (!options.filter->takes(base + m.pos, text.substr(m.pos, m.length), replacement)) {
                    ++out.refused;
                    continue;
                }
            }
            grown += replacement.size() - m.length;
            found[foundCount++] = Replaced{base + m.pos, m.length, replacement, plan.singleRule()};
            if (foundCount == kBatch) {
                out.replacements = before + rule.taken() - out.refused;
                out.newSize += grown;
                grown = 0;
                if (!tellFound()) {
                    out.sinkEnded = true;
                    return out;
                }
            }
        }
        out.replacements = before + rule.taken() - out.refused;
        out.newSize += grown;
        out.remaining += rule.countRest();
        from = base + rule.at();
        // Where a match that may not be one starts, if one does.
        const bool unsure = rule.search().unsure;
        const std::uint64_t unsureAt = base + rule.search().unsureAt;
        if (!tellFound()) {
            out.sinkEnded = true;
            return out;
        }
        // A piece ends at the first match that belongs to the next one.
        const auto endPiece = [&] {
            if (handoff != nullptr)
                handoff->at = from;
            if (!tellUnchanged(std::max(from, std::min(range.stopAt, window.end()))))
                out.sinkEnded = true;
            return out;
        };
        if (rule.search().past || (window.atEnd() && range.stopAt < window.end()))
            return endPiece();

        if (window.atEnd()) {
            if (handoff != nullptr)
                handoff->at = from;
            if (!tellUnchanged(window.end()))
                out.sinkEnded = true;
            return out;
        }
        // The next window's search starts where no match starting before it
        // can have been missed: one that ends, with the bytes that decide
        // it, within this window would have been found.
        // Past the limit the search goes on the same way, to count.
        const std::uint64_t safe = window.end() - std::min<std::uint64_t>(window.end(), longest + after);
        const std::uint64_t to = unsure ? std::min(unsureAt, safe) : safe;
        std::uint64_t next = to <= from ? from : from + characterStartAtOrBefore(window.from(from), to - from);
        // Nor inside a CR LF, where a search would see its LF as a line end.
        if (plan.anyLineEnd() && next > from && window.from(next - 1).substr(0, 2) == "\r\n")
            --next;
        if (!unsure && next >= range.stopAt)
            return endPiece();
        if (!tellUnchanged(next)) {
            out.sinkEnded = true;
            return out;
        }
        from = next;
        if (options.searchedBytes != nullptr)
            options.searchedBytes->store(out.newSize, std::memory_order_relaxed);
        if (options.stop != nullptr && options.stop->load(std::memory_order_relaxed)) {
            out.stopped = true;
            return out;
        }
        const std::uint64_t keepFrom = std::max(window.start(), next - std::min<std::uint64_t>(next, kBefore));
        if (options.filter != nullptr)
            tellFilter(keepFrom);
        window.dropBefore(keepFrom);
    }
}

// Keeps the new text of one piece, told by the edit of its Range, as Made
// pieces for the edit's sink: the text before the piece's first
// replacement as it was, then the new text put together.
class PieceSink final : public Sink {
public:
    bool unchanged(std::uint64_t offset, std::string_view bytes) override
    {
        if (!changed_ || bytes.size() >= kLongUnchanged)
            return keepAsItWas(offset, bytes.size());
        return add(offset, bytes);
    }
    bool replacing(const Batch& batch) override
    {
        Batch rest = batch;
        if (!changed_) {
            const auto skip = static_cast<std::size_t>(batch.replaced[0].offset - batch.offset);
            keepAsItWas(batch.offset, skip);
            rest.offset += skip;
            rest.text.remove_prefix(skip);
            rest.writable += skip;
            changed_ = true;
        }
        // Where the text as it was stands at the start of new text that
        // follows unchanged bytes told as they were.
        std::uint64_t at = rest.offset;
        return newText(rest, *scratch_, [&](const Piece& piece) {
            if (!piece.asItWas)
                return add(at, piece.bytes);
            at = piece.offset + piece.bytes.size();
            return keepAsItWas(piece.offset, piece.bytes.size());
        });
    }

    // The new text is kept in `bytes` (emptied), whose room is reused;
    // newText puts it together in `scratch`.
    void keepIn(std::string&& bytes, std::string* scratch)
    {
        scratch_ = scratch;
        bytes_ = std::move(bytes);
        bytes_.clear();
    }
    std::string release() { return std::move(bytes_); }

    // Tells `sink` of the piece, in order.
    bool replay(Sink& sink) const
    {
        for (const Kept& k : kept_) {
            const Made made{k.offset, k.length,
                            k.asItWas ? std::string_view() : std::string_view(bytes_).substr(k.at, k.length),
                            k.asItWas};
            if (!sink.made(made))
                return false;
        }
        return true;
    }

private:
    struct Kept {
        std::uint64_t offset;
        std::uint64_t length;
        std::size_t at;  // in bytes_
        bool asItWas;
    };
    bool keepAsItWas(std::uint64_t offset, std::uint64_t length)
    {
        if (length == 0)
            return true;
        if (!kept_.empty() && kept_.back().asItWas && kept_.back().offset + kept_.back().length == offset)
            kept_.back().length += length;
        else
            kept_.push_back(Kept{offset, length, 0, true});
        return true;
    }
    bool add(std::uint64_t offset, std::string_view bytes)
    {
        if (bytes.empty())
            return true;
        if (!kept_.empty() && !kept_.back().asItWas)
            kept_.back().length += bytes.size();
        else
            kept_.push_back(Kept{offset, bytes.size(), bytes_.size(), false});
        bytes_.append(bytes);
        return true;
    }

    bool changed_ = false;
    std::string bytes_;
    std::vector<Kept> kept_;
    std::string* scratch_ = nullptr;
};

// The latest character start at or before `at`, as a search over the whole
// text sees it (a character is at most four bytes, and the check looks at
// most three bytes back), and not inside a CR LF when `anyLineEnd`. With
// `lineStart`, the start of the first line after `at` when one starts
// within kLineLook bytes, so that no match of a pattern that stays within
// its line crosses the edge.
constexpr std::size_t kLineLook = 4096;
std::uint64_t pieceEdge(Source& source, std::uint64_t at, bool anyLineEnd, bool lineStart)
{
    if (lineStart) {
        char ahead[kLineLook];
        const std::int64_t got = source.read(at, ahead, sizeof ahead);
        if (got > 0) {
            const auto* nl = static_cast<const char*>(std::memchr(ahead, '\n', static_cast<std::size_t>(got)));
            if (nl != nullptr)
                return at + static_cast<std::uint64_t>(nl - ahead) + 1;
        }
    }
    char near[16];
    const std::uint64_t from = at - std::min<std::uint64_t>(at, 8);
    const std::int64_t got = source.read(from, near, sizeof near);
    if (got <= static_cast<std::int64_t>(at - from))
        return at;
    const std::string_view hay(near, static_cast<std::size_t>(got));
    std::size_t edge = characterStartAtOrBefore(hay, static_cast<std::size_t>(at - from));
    if (edge == 0 && from != 0)
        edge = static_cast<std::size_t>(at - from);
    if (anyLineEnd && edge > 0 && edge < hay.size() && hay[edge - 1] == '\r' && hay[edge] == '\n')
        --edge;
    return from + edge;
}

// Tells a sink that takes Made pieces of an edit told the usual way, as
// PieceSink keeps it but straight on.
class MadeSink final : public Sink {
public:
    MadeSink(Sink& to, bool changed, std::string& scratch) : to_(to), changed_(changed), scratch_(scratch) {}
    bool unchanged(std::uint64_t offset, std::string_view bytes) override
    {
        return to_.made(Made{offset, bytes.size(), {}, true});
    }
    bool replacing(const Batch& batch) override
    {
        Batch rest = batch;
        if (!changed_) {
            const auto skip = static_cast<std::size_t>(batch.replaced[0].offset - batch.offset);
            if (skip > 0 && !to_.made(Made{batch.offset, skip, {}, true}))
                return false;
            rest.offset += skip;
            rest.text.remove_prefix(skip);
            rest.writable += skip;
            changed_ = true;
        }
        std::uint64_t at = rest.offset;
        return newText(rest, scratch_, [&](const Piece& piece) {
            if (!piece.asItWas)
                return to_.made(Made{at, piece.bytes.size(), piece.bytes, false});
            at = piece.offset + piece.bytes.size();
            return to_.made(Made{piece.offset, piece.bytes.size(), {}, true});
        });
    }

private:
    Sink& to_;
    bool changed_;
    std::string& scratch_;
};

// One piece's edit, done on a worker.
struct PieceSlot {
    std::uint64_t start = 0;  // where its search starts (the text before it was told by the piece before)
    std::uint64_t stopAt = 0;
    std::optional<Result<Outcome>> done;
    Handoff handoff;
    PieceSink kept;
};

// The edit of one Range: editLiteral, or editRegexRange.
using RangeEdit = std::function<Result<Outcome>(const Range&, Sink&, const Options&, Scratch*, Handoff*)>;

// edit() in pieces on several threads; each piece's outcome is taken in
// order and checked against where the search of the pieces before it
// stands and how much of the limit they used. `lineStarts`: pieces start
// at line starts where they can (see pieceEdge).
Result<Outcome> editInPieces(Source& source, std::uint64_t start, const ReplacePlan& plan, Sink& sink,
                             const Options& options, std::size_t pieceSize, std::size_t kept,
                             const RangeEdit& editRange, bool lineStarts)
{
    const std::uint64_t size = options.size;
    const std::size_t pieces = static_cast<std::size_t>((size - start + pieceSize - 1) / pieceSize);
    const bool anyLineEnd = plan.anyLineEnd();
    const auto edgeOf = [&](std::size_t k) {
        if (k == 0)
            return start;
        if (k >= pieces)
            return std::uint64_t{UINT64_MAX};
        return pieceEdge(source, start + k * std::uint64_t{pieceSize}, anyLineEnd, lineStarts);
    };
    // The file's first line end, read once for every piece.
    std::string fileLineEnd;
    Options inPiece = options;
    if (plan.lineEndsVary() && options.fileLineEnd == nullptr) {
        Result<std::string> ahead = firstLineEnd(source);
        if (!ahead)
            return ahead.error();
        fileLineEnd = std::move(*ahead);
        inPiece.fileLineEnd = &fileLineEnd;
    }
    inPiece.threads = 1;
    inPiece.searchedBytes = nullptr;
    // Pieces overlap and may be searched again: the bytes read are counted
    // once each, as the pieces are taken up in order.
    inPiece.readBytes = nullptr;
    std::uint64_t counted = start;
    const auto countRead = [&](std::uint64_t to) {
        to = std::min(to, size);
        if (options.readBytes != nullptr && to > counted)
            options.readBytes->fetch_add(to - counted, std::memory_order_relaxed);
        counted = std::max(counted, to);
    };
    inPiece.window = pieceSize + kept;
    // Each thread keeps its window; the pieces' new text lives in strings
    // handed back once told, so that memory is reused and stays bounded.
    std::vector<Scratch> buffers(options.threads + 1);
    std::mutex spareMutex;
    std::vector<std::string> spare;
    const auto lend = [&](PieceSink& into, Scratch& scratch) {
        std::string bytes;
        {
            const std::lock_guard lock(spareMutex);
            if (!spare.empty()) {
                bytes = std::move(spare.back());
                spare.pop_back();
            }
        }
        into.keepIn(std::move(bytes), &scratch.gather);
    };
    const auto giveBack = [&](PieceSink& from) {
        const std::lock_guard lock(spareMutex);
        spare.push_back(from.release());
    };
    const auto rangeOf = [&](const PieceSlot& slot, std::uint64_t from, std::uint64_t told, std::uint64_t used,
                             bool afterMatch) {
        Range range;
        range.origin = from - std::min<std::uint64_t>(from, kBefore);
        range.told = told;
        range.start = from;
        range.stopAt = slot.stopAt;
        range.used = used;
        range.textStart = start;
        range.afterMatch = afterMatch;
        return range;
    };
    const auto editPiece = [&](PieceSlot& slot, std::uint64_t from, std::uint64_t told, std::uint64_t used,
                               bool afterMatch, Scratch* buffer) {
        slot.done.emplace(editRange(rangeOf(slot, from, told, used, afterMatch), slot.kept, inPiece, buffer,
                                    &slot.handoff));
    };
    // The calling thread tells the sink; with one worker it searches too.
    tressel::pool::OrderedPool<PieceSlot> pool(
        pieces, options.threads - 1, options.threads + 2,
        [&](std::size_t k, std::size_t worker, PieceSlot& slot) {
            lend(slot.kept, buffers[worker]);
            slot.start = edgeOf(k);
            slot.stopAt = edgeOf(k + 1);
            editPiece(slot, slot.start, k == 0 ? 0 : slot.start, 0, false, &buffers[worker]);
        });

    Outcome total;
    const std::uint64_t limit = plan.limit();
    std::uint64_t at = start;  // where the search stands
    bool afterMatch = false;   // the last match taken or counted ends there
    bool changed = false;      // the sink was told of a replacement
    for (std::size_t k = 0; k < pieces; ++k) {
        PieceSlot& slot = pool.take(k);
        if (!*slot.done)
            return slot.done->error();
        const std::uint64_t used = total.replacements;
        const Outcome& piece = **slot.done;
        const std::uint64_t found = piece.replacements + piece.remaining;
        // Without workers the caller did every piece: it reuses what it made.
        Scratch& mine = pool.started() == 0 ? buffers.front() : buffers.back();
        const bool again = at > slot.start || (k > 0 && at == slot.start && afterMatch) ||
                           slot.handoff.lineTooLong || (used < limit && found > limit - used);
        if (again) {
            // A match of the piece before passes this one's start (or ends
            // on it, where an empty match does not count), the limit falls
            // inside it, or a line too long for a piece: searched again from
            // where the search stands.
            PieceSlot redo;
            lend(redo.kept, mine);
            redo.start = slot.start;
            redo.stopAt = slot.stopAt;
            editPiece(redo, at, k == 0 ? 0 : std::max(at, slot.start), used, afterMatch && k > 0, &mine);
            if (!*redo.done)
                return redo.done->error();
            if (redo.handoff.lineTooLong) {
                // The rest on the caller, straight to the sink, whose window
                // may grow past what a piece's may.
                pool.finish();
                Range rest = rangeOf(redo, at, k == 0 ? 0 : std::max(at, slot.start), used, afterMatch && k > 0);
                rest.stopAt = UINT64_MAX;
                MadeSink direct(sink, changed, mine.gather);
                Options alone = inPiece;
                alone.window = 0;
                alone.readBytes = nullptr;
                Scratch own;  // a window of its own size
                const Result<Outcome> tail = editRange(rest, direct, alone, &own, nullptr);
                if (!tail)
                    return tail.error();
                countRead(size);
                total.replacements += tail->replacements;
                total.remaining += tail->remaining;
                total.size = std::max(total.size, tail->size);
                total.newSize += tail->newSize;
                total.stopped = tail->stopped;
                total.sinkEnded = tail->sinkEnded;
                total.longLine = true;
                return total;
            }
            slot.done.reset();
            giveBack(slot.kept);
            std::swap(slot.kept, redo.kept);
            slot.done = std::move(redo.done);
            slot.handoff = redo.handoff;
        } else if (used >= limit && found > 0) {
            // Past the limit a piece only counts.
            const std::uint64_t end = std::max(slot.handoff.at, std::min(slot.stopAt, piece.size));
            total.remaining += found;
            total.size = std::max(total.size, piece.size);
            total.newSize += end - slot.start;
            at = slot.handoff.at;
            afterMatch = slot.handoff.afterMatch;
            countRead(slot.stopAt);
            if (!sink.made(Made{slot.start, end - slot.start, {}, true})) {
                total.sinkEnded = true;
                return total;
            }
            continue;
        }
        const Outcome& made = **slot.done;
        countRead(slot.stopAt);
        total.replacements += made.replacements;
        total.remaining += made.remaining;
        total.size = std::max(total.size, made.size);
        total.newSize += made.newSize;
        changed = changed || made.replacements > 0;
        at = slot.handoff.at;
        afterMatch = slot.handoff.afterMatch;
        if (made.stopped || (options.stop != nullptr && options.stop->load(std::memory_order_relaxed))) {
            total.stopped = true;
            return total;
        }
        if (!slot.kept.replay(sink) || made.sinkEnded) {
            total.sinkEnded = true;
            return total;
        }
        giveBack(slot.kept);
        if (options.searchedBytes != nullptr)
            options.searchedBytes->store(total.newSize, std::memory_order_relaxed);
    }
    return total;
}

}  // namespace

Result<Outcome> edit(Source& source, std::uint64_t start, const ReplacePlan& plan, Sink& sink,
                     const Options& options)
{
    if (plan.ruleSet() != nullptr)
        return editRules(source, start, plan, sink, options);
    const bool regex = plan.regex() != nullptr;
    std::size_t kept = 0;
    std::size_t capacity = 0;
    if (regex) {
        if (!regexInPieces(plan))
            return editRegex(source, start, plan, sink, options);
        kept = regexPieceKept(plan, options);
        capacity = std::max(options.window != 0 ? options.window : windowSize(), kept + 16);
    } else {
        const std::size_t longest = std::max(plan.matcher().longestMatch(), plan.matcher().needle().size());
        kept = kBefore + 3 + longest + std::max(options.lookAfter, kAfter);
        capacity = std::max(options.window != 0 ? options.window : windowSize(), kept + 16);
    }
    // A piece fits one window with the bytes after it that its last matches
    // need; each thread holds one, and the new text of a few wait to be told.
    const std::size_t pieceSize = std::max<std::size_t>(std::min(capacity, kPieceWindow), kept + 16) - kept;
    const std::size_t threads = std::min(options.threads, kPieceThreads);
    if (threads > 1 && options.filter == nullptr && sink.takesMade() &&
        options.size > start + 2 * std::uint64_t{pieceSize}) {
        Options inPieces = options;
        inPieces.threads = threads;
        const RangeEdit editRange = [&](const Range& range, Sink& to, const Options& o, Scratch* buffers,
                                        Handoff* handoff) {
            if (regex)
                return editRegexRange(source, range, plan, to, o, buffers, handoff);
            return editLiteral(source, range, plan, to, o, buffers, handoff);
        };
        return editInPieces(source, start, plan, sink, inPieces, pieceSize, kept, editRange,
                            regex && regexLineBounded(plan.regex()->enginePattern()));
    }
    if (regex)
        return editRegex(source, start, plan, sink, options);
    return editLiteral(source, Range{0, 0, start, UINT64_MAX, 0}, plan, sink, options, nullptr, nullptr);
}

namespace {

struct StringSource final : Source {
    std::string_view text;
    std::int64_t read(std::uint64_t offset, char* into, std::size_t n) override
    {
        if (offset >= text.size())
            return 0;
        const std::size_t got = std::min<std::size_t>(n, text.size() - static_cast<std::size_t>(offset));
        std::memcpy(into, text.data() + offset, got);
        return static_cast<std::int64_t>(got);
    }
};

// Puts the new text together as the run's sink does (through newText), so
// that the tests of the edit cover that too.
struct StringSink final : Sink {
    std::string_view was;  // the text as it was, for Made pieces
    std::string text;
    std::string scratch;
    bool takesMade() const override { return true; }
    bool made(const Made& piece) override
    {
        text.append(piece.asItWas ? was.substr(static_cast<std::size_t>(piece.offset),
                                               static_cast<std::size_t>(piece.length))
                                  : piece.bytes);
        return true;
    }
    bool unchanged(std::uint64_t, std::string_view bytes) override
    {
        text.append(bytes);
        return true;
    }
    bool replacing(const Batch& batch) override
    {
        return newText(batch, scratch, [&](const Piece& piece) {
            text.append(piece.bytes);
            return true;
        });
    }
};

}  // namespace

std::pair<std::uint64_t, std::string> editText(std::string_view text, std::size_t start, const ReplacePlan& plan,
                                               std::size_t window, std::uint64_t* remaining, std::size_t threads)
{
    StringSource source;
    source.text = text;
    StringSink sink;
    sink.was = text;
    Options options;
    options.window = window;
    options.threads = threads;
    options.size = text.size();
    const Result<Outcome> done = edit(source, start, plan, sink, options);
    if (remaining != nullptr)
        *remaining = done ? done->remaining : 0;
    return {done ? done->replacements : 0, std::move(sink.text)};
}

}  // namespace tressel::stream
