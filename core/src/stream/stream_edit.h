// SPDX-License-Identifier: Apache-2.0
#pragma once

// Editing a text in windows of bounded size, for the literal searches (the
// plain literal, Whole Words, Preserve Case; case matched or ignored), so
// that a file of any size is edited in a few tens of MiB. Regular
// expressions whose matches have a bounded length or stay within their
// lines go through edit() too, to their own engine (stream_regex.h).
//
// The text is read into one buffer, reused for the whole text; each window
// is searched from where the search stands, and a match counts only when
// enough of the text after it is in the window (or the window reaches the
// end) to tell that it is whole, as a search of the whole text would see
// it. When a window holds no such match, the next one starts early enough
// that no match starting later is missed, at a character start of the
// search from where it stands, and keeps the bytes before it that word
// edges look at. So the replacements, their count and the new text are
// exactly those of runReplacePasses from the same start over the whole
// text, with the same limit.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "tressel/replace.h"
#include "tressel/result.h"

namespace tressel::stream {

// Where the text comes from.
class Source {
public:
    // Reads up to n bytes at `offset` into `into`: the bytes read (fewer
    // than n only at the end of the text), or -errno.
    virtual std::int64_t read(std::uint64_t offset, char* into, std::size_t n) = 0;

protected:
    ~Source() = default;
};

// One replacement of a Batch.
struct Replaced {
    std::uint64_t offset = 0;  // of the matched bytes, in the text as it was
    std::size_t length = 0;    // of the matched bytes
    std::string_view replacement;
    std::size_t rule = 0;      // its rule's index in ReplaceSettings::rules (0 for a single find text)
};

// Replacements told to a sink together, with the text as it was around them.
struct Batch {
    // The sink has been told of the text before here; the bytes from here to
    // the first replacement, and between replacements, are unchanged.
    std::uint64_t offset = 0;
    // The text as it was from `offset` on: each replacement's matched bytes
    // and at least Options::lookAfter bytes after them, or all there is up
    // to the end of the text (then textIsAll).
    std::string_view text;
    bool textIsAll = false;
    // In order, at least one; each starts at or after the end of the one
    // before.
    const Replaced* replaced = nullptr;
    std::size_t count = 0;
    // text's bytes, which the sink may change before the end of the last
    // replacement (newText does, to make replacements of the same length in
    // place); the edit never reads what it changes again.
    char* writable = nullptr;

    std::uint64_t end() const { return replaced[count - 1].offset + replaced[count - 1].length; }
};

// New text already put together, told by an edit in pieces: `length`
// bytes of the text as it was at `offset` (asItWas; `bytes` is then
// empty and the sink takes them from the text itself), or new text
// `bytes` (`length` long); one that follows asItWas pieces begins where
// the text as it was stands at `offset`. Every piece before the text's
// first replacement is asItWas.
struct Made {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::string_view bytes;
    bool asItWas = false;
};

// Told of the new text front to back. A call that returns false ends the
// edit there (the sink keeps why).
class Sink {
public:
    // A sink that takes Made pieces (made()) lets an edit given
    // Options::threads search and replace a large text in pieces on
    // several threads; it is then told of the whole text through made().
    virtual bool takesMade() const { return false; }
    virtual bool made(const Made&) { return false; }

