// SPDX-License-Identifier: Apache-2.0
#include "journal/journal_delta.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <utility>

#include "base/checksum.h"
#include "base/posix_io.h"
#include "io/releaser.h"

namespace tressel::journal {

namespace {

// put() writes the low byte first, so these four bytes lie in the file as T, R, S, D.
constexpr std::uint32_t kDeltaMagic = 0x44535254;  // "TRSD"
constexpr std::uint32_t kDeltaVersion = 1;
// The fields headerOf() writes: 4 + 4 + 8 + 8 + 8 + 4 + 4 + 4 + 4 = 48. readDelta() picks them out
// at fixed offsets, so both must change together, along with kDeltaVersion.
constexpr std::size_t kHeaderBytes = 48;
constexpr std::size_t kRangeBytes = 24;
constexpr std::size_t kChunk = std::size_t{1} << 20;

// Low byte first whatever the machine's own order: 0x0102 in 4 bytes becomes 02 01 00 00. Bits
// above the given width are dropped.
void put(std::string& to, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) to += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint64_t get(const char* at, int bytes) {
    std::uint64_t v = 0;
    // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended over the
    // higher bytes.
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(at[i])) << (8 * i);
    return v;
}

std::string tableOf(const std::vector<DeltaRange>& ranges) {
    std::string t;
    t.reserve(ranges.size() * kRangeBytes);
    for (const DeltaRange& r : ranges) {
        put(t, r.oldAt, 8);
        put(t, r.oldLength, 8);
        put(t, r.newLength, 8);
    }
    return t;
}

std::string headerOf(const DeltaHeader& h, std::uint64_t count, std::uint32_t tableSum) {
    std::string out;
    put(out, kDeltaMagic, 4);
    put(out, kDeltaVersion, 4);
    put(out, count, 8);
    put(out, h.oldSize, 8);
    put(out, h.newSize, 8);
    put(out, h.oldChecksum, 4);
    put(out, h.newChecksum, 4);
    put(out, tableSum, 4);
    // Taken over the 44 bytes already in `out`, so it has to be the last field. This one is
    // CRC-32, while the table and the contents are summed with CRC-32C.
    put(out, checksum::crc32(out), 4);
    return out;
}

// Reads [offset, offset + n) of `fd` in chunks, handing each to `each`;
// errno, `cut` when the file ends first.
template <class Each>
int readRange(int fd, std::uint64_t offset, std::uint64_t n, std::vector<char>& buf, Each&& each, int cut = EIO) {
    // `buf` sets the chunk size and must not be empty, or the loop would make no progress. A read
    // shorter than asked counts as the end of the file and returns `cut`, which lets callers tell
    // which file was too short. The short chunk is not handed to `each`.
    while (n > 0) {
        const auto want = static_cast<std::int64_t>(std::min<std::uint64_t>(n, buf.size()));
        const std::int64_t got = posix::readInto(fd, buf.data(), want, static_cast<std::int64_t>(offset));
        if (got < 0) return static_cast<int>(-got);
        if (got < want) return cut;
        if (const int err = each(std::string_view(buf.data(), static_cast<std::size_t>(got))); err != 0) return err;
        offset += static_cast<std::uint64_t>(got);
        n -= static_cast<std::uint64_t>(got);
    }
    return 0;
}

// Gathers small writes into large ones, each at its offset, so that a write
// that found no space can be tried again once the background releaser has
// given back what it holds (old files of a run just done).
class Out {
public:
    explicit Out(int fd) : fd_(fd) {
        // Writing starts at the descriptor's current offset, or at 0 if that cannot be told. From
        // then on at_ alone keeps the place, since pwrite() leaves the descriptor's offset where
        // it was.
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        at_ = at > 0 ? static_cast<std::uint64_t>(at) : 0;
    }
    int add(std::string_view bytes) {
        // What is gathered goes out before anything larger, so bytes reach the file in the order
        // they were added. A piece of kChunk or more is then written straight from the caller's
        // memory. Smaller ones wait in pending_, so the caller must end with flush() and check its
        // result.
        if (pending_.size() + bytes.size() > kChunk) {
            if (const int err = flush(); err != 0) return err;
            if (bytes.size() >= kChunk) return write(bytes);
        }
        pending_ += bytes;
        return 0;
    }
    int flush() {
        const int err = pending_.empty() ? 0 : write(pending_);
        // Dropped even when the write failed, so a failed Out cannot be flushed again to finish
        // the job.
        pending_.clear();
        return err;
    }

private:
    int write(std::string_view bytes) {
        // One wait for each call of write(): a second ENOSPC or EDQUOT in the same call is
        // returned. Since at_ and `bytes` advance together after a partial write, a retry goes on
        // exactly where the last one stopped.
        bool waited = false;
        while (!bytes.empty()) {
            const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(at_));
            if (n > 0) {
                at_ += static_cast<std::uint64_t>(n);
                bytes.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            const int err = n == 0 ? EIO : errno;
            if (err == EINTR) continue;
            if ((err == ENOSPC || err == EDQUOT) && !waited) {
                waited = true;
                releaser::wait();
                continue;
            }
            return err;
        }
        return 0;
    }

