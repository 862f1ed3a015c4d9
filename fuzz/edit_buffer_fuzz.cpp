// SPDX-License-Identifier: Apache-2.0
// Fuzzes EditBuffer against a std::string with a caret and a selection: every
// operation, with positions in and out of range, text taken from the buffer's
// own storage, and sizes around the one where storage is mapped directly.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "tressel/edit_buffer.h"

namespace {

using Pos = tressel::EditBuffer::Pos;

struct Model {
    std::string text;
    Pos caret = 0;
    Pos selection = 0;
};

[[noreturn]] void disagree(const char* what, long long got, long long want)
{
    std::fprintf(stderr, "edit_buffer_fuzz: %s is %lld, expected %lld\n", what, got, want);
    std::abort();
}

void check(const tressel::EditBuffer& b, const Model& m, bool whole = false)
{
    if (b.size() != static_cast<Pos>(m.text.size()))
        disagree("size", b.size(), static_cast<long long>(m.text.size()));
    if (b.caretPosition() != m.caret)
        disagree("caret", b.caretPosition(), m.caret);
    if (b.selectionLength() != m.selection)
        disagree("selection", b.selectionLength(), m.selection);
    const auto [before, after] = b.pieces();
    const std::string_view want(m.text);
    const auto caret = static_cast<std::size_t>(m.caret);
    if (before.size() != caret || b.textAfterCaret().data() != after.data() ||
        b.textAfterCaret().size() != after.size())
        disagree("pieces, caret", b.caretPosition(), m.caret);
    // Large texts are compared whole once per input (see the end); after
    // each step only where edits land: the ends and around the caret.
    constexpr std::size_t kWindow = 4096;
    if (m.text.size() <= 16 * kWindow || whole) {
        if (before != want.substr(0, caret) || after != want.substr(caret))
            disagree("text, caret", b.caretPosition(), m.caret);
        return;
    }
    const std::size_t lo = caret > kWindow ? caret - kWindow : 0;
    if (before.substr(0, kWindow) != want.substr(0, std::min(caret, kWindow)) || before.substr(lo) != want.substr(lo, caret - lo) ||
        after.substr(0, kWindow) != want.substr(caret, kWindow) ||
        after.substr(after.size() - std::min(after.size(), kWindow)) !=
            want.substr(want.size() - std::min(after.size(), kWindow)))
        disagree("text near the caret or the ends, caret", b.caretPosition(), m.caret);
}

// Fills `to` with a pattern that shows bytes landing in the wrong place,
// copied from one made once, so that large fills cost no instrumented loop.
void fillPattern(char* to, std::size_t n, std::uint64_t seed)
{
    static const std::string pattern = [] {
        std::string p((std::size_t{9} << 20) + 256, '\0');
        for (std::size_t i = 0; i < p.size(); ++i)
            p[i] = static_cast<char>((i * 131 + (i >> 9)) & 0xFF);
        return p;
    }();
    const std::size_t from = seed % 256;
    if (n > pattern.size() - from)
        std::abort();  // lengths are bounded by length() below
    if (n > 0)  // an empty room may have no storage at all
        std::memcpy(to, pattern.data() + from, n);
}

// A position from the input: mostly in range, sometimes just outside or wild.
Pos position(FuzzedDataProvider& in, Pos limit)
{
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
        return limit + 1;
    case 1:
        return -1 - in.ConsumeIntegralInRange<Pos>(0, 3);
    case 2:
        return in.ConsumeIntegral<Pos>();
    default:
        return in.ConsumeIntegralInRange<Pos>(0, limit);
    }
}

