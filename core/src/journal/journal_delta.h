// SPDX-License-Identifier: Apache-2.0
#pragma once

// Old content kept as a delta: the ranges a run replaced in a file, with
// their old and new bytes, from which either content is rebuilt from the
// other. The journal keeps one where the old file cannot be linked or
// cloned (the journal on another file system), instead of a copy.
//
// A delta file: a header (magic "TRSD", its format's version, the number
// of ranges, the old and new sizes, the CRC-32C of the old and of the new
// content, the CRC-32C of the table, and the CRC-32 of the header), the
// table (per range: its offset in the old content, its old and new
// lengths; little-endian 64-bit), then per range its old bytes and its new
// bytes. The ranges are in order and do not overlap; the bytes between
// them are the same in both contents.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "stream/stream_edit.h"
#include "tressel/replace.h"

namespace tressel::journal {

struct DeltaRange {
    std::uint64_t oldAt = 0;  // in the old content
    std::uint64_t oldLength = 0;
    std::uint64_t newLength = 0;
};

// Collects a file's replaced ranges, in the file's bytes, as the run makes
// them: told as a ReplaceObserver (a file read whole, UTF-8: buffer
// positions are the file's) or as a stream::Sink (a file edited in
// windows, also in pieces). Each call is passed on to the observer and
// sink given, if any. Replacements close together are merged into one
// range; the ranges are kept below kMostRanges by merging wider gaps, so
// that the memory stays bounded however dense the edit (the delta then
// grows instead, and a delta larger than the file is not used).
class DeltaRanges final : public ReplaceObserver, public stream::Sink {
public:
    static constexpr std::size_t kMostRanges = 8192;

    DeltaRanges(ReplaceObserver* alsoObserver, stream::Sink* alsoSink)
        : also_(alsoObserver), alsoSink_(alsoSink) {}

    void replacing(const EditBuffer& buffer, EditBuffer::Pos pos, EditBuffer::Pos length,
                   std::string_view replacement) override;
    bool takesMade() const override { return alsoSink_ == nullptr || alsoSink_->takesMade(); }
    bool made(const stream::Made& piece) override;
    bool unchanged(std::uint64_t offset, std::string_view bytes) override {
        return alsoSink_ == nullptr || alsoSink_->unchanged(offset, bytes);
    }
    bool replacing(const stream::Batch& batch) override;

    // Ends the ranges of an old content of `oldSize` bytes and hands them
    // over; none when they cannot describe the edit (told out of order).
    std::optional<std::vector<DeltaRange>> finish(std::uint64_t oldSize);

private:
    void add(std::uint64_t oldAt, std::uint64_t oldLength, std::uint64_t newLength);
    void coarsen();

    ReplaceObserver* also_;
    stream::Sink* alsoSink_;
    std::vector<DeltaRange> ranges_;
    std::uint64_t gap_ = 64;    // ranges closer than this are merged
    std::int64_t shift_ = 0;    // new length less old length so far (buffer positions)
    bool broken_ = false;
    // Made pieces: the new bytes told since the last piece as it was.
    bool madeOpen_ = false;
    std::uint64_t madeOldAt_ = 0, madeNew_ = 0;
};

// Narrows `ranges` (of the old content `oldFd` and the new `newFd`) to
// where their bytes differ: each loses the bytes its two sides share at
// its start and end, and one whose sides have the same length is split
// where they differ. (An edit in pieces tells unchanged text near its
// replacements as new text.) Ranges longer than kMostRefined are left as
// they are, and they are split into kMostStoredRanges at most (the most a
// delta file holds). Returns errno or 0.
inline constexpr std::uint64_t kMostRefined = std::uint64_t{8} << 20;
inline constexpr std::size_t kMostStoredRanges = 2 * DeltaRanges::kMostRanges;
int refineRanges(int oldFd, int newFd, std::vector<DeltaRange>& ranges);

// The bytes a delta of `ranges` takes on disk.
std::uint64_t deltaBytes(const std::vector<DeltaRange>& ranges);

struct DeltaHeader {
    std::uint64_t oldSize = 0, newSize = 0;
    std::uint32_t oldChecksum = 0, newChecksum = 0;
};

// Writes the delta of `ranges` between the old content `oldFd` (of
// `oldSize` bytes) and the new `newFd` to `out` (empty, at its start). The
// header gets the new content's CRC-32C, and as the old one's, that of the
// old content as the ranges give it back from the new one; with `oldOwn`,
// the CRC-32C of `oldFd`'s own bytes goes there, for the caller to check
// the two against each other (ENODATA when the file is shorter). Both contents
// are read through once, in pieces on several threads for a large file.
// Returns errno, or EBADMSG when the ranges do not fit the two sizes.
int writeDelta(int oldFd, int newFd, int out, const std::vector<DeltaRange>& ranges, std::uint64_t oldSize,
               std::uint64_t newSize, DeltaHeader& header, std::uint32_t* oldOwn = nullptr);

// The CRC-32C of two messages one after the other, from the CRC-32C of each
// and the second one's length.
std::uint32_t crc32cCombine(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength);

struct DeltaFile {
    DeltaHeader header;
    std::vector<DeltaRange> ranges;
    std::uint64_t dataAt = 0;  // where the ranges' bytes start
};

// Reads and checks the header and table of the delta open as `fd`. errno,
// or EBADMSG when it is damaged.
int readDelta(int fd, DeltaFile& delta);

enum class Toward { Old, New };

struct Rebuilt {
    bool fromMatches = false;    // `from` is the content the delta starts from (by its checksum)
    bool resultMatches = false;  // what was written is the content wanted (by its checksum)
};

// Writes to `out` (at its position) the content `toward` rebuilt from the
// other one, open as `from`, and the delta open as `deltaFd`. Returns
// errno (ENODATA when `from` is shorter than the delta says, EBADMSG when
// the delta is) or 0; `got` says whether both contents were the ones the
// delta names.
int rebuild(const DeltaFile& delta, int deltaFd, int from, int out, Toward toward, Rebuilt& got);

}  // namespace tressel::journal
