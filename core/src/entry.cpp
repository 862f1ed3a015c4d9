// SPDX-License-Identifier: Apache-2.0
#include "entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

namespace tressel::entry {

bool stopRequested(const std::atomic<bool>* stop) {
    return stop != nullptr && stop->load(std::memory_order_relaxed);
}

void markStopped(FileReport& r) {
    r.stopped = true;
    r.error = kStoppedReason;
}

std::string sameFileError(std::size_t first, const std::string& firstError) {
    return "same file as entry " + std::to_string(first + 1) + ": " + firstError;
}


// Decides the encoding of the file just read into `buffer` (caret at 0)
// and, unless it is UTF-8, replaces the buffer's text by the decoded text;
// the caret then stands where the passes start: after a UTF-8 byte-order
// mark, else at 0. `described` gets the encoding decided, also when the
// text is not valid in it.
static Result<DecidedEncoding> decodeRead(const TextEncoding& chosen, EditBuffer& buffer, std::string& described) {
    buffer.setCaret(0);
    const std::string_view raw = buffer.textAfterCaret();
    DecidedEncoding d = decideEncoding(raw.substr(0, std::min<std::size_t>(raw.size(), 4)), chosen);
    described = d.describe();
    if (d.encoding.isUtf8()) {
        buffer.setCaret(static_cast<EditBuffer::Pos>(d.bomLength));
        return d;
    }
    // Decoded into the buffer's spare, whose memory earlier files touched.
    EditBuffer& text = buffer.spare();
    Result<void> decoded = decodeText(d.encoding, raw.substr(d.bomLength), d.bomLength, text);
    if (!decoded && d.encoding.kind() == EncodingKind::Utf32LE) {
        // FF FE 00 00 may be UTF-16LE text starting with U+0000.
        DecidedEncoding other = utf16Fallback();
        if (decodeText(other.encoding, raw.substr(other.bomLength), other.bomLength, text)) {
            d = std::move(other);
            described = d.describe();
            decoded = {};
        }
    }
    if (!decoded) return decoded.error();
    buffer.swapWithSpare();
    return d;
}

std::optional<std::size_t> SeenFiles::repeats(std::size_t index, const FoundFile& found) {
    if (found.fullPath.empty()) return std::nullopt;
    if (const auto it = paths_.find(found.fullPath); it != paths_.end()) return it->second;
    if (!found.id) return std::nullopt;
    if (const auto it = ids_.find(*found.id); it != ids_.end()) return it->second;
    paths_.emplace(found.fullPath, index);
    ids_.emplace(*found.id, index);
    return std::nullopt;
}

std::optional<EditedEntry> readAndEdit(const std::string& path, const ReplacePlan& plan, EditBuffer& buffer,
                                       FileReport& r, fileio::Resolver& resolver, FoundFile& found,
                                       const EntryHooks& hooks) {
    BatchProgress* const progress = hooks.progress;
    auto resolved = resolver.resolve(path);
    if (!resolved) {
        r.error = resolved.error().message;
        return std::nullopt;
    }
    found.fullPath = resolved->fullPath;

    EditedEntry e;
    auto file = fileio::openRegular(resolved->dir.get(), resolved->name, e.st,
                                    resolved->hasLooked ? &resolved->looked : nullptr);
    if (!file) {
        r.error = file.error().message;
        return std::nullopt;
    }
    found.id = fileio::identityOf(e.st);

    // Checked on the open file, so what is read is the file that was shown.
    if (hooks.expected != nullptr && fileio::identityOf(e.st) != *hooks.expected) {
        r.error = kChangedSincePreview;
        return std::nullopt;
    }

    if (progress != nullptr)
        progress->fileBytes.store(static_cast<std::uint64_t>(e.st.st_size), std::memory_order_relaxed);
    if (hooks.beforeRead) hooks.beforeRead(static_cast<std::uint64_t>(e.st.st_size));
    const auto read = fileio::readWhole(file->get(), e.st.st_size, buffer, progress ? &progress->readBytes : nullptr);
    if (!read) {
        r.error = read.error().message;
        return std::nullopt;
    }
    if (stopRequested(hooks.stop)) {
        markStopped(r);
        return std::nullopt;
    }
    auto decided = decodeRead(plan.encoding(), buffer, r.encoding);
    if (!decided) {
        r.error = decided.error().message;
        return std::nullopt;
    }
    e.decided = std::move(*decided);
    if (hooks.decided != nullptr) *hooks.decided = e.decided;

    try {
        e.replacements =
            runReplacePasses(buffer, plan, progress ? &progress->searchedBytes : nullptr, hooks.observer);
    } catch (const std::bad_alloc&) {
        r.error = "not enough memory to hold the edited file";
        return std::nullopt;
    }
    e.file = std::move(resolved.value());
    e.fd = std::move(file.value());
    if (e.replacements == 0) {
        r.ok = true;
        return e;
    }
    if (stopRequested(hooks.stop)) {
        markStopped(r);
        return std::nullopt;
    }
    if (progress != nullptr) {
        progress->searchedBytes.store(static_cast<std::uint64_t>(e.st.st_size), std::memory_order_relaxed);
        progress->newBytes.store(static_cast<std::uint64_t>(buffer.size()), std::memory_order_relaxed);
    }

    // The rename would succeed on a file the user may not write (its
    // directory decides that); such a file is refused as a plain write would be.
    if (::faccessat(e.file.dir.get(), e.file.name.c_str(), W_OK, AT_EACCESS) != 0)
        r.error = "no permission to write the file: " + fileio::systemReason(errno);
    else if (!e.decided.encoding.canEncode(plan.replacement()))
        r.error = cannotWriteReplacement(e.decided.encoding);
    return e;
}

Workers::Workers(std::size_t threads, EditBuffer& callers)
    : threads_(threads), callers_(callers), own_(threads > 1 ? threads - 1 : 0),
      resolvers_(std::max<std::size_t>(threads, 1)) {}

Workers::Room::Room(Workers& workers, std::size_t worker, EntryHooks& hooks) : workers_(workers), worker_(worker) {
    if (workers.threads_ <= 1) return;
    hooks.beforeRead = [this](std::uint64_t size) {
        if (size < kSmallFile) return;  // a small file's memory is bounded by the threads
        const std::uint64_t want = std::min(size, kReadRoom);
        std::unique_lock lock(workers_.mutex_);
        workers_.roomMade_.wait(lock, [&] { return workers_.used_ == 0 || workers_.used_ + want <= kReadRoom; });
        workers_.used_ += want;
        held_ += want;
    };
}

Workers::Room::~Room() {
    if (held_ != 0) {
        {
            std::lock_guard lock(workers_.mutex_);
            workers_.used_ -= held_;
        }
        workers_.roomMade_.notify_all();
    }
    EditBuffer& buffer = workers_.buffer(worker_);
    if (worker_ != 0 && buffer.size() > Workers::kBufferKept) buffer.clear();
}

void passOn(const BatchProgress& from, BatchProgress& to) {
    for (auto [f, t] : {std::pair{&from.fileBytes, &to.fileBytes}, std::pair{&from.readBytes, &to.readBytes},
                        std::pair{&from.searchedBytes, &to.searchedBytes},
                        std::pair{&from.writtenBytes, &to.writtenBytes}, std::pair{&from.newBytes, &to.newBytes}})
        t->store(f->load(std::memory_order_relaxed), std::memory_order_relaxed);
}

}  // namespace tressel::entry
