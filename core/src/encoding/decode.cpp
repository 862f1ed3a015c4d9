// SPDX-License-Identifier: Apache-2.0
// Decoding into UTF-8: measured, then written in place, in pieces on a few threads.
#include "tressel/encoding.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "base/fork_join.h"
#include "encoding/encoding_impl.h"

namespace tressel {

using namespace encoding_impl;

namespace {

// How many bytes the scalar rules take on after a fast step stops: a few
// units, so that the vector blocks resume soon.
constexpr std::size_t kScalarStretch = 32;

// The UTF-8 length of the UTF-16 units in[0, n), or the first flaw.
std::size_t measure16(const unsigned char* in, std::size_t n, bool be, Flaw& flaw) {
    std::size_t size = 0;
    std::size_t i = 0;
    const bool avx2 = haveAvx2();
    while (i + 1 < n) {
        i += measureBlocks(in + i, n - i, be, size, avx2);
        for (const std::size_t stop = std::min(n, i + kScalarStretch); i + 1 < n && i < stop;) {
            const std::uint32_t u = unit16(in + i, be);
            if (u < 0xD800 || u > 0xDFFF) {
                size += utf8Length(u);
                i += 2;
                continue;
            }
            if (u <= 0xDBFF && i + 3 < n) {
                const std::uint32_t low = unit16(in + i + 2, be);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    size += 4;
                    i += 4;
                    continue;
                }
            }
            flaw = {i, Flaw::LoneSurrogate, u};
            return size;
        }
    }
    if (i < n) flaw = {i, Flaw::CutShort, 0};
    return size;
}

// Decodes the UTF-16 units in[0, n) into out up to the first flaw; returns the end.
char* decode16(const unsigned char* in, std::size_t n, bool be, char* out, Flaw& flaw) {
    std::size_t i = 0;
    const bool avx2 = haveAvx2();
    while (i + 1 < n) {
        i += decodeBlocks(in + i, n - i, be, out, avx2);
        // One unit or pair at least, then the vector blocks again.
        for (const std::size_t stop = std::min(n, i + 2); i + 1 < n && i < stop;) {
            const std::uint32_t u = unit16(in + i, be);
            if (u >= 0xD800 && u <= 0xDFFF) {
                const std::uint32_t low = u <= 0xDBFF && i + 3 < n ? unit16(in + i + 2, be) : 0;
                if (low < 0xDC00 || low > 0xDFFF) {
                    flaw = {i, Flaw::LoneSurrogate, u};
                    return out;
                }
                out += putUtf8(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), out);
                i += 4;
            } else {
                out += putUtf8(u, out);
                i += 2;
            }
        }
    }
    if (i < n) flaw = {i, Flaw::CutShort, 0};
    return out;
}

// Calls each(u) for the UTF-32 characters in[0, n), up to the first flaw.
template <class Each>
void forEach32(const unsigned char* in, std::size_t n, bool be, Flaw& flaw, Each each) {
    std::size_t i = 0;
    for (; i + 3 < n; i += 4) {
        const std::uint32_t u = unit32(in + i, be);
        if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) {
            flaw = {i, Flaw::NoCharacter, u};
            return;
        }
        each(u);
    }
    if (i < n) flaw = {i, Flaw::CutShort, 0};
}

std::size_t measure32(const unsigned char* in, std::size_t n, bool be, Flaw& flaw) {
    std::size_t size = 0;
    forEach32(in, n, be, flaw, [&](std::uint32_t u) { size += utf8Length(u); });
    return size;
}

char* decode32(const unsigned char* in, std::size_t n, bool be, char* out, Flaw& flaw) {
    forEach32(in, n, be, flaw, [&](std::uint32_t u) { out += putUtf8(u, out); });
    return out;
}

std::size_t measure8(const SingleByteTables& t, const unsigned char* in, std::size_t n, Flaw& flaw) {
    std::size_t size = 0;
    for (std::size_t i = 0; i < n;) {
        if (t.asciiIdentity) {
            const std::size_t run = asciiRun(reinterpret_cast<const char*>(in + i), n - i);
            size += run;
            i += run;
            if (i == n) break;
        }
        if (!t.defined[in[i]]) {
            flaw = {i, Flaw::Undefined, in[i]};
            return size;
        }
        size += utf8Length(t.toUnicode[in[i]]);
        ++i;
    }
    return size;
}

