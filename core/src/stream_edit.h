// SPDX-License-Identifier: Apache-2.0
#pragma once

// Editing a text in windows of bounded size, for the literal searches (the
// plain literal, Whole Words, Preserve Case; case matched or ignored), so
// that a file of any size is edited in a few tens of MiB.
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

// Told of the new text front to back. A call that returns false ends the
// edit there (the sink keeps why).
class Sink {
public:
    // Bytes of the text as it was, from `offset` on, that go into the new
    // text unchanged; consecutive calls continue each other.
    virtual bool unchanged(std::uint64_t offset, std::string_view bytes) = 0;
    // The `length` bytes at `offset` are replaced by `replacement`. `rest`
    // is the text as it was from `offset` on: the matched bytes, then at
    // least Options::lookAfter more, or all there is up to the end of the
    // text (then restIsAll).
    virtual bool replacing(std::uint64_t offset, std::string_view rest, std::size_t length,
                           std::string_view replacement, bool restIsAll) = 0;

protected:
    ~Sink() = default;
};

struct Options {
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
};

struct Outcome {
    std::uint64_t replacements = 0;
    std::uint64_t size = 0;     // of the text as it was (as far as it was read)
    std::uint64_t newSize = 0;  // of the new text told to the sink
    bool stopped = false;       // by Options::stop
    bool sinkEnded = false;     // a Sink call returned false
};

// Whether edit() can do what `plan` asks: a literal find text (not a
// regular expression, which is searched in the whole text).
bool handles(const ReplacePlan& plan);

// Edits the text of `source` as runReplacePasses(plan) does with the caret
// at `start` (after a byte-order mark; the bytes before it go to the sink
// unchanged and count as the text before the caret), telling `sink` of the
// new text. Fails on a read error ("cannot read: " and the system's reason)
// and when the buffer cannot be had; the sink has been told of part of the
// text then. `plan` must be one handles() takes.
Result<Outcome> edit(Source& source, std::uint64_t start, const ReplacePlan& plan, Sink& sink,
                     const Options& options = {});

// The buffer size edits use by default: 16 MiB. As a testing aid, tests
// that drive whole programs set the environment variable
// TRESSEL_STREAM_WINDOW to a number of bytes (read once per process), and
// tests in the process call setWindowForTesting (0 restores the default).
// Files larger than this are the ones the run and the preview edit in
// windows.
std::size_t windowSize();
void setWindowForTesting(std::size_t bytes);

// For tests: edit() over `text` in memory with a buffer of `window` bytes;
// the replacements made and the new text.
std::pair<std::uint64_t, std::string> editText(std::string_view text, std::size_t start, const ReplacePlan& plan,
                                               std::size_t window);

}  // namespace tressel::stream
