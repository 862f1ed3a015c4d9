// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tressel/edit_buffer.h"

namespace {

using tressel::EditBuffer;
using Pos = EditBuffer::Pos;

std::string joined(const EditBuffer& b)
{
    auto [before, after] = b.pieces();
    return std::string(before) + std::string(after);
}

// Text, caret and selection agree with the expected state, through every
// accessor.
void expectState(const EditBuffer& b, std::string_view text, Pos caret, Pos selection)
{
    EXPECT_EQ(b.getText(), text);
    EXPECT_EQ(joined(b), text);
    EXPECT_EQ(b.size(), static_cast<Pos>(text.size()));
    EXPECT_EQ(b.caretPosition(), caret);
    EXPECT_EQ(b.selectionLength(), selection);
    EXPECT_EQ(b.pieces().first, text.substr(0, static_cast<std::size_t>(caret)));
    EXPECT_EQ(b.textAfterCaret(), text.substr(static_cast<std::size_t>(caret)));
}

TEST(EditBuffer, SelectionEdits)
{
    struct Case {
        const char* text;
        Pos caret;
        Pos selection;
        const char* replacement;
        const char* want;
        Pos wantCaret;
    };
    const Case cases[] = {
        {"hello world", 6, 5, "there", "hello there", 11},
        {"abc", 1, 1, "", "ac", 1},      // deletion
        {"abc", 3, 0, "d", "abcd", 4},   // insertion at the end
        {"abc", 0, 0, "x", "xabc", 1},   // insertion at the start
        {"abc", 0, 3, "", "", 0},        // everything deleted
        {"", 0, 0, "new", "new", 3},     // into an empty buffer
        {"a\r\nb", 1, 2, "\n", "a\nb", 2},  // line ends are ordinary bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EditBuffer b;
        b.setText(c.text);
        expectState(b, c.text, 0, 0);
        b.setCaret(c.caret);
        b.setSelectionLength(c.selection);
        b.replaceSelection(c.replacement);
        expectState(b, c.want, c.wantCaret, 0);
    }
}

TEST(EditBuffer, SetCaretEmptiesTheSelection)
{
    EditBuffer b;
    b.setText("hello world");
    b.setCaret(2);
    b.setSelectionLength(4);
    EXPECT_EQ(b.selectionLength(), 4);
    b.setCaret(3);
    expectState(b, "hello world", 3, 0);
    b.replaceSelection("X");  // an insertion, since the selection is empty
    expectState(b, "helXlo world", 4, 0);
}

TEST(EditBuffer, NulBytesAreText)
{
    const std::string text("a\0b\0\0c", 6);
    EditBuffer b;
    b.setText(text);
    b.setCaret(3);
    b.setSelectionLength(2);
    b.replaceSelection(std::string_view("\0", 1));
    expectState(b, std::string("a\0b\0c", 5), 4, 0);
}

TEST(EditBuffer, OutOfRangeIsRefusedAndChangesNothing)
{
    EditBuffer b;
    b.setText("abc");
    b.setCaret(1);
    b.setSelectionLength(1);
    EXPECT_THROW(b.setCaret(4), std::out_of_range);
    EXPECT_THROW(b.setCaret(-1), std::out_of_range);
    EXPECT_THROW(b.setSelectionLength(3), std::out_of_range);
    EXPECT_THROW(b.setSelectionLength(-1), std::out_of_range);
    EXPECT_THROW(b.truncate(4), std::out_of_range);
    expectState(b, "abc", 1, 1);
}

// The buffer's own bytes may be handed back to it.
TEST(EditBuffer, ArgumentsMayPointIntoTheBuffer)
{
    EditBuffer b;
    b.setText("abcdef");
    b.setCaret(2);
    b.setSelectionLength(1);
    b.replaceSelection(b.textAfterCaret());  // "cdef" replaces "c"
    expectState(b, "abcdefdef", 6, 0);

    const std::string big(200000, 'q');
    b.setText(big);
    b.setCaret(100);
    b.replaceSelection(b.textAfterCaret());  // needs the gap to grow first
    EXPECT_EQ(b.getText(), std::string(100, 'q') + std::string(199900, 'q') + std::string(199900, 'q'));

    b.setText("xyz");
    b.setCaret(1);
    b.setText(b.textAfterCaret());
    expectState(b, "yz", 0, 0);
}

// Random edits over a large text, checked against a std::string at every step:
// the gap moves both ways and grows by small and by very large insertions.
TEST(EditBuffer, RandomEditsMatchAPlainString)
{
    std::mt19937_64 rng(12345);
    std::string model(300000, '.');
    for (std::size_t i = 0; i < model.size(); ++i)
        model[i] = static_cast<char>('a' + i % 26);
    EditBuffer b;
    b.setText(model);
    for (int step = 0; step < 400; ++step) {
        const Pos caret = static_cast<Pos>(rng() % (model.size() + 1));
        const Pos maxSel = static_cast<Pos>(model.size()) - caret;
        const Pos sel = maxSel == 0 ? 0 : static_cast<Pos>(rng() % std::min<Pos>(maxSel + 1, 5000));
        std::size_t insert = rng() % 100;
        if (step % 50 == 7)
            insert = 150000 + rng() % 100000;  // more than any gap so far
        const std::string s(insert, static_cast<char>('A' + step % 26));

        b.setCaret(caret);
        b.setSelectionLength(sel);
        b.replaceSelection(s);
        model.replace(static_cast<std::size_t>(caret), static_cast<std::size_t>(sel), s);

        ASSERT_EQ(b.caretPosition(), caret + static_cast<Pos>(insert));
        ASSERT_EQ(b.size(), static_cast<Pos>(model.size()));
        if (step % 20 == 0) {
            ASSERT_EQ(joined(b), model) << "step " << step;
        }
    }
    EXPECT_EQ(b.getText(), model);
}

// Front-to-back editing of a text of more than 32767 and 65535 bytes: no
// position wraps.
TEST(EditBuffer, PositionsPastSixteenBits)
{
    EditBuffer b;
    b.setText(std::string(100000, 'a'));
    for (Pos p = 0; p < 100000; p += 2) {
        b.setCaret(p);
        b.setSelectionLength(1);
        b.replaceSelection("b");
    }
    EXPECT_EQ(b.caretPosition(), 99999);
    const std::string text = b.getText();
    ASSERT_EQ(text.size(), 100000u);
    EXPECT_EQ(text.substr(0, 4), "baba");
    EXPECT_EQ(text.substr(65534, 4), "baba");
}

TEST(EditBuffer, FillAppendAndTruncate)
{
    EditBuffer b;
    b.setText("old text that must disappear");
    b.setCaret(5);

    std::span<char> room = b.resetForFill(5);
    ASSERT_EQ(room.size(), 5u);
    std::memcpy(room.data(), "hello", 5);
    expectState(b, "hello", 0, 0);

    room = b.appendForFill(100000);  // more than the block holds
    ASSERT_EQ(room.size(), 100000u);
    std::memset(room.data(), 'x', room.size());
    room = b.appendForFill(3);
    std::memcpy(room.data(), "end", 3);
    expectState(b, "hello" + std::string(100000, 'x') + "end", 0, 0);

    b.truncate(8);  // after the caret: caret kept
    expectState(b, "helloxxx", 0, 0);

    b.setCaret(6);
    b.setSelectionLength(2);
    b.truncate(7);  // cuts into the selection
    expectState(b, "helloxx", 6, 1);
    b.truncate(3);  // before the caret: caret clamped
    expectState(b, "hel", 3, 0);

    // Appending keeps the caret and selection, and editing goes on normally.
    b.setCaret(1);
    b.setSelectionLength(1);
    std::memcpy(b.appendForFill(2).data(), "lo", 2);
    expectState(b, "hello", 1, 1);
    b.replaceSelection("E");
    expectState(b, "hEllo", 2, 0);

    b.truncate(0);
    expectState(b, "", 0, 0);
    EXPECT_EQ(b.resetForFill(0).size(), 0u);
    expectState(b, "", 0, 0);
}

// A large file followed by a small one: the small one's content is exact
// whatever the block held before.
TEST(EditBuffer, RefillAfterLargeText)
{
    EditBuffer b;
    b.setText(std::string(3000000, 'z'));
    b.setCaret(1500000);
    b.replaceSelection("mid");
    std::span<char> room = b.resetForFill(4);
    std::memcpy(room.data(), "tiny", 4);
    expectState(b, "tiny", 0, 0);
    b.setCaret(4);
    b.replaceSelection("!");
    expectState(b, "tiny!", 5, 0);
}

// Growth, appending, refilling and moving across the block size at which the
// storage changes kind (several MiB): every byte is kept exactly.
TEST(EditBuffer, LargeBlocksKeepEveryByte)
{
    std::string model(7 << 20, '\0');
    for (std::size_t i = 0; i < model.size(); ++i)
        model[i] = static_cast<char>(i % 251);
    EditBuffer b;
    b.setText(model);
    // Front-to-back growth from 7 MiB past 20 MiB, in steps of half a MiB.
    std::size_t pos = 0;
    for (char k = 'a'; model.size() < (std::size_t{20} << 20); ++k) {
        const std::string insert(512 << 10, k);
        b.setCaret(static_cast<Pos>(pos));
        b.setSelectionLength(1);
        b.replaceSelection(insert);
        model.replace(pos, 1, insert);
        pos += insert.size() + 100000;
    }
    ASSERT_EQ(b.getText(), model);

    std::span<char> room = b.appendForFill(5 << 20);
    std::memset(room.data(), 'z', room.size());
    model.append(5 << 20, 'z');
    EditBuffer moved(std::move(b));
    ASSERT_EQ(moved.getText(), model);

    room = moved.resetForFill(4);
    std::memcpy(room.data(), "tiny", 4);
    expectState(moved, "tiny", 0, 0);

    room = moved.resetForFill(9 << 20);
    std::memset(room.data(), 'y', room.size());
    moved.setCaret(3);
    moved.replaceSelection("mid");
    EXPECT_EQ(moved.getText(), std::string(3, 'y') + "mid" + std::string((9 << 20) - 3, 'y'));
}

TEST(EditBuffer, MoveAndClear)
{
    EditBuffer a;
    a.setText("moved text");
    a.setCaret(6);
    a.setSelectionLength(4);
    EditBuffer b(std::move(a));
    expectState(b, "moved text", 6, 4);
    expectState(a, "", 0, 0);  // NOLINT(bugprone-use-after-move): a moved-from buffer is empty

    EditBuffer c;
    c.setText("other");
    c = std::move(b);
    expectState(c, "moved text", 6, 4);

    c.clear();
    expectState(c, "", 0, 0);
    c.replaceSelection("again");
    expectState(c, "again", 5, 0);
}

// The spare goes with its buffer, and swapping exchanges whole texts with
// their carets, so a converted text can take the place of the one read.
TEST(EditBuffer, SpareSwapsWholeTextsAndMovesWithItsBuffer)
{
    EditBuffer a;
    a.swapWithSpare();  // no spare yet: nothing happens
    expectState(a, "", 0, 0);
    a.setText("read bytes");
    a.setCaret(5);
    EditBuffer& spare = a.spare();
    expectState(spare, "", 0, 0);
    const std::string big(std::size_t{9} << 20, 'z');  // a block mapped on its own
    spare.setText(big);
    spare.setCaret(3);
    spare.setSelectionLength(2);
    a.swapWithSpare();
    expectState(a, big, 3, 2);
    expectState(a.spare(), "read bytes", 5, 0);
    EXPECT_EQ(&a.spare(), &spare);
    a.replaceSelection("ok");
    a.spare().replaceSelection("!");

    EditBuffer b(std::move(a));
    expectState(b.spare(), "read !bytes", 6, 0);
    EditBuffer c;
    c = std::move(b);
    EXPECT_EQ(&c.spare(), &spare);
    c.swapWithSpare();
    expectState(c, "read !bytes", 6, 0);
    EXPECT_EQ(c.spare().getText(), "zzzok" + big.substr(5));

    c.clear();
    expectState(c, "", 0, 0);
    expectState(c.spare(), "", 0, 0);
}

}  // namespace
