// SPDX-License-Identifier: Apache-2.0
#pragma once

// The excerpts a preview shows around each replacement, built as the
// passes (or a file's windows) make them.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stream/stream_edit.h"
#include "tressel/edit_buffer.h"
#include "tressel/encoding.h"
#include "tressel/preview.h"
#include "tressel/replace.h"

namespace tressel::excerpts {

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
    using Pos = EditBuffer::Pos;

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

    // `decided` is filled in before the passes begin.
    ExcerptCollector(std::vector<PreviewMatch>& matches, std::size_t keep, const DecidedEncoding& decided)
        : matches_(matches), keep_(keep), decided_(decided) {}

    // What the stream must show of the text after a match: enough for the
    // "before" excerpt's right side.
    static constexpr std::size_t kLookAfter = kExcerptAfterBytes + 1;

    void replacing(const EditBuffer& buffer, Pos pos, Pos length, std::string_view replacement) override;

    // Completes the excerpts from the buffer's final text.
    void finish(const EditBuffer& buffer);

    bool unchanged(std::uint64_t, std::string_view bytes) override;

    bool replacing(const stream::Batch& batch) override;

    // Completes the excerpts at the end of a text told through stream::Sink.
    void finishStream() { completePending(recent(), true); }

private:
    void begin();

    // The match at `at`, with `done` the final text up to there (at least
    // its last kExcerptBeforeBytes + 1 bytes and everything from the first
    // pending excerpt on) and `rest` the text as read from the match on.
    void add(const Text& done, std::size_t at, std::string_view matched, std::string_view rest,
             std::string_view replacement, std::size_t ruleIndex);

    // The new text's bytes kept, from a stream.
    Text recent() const { return Text{recent_, {}, recentBase_}; }

    // Adds bytes to the new text of a stream, completing the excerpts that
    // wait for them, and keeps what later excerpts may read: the last
    // kKeptNew bytes, and everything from the first pending excerpt on.
    void appendNew(std::string_view bytes);

    // Follows lines, columns and the current line's last bytes over bytes
    // of the file as read.
    void scanAsRead(std::string_view bytes);

    void beforeExcerpt(Excerpt& e, std::string_view matched, std::string_view rest) const;

    static void afterExcerpt(Excerpt& e, const Text& done, std::size_t textStart, std::size_t at,
                             std::string_view replacement);

    // Adds the right side to the "after" excerpts whose text is now final.
    void completePending(const Text& done, bool whole);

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

}  // namespace tressel::excerpts