    int fd_;
    std::uint64_t at_ = 0;
    std::string pending_;
};

}  // namespace

// Takes edits to a buffer that changes as they are made, from front to back, and turns each
// position into an offset in the old content. If 2 bytes at 1 become 5, shift_ is 3, and a
// following edit at position 8 is at old offset 5.
void DeltaRanges::replacing(const EditBuffer& buffer, EditBuffer::Pos pos, EditBuffer::Pos length,
                            std::string_view replacement) {
    // Passed on before this object's own checks, so the other one sees the edit even when this one
    // turns out broken.
    if (also_ != nullptr) {
        also_->rule = rule;
        also_->replacing(buffer, pos, length, replacement);
    }
    // Everything before `pos` is final: the old offset is `pos` less what
    // the earlier replacements added.
    const std::int64_t oldAt = static_cast<std::int64_t>(pos) - shift_;
    // No old offset can be negative, so the edits did not come in the expected order. broken_
    // stays set, and finish() then gives no ranges at all rather than wrong ones.
    if (oldAt < 0) {
        broken_ = true;
        return;
    }
    add(static_cast<std::uint64_t>(oldAt), static_cast<std::uint64_t>(length), replacement.size());
    shift_ += static_cast<std::int64_t>(replacement.size()) - static_cast<std::int64_t>(length);
}

bool DeltaRanges::replacing(const stream::Batch& batch) {
    // Batch offsets are taken as old offsets as they stand, so shift_ plays no part here. The
    // result is that of the next sink, or true when there is none.
    for (std::size_t i = 0; i < batch.count; ++i)
        add(batch.replaced[i].offset, batch.replaced[i].length, batch.replaced[i].replacement.size());
    return alsoSink_ == nullptr || alsoSink_->replacing(batch);
}

// Joins consecutive new pieces into one range, which stays open until an unchanged piece shows
// where the old content resumes. New pieces of 30 and 5 bytes, the first at offset 100, followed
// by an unchanged piece at 120, give 20 old bytes at 100 replaced by 35 new ones.
bool DeltaRanges::made(const stream::Made& piece) {
    if (piece.asItWas) {
        if (madeOpen_) {
            if (piece.offset < madeOldAt_)
                broken_ = true;
            else
                add(madeOldAt_, piece.offset - madeOldAt_, madeNew_);
            madeOpen_ = false;
        }
    } else if (!madeOpen_) {
        madeOpen_ = true;
        // Only the first new piece sets the old offset; later ones in the same run just add to the
        // length.
        madeOldAt_ = piece.offset;
        madeNew_ = piece.length;
    } else {
        madeNew_ += piece.length;
    }
    return alsoSink_ == nullptr || alsoSink_->made(piece);
}

