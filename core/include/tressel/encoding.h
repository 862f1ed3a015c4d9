// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tressel/edit_buffer.h"
#include "tressel/result.h"

namespace tressel {

// How the bytes of a file stand for its characters. The passes always work
// on UTF-8: a file in another encoding is decoded to UTF-8 for them and its
// edited text encoded back.
enum class EncodingKind { Utf8, Utf16LE, Utf16BE, Utf32LE, Utf32BE, SingleByte };

struct SingleByteTables;

// One encoding a file can be in. Cheap to copy (the tables of an 8-bit
// encoding are shared and immutable); safe to share between threads.
class TextEncoding {
public:
    // UTF-8.
    TextEncoding();

    // The encoding named `name`, for files without a byte-order mark: empty
    // or "UTF-8" for UTF-8; "UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE";
    // or any 8-bit encoding ICU has a converter for ("windows-1252",
    // "ISO-8859-15", "KOI8-R", "cp1251", ...; case, '-' and '_' do not
    // matter). Refused, with a sentence saying why: a name ICU does not
    // know, and encodings whose characters take several bytes (Shift_JIS,
    // GB18030, EUC-*, ...), where a match could start inside a character.
    static Result<TextEncoding> named(std::string_view name);

    // UTF-8, UTF-16 or UTF-32 (never SingleByte).
    static TextEncoding unicode(EncodingKind kind);

    EncodingKind kind() const { return kind_; }
    // The usual name: "UTF-8", "UTF-16LE", ..., "windows-1252", "KOI8-R".
    const std::string& name() const { return name_; }
    // True for UTF-8, whose files are searched as they are.
    bool isUtf8() const { return kind_ == EncodingKind::Utf8; }

    // Whether every character of the UTF-8 text `s` can be written in this
    // encoding (false too for bytes that are not valid UTF-8, except in
    // UTF-8 itself, whose files keep any bytes).
    bool canEncode(std::string_view s) const;

    bool operator==(const TextEncoding& other) const { return name_ == other.name_; }

    // The bytes of one code unit: 2 for UTF-16, 4 for UTF-32, else 1.
    std::size_t unitSize() const;

private:
    TextEncoding(EncodingKind kind, std::string name, std::shared_ptr<const SingleByteTables> tables);

    friend Result<void> decodeText(const TextEncoding&, std::string_view, std::uint64_t, EditBuffer&);
    friend Result<void> encodeText(const TextEncoding&, std::pair<std::string_view, std::string_view>,
                                   std::string_view, EditBuffer&);
    friend Result<std::size_t> decodePiece(const TextEncoding&, std::string_view, std::uint64_t, char*);
    friend class PieceEncoder;

    EncodingKind kind_;
    std::string name_;
    std::shared_ptr<const SingleByteTables> tables_;  // SingleByte only
};

// The encodings offered for files without a byte-order mark, by name, UTF-8
// first: every one is accepted by TextEncoding::named.
const std::vector<std::string>& offeredEncodings();

// What one file's bytes were decided to be.
struct DecidedEncoding {
    TextEncoding encoding;
    // The byte-order mark at the file's start (0 when there is none); it is
    // kept as it is and is not part of the text.
    std::size_t bomLength = 0;
    // Decided by the automatic choice (UTF-8 where the file is valid UTF-8,
    // else the chosen encoding).
    bool automatic = false;