    // Bytes of the text as it was, from `offset` on, that go into the new
    // text unchanged; each call continues what the sink was last told.
    virtual bool unchanged(std::uint64_t offset, std::string_view bytes) = 0;
    // Replacements, and the unchanged bytes before and between them; the
    // sink has then been told of the text up to batch.end().
    virtual bool replacing(const Batch& batch) = 0;

protected:
    ~Sink() = default;
};

// A piece of the new text of a batch, from newText: either unchanged bytes
// (asItWas: before or between replacements, when there are at least
// kLongUnchanged of them), or new text in which replacements were made.
struct Piece {
    std::uint64_t offset = 0;  // asItWas: where the bytes are in the text as it was
    std::string_view bytes;
    bool asItWas = false;
};
inline constexpr std::size_t kLongUnchanged = std::size_t{64} << 10;

// Tells `out` (a callable taking a Piece and returning false to stop) the
// new text of `batch`, from batch.offset to batch.end(), in order and in
// few pieces: where every replacement keeps its match's length, the
// replacements are made in batch.writable and the pieces are stretches of
// it; otherwise the new text is put together in `scratch`, whose length is
// kept below about 1 MiB, and long unchanged stretches are told as they are.
// False when `out` stopped it.
template <class Out>
bool newText(const Batch& batch, std::string& scratch, Out&& out);

// Decides which matches are replaced: one refused stays as it is, and the
// search goes on after it as after a replacement (a run given a plan).
class Filter {
public:
    // The match `matched` at `offset` in the text as it was; asked in
    // order, once per match, once text() was told of everything before it.
    virtual bool takes(std::uint64_t offset, std::string_view matched, std::string_view replacement) = 0;
    // The text as it was, front to back from the edit's start, each byte
    // once, in pieces: up to each match's start before it is asked about,
    // and the rest as the edit goes on (at the end, what follows the last
    // match may be left untold).
    virtual void text(std::uint64_t offset, std::string_view bytes) = 0;

protected:
    ~Filter() = default;
};

struct Options {
    // Null: every match the rule takes is replaced.
    Filter* filter = nullptr;
    // The buffer's size (0: windowSize()); raised where the find text needs
    // more (a little more than its longest match).
    std::size_t window = 0;
    // Bytes after a match that Sink::replacing must be shown.
    std::size_t lookAfter = 0;
    // Looked at between windows: once set, the edit ends (Outcome::stopped).
    const std::atomic<bool>* stop = nullptr;
    // The bytes read are added to readBytes; searchedBytes is given the
    // position in the new text that the search has reached, per window.
    std::atomic<std::uint64_t>* readBytes = nullptr;
    std::atomic<std::uint64_t>* searchedBytes = nullptr;
    // The text's first line end (see firstLineEnd), for a plan whose
    // replacement's line ends follow the file (ReplacePlan::lineEndsVary);
    // when null, edit() reads the source ahead for it first, which a source
    // read only in order cannot take: its caller gives it here.
    const std::string* fileLineEnd = nullptr;
    // Threads that may work at once (the caller's among them, which tells
    // the sink; with 2 the pieces are edited on the caller alone), for a
    // literal find text or a regular expression regexInPieces() takes
    // (stream_regex.h), without a filter, a
    // sink that takes Made pieces and a text of `size` bytes that the
    // source reads at any offset from several threads at once. The pieces
    // overlap by the longest match and the bytes after it; one whose start
    // a match of the piece before passes, or which the limit cuts, is
    // searched again in order, so the outcome is that of one thread.
    std::size_t threads = 1;
    std::uint64_t size = 0;
};

// The first line end of the source's text ("\r\n", "\n" or "\r"; empty
// when it has none), read from its start in order up to there. Fails on a
// read error as edit() does.
Result<std::string> firstLineEnd(Source& source);

struct Outcome {
    std::uint64_t replacements = 0;  // made: those the filter took
    std::uint64_t refused = 0;       // taken by the rule, refused by Options::filter
    // Matches found after the limit was reached, none of them replaced (as
    // runReplacePasses counts them; the search goes on over the windows the
    // edit reads anyway).
    std::uint64_t remaining = 0;
    std::uint64_t size = 0;     // of the text as it was (as far as it was read)
    std::uint64_t newSize = 0;  // of the new text told to the sink
    bool stopped = false;       // by Options::stop
    bool sinkEnded = false;     // a Sink call returned false
    // A regular expression streamed by lines met a line longer than
    // kLineWindowCap (stream_regex.h): from there on the window grew to
    // hold it, as reading the rest whole would.
    bool longLine = false;
};

// Whether edit() can do what `plan` asks: a literal find text, a rule
// list of literal rules only, or an RE2 pattern whose matches have a
// bounded length or stay within a line (see stream_regex.h; the others are
// searched in the whole text). A rule list's windows overlap by its
// longest match.
bool handles(const ReplacePlan& plan);

// Edits the text of `source` as runReplacePasses(plan) does with the caret
// at `start` (after a byte-order mark; the bytes before it go to the sink
// unchanged and count as the text before the caret), telling `sink` of the
// new text. Fails on a read error ("cannot read: " and the system's reason)
// and when the buffer cannot be had; the sink has been told of part of the
// text then. `plan` must be one handles() takes.
Result<Outcome> edit(Source& source, std::uint64_t start, const ReplacePlan& plan, Sink& sink,
                     const Options& options = {});

// The buffer size edits use by default: 4 MiB. As a testing aid, tests
// that drive whole programs set the environment variable
// TRESSEL_STREAM_WINDOW to a number of bytes (read once per process), and
// tests in the process call setWindowForTesting (0 restores the default).
// Files larger than this are the ones the run and the preview edit in
// windows.
std::size_t windowSize();
void setWindowForTesting(std::size_t bytes);

// For tests: edit() over `text` in memory with a buffer of `window` bytes;
// the replacements made and the new text; `remaining` gets Outcome::remaining.
// With `threads` above 1 the text is edited in pieces (Options::threads).
std::pair<std::uint64_t, std::string> editText(std::string_view text, std::size_t start, const ReplacePlan& plan,
                                               std::size_t window, std::uint64_t* remaining = nullptr,
                                               std::size_t threads = 1);

template <class Out>
bool newText(const Batch& batch, std::string& scratch, Out&& out)
{
    const Replaced* const first = batch.replaced;
    const Replaced* const last = first + batch.count;
    bool sameLength = true;
    for (const Replaced* r = first; r != last && sameLength; ++r)
        sameLength = r->length == r->replacement.size();
    const auto at = [&](std::uint64_t offset) { return static_cast<std::size_t>(offset - batch.offset); };
    const auto stretch = [&](std::uint64_t from, std::uint64_t to) {
        return batch.text.substr(at(from), static_cast<std::size_t>(to - from));
    };

    if (sameLength) {
        std::uint64_t run = batch.offset;   // the new text not yet told begins here
        std::uint64_t done = batch.offset;  // the end of the last replacement made
        for (const Replaced* r = first; r != last; ++r) {
            if (r->offset - done >= kLongUnchanged) {
                if (done > run && !out(Piece{0, stretch(run, done), false}))
                    return false;
                if (!out(Piece{done, stretch(done, r->offset), true}))
                    return false;
                run = r->offset;
            }
            char* const to = batch.writable + at(r->offset);
            if (r->length == 1)
                *to = r->replacement[0];  // the dense case; a call of memcpy costs more
            else
                std::memcpy(to, r->replacement.data(), r->length);
            done = r->offset + r->length;
        }
        return out(Piece{0, stretch(run, done), false});
    }

    // Put together in scratch. The pieces are mostly a few bytes long, so
    // a short one is copied as kShort bytes, where the bytes after it may be
    // read, into the room kept after kGather; the next copy overwrites what
    // went beyond it.
    constexpr std::size_t kGather = std::size_t{1} << 20;
    constexpr std::size_t kShort = 32;
    if (scratch.size() < kGather + kShort)
        scratch.resize(kGather + kShort);
    char* const gathered = scratch.data();
    std::size_t used = 0;
    const char* const textEnd = batch.text.data() + batch.text.size();
    char replacement[kShort] = {};  // a copy of the last short replacement seen, readable in full
    std::string_view copied;
    const auto copy = [&](std::string_view bytes, const char* readable) {
        if (bytes.size() <= kShort && readable - bytes.data() >= static_cast<std::ptrdiff_t>(kShort))
            std::memcpy(gathered + used, bytes.data(), kShort);
        else
            std::memcpy(gathered + used, bytes.data(), bytes.size());
        used += bytes.size();
    };
    const auto flush = [&] {
        const bool more = used == 0 || out(Piece{0, std::string_view(gathered, used), false});
        used = 0;
        return more;
    };
    const auto room = [&](std::size_t n) { return n <= kGather - used || flush(); };
    std::uint64_t done = batch.offset;
    for (const Replaced* r = first; r != last; ++r) {
        const std::string_view before = stretch(done, r->offset);
        if (before.size() >= kLongUnchanged) {
            if (!flush() || !out(Piece{done, before, true}))
                return false;
        } else {
            if (!room(before.size()))
                return false;
            copy(before, textEnd);
        }
        done = r->offset + r->length;
        const std::string_view with = r->replacement;
        if (with.size() <= kShort && with.data() != copied.data()) {
            std::memcpy(replacement, with.data(), with.size());
            copied = with;
        }
        if (with.size() >= kGather) {
            if (!flush() || !out(Piece{0, with, false}))
                return false;
        } else {
            if (!room(with.size()))
                return false;
            if (with.size() <= kShort)
                copy(std::string_view(replacement, with.size()), replacement + kShort);
            else
                copy(with, with.data() + with.size());
        }
    }
    return flush();
}

}  // namespace tressel::stream