// Keeps ranges_ ascending and free of overlap, which refineRanges(), writeDelta() and readDelta()
// rely on. A range that starts before the last one's end marks the whole record broken.
void DeltaRanges::add(std::uint64_t oldAt, std::uint64_t oldLength, std::uint64_t newLength) {
    if (broken_) return;
    if (!ranges_.empty()) {
        DeltaRange& last = ranges_.back();
        const std::uint64_t lastEnd = last.oldAt + last.oldLength;
        if (oldAt < lastEnd) {
            broken_ = true;
            return;
        }
        // Close ranges become one, and the unchanged bytes between them count on both sides. With
        // gap_ above 5, {100, 10, 4} followed by 3 bytes at 115 replaced by 8 becomes {100, 18,
        // 17}: 10 + 5 + 3 old and 4 + 5 + 8 new.
        if (oldAt - lastEnd < gap_) {
            const std::uint64_t between = oldAt - lastEnd;
            last.oldLength += between + oldLength;
            last.newLength += between + newLength;
            return;
        }
    }
    ranges_.push_back({oldAt, oldLength, newLength});
    if (ranges_.size() >= kMostRanges) coarsen();
}

// Bounds memory by trading precision: the gap is quadrupled and neighbours merged in place until
// fewer than half of kMostRanges are left. gap_ keeps its larger value, so add() merges more
// readily from then on. The ranges still cover every change, only with more unchanged bytes inside
// them.
void DeltaRanges::coarsen() {
    while (ranges_.size() >= kMostRanges / 2) {
        gap_ *= 4;
        std::size_t kept = 0;
        for (std::size_t i = 1; i < ranges_.size(); ++i) {
            DeltaRange& last = ranges_[kept];
            const DeltaRange& r = ranges_[i];
            const std::uint64_t between = r.oldAt - (last.oldAt + last.oldLength);
            if (between < gap_) {
                last.oldLength += between + r.oldLength;
                last.newLength += between + r.newLength;
            } else {
                ranges_[++kept] = r;
            }
        }
        ranges_.resize(kept + 1);
    }
}

std::optional<std::vector<DeltaRange>> DeltaRanges::finish(std::uint64_t oldSize) {
    // A run still open at the end has no unchanged piece after it, so it replaces the rest of the
    // old content.
    if (madeOpen_) {
        if (oldSize < madeOldAt_)
            broken_ = true;
        else
            add(madeOldAt_, oldSize - madeOldAt_, madeNew_);
        madeOpen_ = false;
    }
    if (!broken_ && !ranges_.empty() && ranges_.back().oldAt + ranges_.back().oldLength > oldSize) broken_ = true;
    if (broken_) return std::nullopt;
    // The ranges are moved out, so finish() is meant to be called once, after the last edit.
    return std::move(ranges_);
}

