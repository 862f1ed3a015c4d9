#include "tressel/edit_buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace tressel {

namespace {

constexpr EditBuffer::Pos kMinGrowth = 64 * 1024;

bool pointsInto(const char* p, const char* begin, EditBuffer::Pos length)
{
    // Compared as integers: relational comparison of unrelated pointers is unspecified.
    auto a = reinterpret_cast<std::uintptr_t>(p);
    auto b = reinterpret_cast<std::uintptr_t>(begin);
    return begin != nullptr && a >= b && a < b + static_cast<std::uintptr_t>(length);
}

// Copies n bytes to dst from src, where dst is below src or the ranges do
// not overlap. Short copies are done inline: dense replacements move the gap
// a few bytes at a time, where a library call costs more than the copy.
void copyDown(char* dst, const char* src, std::size_t n)
{
    if (n > 16) {
        std::memmove(dst, src, n);
        return;
    }
    for (std::size_t i = 0; i < n; ++i)
        dst[i] = src[i];
}

// The same where dst is above src.
void copyUp(char* dst, const char* src, std::size_t n)
{
    if (n > 16) {
        std::memmove(dst, src, n);
        return;
    }
    for (std::size_t i = n; i > 0; --i)
        dst[i - 1] = src[i - 1];
}

[[noreturn]] void outOfRange(const char* what)
{
    throw std::out_of_range(what);
}

}  // namespace

EditBuffer::EditBuffer() = default;

EditBuffer::~EditBuffer()
{
    std::free(data_);
}

EditBuffer::EditBuffer(EditBuffer&& other) noexcept
    : data_(other.data_),
      capacity_(other.capacity_),
      gapStart_(other.gapStart_),
      gapEnd_(other.gapEnd_),
      textEnd_(other.textEnd_),
      selLength_(other.selLength_)
{
    other.data_ = nullptr;
    other.capacity_ = other.gapStart_ = other.gapEnd_ = other.textEnd_ = other.selLength_ = 0;
}

EditBuffer& EditBuffer::operator=(EditBuffer&& other) noexcept
{
    if (this != &other) {
        std::free(data_);
        data_ = other.data_;
        capacity_ = other.capacity_;
        gapStart_ = other.gapStart_;
        gapEnd_ = other.gapEnd_;
        textEnd_ = other.textEnd_;
        selLength_ = other.selLength_;
        other.data_ = nullptr;
        other.capacity_ = other.gapStart_ = other.gapEnd_ = other.textEnd_ = other.selLength_ = 0;
    }
    return *this;
}

EditBuffer::Pos EditBuffer::size() const
{
    return gapStart_ + (textEnd_ - gapEnd_);
}

EditBuffer::Pos EditBuffer::caretPosition() const
{
    return gapStart_;
}

EditBuffer::Pos EditBuffer::selectionLength() const
{
    return selLength_;
}

void EditBuffer::reallocate(Pos newCapacity)
{
    void* p = std::realloc(data_, static_cast<std::size_t>(newCapacity));
    if (p == nullptr && newCapacity > 0)
        throw std::bad_alloc();  // the old block is still valid and untouched
    data_ = static_cast<char*>(p);
    capacity_ = newCapacity;
}

void EditBuffer::growGap(Pos needed)
{
    const Pos after = textEnd_ - gapEnd_;
    const Pos spare = capacity_ - textEnd_;
    if (gapEnd_ - gapStart_ + spare >= needed) {
        // The room at the end suffices: slide the text after the gap up to the end.
        std::memmove(data_ + capacity_ - after, data_ + gapEnd_, static_cast<std::size_t>(after));
        gapEnd_ = capacity_ - after;
        textEnd_ = capacity_;
        return;
    }
    const Pos growth = std::max({needed, size() / 8, kMinGrowth});
    if (growth > PTRDIFF_MAX - size())
        throw std::bad_alloc();
    const Pos newCapacity = size() + growth;
    reallocate(newCapacity);
    std::memmove(data_ + newCapacity - after, data_ + gapEnd_, static_cast<std::size_t>(after));
    gapEnd_ = newCapacity - after;
    textEnd_ = newCapacity;
}

void EditBuffer::moveGapTo(Pos p)
{
    if (gapStart_ == gapEnd_) {
        gapStart_ = gapEnd_ = p;  // no gap: nothing to move
        return;
    }
    if (p < gapStart_) {
        const Pos n = gapStart_ - p;
        copyUp(data_ + gapEnd_ - n, data_ + p, static_cast<std::size_t>(n));
        gapStart_ = p;
        gapEnd_ -= n;
    } else if (p > gapStart_) {
        const Pos n = p - gapStart_;
        copyDown(data_ + gapStart_, data_ + gapEnd_, static_cast<std::size_t>(n));
        gapStart_ = p;
        gapEnd_ += n;
    }
}

