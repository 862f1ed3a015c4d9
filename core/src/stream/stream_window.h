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
#include <string_view>

#include "stream/stream_edit.h"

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
        std::unique_ptr<char[]>& into = reuse != nullptr ? *reuse : own_;
        if (!into)
            into.reset(new (std::nothrow) char[capacity_]);
        data_ = into.get();
        return data_ != nullptr;
    }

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
    char* data_ = nullptr;
    std::uint64_t start_;  // the text's position of data_[0]
    std::size_t length_ = 0;
    bool atEnd_ = false;  // the window reaches the end of the text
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