// Narrows each range to the bytes that really differ, by reading both versions of it. The ranges
// must be ascending and free of overlap. The result is built in `out` and replaces `ranges` only
// at the end, so a failure leaves the caller's list as it was.
int refineRanges(int oldFd, int newFd, std::vector<DeltaRange>& ranges) {
    std::vector<DeltaRange> out;
    out.reserve(ranges.size());
    std::string was, now;
    std::uint64_t newAt = 0, oldEnd = 0;
    const auto readAll = [](int fd, std::uint64_t at, std::uint64_t n, std::string& into) {
        into.resize(static_cast<std::size_t>(n));
        const std::int64_t got =
            posix::readInto(fd, into.data(), static_cast<std::int64_t>(n), static_cast<std::int64_t>(at));
        return got < 0 ? static_cast<int>(-got) : static_cast<std::uint64_t>(got) == n ? 0 : EBADMSG;
    };
    for (std::size_t k = 0; k < ranges.size(); ++k) {
        const DeltaRange& r = ranges[k];
        // The unchanged stretch before a range is equally long in both files, so it moves the new
        // offset by the same amount. newAt must advance here even for ranges that are kept
        // unrefined below.
        newAt += r.oldAt - oldEnd;
        oldEnd = r.oldAt + r.oldLength;
        const std::uint64_t thisNewAt = newAt;
        newAt += r.newLength;
        // Room to split this one, with one range kept for each after it.
        const std::size_t room = kMostStoredRanges - std::min(kMostStoredRanges, out.size() + (ranges.size() - k));
        // Large ranges are kept whole because both sides are read into memory at once.
        if (r.oldLength > kMostRefined || r.newLength > kMostRefined || room == 0) {
            out.push_back(r);
            continue;
        }
        if (int err = readAll(oldFd, r.oldAt, r.oldLength, was); err != 0) return err;
        if (int err = readAll(newFd, thisNewAt, r.newLength, now); err != 0) return err;
        const std::size_t shorter = std::min(was.size(), now.size());
        std::size_t head = 0;
        while (head < shorter && was[head] == now[head]) ++head;
        // The tail may not reach into the head, or repeated bytes would be counted twice. For "aa"
        // becoming "aaa" the head is 2 and the tail 0, which leaves an insertion of 1 byte at old
        // offset 2.
        std::size_t tail = 0;
        while (tail < shorter - head && was[was.size() - 1 - tail] == now[now.size() - 1 - tail]) ++tail;
        if (was.size() != now.size()) {
            out.push_back({r.oldAt + head, was.size() - head - tail, now.size() - head - tail});
            continue;
        }
        // Same length: the stretches that differ, those close together merged.
        constexpr std::size_t kCloser = 64;
        const std::size_t outAtStart = out.size();
        std::size_t i = head;
        const std::size_t end = was.size() - tail;
        // `to` is one past the last differing byte seen. Fewer than 64 equal bytes before the next
        // difference are absorbed; 64 or more start a new range. If head reached the full length,
        // the two sides are equal and the range disappears.
        while (i < end) {
            std::size_t from = i, to = i + 1;
            for (std::size_t j = to; j < end; ++j) {
                if (was[j] == now[j]) continue;
                // Once `room` ranges have been added, the scan no longer stops at a gap and the
                // last range takes in everything up to `end`. One range adds at most room + 1,
                // which leaves a place for each range still to come.
                if (j - to >= kCloser && out.size() < outAtStart + room) break;
                to = j + 1;
            }
            out.push_back({r.oldAt + from, to - from, to - from});
            i = to;
            while (i < end && was[i] == now[i]) ++i;
        }
    }
    ranges = std::move(out);
    return 0;
}

// The exact size writeDelta() writes, since both sides of each range are stored: one range of 10
// old and 4 new bytes takes 48 + 24 + 14 = 86.
std::uint64_t deltaBytes(const std::vector<DeltaRange>& ranges) {
    std::uint64_t bytes = kHeaderBytes;
    for (const DeltaRange& r : ranges) bytes += kRangeBytes + r.oldLength + r.newLength;
    return bytes;
}

