// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tressel {

// The text that replacement works on, with a caret and a selection.
//
// Positions count bytes from 0 (before the first byte) and are 64-bit, so any
// text that fits in memory can be addressed. Invariant:
//   0 <= caretPosition() <= caretPosition() + selectionLength() <= size().
//
// The text is held as a gap buffer whose gap stands at the caret: moving the
// caret forward by k bytes costs k, and replacing the selection costs the
// length of the inserted text. A front-to-back run of replacements therefore
// costs about the text's length plus the bytes inserted, and the text ahead
// of the caret is always one contiguous range (textAfterCaret()) that can be
// searched in place. Memory: the text plus its growth; growth reuses the
// allocation (realloc, or mremap for blocks of 8 MiB and more, which are
// mapped directly) instead of keeping two copies.
//
// Allocation failure throws std::bad_alloc and leaves the buffer valid (the
// text unchanged, except after a failed resetForFill or setText, which leave
// it empty). A position or length outside the limits stated below throws
// std::out_of_range and changes nothing.
class EditBuffer {
public:
    using Pos = std::int64_t;

    EditBuffer();
    ~EditBuffer();
    // A moved-from buffer is empty.
    EditBuffer(EditBuffer&& other) noexcept;
    EditBuffer& operator=(EditBuffer&& other) noexcept;
    EditBuffer(const EditBuffer&) = delete;
    EditBuffer& operator=(const EditBuffer&) = delete;

    // Replaces the whole text by s (which may point into this buffer's own
    // text); the caret goes to 0 with an empty selection.
    void setText(std::string_view s);
    // The whole text, as one copy.
    std::string getText() const;
    // Length of the text in bytes.
    Pos size() const { return gapStart_ + (textEnd_ - gapEnd_); }

    // The caret, which is also the start of the selection.
    Pos caretPosition() const { return gapStart_; }
    Pos selectionLength() const { return selLength_; }
    // Sets the caret to p (0 <= p <= size()) and empties the selection.
    void setCaret(Pos p)
    {
        if (p < 0 || p > size()) [[unlikely]]
            caretOutOfRange();
        if (gapStart_ == gapEnd_)
            gapStart_ = gapEnd_ = p;  // no gap: nothing to move
        else
            moveGapTo(p);
        selLength_ = 0;
    }
    // Sets the selection to n bytes from the caret (0 <= n <= size() - caret).
    void setSelectionLength(Pos n)
    {
        if (n < 0 || n > textEnd_ - gapEnd_) [[unlikely]]
            selectionOutOfRange();
        selLength_ = n;
    }
    // Replaces the selected bytes by s. Afterwards the caret stands directly
    // after the inserted text and the selection is empty. s may point into
    // this buffer's own text.
    void replaceSelection(std::string_view s)
    {
        const auto n = static_cast<Pos>(s.size());
        // The common case inline: the gap and selection hold the new text,
        // which comes from outside the buffer.
        if (n > gapEnd_ + selLength_ - gapStart_ || pointsIntoStorage(s.data())) [[unlikely]] {
            replaceSelectionSlow(s);
            return;
        }
        gapEnd_ += selLength_;
        selLength_ = 0;
        char* to = data_ + gapStart_;
        if (n <= 16) {
            for (Pos i = 0; i < n; ++i)
                to[i] = s[static_cast<std::size_t>(i)];
        } else {
            std::memcpy(to, s.data(), s.size());
        }
        gapStart_ += n;
    }

    // The bytes from the caret to the end, contiguous, valid until the next
    // call that changes the buffer.
    std::string_view textAfterCaret() const
    {
        if (data_ == nullptr)
            return {};
        return {data_ + gapEnd_, static_cast<std::size_t>(textEnd_ - gapEnd_)};
    }
    // The whole text as two contiguous pieces in order (before the caret,
    // from the caret), for writing out without a copy.
    std::pair<std::string_view, std::string_view> pieces() const;

    // Loading without a copy. resetForFill makes the text n bytes of
    // unspecified content with the caret at 0 and returns them to be filled;
    // appendForFill adds n such bytes at the end (caret and selection kept)
    // and returns them; truncate drops every byte from position n on
    // (0 <= n <= size()), clamping the caret and selection. The spans are
    // valid until the next call that changes the buffer.
    std::span<char> resetForFill(Pos n);
    std::span<char> appendForFill(Pos n);
    void truncate(Pos n);

    // Frees the storage (the spare's too); the text becomes empty.
    void clear();

    // A second buffer that this one owns, for converting this text into
    // (created empty on first use, kept until clear() or destruction). Kept
    // across files, its block is already touched, so converting a large file
    // takes no page faults for fresh memory. swapWithSpare exchanges the two
    // texts (caret and selection with them) without copying a byte.
    EditBuffer& spare();
    void swapWithSpare() noexcept;

private:
    [[noreturn]] static void caretOutOfRange();
    [[noreturn]] static void selectionOutOfRange();
    bool pointsIntoStorage(const char* p) const
    {
        // Compared as integers: relational comparison of unrelated pointers is unspecified.
        const auto a = reinterpret_cast<std::uintptr_t>(p);
        const auto b = reinterpret_cast<std::uintptr_t>(data_);
        return data_ != nullptr && a >= b && a - b < static_cast<std::uintptr_t>(capacity_);
    }
    void replaceSelectionSlow(std::string_view s);
    void reallocate(Pos newCapacity);
    void growGap(Pos needed);
    void moveGapTo(Pos p);

    // [0, gapStart_) text, [gapStart_, gapEnd_) gap, [gapEnd_, textEnd_) text,
    // [textEnd_, capacity_) spare room for appendForFill.
    char* data_ = nullptr;  // malloc'ed
    Pos capacity_ = 0;
    Pos gapStart_ = 0;  // == caret
    Pos gapEnd_ = 0;
    Pos textEnd_ = 0;
    Pos selLength_ = 0;  // the selection is [gapEnd_, gapEnd_ + selLength_)
    std::unique_ptr<EditBuffer> spare_;
};

}  // namespace tressel
