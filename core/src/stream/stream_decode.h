// SPDX-License-Identifier: Apache-2.0
#pragma once

// The decoded text of a file that is not UTF-8, read front to back as a
// stream::Source, for files too large to hold decoded: the file is read and
// decoded in chunks on a few threads ahead of the reader, and handed on in
// order. The text is exactly what decodeText gives for the whole file.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/ordered_pool.h"
#include "stream/stream_edit.h"
#include "tressel/encoding.h"

namespace tressel::stream {

class DecodingSource final : public Source {
public:
    // The text of the open file `fd` from byte `start` (after its
    // byte-order mark) to `size`, in `encoding` (not UTF-8). Raw bytes read
    // are added to `readBytes` when given. Chunks are decoded on up to
    // `threads` threads, fewer when the rest of the process already uses
    // its thread budget (none below 2: each chunk when it is reached).
    DecodingSource(int fd, std::uint64_t start, std::uint64_t size, const TextEncoding& encoding,
                   std::atomic<std::uint64_t>* readBytes, std::size_t threads);
    ~DecodingSource();
    DecodingSource(const DecodingSource&) = delete;
    DecodingSource& operator=(const DecodingSource&) = delete;

    // Reads the decoded text in order: `offset` must be where the last read
    // ended. -EILSEQ when the file is not valid in its encoding (then
    // flaw() says why, as decodeText does), else -errno on a read error.
    std::int64_t read(std::uint64_t offset, char* into, std::size_t n) override;
    const std::string& flaw() const { return flaw_; }

    // The threads a source for a file of `size` bytes uses when it may use
    // every usable processor.
    static std::size_t threadsFor(std::uint64_t size);
    // For tests: chunks of `bytes` raw bytes (a multiple of 4; 0 restores
    // the default).
    static void setChunkForTesting(std::size_t bytes);

private:
    struct Chunk {
        DecodingSource* owner = nullptr;
        std::unique_ptr<char[]> text;  // decoded
        std::size_t length = 0;
        int err = 0;        // errno of a failed read
        std::string flaw;   // why the chunk is not valid text
        ~Chunk();
    };

    void decodeChunk(std::size_t k, std::size_t worker, Chunk& into);
    std::unique_ptr<char[]> takeSpare();

    const int fd_;
    const std::uint64_t start_;
    const std::uint64_t end_;
    const TextEncoding encoding_;
    std::atomic<std::uint64_t>* const readBytes_;
    const std::size_t chunk_;  // raw bytes per chunk, a multiple of 4
    const std::size_t chunks_;
    std::vector<std::unique_ptr<char[]>> raw_;  // one per thread
    std::mutex spareMutex_;
    std::vector<std::unique_ptr<char[]>> spare_;  // decoded buffers free again
    std::size_t next_ = 0;                        // the chunk to take next
    Chunk* current_ = nullptr;
    std::size_t used_ = 0;  // of current_'s text
    std::uint64_t told_ = 0;
    std::string flaw_;
    int failed_ = 0;
    std::optional<pool::OrderedPool<Chunk>> pool_;  // last: its threads use the above
};

}  // namespace tressel::stream
