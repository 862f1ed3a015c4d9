// SPDX-License-Identifier: Apache-2.0
#include "tressel/preview.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "run/entry.h"
#include "base/ordered_pool.h"
#include "stream/stream_edit.h"
#include "tressel/encoding.h"

namespace tressel {

namespace {

using Pos = EditBuffer::Pos;

bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Counts the bytes of `s` for which `test` holds; `vectorTest` is the same
// test on 16 bytes at once, giving 0xFF in each byte where it holds.
template <class Test, class VectorTest>
std::size_t countBytes(std::string_view s, Test test, [[maybe_unused]] VectorTest vectorTest) {
    std::size_t n = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    while (s.size() - i >= 16) {
        // Byte counters of at most 255 rounds, then summed.
        __m128i counts = _mm_setzero_si128();
        const std::size_t rounds = std::min<std::size_t>((s.size() - i) / 16, 255);
        for (std::size_t r = 0; r < rounds; ++r, i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            counts = _mm_sub_epi8(counts, vectorTest(v));
        }
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        n += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
#endif
    for (; i < s.size(); ++i) n += test(s[i]) ? 1 : 0;
    return n;
}

std::size_t countNewlines(std::string_view s) {
#if defined(__SSE2__)
    const auto vectorTest = [](__m128i v) { return _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')); };
#else
    const auto vectorTest = nullptr;
#endif
    return countBytes(s, [](char c) { return c == '\n'; }, vectorTest);
}

// Characters in s: every byte but UTF-8 continuation bytes.
std::size_t countCharacters(std::string_view s) {
#if defined(__SSE2__)
    // 0x80-0xBF are, as signed bytes, exactly those below -64.
    const auto vectorTest = [](__m128i v) { return _mm_cmplt_epi8(v, _mm_set1_epi8(-64)); };
#else
    const auto vectorTest = nullptr;
#endif
    return s.size() - countBytes(s, isContinuation, vectorTest);
}

// The buffer's text, or the part of it that is known to be final, as one
// sequence of bytes held in up to two pieces; positions count from the
// text's start, of which the pieces hold the part from `base` on.
struct Text {
    std::string_view first;
    std::string_view second;
    std::size_t base = 0;

    std::size_t end() const { return base + first.size() + second.size(); }
    char operator[](std::size_t i) const {
        i -= base;
        return i < first.size() ? first[i] : second[i - first.size()];
    }
    void appendTo(std::string& out, std::size_t from, std::size_t to) const {
        from -= base;
        to -= base;
        if (from < first.size()) out.append(first.substr(from, std::min(to, first.size()) - from));
        if (to > first.size()) {
            const std::size_t b = std::max(from, first.size()) - first.size();
            out.append(second.substr(b, to - first.size() - b));
        }
    }
};

// The end of the line piece that follows `from` in `text`: the next LF (a CR
// before it left out), the end of the text, or kExcerptAfterBytes further on
// (then `cut`), moved back to the start of a character. Empty when `text`
// ends before that can be told and `whole` is false (more will follow).
std::optional<std::size_t> lineRightEnd(const Text& text, std::size_t from, bool whole, bool& cut) {
    const std::size_t limit = from + kExcerptAfterBytes;
    for (std::size_t j = from;; ++j) {
        if (j == text.end()) {
            if (!whole) return std::nullopt;
            cut = false;
            return j;
        }
        if (text[j] == '\n') {
            cut = false;
            return j > from && text[j - 1] == '\r' ? j - 1 : j;
        }
        if (j == limit) {
            std::size_t end = j;
            while (end > from && isContinuation(text[end])) --end;
            cut = true;
            return end;
        }
    }
}

// The bytes of s shown as a change: all of them, or kExcerptMarkBytes cut
// back to the start of a character (then `cut`).
std::size_t markLength(std::string_view s, bool& cut) {
    cut = s.size() > kExcerptMarkBytes;
    if (!cut) return s.size();
    std::size_t n = kExcerptMarkBytes;
    while (n > 0 && isContinuation(s[n])) --n;
    return n > 0 ? n : kExcerptMarkBytes;
}

// Builds the excerpts of the first `keep` replacements of one file as the
// passes make them.
//
// When a replacement is about to be made, the text before it is final and
// the text from it on is still the file as read. So the "before" excerpt's
// right side and the "after" excerpt's left side are at hand; the "before"
// excerpt's left side is kept from the file's bytes as they stream past
// (tail_), and the "after" excerpt's right side is filled in once the later
// replacements near it have been made (pending_), at the latest in finish().
//
// Offsets in the file are counted apart from positions in the buffer, in the
// file's own encoding: the buffer holds the decoded text of a file that is
// not UTF-8, and a UTF-8 file's byte-order mark before the searched text.
//
// A file edited in windows is followed the same way through stream::Sink,
// its new text's positions standing for the buffer's: the bytes as read go
// past once (unchanged), and the new text's last bytes are kept for as long
// as an excerpt may need them.
class ExcerptCollector final : public ReplaceObserver, public stream::Sink {
public:
    // `decided` is filled in before the passes begin.
    ExcerptCollector(std::vector<PreviewMatch>& matches, std::size_t keep, const DecidedEncoding& decided)
        : matches_(matches), keep_(keep), decided_(decided) {}

    // What the stream must show of the text after a match: enough for the
    // "before" excerpt's right side.
    static constexpr std::size_t kLookAfter = kExcerptAfterBytes + 1;

    void replacing(const EditBuffer& buffer, Pos pos, Pos length, std::string_view replacement) override {
        if (keep_ == 0) return;
        begin();
        const auto at = static_cast<std::size_t>(pos);
        const std::string_view done = buffer.pieces().first;  // final: [0, at)
        const std::string_view rest = buffer.textAfterCaret();  // as read, from the match on
        scanAsRead(done.substr(scanned_, at - scanned_));
        add(Text{done, {}}, at, rest.substr(0, static_cast<std::size_t>(length)), rest, replacement);
    }

    // Completes the excerpts from the buffer's final text.
    void finish(const EditBuffer& buffer) {
        const auto [first, second] = buffer.pieces();
        completePending(Text{first, second}, true);
    }

    bool unchanged(std::uint64_t, std::string_view bytes) override {
        if (keep_ == 0 && pending_.empty()) return true;
        begin();
        const std::size_t end = newEnd_ + bytes.size();
        if (keep_ > 0 && end > scanned_) {
            // A byte-order mark before the searched text is not scanned.
            scanAsRead(bytes.substr(scanned_ - newEnd_));
            scanned_ = end;
        }
        appendNew(bytes);
        return true;
    }

    bool replacing(const stream::Batch& batch) override {
        std::uint64_t told = batch.offset;
        for (std::size_t i = 0; i < batch.count && (keep_ > 0 || !pending_.empty()); ++i) {
            const stream::Replaced& r = batch.replaced[i];
            const std::string_view rest = batch.text.substr(static_cast<std::size_t>(r.offset - batch.offset));
            unchanged(told, batch.text.substr(static_cast<std::size_t>(told - batch.offset),
                                              static_cast<std::size_t>(r.offset - told)));
            begin();
            if (keep_ > 0) add(recent(), newEnd_, rest.substr(0, r.length), rest, r.replacement);
            appendNew(r.replacement);
            told = r.offset + r.length;
        }
        return true;
    }

    // Completes the excerpts at the end of a text told through stream::Sink.
    void finishStream() { completePending(recent(), true); }

private:
    void begin() {
        if (started_) return;
        started_ = true;
        textStart_ = decided_.encoding.isUtf8() ? decided_.bomLength : 0;
        scanned_ = textStart_;
        fileAt_ = decided_.bomLength;
    }

    // The match at `at`, with `done` the final text up to there (at least
    // its last kExcerptBeforeBytes + 1 bytes and everything from the first
    // pending excerpt on) and `rest` the text as read from the match on.
    void add(const Text& done, std::size_t at, std::string_view matched, std::string_view rest,
             std::string_view replacement) {
        const TextEncoding& encoding = decided_.encoding;
        completePending(done, false);

        PreviewMatch m;
        m.line = line_;
        m.column = column_;
        m.offset = fileAt_;
        m.newOffset = static_cast<std::uint64_t>(static_cast<std::int64_t>(fileAt_) + fileDelta_);
        beforeExcerpt(m.before, matched, rest);
        afterExcerpt(m.after, done, textStart_, at, replacement);
        matches_.push_back(std::move(m));
        if (!matches_.back().after.cutEnd) pending_.push_back({matches_.size() - 1, at});
        --keep_;

        scanAsRead(matched);
        scanned_ = at + replacement.size();
        fileDelta_ += static_cast<std::int64_t>(encodedLength(encoding, replacement)) -
                      static_cast<std::int64_t>(encodedLength(encoding, matched));
    }

    // The new text's bytes kept, from a stream.
    Text recent() const { return Text{recent_, {}, recentBase_}; }

    // Adds bytes to the new text of a stream, completing the excerpts that
    // wait for them, and keeps what later excerpts may read: the last
    // kKeptNew bytes, and everything from the first pending excerpt on.
    void appendNew(std::string_view bytes) {
        constexpr std::size_t kKeptNew = kExcerptBeforeBytes + 4;
        constexpr std::size_t kStep = kExcerptMarkBytes + kExcerptAfterBytes + 4;  // completes any pending one
        while (!bytes.empty()) {
            if (pending_.empty() && bytes.size() > kKeptNew) {
                const std::size_t skip = bytes.size() - kKeptNew;
                recent_.clear();
                newEnd_ += skip;
                recentBase_ = newEnd_;
                bytes.remove_prefix(skip);
            }
            const std::string_view piece = bytes.substr(0, kStep);
            recent_.append(piece);
            newEnd_ += piece.size();
            bytes.remove_prefix(piece.size());
            completePending(recent(), false);
        }
        const std::size_t keepFrom =
            std::min(pending_.empty() ? newEnd_ : pending_.front().second, newEnd_ - std::min(newEnd_, kKeptNew));
        if (keepFrom > recentBase_ + 4 * kStep) {
            recent_.erase(0, keepFrom - recentBase_);
            recentBase_ = keepFrom;
        }
    }

    // Follows lines, columns and the current line's last bytes over bytes
    // of the file as read.
    void scanAsRead(std::string_view bytes) {
        constexpr std::size_t kTail = kExcerptBeforeBytes + 3;  // room to move to a character start
        fileAt_ += encodedLength(decided_.encoding, bytes);
        const std::size_t newlines = countNewlines(bytes);
        if (newlines > 0) {
            line_ += newlines;
            bytes = bytes.substr(bytes.rfind('\n') + 1);
            column_ = 1;
            tail_.clear();
            tailAtLineStart_ = true;
        }
        column_ += countCharacters(bytes);
        if (bytes.size() >= kTail) {
            tail_.assign(bytes.substr(bytes.size() - kTail));
            tailAtLineStart_ = false;
        } else {
            tail_.append(bytes);
            if (tail_.size() > kTail) {
                tail_.erase(0, tail_.size() - kTail);
                tailAtLineStart_ = false;
            }
        }
    }

    void beforeExcerpt(Excerpt& e, std::string_view matched, std::string_view rest) const {
        std::size_t from = tail_.size() > kExcerptBeforeBytes ? tail_.size() - kExcerptBeforeBytes : 0;
        while (from < tail_.size() && isContinuation(tail_[from])) ++from;
        e.cutStart = from > 0 || !tailAtLineStart_;
        e.text.assign(tail_, from);
        e.markStart = e.text.size();
        e.markLength = markLength(matched, e.cutEnd);
        e.text.append(matched.substr(0, e.markLength));
        if (e.cutEnd) return;
        const Text after{rest, {}};
        const std::size_t end = *lineRightEnd(after, matched.size(), true, e.cutEnd);
        after.appendTo(e.text, matched.size(), end);
    }

    static void afterExcerpt(Excerpt& e, const Text& done, std::size_t textStart, std::size_t at,
                             std::string_view replacement) {
        std::size_t from = at;
        while (from > textStart && at - from < kExcerptBeforeBytes && done[from - 1] != '\n') --from;
        e.cutStart = from > textStart && done[from - 1] != '\n';
        while (from < at && isContinuation(done[from])) ++from;
        done.appendTo(e.text, from, at);
        e.markStart = e.text.size();
        e.markLength = markLength(replacement, e.cutEnd);
        e.text.append(replacement.substr(0, e.markLength));
    }

    // Adds the right side to the "after" excerpts whose text is now final.
    void completePending(const Text& done, bool whole) {
        while (!pending_.empty()) {
            PreviewMatch& m = matches_[pending_.front().first];
            const std::size_t from = pending_.front().second + m.after.markLength;
            const std::optional<std::size_t> end = lineRightEnd(done, from, whole, m.after.cutEnd);
            if (!end) return;
            done.appendTo(m.after.text, from, *end);
            pending_.pop_front();
        }
    }

    std::vector<PreviewMatch>& matches_;
    std::size_t keep_;
    const DecidedEncoding& decided_;
    bool started_ = false;
    std::size_t textStart_ = 0;  // where the searched text starts in the buffer
    std::size_t scanned_ = 0;    // position in the edited text up to which scanAsRead has been
    std::uint64_t fileAt_ = 0;   // the offset in the file as read that scanned_ stands for
    std::int64_t fileDelta_ = 0;  // offset in the file as written minus that in the file as read, from there on
    std::uint64_t line_ = 1;
    std::uint64_t column_ = 1;
    std::string tail_;  // the current line's last bytes up to scanned_
    bool tailAtLineStart_ = true;
    std::deque<std::pair<std::size_t, std::size_t>> pending_;  // a match and its replacement's buffer position
    // A stream's new text: its length so far, and its bytes from recentBase_ on.
    std::size_t newEnd_ = 0;
    std::size_t recentBase_ = 0;
    std::string recent_;
};

// One entry as a thread previewed it, for the calling thread to take up in
// list order.
struct PreviewedEntry {
    FilePreview file;
    FileReport report;
    entry::FoundFile found;
    BatchProgress progress;  // this entry's, when a worker does it
};

// Reads and searches entry `i` into `out`, keeping up to `keep` matches.
void previewEntry(const std::string& path, const ReplacePlan& plan, std::size_t keep, entry::Workers& workers,
                  std::size_t worker, const PreviewOptions& options, PreviewedEntry& out) {
    FilePreview& f = out.file;
    FileReport& r = out.report;
    f.path = path;
    if (options.stop != nullptr && options.stop->load(std::memory_order_relaxed)) {
        r.stopped = true;
        return;
    }
    DecidedEncoding decided;
    ExcerptCollector collector(f.matches, keep, decided);
    entry::EntryHooks hooks;
    hooks.progress = workers.progress(options.progress, out.progress);
    hooks.decided = &decided;
    hooks.observer = keep > 0 ? &collector : nullptr;
    hooks.streamObserver = keep > 0 ? &collector : nullptr;
    hooks.streamLookAfter = ExcerptCollector::kLookAfter;
    hooks.stop = options.stop;  // a large file's search is not waited for
    const entry::Workers::Room room(workers, worker, hooks);
    EditBuffer& buffer = workers.buffer(worker);
    const auto edited = entry::readAndEdit(path, plan, buffer, r, workers.resolver(worker), out.found, hooks);
    if (edited) {
        f.identity = fileio::identityOf(edited->st);
        f.replacements = edited->replacements;
        if (edited->streamed)
            collector.finishStream();
        else
            collector.finish(buffer);
    } else {
        f.matches.clear();  // the passes did not end as the run's would
    }
    f.encoding = std::move(r.encoding);
    f.error = std::move(r.error);
}

}  // namespace

Result<PreviewReport> runPreview(const std::vector<std::string>& targets, const ReplaceSettings& settings,
                                 EditBuffer& buffer, const PreviewOptions& options) {
    auto plan = ReplacePlan::prepare(settings);
    if (!plan) return plan.error();

    PreviewReport report;
    PreviewTotals& totals = report.totals;
    entry::SeenFiles seen;
    std::vector<std::string> errors;  // each entry's, for the entries repeating it
    errors.reserve(targets.size());
    const std::size_t n = targets.size();
    entry::Workers workers(pool::workersFor(n), buffer);
    // Workers keep a whole file's share of matches; once the total is
    // reached they keep none, and what they kept beyond it is dropped here.
    std::atomic<bool> totalReached{false};
    const auto work = [&](std::size_t i, std::size_t w, PreviewedEntry& out) {
        const std::size_t keep = totalReached.load(std::memory_order_relaxed) ? 0 : options.matchesPerFile;
        previewEntry(targets[i], *plan, keep, workers, w, options, out);
    };
    pool::OrderedPool<PreviewedEntry> ahead(n, workers.threads(), entry::Workers::kAhead * workers.threads(), work);
    const auto follow = [&](const PreviewedEntry* e) {
        if (e != nullptr && options.progress != nullptr) entry::passOn(e->progress, *options.progress);
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (options.stop != nullptr && options.stop->load(std::memory_order_relaxed)) {
            report.stopped = true;
            break;
        }
        if (options.progress != nullptr) options.progress->startEntry(i);
        PreviewedEntry& e = ahead.take(i, follow);
        if (workers.threads() > 1) follow(&e);
        if (e.report.stopped) {
            report.stopped = true;
            break;
        }
        const std::size_t keep =
            std::min(options.matchesPerFile, options.matchesInTotal - std::min(options.matchesInTotal, totals.matchesKept));
        FilePreview f;
        if (const std::optional<std::size_t> first = seen.repeats(i, e.found)) {
            f.path = targets[i];
            f.sameFileAs = first;
            if (const std::string& firstError = errors[*first]; !firstError.empty())
                f.error = entry::sameFileError(*first, firstError);
        } else {
            f = std::move(e.file);
            if (f.matches.size() > keep) f.matches.erase(f.matches.begin() + static_cast<std::ptrdiff_t>(keep), f.matches.end());
        }
        errors.push_back(f.sameFileAs ? std::string() : f.error);

        ++totals.entries;
        totals.failed += f.error.empty() ? 0 : 1;
        if (f.wouldWrite()) {
            ++totals.filesToWrite;
            totals.replacements += f.replacements;
        }
        totals.matchesKept += f.matches.size();
        if (totals.matchesKept >= options.matchesInTotal) totalReached.store(true, std::memory_order_relaxed);
        if (f.matchesCut() && keep < options.matchesPerFile) report.matchesCapped = true;

        if (options.onFile)
            options.onFile(i, std::move(f));
        else
            report.files.push_back(std::move(f));
    }
    return report;
}

}  // namespace tressel
