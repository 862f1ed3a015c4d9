// SPDX-License-Identifier: Apache-2.0
#include "run/excerpts.h"

#include <algorithm>
#include <optional>

#include "encoding/encoding_impl.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace tressel::excerpts {

namespace {

bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

#if defined(__SSE2__)
// The sum of the 32 byte counters of v.
__attribute__((target("avx2"), always_inline)) inline std::size_t sumBytesAvx2(__m256i v) {
    const __m256i sums = _mm256_sad_epu8(v, _mm256_setzero_si256());
    const __m128i halves = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return static_cast<std::size_t>(_mm_cvtsi128_si64(halves)) +
           static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves)));
}

// Counts the bytes equal to `byte` (or, when `below`, those below it as
// signed bytes) in the whole blocks of 128 at the start of p[0, n); adds
// them to `count` and returns the bytes looked at. Four counters, so that
// the loop is bound by the loads rather than by one chain of additions.
template <bool below>
__attribute__((target("avx2"), always_inline)) inline __m256i testAvx2(const unsigned char* p, __m256i b) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return below ? _mm256_cmpgt_epi8(b, v) : _mm256_cmpeq_epi8(v, b);
}

template <bool below>
__attribute__((target("avx2"))) std::size_t countBlocksAvx2(const unsigned char* p, std::size_t n, char byte,
                                                            std::size_t& count) {
    const __m256i b = _mm256_set1_epi8(byte);
    std::size_t i = 0;
    while (n - i >= 128) {
        __m256i c0 = _mm256_setzero_si256(), c1 = c0, c2 = c0, c3 = c0;
        // Byte counters of at most 255 rounds, then summed.
        const std::size_t rounds = std::min<std::size_t>((n - i) / 128, 255);
        for (std::size_t r = 0; r < rounds; ++r, i += 128) {
            c0 = _mm256_sub_epi8(c0, testAvx2<below>(p + i, b));
            c1 = _mm256_sub_epi8(c1, testAvx2<below>(p + i + 32, b));
            c2 = _mm256_sub_epi8(c2, testAvx2<below>(p + i + 64, b));
            c3 = _mm256_sub_epi8(c3, testAvx2<below>(p + i + 96, b));
        }
        count += sumBytesAvx2(c0) + sumBytesAvx2(c1) + sumBytesAvx2(c2) + sumBytesAvx2(c3);
    }
    return i;
}
#endif

// Counts the bytes of `s` for which `test` holds; `vectorTest` is the same
// test on 16 bytes at once, giving 0xFF in each byte where it holds,
// and `blocksAvx2` counts whole blocks from the start with AVX2.
template <class Test, class VectorTest>
std::size_t countBytes(std::string_view s, Test test, [[maybe_unused]] VectorTest vectorTest,
                       [[maybe_unused]] std::size_t (*blocksAvx2)(const unsigned char*, std::size_t, std::size_t&)) {
    std::size_t n = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    if (s.size() >= 128 && encoding_impl::haveAvx2()) i = blocksAvx2(p, s.size(), n);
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
    const auto blocks = [](const unsigned char* p, std::size_t n, std::size_t& count) {
        return countBlocksAvx2<false>(p, n, '\n', count);
    };
#else
    const auto vectorTest = nullptr;
    const auto blocks = nullptr;
#endif
    return countBytes(s, [](char c) { return c == '\n'; }, vectorTest, blocks);
}

// Characters in s: every byte but UTF-8 continuation bytes.
std::size_t countCharacters(std::string_view s) {
#if defined(__SSE2__)
    // 0x80-0xBF are, as signed bytes, exactly those below -64.
    const auto vectorTest = [](__m128i v) { return _mm_cmplt_epi8(v, _mm_set1_epi8(-64)); };
    const auto blocks = [](const unsigned char* p, std::size_t n, std::size_t& count) {
        return countBlocksAvx2<true>(p, n, -64, count);
    };
#else
    const auto vectorTest = nullptr;
    const auto blocks = nullptr;
#endif
    return s.size() - countBytes(s, isContinuation, vectorTest, blocks);
}


