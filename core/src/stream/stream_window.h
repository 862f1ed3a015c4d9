// SPDX-License-Identifier: Apache-2.0
#pragma once

// The window the streamed edits read the text through (stream_edit.cpp,
// stream_regex.cpp).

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

}  // namespace tressel::stream