char* decode8(const SingleByteTables& t, const unsigned char* in, std::size_t n, char* out, Flaw& flaw) {
    for (std::size_t i = 0; i < n;) {
        if (t.asciiIdentity) {
            const std::size_t run = asciiRun(reinterpret_cast<const char*>(in + i), n - i);
            std::memcpy(out, in + i, run);
            out += run;
            i += run;
            if (i == n) break;
        }
        if (!t.defined[in[i]]) {
            flaw = {i, Flaw::Undefined, in[i]};
            return out;
        }
        out += putUtf8(t.toUnicode[in[i]], out);
        ++i;
    }
    return out;
}

// What decodeText says of the flaw `f` at byte offset `at` of the file.
Error flawError(const TextEncoding& encoding, const Flaw& f, std::uint64_t at) {
    switch (f.kind) {
    case Flaw::Undefined:
        return Error{"the byte " + hex(f.value, 2) + " at byte offset " + std::to_string(at) +
                     " is not a character in " + encoding.name()};
    case Flaw::LoneSurrogate: return invalid(encoding, "a lone surrogate " + hex(f.value, 4), at);
    case Flaw::NoCharacter: return invalid(encoding, hex(f.value, 8) + ", which is not a character,", at);
    case Flaw::CutShort:
    case Flaw::None: break;
    }
    return invalid(encoding, "the file ends inside a character", at);
}

// The UTF-8 length of the text in[0, n) of `kind` (`tables` for 8-bit
// encodings), or the first flaw.
std::size_t measureAny(EncodingKind kind, const SingleByteTables* tables, const unsigned char* in, std::size_t n,
                       Flaw& flaw) {
    const bool be = bigEndian(kind);
    switch (kind) {
    case EncodingKind::SingleByte: return measure8(*tables, in, n, flaw);
    case EncodingKind::Utf16LE:
    case EncodingKind::Utf16BE: return measure16(in, n, be, flaw);
    case EncodingKind::Utf32LE:
    case EncodingKind::Utf32BE: return measure32(in, n, be, flaw);
    case EncodingKind::Utf8: break;
    }
    return n;
}

// Decodes the text in[0, n) of `kind` into `out` up to its first flaw;
// returns the end.
char* decodeAny(EncodingKind kind, const SingleByteTables* tables, const unsigned char* in, std::size_t n, char* out,
                Flaw& flaw) {
    const bool be = bigEndian(kind);
    switch (kind) {
    case EncodingKind::SingleByte: return decode8(*tables, in, n, out, flaw);
    case EncodingKind::Utf16LE:
    case EncodingKind::Utf16BE: return decode16(in, n, be, out, flaw);
    case EncodingKind::Utf32LE:
    case EncodingKind::Utf32BE: return decode32(in, n, be, out, flaw);
    case EncodingKind::Utf8: break;
    }
    std::memcpy(out, in, n);
    return out + n;
}

// Decoding of large texts is shared by a few threads, each taking one piece
// of at least this many bytes.
constexpr std::size_t kParallelPiece = std::size_t{16} << 20;
constexpr unsigned kMaxThreads = 8;

std::atomic<std::size_t> testPieceBytes{0};
std::atomic<unsigned> testThreads{0};

// How many pieces n bytes are decoded in, one thread each.
unsigned piecesFor(std::size_t n) {
    const std::size_t forTest = testPieceBytes.load(std::memory_order_relaxed);
    const std::size_t most = forTest != 0 ? testThreads.load(std::memory_order_relaxed)
                                          : std::min<std::size_t>(kMaxThreads, threading::usableProcessors());
    return static_cast<unsigned>(std::clamp<std::size_t>(n / (forTest != 0 ? forTest : kParallelPiece), 1, std::max<std::size_t>(most, 1)));
}

// Whether a cut of UTF-16 text just before `at` (two bytes readable on
// each side) falls between the halves of a pair.
bool splitsPair(const unsigned char* at, bool be) {
    const std::uint32_t u = unit16(at, be);
    const std::uint32_t before = unit16(at - 2, be);
    return u >= 0xDC00 && u <= 0xDFFF && before >= 0xD800 && before <= 0xDBFF;
}

