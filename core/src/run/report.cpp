// SPDX-License-Identifier: Apache-2.0
#include "tressel/report.h"

#include <algorithm>

namespace tressel {

// Tallies the results of a batch and turns the byte counters of a file in progress into a
// percentage. The totals come either from a tally already held by the report or from adding up its
// file list on each call. The progress counters are separate atomics read without ordering, so one
// reading may mix older and newer values; the percentages clamp each part for that reason.
void BatchCounts::add(const FileReport& f) {
    ++entries;
    failed += f.ok || f.stopped ? 0 : 1;
    stopped += f.stopped ? 1 : 0;
    rewritten += f.written ? 1 : 0;
    notUndoable += f.written && !f.undoable ? 1 : 0;
    replacements += f.replacements;
}

BatchCounts BatchReport::counts() const {
    // A held tally wins over the file list, which is then not looked at.
    if (streamed) return *streamed;
    BatchCounts c;
    for (const FileReport& f : files) c.add(f);
    return c;
}

std::size_t BatchReport::failedCount() const { return counts().failed; }
std::size_t BatchReport::stoppedCount() const { return counts().stopped; }
std::size_t BatchReport::rewrittenCount() const { return counts().rewritten; }
std::uint64_t BatchReport::replacementCount() const { return counts().replacements; }
std::size_t BatchReport::notUndoableCount() const { return counts().notUndoable; }

std::vector<std::string> BatchReport::failureLines() const {
    std::vector<std::string> lines;
    for (const FileReport& f : files) {
        // Stopped entries are left out, as they are from the failed count.
        if (!f.ok && !f.stopped) lines.push_back(f.path + ": " + f.error);
    }
    return lines;
}

void BatchProgress::startEntry(std::size_t i) {
    for (auto* count : {&fileBytes, &readBytes, &searchedBytes, &writtenBytes, &newBytes})
        count->store(0, std::memory_order_relaxed);
    entry.store(i + 1, std::memory_order_relaxed);
}

int BatchProgress::percentOfFile() const {
    const std::uint64_t size = fileBytes.load(std::memory_order_relaxed);
    if (size == 0) return 0;
    const std::uint64_t newSize = newBytes.load(std::memory_order_relaxed);
    // Until the new size is known the old one stands in for it. With size 100, all read, 50
    // searched and nothing written, that is 150 of 300, or 50.
    const std::uint64_t writeSize = newSize != 0 ? newSize : size;
    const std::uint64_t done = std::min(readBytes.load(std::memory_order_relaxed), size) +
                               std::min(searchedBytes.load(std::memory_order_relaxed), size) +
                               std::min(writtenBytes.load(std::memory_order_relaxed), writeSize);
    // Computed in long double: 3 * size may not fit 64 bits.
    const long double part = static_cast<long double>(done) * 100 / (2.0L * size + writeSize);
    // Capped at 99, so even a file with all its bytes counted does not show 100.
    return std::min(99, static_cast<int>(part));
}

int BatchProgress::percentOfFileRead() const {
    const std::uint64_t size = fileBytes.load(std::memory_order_relaxed);
    if (size == 0) return 0;
    const std::uint64_t done = std::min(readBytes.load(std::memory_order_relaxed), size) +
                               std::min(searchedBytes.load(std::memory_order_relaxed), size);
    // Without a writing part the whole is twice the size: 100 read and 20 searched of 100 give 120
    // of 200, or 60.
    const long double part = static_cast<long double>(done) * 100 / (2.0L * size);
    return std::min(99, static_cast<int>(part));
}

}  // namespace tressel
