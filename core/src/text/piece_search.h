// SPDX-License-Identifier: Apache-2.0
#pragma once

// Searching a long text on several threads for the replacement passes.
//
// The text is cut into pieces; each thread takes pieces in turn and lists,
// from the piece's start, the occurrences that the passes would find if
// they started there (each search starting where the last occurrence
// ended), up to a number per piece. The passes then take their occurrences
// from those lists wherever the lists are known to give the same answer as
// a search from the caret, and search themselves elsewhere: where the caret
// stands inside a listed occurrence (the lists from there may differ), past
// the listed part of a piece that had too many, or where the caret stands
// on a byte that continues a UTF-8 sequence (whether a character starts
// there depends on where the search starts).
//
// Piece starts are moved past continuation bytes (by up to three), so that
// a piece's search sees the same character starts as a search of the whole
// text; each piece's search reaches far enough past its end to see any
// occurrence that starts inside it whole.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "tressel/matcher.h"

namespace tressel::piece_search {

// From which length the text after the caret is searched in pieces, how
// long a piece is (0: chosen from the length and the threads), and how many
// threads search (0: one per processor this process may run on).
struct Tuning {
    std::size_t from = std::size_t{64} << 20;
    std::size_t pieceLength = 0;
    unsigned threads = 0;
    std::size_t listLimit = 4096;  // occurrences listed per piece at most
};

// For tests: the tuning new searches use (Tuning{} restores the defaults).
void setTuningForTesting(const Tuning& tuning);

// What the lists say about the first occurrence from a position on.
struct Answer {
    enum Kind { Found, None, Search } kind = Search;
    Match match;  // Found: the occurrence, in the text's positions
    // Search: search the text from `from` to `searchEnd` (0: to the end). An
    // occurrence found there is the answer if it starts before `ownEnd` (or
    // if searchEnd is 0); otherwise ask again from ownEnd.
    std::size_t from = 0;
    std::size_t searchEnd = 0;
    std::size_t ownEnd = 0;
};

class PieceSearch {
public:
    // Lists the occurrences of `text` with several threads when the text is
    // long enough (see Tuning), and returns before any caller edits it;
    // otherwise active() is false. Never throws for lack of threads or
    // memory: a piece that could not be listed is searched by the caller.
    PieceSearch(const Matcher& matcher, std::string_view text);

    bool active() const { return !pieces_.empty(); }

    // The first occurrence at or after `from` in the text given to the
    // constructor, for a search that counts `from` as a character start;
    // only the bytes from `from` on are assumed to be as they were. `atFrom`
    // is the byte at `from` (ignored when from is the text's end).
    Answer next(std::size_t from, unsigned char atFrom);

private:
    struct Piece {
        std::size_t start = 0;
        std::size_t end = 0;
        std::vector<Match> found;
        bool complete = false;  // every occurrence of the chain is listed
    };

    std::vector<Piece> pieces_;
    std::size_t size_ = 0;
    std::size_t reach_ = 0;  // bytes past a piece's end its search needs
    std::size_t piece_ = 0;  // where the last answer came from
    std::size_t item_ = 0;
};

}  // namespace tressel::piece_search