namespace {

// CRC-32C of a message A+B from those of A and B and B's length, by
// multiplying A's register through len(B) zero bytes in GF(2) (the
// method of zlib's crc32_combine, with the Castagnoli polynomial).
std::uint32_t gf2Times(const std::uint32_t* mat, std::uint32_t vec) {
    // mat[n] is what bit n alone turns into; the results of the set bits are XORed, which is
    // addition in GF(2). The loop ends at the highest set bit, so a `vec` of 0 gives 0.
    std::uint32_t sum = 0;
    for (; vec != 0; vec >>= 1, ++mat)
        if ((vec & 1) != 0) sum ^= *mat;
    return sum;
}

void gf2Square(std::uint32_t* square, const std::uint32_t* mat) {
    // Applies the matrix to its own columns, giving the step that does the same thing twice.
    // `square` and `mat` must be different arrays, as the columns of `mat` are read throughout.
    for (int n = 0; n < 32; ++n) square[n] = gf2Times(mat, mat[n]);
}

// A piece of a file whose CRC-32C is taken on its own.
struct Summed {
    int fd = -1;
    std::uint64_t at = 0, length = 0;
    int cut = EIO;  // returned when the file ends first
    std::uint32_t crc = 0;
};

constexpr std::uint64_t kPiece = std::uint64_t{8} << 20;

// Appends [at, at + length) of `fd` as pieces of at most kPiece bytes.
void addPieces(std::vector<Summed>& to, int fd, std::uint64_t at, std::uint64_t length, int cut) {
    while (length > 0) {
        const std::uint64_t n = std::min(length, kPiece);
        to.push_back({fd, at, n, cut, 0});
        at += n;
        length -= n;
    }
}

// Sums every piece, on several threads for many bytes. errno or 0.
int sumAll(std::vector<Summed>& pieces) {
    std::uint64_t bytes = 0;
    for (const Summed& p : pieces) bytes += p.length;
    // Below 32 MiB the calling thread does it all. Above that it is half the hardware threads,
    // between 1 and 8, which also covers hardware_concurrency() returning 0.
    const unsigned threads = bytes < 4 * kPiece ? 1u
                                                : std::clamp(std::thread::hardware_concurrency() / 2, 1u, 8u);
    std::atomic<std::size_t> next{0};
    std::atomic<int> failed{0};
    const auto work = [&] {
        std::vector<char> buf(kChunk);
        // The shared counter hands each piece to exactly one thread, so `crc` needs no lock and is
        // read only after the joins. A failure stops the others at their next piece; if several
        // fail, the last one stored is returned.
        for (std::size_t i = next++; i < pieces.size() && failed.load() == 0; i = next++) {
            Summed& p = pieces[i];
            std::uint32_t crc = 0;
            const int err = readRange(p.fd, p.at, p.length, buf, [&](std::string_view b) {
                crc = checksum::crc32c(crc, b);
                return 0;
            }, p.cut);
            if (err != 0) failed = err;
            p.crc = crc;
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
    for (std::thread& t : helpers) t.join();
    return failed.load();
}

}  // namespace

std::uint32_t crc32cCombine(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength) {
    // Nothing follows, so the first sum stands; the loop below would apply no step either.
    if (secondLength == 0) return first;
    std::uint32_t even[32], odd[32];
    odd[0] = 0x82F63B78u;  // the reflected polynomial
    // With the line above, this is the step for a single zero bit: bit 0 falls out and brings in
    // the polynomial, and the others move down by one.
    for (int n = 1; n < 32; ++n) odd[n] = std::uint32_t{1} << (n - 1);
    gf2Square(even, odd);  // two zero bits
    gf2Square(odd, even);  // four
    do {
        // The first pass squares four bits into eight, so the lowest bit of secondLength stands
        // for one byte. Each squaring doubles that. A length of 5, binary 101, applies the steps
        // for 1 and 4 bytes and skips the one for 2.
        gf2Square(even, odd);
        if ((secondLength & 1) != 0) first = gf2Times(even, first);
        secondLength >>= 1;
        if (secondLength == 0) break;
        gf2Square(odd, even);
        if ((secondLength & 1) != 0) first = gf2Times(odd, first);
        secondLength >>= 1;
    } while (secondLength != 0);
    return first ^ second;
}

// Works in two passes, because the header comes first in the file and holds checksums of
// everything: one pass to sum both contents, one to copy the ranges. Both files are read at
// explicit offsets and must not change between the passes.
int writeDelta(int oldFd, int newFd, int out, const std::vector<DeltaRange>& ranges, std::uint64_t oldSize,
               std::uint64_t newSize, DeltaHeader& header, std::uint32_t* oldOwn) {
    const std::string table = tableOf(ranges);
    header = {};
    header.oldSize = oldSize;
    header.newSize = newSize;
    // Every byte of both contents is summed once, in pieces on several
    // threads: the new content as it lies, the old one as the ranges give it
    // back from the new (shared pieces, then each range's old bytes).
    enum Kind : std::uint8_t { Same, New, Old };
    std::vector<Summed> pieces;
    std::vector<Kind> kinds;
    const auto add = [&](int fd, std::uint64_t at, std::uint64_t length, Kind kind, int cut) {
        addPieces(pieces, fd, at, length, cut);
        // Labels just the pieces added now, keeping kinds[i] in step with pieces[i]. An empty
        // stretch adds no piece and no label.
        kinds.resize(pieces.size(), kind);
    };
    std::uint64_t newAt = 0, oldAt = 0;
    for (const DeltaRange& r : ranges) {
        if (r.oldAt < oldAt) return EBADMSG;
        const std::uint64_t between = r.oldAt - oldAt;
        add(newFd, newAt, between, Same, EBADMSG);
        newAt += between;
        add(oldFd, r.oldAt, r.oldLength, Old, EBADMSG);
        add(newFd, newAt, r.newLength, New, EBADMSG);
        newAt += r.newLength;
        oldAt = r.oldAt + r.oldLength;
    }
    // What follows the last range must be equally long on both sides. With sizes 100 and 103 and
    // the range {40, 10, 13}, the old side ends at 50 and the new at 53, leaving 50 each. The
    // first two tests keep the subtractions from wrapping.
    if (oldAt > oldSize || newAt > newSize || oldSize - oldAt != newSize - newAt) return EBADMSG;
    add(newFd, newAt, newSize - newAt, Same, EBADMSG);
    const std::size_t ownFrom = pieces.size();
    // These pieces read the old file from end to end. Their sum equals header.oldChecksum when the
    // bytes outside the ranges are the same in both files. ENODATA here means the old file is
    // shorter than oldSize.
    if (oldOwn != nullptr) add(oldFd, 0, oldSize, Old, ENODATA);
    if (const int err = sumAll(pieces); err != 0) return err;
    // 0 is the sum of empty content, and combining it with a first piece gives that piece's own
    // sum. Pieces must be combined in file order, whatever order the threads finished in.
    std::uint32_t oldSum = 0, newSum = 0, own = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Summed& p = pieces[i];
        if (i >= ownFrom) {
            own = crc32cCombine(own, p.crc, p.length);
            continue;
        }
        if (kinds[i] != New) oldSum = crc32cCombine(oldSum, p.crc, p.length);
        if (kinds[i] != Old) newSum = crc32cCombine(newSum, p.crc, p.length);
    }
    if (oldOwn != nullptr) *oldOwn = own;
    header.oldChecksum = oldSum;
    header.newChecksum = newSum;

    Out to(out);
    if (const int err = to.add(headerOf(header, ranges.size(), checksum::crc32c(0, table))); err != 0) return err;
    if (const int err = to.add(table); err != 0) return err;
    std::vector<char> buf(kChunk);
    newAt = 0;
    oldAt = 0;
    for (const DeltaRange& r : ranges) {
        newAt += r.oldAt - oldAt;
        // For each range the old bytes come first, then the new ones, with no marks between;
        // rebuild() finds them from the lengths in the table alone.
        const auto put = [&](std::string_view bytes) { return to.add(bytes); };
        if (const int err = readRange(oldFd, r.oldAt, r.oldLength, buf, put, EBADMSG); err != 0) return err;
        if (const int err = readRange(newFd, newAt, r.newLength, buf, put, EBADMSG); err != 0) return err;
        newAt += r.newLength;
        oldAt = r.oldAt + r.oldLength;
    }
    return to.flush();
}

// Checks the header and the table only; the stored bytes are covered later by the checksums
// rebuild() compares. On failure `delta` may be partly filled.
int readDelta(int fd, DeltaFile& delta) {
    char head[kHeaderBytes];
    const std::int64_t got = posix::readInto(fd, head, kHeaderBytes, 0);
    if (got < 0) return static_cast<int>(-got);
    if (got < static_cast<std::int64_t>(kHeaderBytes) || get(head, 4) != kDeltaMagic || get(head + 4, 4) != kDeltaVersion ||
        get(head + 44, 4) != checksum::crc32(std::string_view(head, kHeaderBytes - 4)))
        return EBADMSG;
    const std::uint64_t count = get(head + 8, 8);
    delta.header.oldSize = get(head + 16, 8);
    delta.header.newSize = get(head + 24, 8);
    delta.header.oldChecksum = static_cast<std::uint32_t>(get(head + 32, 4));
    delta.header.newChecksum = static_cast<std::uint32_t>(get(head + 36, 4));
    const auto tableSum = static_cast<std::uint32_t>(get(head + 40, 4));
    // Checked before the table is allocated, so the count cannot ask for an unbounded amount of
    // memory.
    if (count > kMostStoredRanges) return EBADMSG;
    std::string table(static_cast<std::size_t>(count) * kRangeBytes, '\0');
    const std::int64_t read = posix::readInto(fd, table.data(), static_cast<std::int64_t>(table.size()), kHeaderBytes);
    if (read < 0) return static_cast<int>(-read);
    if (static_cast<std::size_t>(read) != table.size() || checksum::crc32c(0, table) != tableSum) return EBADMSG;
    delta.ranges.clear();
    std::uint64_t oldEnd = 0, newGrowth = 0, newShrink = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char* at = table.data() + i * kRangeBytes;
        const DeltaRange r{get(at, 8), get(at + 8, 8), get(at + 16, 8)};
        // Ranges may touch but not overlap. The end is tested by subtraction, after making sure
        // the length fits, because oldAt + oldLength could wrap around.
        if (r.oldAt < oldEnd || r.oldLength > delta.header.oldSize || r.oldAt > delta.header.oldSize - r.oldLength)
            return EBADMSG;
        oldEnd = r.oldAt + r.oldLength;
        newGrowth += r.newLength;
        newShrink += r.oldLength;
        delta.ranges.push_back(r);
    }
    // The ranges lie apart within the old content, so newShrink cannot exceed oldSize.
    if (delta.header.oldSize - newShrink + newGrowth != delta.header.newSize) return EBADMSG;
    delta.dataAt = kHeaderBytes + table.size();
    return 0;
}

