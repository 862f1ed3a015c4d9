// SPDX-License-Identifier: Apache-2.0
#include "tressel/edit_buffer.h"

#include <sys/mman.h>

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

// Blocks of at least this size are mapped directly, so that they can grow
// in place (mremap) and go back to the system at once when freed. They are
// not advised to use huge pages: where the system compacts memory for such
// advice on the fault (the usual "defrag" setting), filling 1 GiB of fresh
// memory took about twice as long, and varied much more, than with small
// pages. A block is mapped exactly when its capacity is at least kLargeBlock.
constexpr EditBuffer::Pos kLargeBlock = EditBuffer::Pos{8} << 20;
constexpr EditBuffer::Pos kMapStep = EditBuffer::Pos{2} << 20;  // mapped sizes are multiples of this

bool isMapped(EditBuffer::Pos capacity)
{
    return capacity >= kLargeBlock;
}

EditBuffer::Pos mappedSize(EditBuffer::Pos n)
{
    if (n > PTRDIFF_MAX - kMapStep)
        throw std::bad_alloc();
    return (n + kMapStep - 1) / kMapStep * kMapStep;
}

char* mapBlock(EditBuffer::Pos n)
{
    void* p = ::mmap(nullptr, static_cast<std::size_t>(n), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    return static_cast<char*>(p);
}

void freeBlock(char* data, EditBuffer::Pos capacity)
{
    if (data == nullptr)
        return;
    if (isMapped(capacity))
        ::munmap(data, static_cast<std::size_t>(capacity));
    else
        std::free(data);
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
    freeBlock(data_, capacity_);
}

EditBuffer::EditBuffer(EditBuffer&& other) noexcept
    : data_(other.data_),
      capacity_(other.capacity_),
      gapStart_(other.gapStart_),
      gapEnd_(other.gapEnd_),
      textEnd_(other.textEnd_),
      selLength_(other.selLength_),
      spare_(std::move(other.spare_))
{
    other.data_ = nullptr;
    other.capacity_ = other.gapStart_ = other.gapEnd_ = other.textEnd_ = other.selLength_ = 0;
}

EditBuffer& EditBuffer::operator=(EditBuffer&& other) noexcept
{
    if (this != &other) {
        freeBlock(data_, capacity_);
        data_ = other.data_;
        capacity_ = other.capacity_;
        gapStart_ = other.gapStart_;
        gapEnd_ = other.gapEnd_;
        textEnd_ = other.textEnd_;
        selLength_ = other.selLength_;
        spare_ = std::move(other.spare_);
        other.data_ = nullptr;
        other.capacity_ = other.gapStart_ = other.gapEnd_ = other.textEnd_ = other.selLength_ = 0;
    }
    return *this;
}

void EditBuffer::caretOutOfRange()
{
    outOfRange("EditBuffer::setCaret: position outside the text");
}

void EditBuffer::selectionOutOfRange()
{
    outOfRange("EditBuffer::setSelectionLength: selection past the end of the text");
}

void EditBuffer::reallocate(Pos newCapacity)
{
    // Every failure throws before the old block is touched.
    if (newCapacity == 0) {
        freeBlock(data_, capacity_);
        data_ = nullptr;
        capacity_ = 0;
        return;
    }
    if (!isMapped(newCapacity) && !isMapped(capacity_)) {
        void* p = std::realloc(data_, static_cast<std::size_t>(newCapacity));
        if (p == nullptr)
            throw std::bad_alloc();
        data_ = static_cast<char*>(p);
        capacity_ = newCapacity;
        return;
    }
    if (isMapped(newCapacity) && isMapped(capacity_) && data_ != nullptr) {
        // The kernel moves the pages, never the bytes; the huge-page advice
        // goes with the mapping.
        const Pos size = mappedSize(newCapacity);
        void* p = ::mremap(data_, static_cast<std::size_t>(capacity_), static_cast<std::size_t>(size), MREMAP_MAYMOVE);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        data_ = static_cast<char*>(p);
        capacity_ = size;
        return;
    }
    // Crossing the size at which blocks are mapped: one copy of the kept bytes.
    char* p = nullptr;
    Pos size = newCapacity;
    if (isMapped(newCapacity)) {
        size = mappedSize(newCapacity);
        p = mapBlock(size);
    } else {
        p = static_cast<char*>(std::malloc(static_cast<std::size_t>(newCapacity)));
        if (p == nullptr)
            throw std::bad_alloc();
    }
    if (data_ != nullptr)
        std::memcpy(p, data_, static_cast<std::size_t>(std::min(capacity_, size)));
    freeBlock(data_, capacity_);
    data_ = p;
    capacity_ = size;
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
    if (pointsIntoStorage(s.data())) {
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

void EditBuffer::replaceSelectionSlow(std::string_view s)
{
    if (pointsIntoStorage(s.data())) {
        const std::string copy(s);
        replaceSelectionSlow(copy);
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
        freeBlock(data_, capacity_);
        data_ = nullptr;
        capacity_ = gapStart_ = gapEnd_ = textEnd_ = selLength_ = 0;
        reallocate(n);
    } else if (capacity_ - n > std::max(n, kMinGrowth) * 2) {
        reallocate(n);
    }
    // No gap yet, the spare room at the end: replacements of the same length
    // then never move a byte.
    gapStart_ = 0;
    gapEnd_ = 0;
    textEnd_ = n;
    selLength_ = 0;
    return {data_, static_cast<std::size_t>(n)};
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
    freeBlock(data_, capacity_);
    data_ = nullptr;
    capacity_ = gapStart_ = gapEnd_ = textEnd_ = selLength_ = 0;
    spare_.reset();
}

EditBuffer& EditBuffer::spare()
{
    if (!spare_)
        spare_ = std::make_unique<EditBuffer>();
    return *spare_;
}

void EditBuffer::swapWithSpare() noexcept
{
    if (!spare_)
        return;
    EditBuffer& o = *spare_;
    std::swap(data_, o.data_);
    std::swap(capacity_, o.capacity_);
    std::swap(gapStart_, o.gapStart_);
    std::swap(gapEnd_, o.gapEnd_);
    std::swap(textEnd_, o.textEnd_);
    std::swap(selLength_, o.selLength_);
}

}  // namespace tressel