    // The encoding's name, with " with BOM" when the file starts with a
    // byte-order mark: "UTF-16LE with BOM", "windows-1252", "UTF-8" (also
    // by the automatic choice: what it decided).
    std::string describe() const;
    // The byte-order mark's bytes (empty when there is none).
    std::string_view bom() const;
};

// Decides the encoding of a file that starts with `start` (its first bytes,
// at least 4 when the file has them). A byte-order mark always wins: EF BB
// BF is UTF-8, FF FE 00 00 UTF-32LE, 00 00 FE FF UTF-32BE, FF FE UTF-16LE,
// FE FF UTF-16BE. Otherwise the file is in `chosen`. A file starting with
// FF FE 00 00 whose bytes are not valid UTF-32LE is UTF-16LE text starting
// with U+0000; decideEncoding gives UTF-32LE, and the caller, when decoding
// fails, asks utf16Fallback.
DecidedEncoding decideEncoding(std::string_view start, const TextEncoding& chosen);

// Whether `bytes` are all valid UTF-8, strict as Matcher reads it.
bool isValidUtf8(std::string_view bytes);

// The same for a text told front to back in pieces, which may cut a
// character.
class Utf8Check {
public:
    void next(std::string_view piece);
    // Whether the text told so far is valid UTF-8 and ends on a character.
    bool valid() const { return valid_ && carried_.empty(); }
    bool failed() const { return !valid_; }

private:
    std::string carried_;
    bool valid_ = true;
};

// The automatic choice for a file that decideEncoding gave `decided` (the
// chosen encoding, no mark) and whose bytes after it are `validUtf8` or not:
// UTF-8 when they are, else `decided`; either marked automatic. A file
// with a byte-order mark, or decided UTF-8, is returned as it is.
DecidedEncoding decideAutomatic(DecidedEncoding decided, bool validUtf8);

// The UTF-16LE reading of a file that decideEncoding took for UTF-32LE.
DecidedEncoding utf16Fallback();

// Decodes `bytes`, which stand at byte offset `offset` of their file (just
// after the byte-order mark), from `encoding` into UTF-8, replacing the text
// of `out` (caret at 0). The decoded text is valid UTF-8, and encodeText
// gives back exactly `bytes` from it. Fails, naming the encoding, what is
// wrong and the byte offset in the file, for bytes that are not valid in
// the encoding (a lone surrogate or a piece of a character at the end in
// UTF-16, a value that is no character in UTF-32, a byte that an 8-bit
// encoding does not define or would write back differently); `out` is then
// unspecified. Not for UTF-8, whose bytes are searched as they are. Running
// out of memory is reported, never thrown.
Result<void> decodeText(const TextEncoding& encoding, std::string_view bytes, std::uint64_t offset,
                        EditBuffer& out);

// Encodes the UTF-8 text held in `pieces` (in order) into `encoding`, after
// `prefix` (the byte-order mark, copied as it is), replacing the text of
// `out`. Fails, with "the replacement cannot be written in NAME" and the
// character, when the text holds a character the encoding cannot hold, or
// says where it is not valid UTF-8; `out` is then unspecified. Not for
// UTF-8. Running out of memory is reported, never thrown.
Result<void> encodeText(const TextEncoding& encoding, std::pair<std::string_view, std::string_view> pieces,
                        std::string_view prefix, EditBuffer& out);

// Decoding a text piece by piece, for files too large to hold: the pieces
// cut where mayCutBefore allows, each decoded on its own, give together
// exactly the text decodeText gives, and the same refusal for the first
// flawed piece.
//
// The most bytes of UTF-8 that `bytes` bytes in `encoding` decode to.
std::size_t decodedRoom(const TextEncoding& encoding, std::size_t bytes);
// Whether the text may be cut just before `at`, a position on a code unit
// boundary with a unit readable on each side: anywhere but between the two
// halves of a UTF-16 pair.
bool mayCutBefore(const TextEncoding& encoding, const char* at);
// Decodes the piece `bytes`, at byte offset `offset` of its file, into
// `out`, which has room for decodedRoom(encoding, bytes.size()) bytes; the
// bytes written. Fails as decodeText does, at the piece's first flaw (a
// character cut at the piece's end is one). Not for UTF-8.
Result<std::size_t> decodePiece(const TextEncoding& encoding, std::string_view bytes, std::uint64_t offset,
                                char* out);

// UTF-8 text told in pieces that may cut a character, given back in pieces
// of whole characters: a character cut at a piece's end waits for the bytes
// that complete it. Bytes that are no character pass as they are.
class WholeCharacters {
public:
    struct Split {
        // The character cut at the end of the piece before, with its last
        // bytes from this piece (valid until the next call); empty when none.
        std::string_view joined;
        // The rest of this piece, but for a character cut at its end.
        std::string_view whole;
    };
    Split next(std::string_view utf8);
    // Whether a character is cut at the end of the text told, and its bytes.
    bool cut() const { return !carried_.empty(); }
    std::string_view carried() const { return carried_; }

private:
    std::string carried_;
    std::string joined_;
};

// Encodes UTF-8 text told front to back in pieces, which may cut a
// character (its bytes wait for the next piece), into an encoding other
// than UTF-8; the same bytes as encodeText of the whole text.
class PieceEncoder {
public:
    explicit PieceEncoder(TextEncoding encoding);
    // The next piece's encoding, valid until the next call. Fails as
    // encodeText does, offsets counted from the first piece.
    Result<std::string_view> encode(std::string_view utf8);
    // Fails when the text told ends inside a character.
    Result<void> finish() const;

private:
    TextEncoding encoding_;
    std::unique_ptr<unsigned char[]> out_;
    std::size_t capacity_ = 0;
    WholeCharacters characters_;
    std::uint64_t done_ = 0;  // bytes of text encoded
};

// The number of bytes the valid UTF-8 text `utf8` takes in `encoding`.
std::uint64_t encodedLength(const TextEncoding& encoding, std::string_view utf8);

// The reason given for a file whose replacement `encoding` cannot hold.
std::string cannotWriteReplacement(const TextEncoding& encoding);

namespace encoding_detail {
// For tests: decode UTF-16 without the AVX2 blocks even where the processor
// has them, so that the SSE2 blocks are checked on every machine.
void avoidAvx2ForTesting(bool avoid);
// For tests: decode texts in pieces of about `bytes` each, on at most
// `most` threads, whatever their size (0 and 0: as the size suggests).
void piecesForTesting(std::size_t bytes, unsigned most);
}  // namespace encoding_detail

}  // namespace tressel
