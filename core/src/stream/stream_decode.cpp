// SPDX-License-Identifier: Apache-2.0
#include "stream/stream_decode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "io/file_io.h"

namespace tressel::stream {

namespace {

// Chunks small enough that a few threads' worth stays in the caches while
// the reader copies them, large enough that handing them on costs little.
constexpr std::size_t kDefaultChunk = std::size_t{512} << 10;
// Decoding keeps ahead of the search on this many threads at most: more
// only wait for the reader.
constexpr std::size_t kMostThreads = 8;
// Bytes read beyond a chunk's ends to tell whether a cut there splits a
// UTF-16 pair.
constexpr std::size_t kPeek = 2;

std::atomic<std::size_t> chunkForTesting{0};

std::size_t chunkBytes() {
    const std::size_t forTest = chunkForTesting.load(std::memory_order_relaxed);
    return forTest != 0 ? forTest : kDefaultChunk;
}

}  // namespace

void DecodingSource::setChunkForTesting(std::size_t bytes) {
    chunkForTesting = bytes;
}

std::size_t DecodingSource::threadsFor(std::uint64_t size) {
    const std::uint64_t chunks = size / chunkBytes();
    return static_cast<std::size_t>(std::min<std::uint64_t>({threading::usableProcessors(), kMostThreads, chunks}));
}

DecodingSource::DecodingSource(int fd, std::uint64_t start, std::uint64_t size, const TextEncoding& encoding,
                               std::atomic<std::uint64_t>* readBytes, std::size_t threads)
    : fd_(fd), start_(start), end_(std::max(start, size)), encoding_(encoding), readBytes_(readBytes),
      chunk_(chunkBytes()), chunks_(static_cast<std::size_t>((end_ - start_ + chunk_ - 1) / chunk_)),
      raw_(std::max<std::size_t>(threads, 1)) {
    const auto work = [this](std::size_t k, std::size_t worker, Chunk& into) { decodeChunk(k, worker, into); };
    // One thread alone only waits with the reader: two at least, or each
    // chunk when it is reached.
    pool_.emplace(chunks_, threads, 2 * threads, work, 2);
}

DecodingSource::~DecodingSource() {
    pool_.reset();
}

DecodingSource::Chunk::~Chunk() {
    if (owner == nullptr || !text) return;
    std::lock_guard lock(owner->spareMutex_);
    owner->spare_.push_back(std::move(text));
}

std::unique_ptr<char[]> DecodingSource::takeSpare() {
    std::lock_guard lock(spareMutex_);
    if (spare_.empty()) return nullptr;
    std::unique_ptr<char[]> buffer = std::move(spare_.back());
    spare_.pop_back();
    return buffer;
}

void DecodingSource::decodeChunk(std::size_t k, std::size_t worker, Chunk& into) {
    into.owner = this;
    std::unique_ptr<char[]>& raw = raw_[worker];
    if (!raw) raw.reset(new char[chunk_ + 2 * kPeek]);
    into.text = takeSpare();
    if (!into.text) into.text.reset(new char[decodedRoom(encoding_, chunk_ + kPeek)]);

    // The chunk's bytes and a unit on each side; a UTF-16 pair cut at an
    // end goes to the chunk before the cut.
    const std::uint64_t from = start_ + static_cast<std::uint64_t>(k) * chunk_;
    const std::uint64_t to = std::min<std::uint64_t>(from + chunk_, end_);
    const std::uint64_t readFrom = k == 0 ? from : from - kPeek;
    const std::uint64_t readTo = std::min<std::uint64_t>(to + kPeek, end_);
    const std::int64_t got = fileio::readInto(fd_, raw.get(), static_cast<std::int64_t>(readTo - readFrom),
                                              static_cast<std::int64_t>(readFrom));
    if (got < 0) {
        into.err = static_cast<int>(-got);
        return;
    }
    if (static_cast<std::uint64_t>(got) != readTo - readFrom) {
        into.err = EIO;  // the file got shorter while it was read
        return;
    }
    const auto at = [&](std::uint64_t offset) { return raw.get() + (offset - readFrom); };  // the file's byte there
    std::uint64_t first = from;
    std::uint64_t last = to;
    if (k > 0 && !mayCutBefore(encoding_, at(from))) first += encoding_.unitSize();
    if (to + kPeek <= end_ && !mayCutBefore(encoding_, at(to))) last += encoding_.unitSize();
    if (readBytes_ != nullptr) readBytes_->fetch_add(to - from, std::memory_order_relaxed);
    Result<std::size_t> decoded = decodePiece(
        encoding_, std::string_view(at(first), static_cast<std::size_t>(last - first)), first, into.text.get());
    if (!decoded) {
        into.flaw = decoded.error().message;
        return;
    }
    into.length = *decoded;
}

std::int64_t DecodingSource::read(std::uint64_t offset, char* into, std::size_t n) {
    if (failed_ != 0) return -failed_;
    if (offset != told_) return -EINVAL;  // read in order only
    std::size_t done = 0;
    while (done < n) {
        if (current_ == nullptr || used_ == current_->length) {
            // The chunk before is no longer needed once the next is taken.
            if (next_ == chunks_) break;
            current_ = &pool_->take(next_++);
            used_ = 0;
            if (current_->err != 0 || !current_->flaw.empty()) {
                failed_ = current_->err != 0 ? current_->err : EILSEQ;
                flaw_ = current_->flaw;
                return -failed_;
            }
            continue;
        }
        const std::size_t copied = std::min(n - done, current_->length - used_);
        std::memcpy(into + done, current_->text.get() + used_, copied);
        used_ += copied;
        done += copied;
    }
    told_ += done;
    return static_cast<std::int64_t>(done);
}

}  // namespace tressel::stream