// A length for new text: mostly small, sometimes about the size from which
// storage is mapped directly.
Pos length(FuzzedDataProvider& in)
{
    constexpr Pos kMapped = Pos{8} << 20;
    // (The rare case is the range's top: an input that runs out reads the bottom.)
    if (in.ConsumeIntegralInRange<int>(0, 255) == 255)
        return kMapped + in.ConsumeIntegralInRange<Pos>(-2, 5000);
    return in.ConsumeIntegralInRange<Pos>(0, 300);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    tressel::EditBuffer b;
    Model m;
    std::uint64_t seed = 0;
    for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
        // Keep memory bounded whatever the input.
        if (m.text.size() > (std::size_t{40} << 20)) {
            b.clear();
            m = Model{};
        }
        ++seed;
        switch (in.ConsumeIntegralInRange<int>(0, 10)) {
        case 0: {  // setText, from outside or from the buffer itself
            std::string s;
            if (in.ConsumeBool() && !m.text.empty()) {
                const auto from = in.ConsumeIntegralInRange<std::size_t>(0, m.text.size());
                const auto n = in.ConsumeIntegralInRange<std::size_t>(0, m.text.size() - from);
                const auto [before, after] = b.pieces();
                // The same bytes, read where the buffer holds them.
                const std::string_view own = from >= before.size() ? after.substr(from - before.size(), n)
                                                                   : before.substr(from, std::min(n, before.size() - from));
                s = std::string(own);  // before setText, which invalidates `own`
                b.setText(own);
            } else {
                s = in.ConsumeRandomLengthString(64);
                b.setText(s);
            }
            m = Model{s, 0, 0};
            break;
        }
        case 1: {  // setCaret
            const Pos p = position(in, static_cast<Pos>(m.text.size()));
            try {
                b.setCaret(p);
                if (p < 0 || p > static_cast<Pos>(m.text.size()))
                    disagree("accepted caret", p, static_cast<long long>(m.text.size()));
                m.caret = p;
                m.selection = 0;
            } catch (const std::out_of_range&) {
                if (p >= 0 && p <= static_cast<Pos>(m.text.size()))
                    disagree("refused caret", p, static_cast<long long>(m.text.size()));
            }
            break;
        }
        case 2: {  // setSelectionLength
            const Pos room = static_cast<Pos>(m.text.size()) - m.caret;
            const Pos n = position(in, room);
            try {
                b.setSelectionLength(n);
                if (n < 0 || n > room)
                    disagree("accepted selection", n, room);
                m.selection = n;
            } catch (const std::out_of_range&) {
                if (n >= 0 && n <= room)
                    disagree("refused selection", n, room);
            }
            break;
        }
        case 3:
        case 4: {  // replaceSelection with outside text
            std::string s;
            const Pos n = length(in);
            if (n > 300) {
                s.resize(static_cast<std::size_t>(n));
                fillPattern(s.data(), s.size(), seed);
            } else {
                s = in.ConsumeRandomLengthString(static_cast<std::size_t>(n));
            }
            b.replaceSelection(s);
            m.text.replace(static_cast<std::size_t>(m.caret), static_cast<std::size_t>(m.selection), s);
            m.caret += static_cast<Pos>(s.size());
            m.selection = 0;
            break;
        }
        case 5: {  // replaceSelection with text from the buffer's own storage
            const auto [before, after] = b.pieces();
            const bool fromAfter = in.ConsumeBool();
            const std::string_view whole = fromAfter ? after : before;
            const auto from = in.ConsumeIntegralInRange<std::size_t>(0, whole.size());
            const auto n = in.ConsumeIntegralInRange<std::size_t>(0, whole.size() - from);
            const std::string_view own = whole.substr(from, n);
            const std::string copy(own);
            b.replaceSelection(own);
            m.text.replace(static_cast<std::size_t>(m.caret), static_cast<std::size_t>(m.selection), copy);
            m.caret += static_cast<Pos>(copy.size());
            m.selection = 0;
            break;
        }
        case 6: {  // resetForFill
            const Pos n = in.ConsumeIntegralInRange<int>(0, 30) == 30 ? -1 : length(in);
            try {
                const std::span<char> room = b.resetForFill(n);
                if (n < 0)
                    disagree("accepted fill length", n, 0);
                if (room.size() != static_cast<std::size_t>(n))
                    disagree("fill room", static_cast<long long>(room.size()), n);
                fillPattern(room.data(), room.size(), seed);
                m = Model{std::string(room.data(), room.size()), 0, 0};
            } catch (const std::out_of_range&) {
                if (n >= 0)
                    disagree("refused fill length", n, 0);
            }
            break;
        }
        case 7: {  // appendForFill
            const Pos n = in.ConsumeIntegralInRange<int>(0, 30) == 30 ? -1 : length(in);
            try {
                const std::span<char> room = b.appendForFill(n);
                if (n < 0)
                    disagree("accepted append length", n, 0);
                if (room.size() != static_cast<std::size_t>(n))
                    disagree("append room", static_cast<long long>(room.size()), n);
                fillPattern(room.data(), room.size(), seed);
                m.text.append(room.data(), room.size());
            } catch (const std::out_of_range&) {
                if (n >= 0)
                    disagree("refused append length", n, 0);
            }
            break;
        }
        case 8: {  // truncate
            const Pos n = position(in, static_cast<Pos>(m.text.size()));
            try {
                b.truncate(n);
                if (n < 0 || n > static_cast<Pos>(m.text.size()))
                    disagree("accepted truncation", n, static_cast<long long>(m.text.size()));
                m.text.resize(static_cast<std::size_t>(n));
                m.caret = std::min(m.caret, n);
                m.selection = std::min(m.selection, n - m.caret);
            } catch (const std::out_of_range&) {
                if (n >= 0 && n <= static_cast<Pos>(m.text.size()))
                    disagree("refused truncation", n, static_cast<long long>(m.text.size()));
            }
            break;
        }
        case 9:  // clear
            b.clear();
            m = Model{};
            break;
        case 10: {  // move away and back
            tressel::EditBuffer other(std::move(b));
            check(b, Model{});
            b = std::move(other);
            check(other, Model{});
            break;
        }
        }
        check(b, m);
    }
    check(b, m, true);
    if (b.getText() != m.text)
        disagree("text, size", b.size(), static_cast<long long>(m.text.size()));
    return 0;
}
