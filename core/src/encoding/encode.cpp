// SPDX-License-Identifier: Apache-2.0
// Encoding UTF-8 text back into a file's encoding, whole or piece by piece.
#include "tressel/encoding.h"

#include <algorithm>
#include <new>

#include "base/utf8.h"
#include "encoding/encoding_impl.h"

namespace tressel {

using namespace encoding_impl;

std::string cannotWriteReplacement(const TextEncoding& encoding) {
    return "the replacement cannot be written in " + encoding.name();
}

namespace {

// Encodes the UTF-8 text `s` into `o`, which has room for it up to `room`
// (vector blocks may store up to there past their own bytes), `done` being
// the bytes of text before it (for the offset of a flaw); returns the end.
Result<unsigned char*> encodeRun(const TextEncoding& encoding, const SingleByteTables* tables, std::string_view s,
                                 std::uint64_t done, unsigned char* o, const unsigned char* room) {
    const EncodingKind kind = encoding.kind();
    const bool be = bigEndian(kind);
    // The kind is tested first because the Unicode encodings have no tables.
    const bool asciiCopies = kind == EncodingKind::SingleByte && tables->asciiIdentity;
    const bool utf16 = kind == EncodingKind::Utf16LE || kind == EncodingKind::Utf16BE;
    const bool avx2 = utf16 && haveAvx2();
    for (std::size_t i = 0; i < s.size();) {
        if (asciiCopies || utf16) {
            const std::size_t run = asciiRun(s.data() + i, s.size() - i);
            if (asciiCopies) {
                std::memcpy(o, s.data() + i, run);
                o += run;
            } else {
                o = asciiTo16(s.data() + i, run, o, be);
            }
            i += run;
            // May consume nothing. The code below then takes one character by itself, so the loop
            // moves on in any case.
            if (avx2) i += encodeBmpBlocks(s.data() + i, s.size() - i, be, o, room, avx2);
            // nextUtf8 reads the byte at i unchecked, so the end must be caught here.
            if (i == s.size()) break;
        }
        std::size_t len = 0;
        const char32_t cp = nextUtf8(s, i, len);
        // Also reached when s ends inside a character, so callers pass whole characters, save for
        // a cut one at the very end that is meant to fail.
        if (cp == kNoChar)
            return Error{"the edited text is not valid UTF-8 at byte " + std::to_string(done + i) +
                         ", so it cannot be written in " + encoding.name()};
        switch (kind) {
        case EncodingKind::SingleByte: {
            const std::int16_t b = cp <= 0xFFFF ? tables->fromBmp[cp] : std::int16_t{-1};
            // hex gives "0x20AC" for the euro sign; dropping two characters leaves "U+20AC" in the
            // message.
            if (b < 0) return Error{cannotWriteReplacement(encoding) + " (it holds U+" + hex(cp, 4).substr(2) + ")"};
            *o++ = static_cast<unsigned char>(b);
            break;
        }
        case EncodingKind::Utf16LE:
        case EncodingKind::Utf16BE:
            if (cp < 0x10000) {
                put16(o, cp, be);
                o += 2;
            } else {
                // U+1F600 less 0x10000 is 0xF600: its upper bits, 0x3D, give D83D and its low ten,
                // 0x200, give DE00.
                put16(o, 0xD800 + ((cp - 0x10000) >> 10), be);
                put16(o + 2, 0xDC00 + ((cp - 0x10000) & 0x3FF), be);
                o += 4;
            }
            break;
        case EncodingKind::Utf32LE:
        case EncodingKind::Utf32BE:
            put32(o, cp, be);
            o += 4;
            break;
        case EncodingKind::Utf8:
            std::memcpy(o, s.data() + i, len);
            o += len;
            break;
        }
        i += len;
    }
    return o;
}

}  // namespace

Result<void> encodeText(const TextEncoding& encoding, std::pair<std::string_view, std::string_view> pieces,
                        std::string_view prefix, EditBuffer& out) {
    // The two parts can be measured apart even if a character is split between them, because
    // characters are counted by their lead bytes: E2 | 82 AC counts as one, then none.
    const std::size_t size =
        prefix.size() + encodedLength(encoding, pieces.first) + encodedLength(encoding, pieces.second);
    unsigned char* start = nullptr;
    try {
        start = reinterpret_cast<unsigned char*>(out.resetForFill(static_cast<EditBuffer::Pos>(size)).data());
    } catch (const std::bad_alloc&) {
        return outOfMemory(size);
    }
    // The prefix goes in as it stands, already in the file's bytes.
    if (!prefix.empty()) std::memcpy(start, prefix.data(), prefix.size());
    unsigned char* o = start + prefix.size();
    // A character that the buffer's gap splits is encoded from its bytes
    // joined in a copy; one cut at the end is no character.
    WholeCharacters characters;
    std::uint64_t done = 0;  // bytes of text before the current piece
    // Moves the output and the count of text bytes together, so that an error in a later run names
    // its offset in the whole text.
    const auto put = [&](std::string_view text) -> Result<void> {
        Result<unsigned char*> end = encodeRun(encoding, encoding.tables_.get(), text, done, o, start + size);
        if (!end) return end.error();
        o = *end;
        done += text.size();
        return {};
    };
    for (const std::string_view piece : {pieces.first, pieces.second}) {
        const WholeCharacters::Split split = characters.next(piece);
        for (const std::string_view text : {split.joined, split.whole})
            if (Result<void> r = put(text); !r) return r;
    }
    // Bytes still carried here are an incomplete character, which encodeRun refuses with the right
    // offset. With none carried this does nothing.
    if (Result<void> r = put(characters.carried()); !r) return r;
    out.setCaret(0);
    return {};
}

// Returns the character completed from earlier bytes, then the whole characters of this piece, and
// keeps a cut end for the next call. The joined view points into this object and lasts only until
// that call; the other points into the caller's bytes.
WholeCharacters::Split WholeCharacters::next(std::string_view utf8) {
    using tressel::utf8::isContinuation;
    const auto sequenceLength = [](char lead) {
        const auto b = static_cast<unsigned char>(lead);
        return b < 0xE0 ? std::size_t{2} : b < 0xF0 ? std::size_t{3} : std::size_t{4};
    };
    Split split;
    joined_.clear();
    if (!carried_.empty()) {
        const std::size_t need = sequenceLength(carried_[0]);
        std::size_t take = 0;
        while (take < utf8.size() && carried_.size() + take < need && isContinuation(utf8[take])) ++take;
        carried_.append(utf8.substr(0, take));
        utf8.remove_prefix(take);
        // If bytes remain although the character is short, the next one does not continue it. The
        // broken start is then handed on as joined, so that the encoder reports it instead of it
        // being lost.
        if (carried_.size() < need && utf8.empty()) return split;  // still cut
        joined_.swap(carried_);
        carried_.clear();
        split.joined = joined_;
    }
    // Steps back over the trailing continuation bytes to the lead. For 61 E2 82 it stops at 2,
    // finds E2 with two of its three bytes present, carries E2 82 and leaves 61 as whole.
    std::size_t lead = utf8.size();
    while (lead > 0 && utf8.size() - lead < 3 && isContinuation(utf8[lead - 1])) --lead;
    if (lead > 0 && static_cast<unsigned char>(utf8[lead - 1]) >= 0xC0 &&
        utf8.size() - (lead - 1) < sequenceLength(utf8[lead - 1])) {
        carried_.assign(utf8.substr(lead - 1));
        utf8 = utf8.substr(0, lead - 1);
    }
    split.whole = utf8;
    return split;
}

PieceEncoder::PieceEncoder(TextEncoding encoding) : encoding_(std::move(encoding)) {}

Result<std::string_view> PieceEncoder::encode(std::string_view utf8) {
    // Wide enough for any encoding: a UTF-8 byte never takes more than four.
    const std::size_t room = 4 * (utf8.size() + 4);
    if (room > capacity_) {
        out_.reset(new (std::nothrow) unsigned char[room]);
        if (!out_) {
            // reset has already let go of the old buffer, so keeping its capacity would let a
            // later, smaller call write through null.
            capacity_ = 0;
            return outOfMemory(room);
        }
        capacity_ = room;
    }
    unsigned char* o = out_.get();
    const WholeCharacters::Split split = characters_.next(utf8);
    for (const std::string_view text : {split.joined, split.whole}) {
        Result<unsigned char*> end = encodeRun(encoding_, encoding_.tables_.get(), text, done_, o, out_.get() + capacity_);
        if (!end) return end.error();
        o = *end;
        done_ += text.size();
    }
    // The view is into a buffer that the next call overwrites or replaces, so it must be used
    // before then. It is empty when the piece only added to a character still cut.
    return std::string_view(reinterpret_cast<const char*>(out_.get()), static_cast<std::size_t>(o - out_.get()));
}

// To be called after the last piece, as encode holds back a cut character without an error. done_
// leaves out the bytes held back, so the offset is where that character starts.
Result<void> PieceEncoder::finish() const {
    if (!characters_.cut()) return {};
    return Error{"the edited text is not valid UTF-8 at byte " + std::to_string(done_) + ", so it cannot be written in " +
                 encoding_.name()};
}

}  // namespace tressel