// Walks `from` once, copying what lies outside the ranges and taking the other side of each range
// from the delta. A return of 0 means only that reading and writing worked: the caller must look
// at `got` before using what is in `out`.
int rebuild(const DeltaFile& delta, int deltaFd, int from, int out, Toward toward, Rebuilt& got) {
    got = {};
    const bool back = toward == Toward::Old;
    std::vector<char> buf(kChunk);
    Out to(out);
    std::uint32_t fromSum = 0, toSum = 0;
    std::uint64_t fromAt = 0, prevOldEnd = 0, dataAt = delta.dataAt;
    const auto same = [&](std::string_view bytes) {
        fromSum = checksum::crc32c(fromSum, bytes);
        toSum = checksum::crc32c(toSum, bytes);
        return to.add(bytes);
    };
    for (const DeltaRange& r : delta.ranges) {
        const std::uint64_t between = r.oldAt - prevOldEnd;
        if (const int err = readRange(from, fromAt, between, buf, same, ENODATA); err != 0) return err;
        fromAt += between;
        // The range as it is in `from`, then as it is to be.
        const std::uint64_t fromLength = back ? r.newLength : r.oldLength;
        const std::uint64_t toLength = back ? r.oldLength : r.newLength;
        // These bytes are not written, only summed, so that fromMatches covers the whole of
        // `from`.
        int err = readRange(from, fromAt, fromLength, buf, [&](std::string_view bytes) {
            fromSum = checksum::crc32c(fromSum, bytes);
            return 0;
        }, ENODATA);
        if (err != 0) return err;
        fromAt += fromLength;
        // Going back, the old bytes lie right at dataAt; going forward, they are stepped over to
        // reach the new ones. dataAt then moves past both sides either way.
        err = readRange(deltaFd, dataAt + (back ? 0 : r.oldLength), toLength, buf, [&](std::string_view bytes) {
            toSum = checksum::crc32c(toSum, bytes);
            return to.add(bytes);
        }, EBADMSG);  // the delta cut short
        if (err != 0) return err;
        dataAt += r.oldLength + r.newLength;
        prevOldEnd = r.oldAt + r.oldLength;
    }
    const std::uint64_t fromSize = back ? delta.header.newSize : delta.header.oldSize;
    // Keeps fromSize - fromAt below from wrapping when the ranges reach past the size in the
    // header.
    if (fromAt > fromSize) return ENODATA;
    if (const int err = readRange(from, fromAt, fromSize - fromAt, buf, same, ENODATA); err != 0) return err;
    // Anything after the content the delta names means it is not that content.
    char extra = 0;
    const std::int64_t more = posix::readInto(from, &extra, 1, static_cast<std::int64_t>(fromSize));
    if (more < 0) return static_cast<int>(-more);
    if (const int err = to.flush(); err != 0) return err;
    got.fromMatches = more == 0 && fromSum == (back ? delta.header.newChecksum : delta.header.oldChecksum);
    got.resultMatches = toSum == (back ? delta.header.oldChecksum : delta.header.newChecksum);
    return 0;
}

}  // namespace tressel::journal
