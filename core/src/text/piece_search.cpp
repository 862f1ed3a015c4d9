// SPDX-License-Identifier: Apache-2.0
#include "text/piece_search.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

#include "base/fork_join.h"
#include "base/utf8.h"

namespace tressel::piece_search {

namespace {

std::mutex tuningMutex;
Tuning tuning;

Tuning currentTuning()
{
    std::lock_guard<std::mutex> lock(tuningMutex);
    return tuning;
}

using utf8::isContinuation;

}  // namespace

void setTuningForTesting(const Tuning& t)
{
    std::lock_guard<std::mutex> lock(tuningMutex);
    tuning = t;
}

PieceSearch::PieceSearch(const Matcher& matcher, std::string_view text) : size_(text.size())
{
    const Tuning t = currentTuning();
    if (text.size() < t.from || text.empty() || matcher.needle().empty())
        return;
    const auto threads = static_cast<unsigned>(std::min<std::size_t>(t.threads != 0 ? t.threads : threading::usableProcessors(), 64));
    if (threads < 2 && t.threads == 0)
        return;
    // About four pieces per thread, so that a thread slowed by dense
    // occurrences does not hold up the others; none below 4 MiB.
    std::size_t length = t.pieceLength;
    if (length == 0)
        length = std::max<std::size_t>(text.size() / (4 * std::size_t{threads}) + 1, std::size_t{4} << 20);
    // An occurrence is at most four bytes per needle byte (a character's
    // case variants take up to four); a few more bytes tell whether its last
    // character is whole.
    const std::size_t reach = 4 * matcher.needle().size() + 4;
    reach_ = reach;

    try {
        std::vector<std::size_t> starts{0};
        for (std::size_t s = length; s < text.size(); s += length) {
            std::size_t p = s;
            for (int k = 0; k < 3 && p < text.size() && isContinuation(static_cast<unsigned char>(text[p])); ++k)
                ++p;
            // Nor inside a CR LF, whose LF a search for any line end would
            // take as a line end of its own.
            if (p < text.size() && text[p] == '\n' && text[p - 1] == '\r')
                ++p;
            if (p > starts.back() && p < text.size())
                starts.push_back(p);
        }
        pieces_.resize(starts.size());
        for (std::size_t i = 0; i < starts.size(); ++i) {
            pieces_[i].start = starts[i];
            pieces_[i].end = i + 1 < starts.size() ? starts[i + 1] : text.size();
        }
    } catch (const std::bad_alloc&) {
        pieces_.clear();
        return;
    }

    threading::forkJoin(threads, pieces_.size(), [&](std::size_t i) {
        Piece& piece = pieces_[i];
        try {
            piece.found.reserve(std::min<std::size_t>(t.listLimit, 256));
            const std::size_t hayEnd = std::min(text.size(), piece.end + reach);
            std::size_t at = piece.start;
            for (;;) {
                if (at >= piece.end) {
                    piece.complete = true;
                    break;
                }
                if (piece.found.size() >= t.listLimit)
                    break;
                const std::optional<Match> m = matcher.find(text.substr(at, hayEnd - at));
                if (!m || at + m->pos >= piece.end) {
                    piece.complete = true;
                    break;
                }
                piece.found.push_back({at + m->pos, m->length});
                at += m->pos + m->length;
            }
        } catch (const std::bad_alloc&) {
            piece.found.clear();  // unknown: the caller searches it
            piece.complete = false;
        }
    });
}

Answer PieceSearch::next(std::size_t from, unsigned char atFrom)
{
    Answer a;
    if (from >= size_) {
        a.kind = Answer::None;
        return a;
    }
    // Pieces and items are passed in order: `from` only grows.
    while (piece_ + 1 < pieces_.size() && from >= pieces_[piece_ + 1].start) {
        ++piece_;
        item_ = 0;
    }
    const Piece* piece = &pieces_[piece_];
    // A search from `from` sees the same character starts as the lists
    // when `from` starts a character in any case, or starts their piece.
    if (from != piece->start && isContinuation(atFrom)) {
        a.from = from;
        return a;  // Search, the whole rest
    }

    for (;;) {
        while (item_ < piece->found.size() && piece->found[item_].pos < from)
            ++item_;
        // The listed chain reached `from` without an occurrence covering it?
        const std::size_t chainAt =
            item_ == 0 ? piece->start : piece->found[item_ - 1].pos + piece->found[item_ - 1].length;
        if (chainAt > from)
            break;  // inside a listed occurrence
        if (item_ < piece->found.size()) {
            a.kind = Answer::Found;
            a.match = piece->found[item_];
            return a;
        }
        if (!piece->complete)
            break;  // past what was listed
        // Nothing more in this piece: the next piece's first occurrence.
        if (piece_ + 1 >= pieces_.size()) {
            a.kind = Answer::None;
            return a;
        }
        ++piece_;
        item_ = 0;
        piece = &pieces_[piece_];
        from = piece->start;
    }
    a.from = from;
    a.searchEnd = std::min(size_, piece->end + reach_);
    a.ownEnd = piece->end;
    return a;
}

}  // namespace tressel::piece_search