// The end of the line piece that follows `from` in `text`: the next LF (a CR
// before it left out), the end of the text, or kExcerptAfterBytes further on
// (then `cut`), moved back to the start of a character. Empty when `text`
// ends before that can be told and `whole` is false (more will follow).
std::optional<std::size_t> lineRightEnd(const ExcerptCollector::Text& text, std::size_t from, bool whole, bool& cut) {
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

}  // namespace

void ExcerptCollector::replacing(const EditBuffer& buffer, Pos pos, Pos length, std::string_view replacement) {
    if (keep_ == 0) return;
    begin();
    const auto at = static_cast<std::size_t>(pos);
    const std::string_view done = buffer.pieces().first;  // final: [0, at)
    const std::string_view rest = buffer.textAfterCaret();  // as read, from the match on
    scanAsRead(done.substr(scanned_, at - scanned_));
    add(Text{done, {}}, at, rest.substr(0, static_cast<std::size_t>(length)), rest, replacement, rule);
}

void ExcerptCollector::finish(const EditBuffer& buffer) {
    const auto [first, second] = buffer.pieces();
    completePending(Text{first, second}, true);
}

bool ExcerptCollector::unchanged(std::uint64_t, std::string_view bytes) {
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

bool ExcerptCollector::replacing(const stream::Batch& batch) {
    std::uint64_t told = batch.offset;
    for (std::size_t i = 0; i < batch.count && (keep_ > 0 || !pending_.empty()); ++i) {
        const stream::Replaced& r = batch.replaced[i];
        const std::string_view rest = batch.text.substr(static_cast<std::size_t>(r.offset - batch.offset));
        unchanged(told, batch.text.substr(static_cast<std::size_t>(told - batch.offset),
                                          static_cast<std::size_t>(r.offset - told)));
        begin();
        if (keep_ > 0) add(recent(), newEnd_, rest.substr(0, r.length), rest, r.replacement, r.rule);
        appendNew(r.replacement);
        told = r.offset + r.length;
    }
    return true;
}

void ExcerptCollector::begin() {
    if (started_) return;
    started_ = true;
    textStart_ = decided_.encoding.isUtf8() ? decided_.bomLength : 0;
    scanned_ = textStart_;
    fileAt_ = decided_.bomLength;
}

void ExcerptCollector::add(const Text& done, std::size_t at, std::string_view matched, std::string_view rest,
                           std::string_view replacement, std::size_t ruleIndex) {
    const TextEncoding& encoding = decided_.encoding;
    completePending(done, false);

    PreviewMatch m;
    m.line = line_;
    m.column = column_;
    m.offset = fileAt_;
    m.newOffset = static_cast<std::uint64_t>(static_cast<std::int64_t>(fileAt_) + fileDelta_);
    m.length = encodedLength(encoding, matched);
    m.rule = ruleIndex;
    m.replacement.assign(replacement);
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

void ExcerptCollector::appendNew(std::string_view bytes) {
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

void ExcerptCollector::scanAsRead(std::string_view bytes) {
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

void ExcerptCollector::beforeExcerpt(Excerpt& e, std::string_view matched, std::string_view rest) const {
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

void ExcerptCollector::afterExcerpt(Excerpt& e, const Text& done, std::size_t textStart, std::size_t at,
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

void ExcerptCollector::completePending(const Text& done, bool whole) {
    while (!pending_.empty()) {
        PreviewMatch& m = matches_[pending_.front().first];
        const std::size_t from = pending_.front().second + m.after.markLength;
        const std::optional<std::size_t> end = lineRightEnd(done, from, whole, m.after.cutEnd);
        if (!end) return;
        done.appendTo(m.after.text, from, *end);
        pending_.pop_front();
    }
}

}  // namespace tressel::excerpts