void EditBuffer::setText(std::string_view s)
{
    if (pointsInto(s.data(), data_, capacity_)) {
        const std::string copy(s);
        setText(copy);
        return;
    }
    std::span<char> room = resetForFill(static_cast<Pos>(s.size()));
    if (!s.empty())
        std::memcpy(room.data(), s.data(), s.size());
}

std::string EditBuffer::getText() const
{
    auto [before, after] = pieces();
    std::string s;
    s.reserve(before.size() + after.size());
    s.append(before);
    s.append(after);
    return s;
}

void EditBuffer::setCaret(Pos p)
{
    if (p < 0 || p > size())
        outOfRange("EditBuffer::setCaret: position outside the text");
    moveGapTo(p);
    selLength_ = 0;
}

void EditBuffer::setSelectionLength(Pos n)
{
    if (n < 0 || n > textEnd_ - gapEnd_)
        outOfRange("EditBuffer::setSelectionLength: selection past the end of the text");
    selLength_ = n;
}

void EditBuffer::replaceSelection(std::string_view s)
{
    if (pointsInto(s.data(), data_, capacity_)) {
        const std::string copy(s);
        replaceSelection(copy);
        return;
    }
    const Pos n = static_cast<Pos>(s.size());
    // Growing first keeps the buffer unchanged if the allocation fails.
    if (gapEnd_ + selLength_ - gapStart_ < n)
        growGap(n - selLength_);
    gapEnd_ += selLength_;
    selLength_ = 0;
    if (n > 0)
        copyDown(data_ + gapStart_, s.data(), s.size());
    gapStart_ += n;
}

std::string_view EditBuffer::textAfterCaret() const
{
    if (data_ == nullptr)
        return {};
    return {data_ + gapEnd_, static_cast<std::size_t>(textEnd_ - gapEnd_)};
}

std::pair<std::string_view, std::string_view> EditBuffer::pieces() const
{
    if (data_ == nullptr)
        return {};
    return {std::string_view(data_, static_cast<std::size_t>(gapStart_)), textAfterCaret()};
}

std::span<char> EditBuffer::resetForFill(Pos n)
{
    if (n < 0)
        outOfRange("EditBuffer::resetForFill: negative length");
    // Keep the block unless it is far larger than needed, so one buffer can
    // serve many files without holding on to the largest one's memory.
    if (capacity_ < n) {
        // The old bytes are not wanted: a fresh block avoids copying them and
        // never holds old and new storage at once.
        std::free(data_);
        data_ = nullptr;
        capacity_ = gapStart_ = gapEnd_ = textEnd_ = selLength_ = 0;
        reallocate(n);
    } else if (capacity_ - n > std::max(n, kMinGrowth) * 2) {
        reallocate(n);
    }
    gapStart_ = 0;
    gapEnd_ = capacity_ - n;
    textEnd_ = capacity_;
    selLength_ = 0;
    return {data_ + gapEnd_, static_cast<std::size_t>(n)};
}

std::span<char> EditBuffer::appendForFill(Pos n)
{
    if (n < 0)
        outOfRange("EditBuffer::appendForFill: negative length");
    if (capacity_ - textEnd_ < n) {
        const Pos growth = std::max({n, size() / 8, kMinGrowth});
        if (growth > PTRDIFF_MAX - capacity_)
            throw std::bad_alloc();
        reallocate(textEnd_ + growth);
    }
    std::span<char> room(data_ + textEnd_, static_cast<std::size_t>(n));
    textEnd_ += n;
    return room;
}

void EditBuffer::truncate(Pos n)
{
    if (n < 0 || n > size())
        outOfRange("EditBuffer::truncate: position outside the text");
    if (n >= gapStart_) {
        textEnd_ = gapEnd_ + (n - gapStart_);
    } else {
        gapStart_ = n;
        textEnd_ = gapEnd_;
    }
    selLength_ = std::min(selLength_, textEnd_ - gapEnd_);
}

void EditBuffer::clear()
{
    std::free(data_);
    data_ = nullptr;
    capacity_ = gapStart_ = gapEnd_ = textEnd_ = selLength_ = 0;
}

}  // namespace tressel
