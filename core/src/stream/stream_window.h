// SPDX-License-Identifier: Apache-2.0
#pragma once

// The window the streamed edits read the text through (stream_edit.cpp,
// stream_regex.cpp).

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "stream/stream_edit.h"
#include "tressel/matcher.h"

namespace tressel::stream {

// The buffer, its place in the text and how far the text has been read.
class Window {
public:
    Window(Source& source, std::size_t capacity, std::uint64_t origin = 0)
        : source_(source), capacity_(capacity), start_(origin) {}

    // With `reuse` (a buffer of at least capacity bytes, or null to be made)
    // the window keeps its bytes there.
    bool allocate(std::unique_ptr<char[]>* reuse = nullptr)
    {
        holder_ = reuse != nullptr ? reuse : &own_;
        if (!*holder_)
            holder_->reset(new (std::nothrow) char[capacity_]);
        data_ = holder_->get();
        return data_ != nullptr;
    }

    // Makes room for `capacity` bytes (more than now), keeping the bytes
    // read; the larger buffer replaces the one given to allocate(). False
    // when it cannot be had (the window is then as it was).
    bool grow(std::size_t capacity)
    {
        std::unique_ptr<char[]> bigger(new (std::nothrow) char[capacity]);
        if (!bigger)
            return false;
        std::memcpy(bigger.get(), data_, length_);
        *holder_ = std::move(bigger);
        data_ = holder_->get();
        capacity_ = capacity;
        return true;
    }
    std::size_t capacity() const { return capacity_; }
    bool full() const { return length_ == capacity_; }

    // Fills the buffer from the text; returns 0 or errno.
    int fill(std::atomic<std::uint64_t>* progress)
    {
        while (!atEnd_ && length_ < capacity_) {
            const std::int64_t got = source_.read(start_ + length_, data_ + length_, capacity_ - length_);
            if (got < 0)
                return static_cast<int>(-got);
            if (got == 0) {
                atEnd_ = true;
                break;
            }
            length_ += static_cast<std::size_t>(got);
            if (progress != nullptr)
                progress->fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
        }
        return 0;
    }

    // Drops the bytes before `from` (a position in the text within the window).
    void dropBefore(std::uint64_t from)
    {
        const auto drop = static_cast<std::size_t>(from - start_);
        std::memmove(data_, data_ + drop, length_ - drop);
        length_ -= drop;
        start_ = from;
    }

    std::uint64_t start() const { return start_; }
    std::uint64_t end() const { return start_ + length_; }
    bool atEnd() const { return atEnd_; }
    // The bytes from `from` (a position in the text) to the window's end.
    std::string_view from(std::uint64_t from) const
    {
        const auto at = static_cast<std::size_t>(from - start_);
        return {data_ + at, length_ - at};
    }
    char* writable(std::uint64_t from) { return data_ + static_cast<std::size_t>(from - start_); }

private:
    Source& source_;
    std::size_t capacity_;
    std::unique_ptr<char[]> own_;
    std::unique_ptr<char[]>* holder_ = &own_;
    char* data_ = nullptr;
    std::uint64_t start_;  // the text's position of data_[0]
    std::size_t length_ = 0;
    bool atEnd_ = false;  // the window reaches the end of the text
};

// The file's first line end for a plan whose replacement's line ends
// follow it (the one `options` give, else read ahead from `source`); empty
// for other plans.
inline Result<std::string> fileLineEndFor(const ReplacePlan& plan, Source& source, const Options& options)
{
    if (!plan.lineEndsVary())
        return std::string();
    if (options.fileLineEnd != nullptr)
        return *options.fileLineEnd;
    return firstLineEnd(source);
}

// The part of the text one edit of a piece covers: the window starts at
// `origin`, the sink has been told of the text before `told`, the search
// starts at `start` with `used` of the limit spent (and, with afterMatch,
// right after a match taken, where no empty match counts), and ends at the
// first match starting at or after `stopAt`. `textStart` is the edit's own
// start (the bytes before it are no text).
struct Range {
    std::uint64_t origin = 0;
    std::uint64_t told = 0;
    std::uint64_t start = 0;
    std::uint64_t stopAt = UINT64_MAX;
    std::uint64_t used = 0;
    std::uint64_t textStart = 0;
    bool afterMatch = false;
};

// What an edit of a Range allocates, kept by a thread for its next piece.
struct Scratch {
    std::unique_ptr<char[]> window;
    std::unique_ptr<Replaced[]> found;
    std::string gather;  // for newText
    std::unique_ptr<RegexMatcher> regex;  // the thread's own (RegexMatcher::copyForThread)
};

// Where the search stands when an edit of a Range ends (at or after
// stopAt, or before it with no match between), for the next piece; whether
// the last match taken (or counted past the limit) ends there; and whether
// the piece gave up on a line longer than its window may grow (its
// outcome is then of no use).
struct Handoff {
    std::uint64_t at = 0;
    bool afterMatch = false;
    bool lineTooLong = false;
};

// Tells `sink` of the window's text before `to` that no replacement
// touches, from `told` on; `told` and `newSize` move on. False once the
// sink wants no more.
inline bool tellUnchanged(Sink& sink, const Window& window, std::uint64_t to, std::uint64_t& told,
                          std::uint64_t& newSize)
{
    if (to <= told)
        return true;
    const std::string_view bytes = window.from(told).substr(0, static_cast<std::size_t>(to - told));
    newSize += bytes.size();
    const bool more = sink.unchanged(told, bytes);
    told = to;
    return more;
}

// Tells `sink` of the `count` replacements in `found`, from `told` on; the
// `keepBefore` bytes (at most 8) before their end, which later searches and
// the next window read, are put back as they were should the sink change
// them. `count` goes back to 0, `told` to the batch's end, and `newSize`
// grows by the bytes from `told` to there (the replacements' own lengths
// were counted as they were found). False once the sink wants no more.
inline bool tellFound(Sink& sink, Window& window, const Replaced* found, std::size_t& count, std::uint64_t& told,
                      std::uint64_t& newSize, std::size_t keepBefore)
{
    if (count == 0)
        return true;
    Batch batch;
    batch.offset = told;
    batch.text = window.from(told);
    batch.textIsAll = window.atEnd();
    batch.replaced = found;
    batch.count = count;
    batch.writable = window.writable(told);
    const std::uint64_t end = batch.end();
    char kept[8];
    const auto keep = static_cast<std::size_t>(std::min<std::uint64_t>(end - told, std::min(keepBefore, sizeof kept)));
    std::memcpy(kept, batch.writable + (end - told - keep), keep);
    const bool more = sink.replacing(batch);
    std::memcpy(batch.writable + (end - told - keep), kept, keep);
    newSize += end - told;
    count = 0;
    told = end;
    return more;
}

}  // namespace tressel::stream