// Splits n bytes into about `count` pieces at character boundaries: on unit
// boundaries, and never between the two halves of a UTF-16 pair.
std::vector<std::size_t> pieceStarts(EncodingKind kind, const unsigned char* in, std::size_t n, unsigned count) {
    const std::size_t unit = kind == EncodingKind::SingleByte ? 1
                             : kind == EncodingKind::Utf32LE || kind == EncodingKind::Utf32BE ? 4
                                                                                              : 2;
    std::vector<std::size_t> starts{0};
    for (unsigned k = 1; k < count; ++k) {
        std::size_t at = n / count * k / unit * unit;
        if (unit == 2 && at + 2 <= n && at >= 2 && splitsPair(in + at, bigEndian(kind))) at += 2;
        if (at > starts.back() && at < n) starts.push_back(at);
    }
    starts.push_back(n);
    return starts;
}

}  // namespace

Result<void> decodeText(const TextEncoding& encoding, std::string_view bytes, std::uint64_t offset, EditBuffer& out) {
    const EncodingKind kind = encoding.kind();
    const SingleByteTables* const tables = encoding.tables_.get();
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();

    // The exact size first, so that the text is written once, in place: each
    // piece is measured, then decoded at its place, on its own thread.
    const unsigned threads = piecesFor(n);
    std::vector<std::size_t> starts;
    try {
        starts = pieceStarts(kind, in, n, threads);
        const std::size_t pieces = starts.size() - 1;
        std::vector<std::size_t> sizes(pieces);
        std::vector<Flaw> flaws(pieces);
        threading::forkJoin(pieces, pieces, [&](std::size_t k) {
            sizes[k] = measureAny(kind, tables, in + starts[k], starts[k + 1] - starts[k], flaws[k]);
        });
        for (std::size_t k = 0; k < pieces; ++k)
            if (flaws[k].found()) return flawError(encoding, flaws[k], offset + starts[k] + flaws[k].at);
        std::vector<std::size_t> at(pieces + 1, 0);
        for (std::size_t k = 0; k < pieces; ++k) at[k + 1] = at[k] + sizes[k];
        // Room for as many bytes as were read, so that a buffer that goes on
        // to read the next file of that size has the room already (pages
        // never touched cost nothing).
        char* const start =
            out.resetForFill(static_cast<EditBuffer::Pos>(std::max(at[pieces], n))).data();
        threading::forkJoin(pieces, pieces, [&](std::size_t k) {
            Flaw measured;  // none: every piece was measured whole
            decodeAny(kind, tables, in + starts[k], starts[k + 1] - starts[k], start + at[k], measured);
        });
        out.truncate(static_cast<EditBuffer::Pos>(at[pieces]));
    } catch (const std::bad_alloc&) {
        return outOfMemory(n * 2);
    }
    out.setCaret(0);
    return {};
}

std::size_t TextEncoding::unitSize() const {
    switch (kind_) {
    case EncodingKind::Utf16LE:
    case EncodingKind::Utf16BE: return 2;
    case EncodingKind::Utf32LE:
    case EncodingKind::Utf32BE: return 4;
    default: return 1;
    }
}

std::size_t decodedRoom(const TextEncoding& encoding, std::size_t bytes) {
    // An 8-bit byte gives up to three bytes of UTF-8, a UTF-16 unit three and
    // a pair four, a UTF-32 character at most its four.
    switch (encoding.kind()) {
    case EncodingKind::Utf16LE:
    case EncodingKind::Utf16BE: return bytes / 2 * 3 + 3;
    case EncodingKind::Utf32LE:
    case EncodingKind::Utf32BE: return bytes + 4;
    default: return bytes * 3;
    }
}

bool mayCutBefore(const TextEncoding& encoding, const char* at) {
    const EncodingKind kind = encoding.kind();
    if (kind != EncodingKind::Utf16LE && kind != EncodingKind::Utf16BE) return true;
    return !splitsPair(reinterpret_cast<const unsigned char*>(at), bigEndian(kind));
}

Result<std::size_t> decodePiece(const TextEncoding& encoding, std::string_view bytes, std::uint64_t offset, char* out) {
    Flaw flaw;
    const char* const end = decodeAny(encoding.kind(), encoding.tables_.get(),
                                      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out, flaw);
    if (flaw.found()) return flawError(encoding, flaw, offset + flaw.at);
    return static_cast<std::size_t>(end - out);
}

void encoding_detail::piecesForTesting(std::size_t bytes, unsigned most) {
    testPieceBytes.store(bytes, std::memory_order_relaxed);
    testThreads.store(most, std::memory_order_relaxed);
}

}  // namespace tressel
