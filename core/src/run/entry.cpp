// SPDX-License-Identifier: Apache-2.0
#include "run/entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <cerrno>
#include <functional>
#include <new>
#include <utility>

#include "base/checksum.h"
#include "base/fork_join.h"
#include "base/thread_budget.h"
#include "base/utf8.h"
#include "run/own_folders.h"
#include "stream/stream_decode.h"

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


Result<DecidedEncoding> decodeRead(const TextEncoding& chosen, EditBuffer& buffer, std::string& described,
                                   bool utf8WhereValid) {
    buffer.setCaret(0);
    const std::string_view raw = buffer.textAfterCaret();
    DecidedEncoding d = decideEncoding(raw.substr(0, std::min<std::size_t>(raw.size(), 4)), chosen);
    if (utf8WhereValid && d.bomLength == 0 && !d.encoding.isUtf8()) d = decideAutomatic(std::move(d), isValidUtf8(raw));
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

namespace {

// Why the run would not write the edited file `e`: the user may not write
// it, or its encoding cannot hold the replacement; empty when it would.
std::string writeRefusal(const EditedEntry& e, const ReplacePlan& plan) {
    // The rename would succeed on a file the user may not write (its
    // directory decides that); such a file is refused as a plain write would be.
    if (::faccessat(e.file.dir.get(), e.file.name.c_str(), W_OK, AT_EACCESS) != 0) {
        const int err = errno;
        // The check asks the path, which may no longer hold the file read.
        struct stat now;
        if (::fstatat(e.file.dir.get(), e.file.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            fileio::identityOf(now) != fileio::identityOf(e.st))
            return kChangedDuringRun;
        return "no permission to write the file: " + fileio::systemReason(err);
    }
    for (std::string_view replacement : plan.replacementTexts())
        if (!e.decided.encoding.canEncode(replacement)) return cannotWriteReplacement(e.decided.encoding);
    return {};
}

// An open file, read at offsets. With `sum`, the bytes read front to back
// from 0 are checksummed as they come (the windows read each byte once).
struct FileSource final : stream::Source {
    int fd = -1;
    bool sum = false;
    std::uint32_t crc = 0;
    std::uint64_t summed = 0;  // the checksum covers the bytes before here

    std::int64_t read(std::uint64_t offset, char* into, std::size_t n) override {
        const std::int64_t got =
            fileio::readInto(fd, into, static_cast<std::int64_t>(n), static_cast<std::int64_t>(offset));
        if (sum && got > 0 && offset == summed) {
            crc = checksum::crc32c(crc, std::string_view(into, static_cast<std::size_t>(got)));
            summed += static_cast<std::uint64_t>(got);
        }
        return got;
    }
};

// The CRC-32C of the open file's first `size` bytes, read again (for the
// files whose reading does not pass through a FileSource that sums); 0 if
// it cannot be read, which no plan then matches.
std::uint64_t checksumOfFile(int fd, std::uint64_t size) {
    std::uint32_t crc = 0;
    return checksum::crc32cOfFile(fd, size, crc) == 0 ? crc : 0;
}

// Lets the passes replace only the matches of a plan, in either loop: as
// the ReplaceObserver of the passes over a buffer (telling `inner` of what
// it takes) and as the stream::Filter of an edit in windows. Offsets are
// counted in the file's bytes, as the preview counts them (ExcerptCollector).
class PlanFilter final : public ReplaceObserver, public stream::Filter {
public:
    PlanFilter(const FilePlan& plan, const DecidedEncoding& decided, ReplaceObserver* inner)
        : ReplaceObserver(true), plan_(plan), encoding_(decided.encoding), inner_(inner),
          scanned_(decided.encoding.isUtf8() ? decided.bomLength : 0), fileAt_(decided.bomLength) {}

    bool takes(const EditBuffer& buffer, EditBuffer::Pos pos, EditBuffer::Pos length,
               std::string_view replacement) override {
        const auto at = static_cast<std::size_t>(pos);
        // Before the caret the text is final; unchanged bytes there are as read.
        fileAt_ += encodedLength(encoding_, buffer.pieces().first.substr(scanned_, at - scanned_));
        scanned_ = at;
        const std::uint64_t matched =
            encodedLength(encoding_, buffer.textAfterCaret().substr(0, static_cast<std::size_t>(length)));
        if (!decide(fileAt_, matched, replacement)) return false;
        scanned_ = at + replacement.size();
        fileAt_ += matched;
        return true;
    }
    void replacing(const EditBuffer& buffer, EditBuffer::Pos pos, EditBuffer::Pos length,
                   std::string_view replacement) override {
        if (inner_ != nullptr) inner_->replacing(buffer, pos, length, replacement);
    }
    // In windows: the offsets are the file's own for a UTF-8 file, else
    // counted over the decoded text as it goes past.
    bool takes(std::uint64_t offset, std::string_view matched, std::string_view replacement) override {
        if (encoding_.isUtf8()) return decide(offset, matched.size(), replacement);
        return decide(fileAt_, encodedLength(encoding_, matched), replacement);
    }
    void text(std::uint64_t, std::string_view bytes) override {
        if (!encoding_.isUtf8()) fileAt_ += encodedLength(encoding_, bytes);
    }

    // How many were taken, and whether every planned match was.
    std::uint64_t taken() const { return taken_; }
    bool whole() const { return !gone_ && next_ == plan_.matches.size(); }

private:
    bool decide(std::uint64_t offset, std::uint64_t length, std::string_view replacement) {
        const std::vector<PlannedMatch>& planned = plan_.matches;
        while (next_ < planned.size() && planned[next_].offset < offset) {
            gone_ = true;  // passed over: no match starts there now
            ++next_;
        }
        if (next_ == planned.size() || planned[next_].offset != offset || planned[next_].length != length)
            return false;
        const bool same = planned[next_++].replacement == replacement;
        gone_ = gone_ || !same;
        taken_ += same ? 1 : 0;
        return same;
    }

    const FilePlan& plan_;
    const TextEncoding& encoding_;
    ReplaceObserver* inner_;
    std::size_t scanned_;  // buffer position up to which fileAt_ counts
    std::uint64_t fileAt_;
    std::size_t next_ = 0;
    std::uint64_t taken_ = 0;
    bool gone_ = false;
};

// Writes the new content of a file edited in windows to a temporary file
// beside it, made at the first replacement unless the file may not be
// written (then the replacements are only counted). The bytes before that
// replacement are copied from the file, cloned where the file system can;
// later unchanged blocks are cloned too wherever the new content has them
// at their old offsets, and everything else is written. Where the file
// system can clone the whole file, a UTF-8 file's temporary file starts as
// its clone and only the new text is written over it, for as long as the
// new text keeps the old offsets (TempWriter's patching).
//
// A file that is not UTF-8 is told as its decoded text. Its long unchanged
// stretches are copied from the file (or cloned) as they are, found there by
// the length of the text before them in the file's encoding; the short ones
// and the replacements are encoded.
class TempSink final : public stream::Sink {
public:
    TempSink(const EditedEntry& e, const ReplacePlan& plan, std::atomic<std::uint64_t>* written)
        : e_(e), plan_(plan), written_(written), block_(fileio::cloneBlock(e.st)), inFile_(e.decided.bomLength) {
        if (!e.decided.encoding.isUtf8()) encoder_.emplace(e.decided.encoding);
    }

    bool unchanged(std::uint64_t offset, std::string_view bytes) override {
        if (encoder_) {
            if (!started) {
                inFile_ += encodedLength(e_.decided.encoding, bytes);
                return true;
            }
            return !writer || keepDecoded(bytes);
        }
        return !writer || copyAsIs(offset, bytes.size(), bytes);
    }

    bool replacing(const stream::Batch& batch) override {
        stream::Batch rest = batch;
        if (!started) {
            // Up to the first replacement the new text is the file's own.
            const std::uint64_t first = batch.replaced[0].offset;
            const auto skip = static_cast<std::size_t>(first - batch.offset);
            if (encoder_) inFile_ += encodedLength(e_.decided.encoding, batch.text.substr(0, skip));
            if (!start(encoder_ ? inFile_ : first)) return false;
            rest.offset = first;
            rest.text.remove_prefix(skip);
            rest.writable += skip;
        }
        if (!writer) return true;
        if (encoder_) return replaceDecoded(rest);
        return stream::newText(rest, scratch_, [&](const stream::Piece& piece) {
            return piece.asItWas ? copyAsIs(piece.offset, piece.bytes.size(), piece.bytes)
                                 : check(writer->append(piece.bytes));
        });
    }

    // An edit in pieces tells a UTF-8 file's new text put together.
    bool takesMade() const override { return !encoder_; }
    bool made(const stream::Made& piece) override {
        if (!started) {
            if (piece.asItWas) return true;
            if (!start(piece.offset)) return false;
        }
        if (!writer) return true;
        return piece.asItWas ? copyAsIs(piece.offset, piece.length, {}) : check(writer->append(piece.bytes));
    }

    // Called once the whole text was told: a character left cut is an error.
    void finishText() {
        if (writer && characters_.cut()) failWith("the edited text ends inside a character, so it cannot be written in " +
                                              e_.decided.encoding.name());
    }

    bool started = false;  // a replacement was made
    std::string refusal;   // why the file may not be written, seen at the first replacement
    std::string error;     // why the new content could not be written
    std::optional<fileio::TempWriter> writer;

private:
    // Makes the temporary file at the first replacement, at `offset` in the
    // file, with the file's bytes before it.
    bool start(std::uint64_t offset) {
        started = true;
        refusal = writeRefusal(e_, plan_);
        if (!refusal.empty()) return true;
        auto made = fileio::TempWriter::create(e_.file.dir.get(), e_.file.name, written_);
        if (!made) {
            error = made.error().message;
            return false;
        }
        writer.emplace(std::move(made.value()));
        if (!encoder_) writer->startPatching(e_.fd.get(), static_cast<std::uint64_t>(e_.st.st_size));
        return copyAsIs(0, offset, {});
    }

    // Appends the file's bytes [offset, offset + length), which are `bytes`
    // when those are given, cloning the whole blocks among them where they
    // stay at their offsets.
    bool copyAsIs(std::uint64_t offset, std::uint64_t length, std::string_view bytes) {
        if (writer->patching()) {
            if (writer->at() == offset) return check(writer->keep(length));
            if (!check(writer->endPatching())) return false;
        }
        const auto part = [&](std::uint64_t from, std::uint64_t to) {
            if (from == to) return true;
            if (!bytes.empty()) return check(writer->append(bytes.substr(from - offset, to - from)));
            return check(writer->appendFrom(e_.fd.get(), from, to - from));
        };
        if (writer->cloning() && writer->at() == offset) {
            const std::uint64_t first = (offset + block_ - 1) / block_ * block_;
            const std::uint64_t last = (offset + length) / block_ * block_;
            if (last > first && last - first >= ChangedRanges::kMergeGap) {
                if (!part(offset, first)) return false;
                const bool cloned = writer->cloneSame(e_.fd.get(), last - first);
                return part(cloned ? last : first, offset + length);
            }
        }
        return part(offset, offset + length);
    }

    // The unchanged decoded text `bytes`, which follows what was told before
    // and may begin or end inside a character.
    bool keepDecoded(std::string_view bytes) {
        const WholeCharacters::Split split = characters_.next(bytes);
        return keepWhole(split.joined) && keepWhole(split.whole);
    }

    // Unchanged decoded text of whole characters: copied from the file when
    // long, else encoded.
    bool keepWhole(std::string_view text) {
        if (text.empty()) return true;
        const std::uint64_t length = encodedLength(e_.decided.encoding, text);
        const bool copied = text.size() >= stream::kLongUnchanged ? copyAsIs(inFile_, length, {}) : put(text);
        inFile_ += length;
        return copied;
    }

    // The replacements of `batch` (decoded), and the unchanged text around them.
    bool replaceDecoded(const stream::Batch& batch) {
        std::uint64_t told = batch.offset;
        const auto at = [&](std::uint64_t offset) { return static_cast<std::size_t>(offset - batch.offset); };
        for (std::size_t i = 0; i < batch.count; ++i) {
            const stream::Replaced& r = batch.replaced[i];
            if (!keepDecoded(batch.text.substr(at(told), static_cast<std::size_t>(r.offset - told)))) return false;
            inFile_ += encodedLength(e_.decided.encoding, batch.text.substr(at(r.offset), r.length));
            if (!put(r.replacement)) return false;
            told = r.offset + r.length;
        }
        return true;
    }

    bool check(int err) {
        if (err == 0) return true;
        return failWith("cannot write the new content: " + fileio::systemReason(err));
    }

    bool failWith(std::string reason) {
        error = writer->fail(std::move(reason)).message;
        writer.reset();
        return false;
    }

    // Writes decoded text of whole characters in the file's encoding.
    bool put(std::string_view text) {
        Result<std::string_view> encoded = encoder_->encode(text);
        if (!encoded) return failWith(encoded.error().message);
        return check(writer->append(*encoded));
    }

    const EditedEntry& e_;
    const ReplacePlan& plan_;
    std::atomic<std::uint64_t>* written_;
    std::uint64_t block_;
    std::string scratch_;                  // for stream::newText
    std::optional<PieceEncoder> encoder_;  // for a file that is not UTF-8
    std::uint64_t inFile_;                 // its offset in the file of the decoded text told
    WholeCharacters characters_;           // of the unchanged text told
};

// Whether the whole file `source` reads (`size` bytes) is valid UTF-8: its
// parts of 16 MiB checked on several threads, each part starting on a byte
// that is not a continuation byte, so that no character is cut between two.
Result<bool> wholeFileIsUtf8(FileSource& source, std::uint64_t size) {
    constexpr std::uint64_t kPart = std::uint64_t{16} << 20;
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    std::vector<std::uint64_t> starts{0};
    for (std::uint64_t at = kPart; at < size; at += kPart) {
        char head[4];
        const std::int64_t got = source.read(at, head, sizeof head);
        if (got < 0) return Error{"cannot read: " + fileio::systemReason(static_cast<int>(-got))};
        std::uint64_t k = 0;
        while (k < static_cast<std::uint64_t>(got) && utf8::isContinuation(head[k])) ++k;
        if (k == sizeof head) return false;  // four continuation bytes in a row
        if (at + k > starts.back()) starts.push_back(at + k);
    }
    starts.push_back(size);
    std::atomic<bool> invalid{false};
    std::atomic<int> readError{0};
    const std::size_t parts = starts.size() - 1;
    const auto check = [&](std::size_t part) {
        std::unique_ptr<char[]> piece(new char[kPiece]);
        Utf8Check checker;
        for (std::uint64_t at = starts[part]; at < starts[part + 1] && !invalid.load(std::memory_order_relaxed);) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, starts[part + 1] - at));
            const std::int64_t got = source.read(at, piece.get(), want);
            if (got <= 0) {
                // A file that shrank is read as far as it goes.
                if (got < 0) readError.store(static_cast<int>(-got));
                break;
            }
            checker.next(std::string_view(piece.get(), static_cast<std::size_t>(got)));
            if (checker.failed()) break;
            at += static_cast<std::uint64_t>(got);
        }
        if (!checker.valid()) invalid.store(true, std::memory_order_relaxed);
    };
    try {
        threading::forkJoin(std::min<std::size_t>(threading::usableProcessors(), 8), parts, check);
    } catch (const std::bad_alloc&) {
        return Error{"not enough memory to read the file"};
    }
    if (const int err = readError.load(); err != 0) return Error{"cannot read: " + fileio::systemReason(err)};
    return !invalid.load();
}

// A sink that is told nothing worth keeping: for counting.
struct CountingSink final : stream::Sink {
    bool unchanged(std::uint64_t, std::string_view) override { return true; }
    bool replacing(const stream::Batch&) override { return true; }
    bool takesMade() const override { return true; }
    bool made(const stream::Made&) override { return true; }
};

// Tells the sink that follows the edit, then the one that writes it.
struct TeeSink final : stream::Sink {
    TeeSink(stream::Sink& first, stream::Sink& second) : first_(first), second_(second) {}
    bool unchanged(std::uint64_t offset, std::string_view bytes) override {
        return first_.unchanged(offset, bytes) && second_.unchanged(offset, bytes);
    }
    bool replacing(const stream::Batch& batch) override { return first_.replacing(batch) && second_.replacing(batch); }
    bool takesMade() const override { return first_.takesMade() && second_.takesMade(); }
    bool made(const stream::Made& piece) override { return first_.made(piece) && second_.made(piece); }

private:
    stream::Sink& first_;
    stream::Sink& second_;
};

// The rest of readAndEdit for a file edited in windows; `e` holds the open
// file and its encoding. A file that is not UTF-8 is edited as its decoded
// text, read through a DecodingSource.
std::optional<EditedEntry> editInWindows(EditedEntry e, const ReplacePlan& plan, FileReport& r,
                                         const EntryHooks& hooks) {
    BatchProgress* const progress = hooks.progress;
    e.streamed = true;
    const bool decoded = !e.decided.encoding.isUtf8();
    TempSink writing(e, plan, progress ? &progress->writtenBytes : nullptr);
    CountingSink counting;
    std::optional<TeeSink> both;
    if (hooks.writeStreamed && hooks.streamObserver != nullptr) both.emplace(*hooks.streamObserver, writing);
    stream::Sink& sink = both                               ? static_cast<stream::Sink&>(*both)
                         : hooks.writeStreamed              ? static_cast<stream::Sink&>(writing)
                         : hooks.streamObserver != nullptr ? *hooks.streamObserver
                                                           : counting;
    std::optional<PlanFilter> planned;
    if (hooks.plan != nullptr) planned.emplace(*hooks.plan, e.decided, nullptr);
    stream::Options options;
    options.filter = planned ? &*planned : nullptr;
    options.lookAfter = hooks.streamLookAfter;
    options.stop = hooks.stop;
    // Progress counts the file's own bytes, which a decoding source tells.
    options.readBytes = progress && !decoded ? &progress->readBytes : nullptr;
    options.searchedBytes = progress && !decoded ? &progress->searchedBytes : nullptr;
    std::optional<stream::Outcome> done;
    try {
        FileSource plain;
        plain.fd = e.fd.get();
        plain.sum = hooks.checksum || hooks.plan != nullptr;
        std::optional<stream::DecodingSource> decoding;
        if (decoded) {
            const auto size = static_cast<std::uint64_t>(e.st.st_size);
            decoding.emplace(e.fd.get(), e.decided.bomLength, size, e.decided.encoding,
                             progress ? &progress->readBytes : nullptr, stream::DecodingSource::threadsFor(size));
        }
        // A decoding source reads only in order: the file's first line end,
        // where the replacement's line ends follow it, is read by one of its own.
        std::string fileLineEnd;
        if (decoded && plan.lineEndsVary()) {
            stream::DecodingSource ahead(e.fd.get(), e.decided.bomLength, static_cast<std::uint64_t>(e.st.st_size),
                                         e.decided.encoding, nullptr, 2);
            Result<std::string> end = stream::firstLineEnd(ahead);
            if (!end) {
                r.error = !ahead.flaw().empty() ? ahead.flaw() : end.error().message;
                return std::nullopt;
            }
            fileLineEnd = std::move(*end);
            options.fileLineEnd = &fileLineEnd;
        }
        stream::Source& source = decoding ? static_cast<stream::Source&>(*decoding) : plain;
        // A plain source that does not sum reads at any offset from any thread:
        // a large file is then searched in pieces on the threads the budget gives.
        if (!decoded && !plain.sum) {
            options.threads = threading::usableProcessors();
            options.size = static_cast<std::uint64_t>(e.st.st_size);
        }
        Result<stream::Outcome> edited = stream::edit(source, decoded ? 0 : e.decided.bomLength, plan, sink, options);
        if (!edited) {
            r.error = decoding && !decoding->flaw().empty() ? decoding->flaw() : edited.error().message;
            return std::nullopt;
        }
        done = *edited;
        if (plain.sum && !done->stopped) {
            const auto size = static_cast<std::uint64_t>(e.st.st_size);
            e.checksum = plain.summed == size ? plain.crc : checksumOfFile(e.fd.get(), size);
        }
    } catch (const std::bad_alloc&) {
        r.error = "not enough memory to hold the edited file";
        return std::nullopt;
    }
    if (planned && !done->stopped) {
        // Nothing of it is committed: the temporary file goes with `writing`.
        if (e.checksum != hooks.plan->checksum) {
            r.error = kChangedSincePreview;
            return std::nullopt;
        }
        if (!planned->whole()) {
            r.error = kPlannedMatchGone;
            return std::nullopt;
        }
    }
    if (!done->stopped) writing.finishText();
    e.replacements = done->replacements;
    e.remaining = done->remaining;
    if (done->stopped || (e.replacements > 0 && stopRequested(hooks.stop))) {
        markStopped(r);
        return std::nullopt;
    }
    if (!writing.error.empty()) {
        r.error = std::move(writing.error);
        return std::nullopt;
    }
    if (e.replacements == 0) {
        r.ok = true;
        return e;
    }
    if (progress != nullptr) {
        progress->searchedBytes.store(static_cast<std::uint64_t>(e.st.st_size), std::memory_order_relaxed);
        progress->newBytes.store(done->newSize, std::memory_order_relaxed);
    }
    r.error = writing.started ? std::move(writing.refusal) : writeRefusal(e, plan);
    if (r.error.empty() && writing.writer) {
        auto temp = writing.writer->finish(e.st, e.fd.get());
        writing.writer.reset();
        if (!temp) {
            r.error = temp.error().message;
            return std::nullopt;
        }
        e.temp = std::move(temp.value());
    }
    return e;
}

}  // namespace

namespace {

std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Never 0, which stands for an unknown path.
std::uint64_t pathHashOf(const std::string& path) {
    const std::uint64_t h = std::hash<std::string_view>{}(path);
    return h == 0 ? 1 : h;
}

}  // namespace

std::uint32_t SeenFiles::deviceNumber(std::uint64_t device) const {
    // Runs meet few devices: a look down the list is cheapest.
    for (std::size_t i = 0; i < devices_.size(); ++i)
        if (devices_[i] == device) return static_cast<std::uint32_t>(i + 1);
    return 0;
}

std::uint32_t SeenFiles::addDevice(std::uint64_t device) {
    if (const std::uint32_t known = deviceNumber(device); known != 0) return known;
    if (devices_.size() >= kMaxDevices) return 0;
    devices_.push_back(device);
    return static_cast<std::uint32_t>(devices_.size());
}

std::size_t SeenFiles::RecordHash::operator()(const Record& r) const noexcept {
    return static_cast<std::size_t>(mix(r.inode ^ mix(r.packed)));
}

bool SeenFiles::atPath(const Record& r, std::uint64_t pathHash) const {
    if (pathHash == 0 || !r.named()) return true;
    const auto it = paths_.find(r);
    return it != paths_.end() && it->second == pathHash;
}

std::uint64_t SeenFiles::hashOf(std::uint64_t inode, std::uint32_t device) {
    return mix(inode ^ (std::uint64_t{device} << 40));
}

std::size_t SeenFiles::homeIn(const Part& part, std::uint64_t hash) {
    // The bits below those that chose the part.
    return static_cast<std::size_t>((static_cast<unsigned __int128>(hash << 6) * part.records.size()) >> 64);
}

void SeenFiles::reserve(std::size_t entries) {
    const std::size_t want = (entries + entries / 4) / kParts + 16;
    for (Part& part : parts_)
        if (want > part.records.size()) grow(part, want);
}

void SeenFiles::grow(Part& part, std::size_t capacity) {
    std::vector<Record> old = std::exchange(part.records, std::vector<Record>(capacity));
    for (const Record& r : old) {
        if (r.packed == 0) continue;
        std::size_t at = homeIn(part, hashOf(r.inode, r.device()));
        while (part.records[at].packed != 0) at = at + 1 == capacity ? 0 : at + 1;
        part.records[at] = r;
    }
}

const SeenFiles::Record* SeenFiles::find(const FileIdentity& id, bool left, std::uint64_t pathHash) const {
    const std::uint32_t device = deviceNumber(id.device);
    if (device == 0) return nullptr;
    const std::uint64_t hash = hashOf(id.inode, device);
    const Part& part = parts_[partOf(hash)];
    const std::size_t n = part.records.size();
    if (n == 0) return nullptr;
    for (std::size_t at = homeIn(part, hash);; at = at + 1 == n ? 0 : at + 1) {
        const Record& r = part.records[at];
        if (r.packed == 0) return nullptr;
        if (r.inode == id.inode && r.device() == device && r.left() == left && atPath(r, pathHash)) return &r;
    }
}

void SeenFiles::insert(const FileIdentity& id, bool named, std::uint64_t pathHash, std::size_t index, bool left) {
    const std::uint32_t device = addDevice(id.device);
    // Beyond millions of devices (never met) a file is not remembered.
    if (device == 0) return;
    const std::uint64_t hash = hashOf(id.inode, device);
    Part& part = parts_[partOf(hash)];
    // Kept at most four fifths full, so that a look stays a few steps.
    if ((part.used + 1) * 5 > part.records.size() * 4)
        grow(part, std::max<std::size_t>(16, part.records.size() + part.records.size() / 2));
    const std::size_t n = part.records.size();
    std::size_t at = homeIn(part, hash);
    while (part.records[at].packed != 0) at = at + 1 == n ? 0 : at + 1;
    const Record r{id.inode, static_cast<std::uint64_t>(index) << 25 | std::uint64_t{device} << 2 |
                                 (named ? 2u : 0u) | (left ? 1u : 0u)};
    part.records[at] = r;
    ++part.used;
    if (named) paths_[r] = pathHash;
}

std::optional<std::size_t> SeenFiles::repeats(std::size_t index, const FoundFile& found) {
    if (found.fullPath.empty() || !found.id) return std::nullopt;
    const std::uint64_t pathHash = pathHashOf(found.fullPath);
    // A file replaced in a preview is still at its path.
    if (const Record* r = find(*found.id, true, pathHash)) return r->index();
    if (const Record* r = find(*found.id, false, 0)) return r->index();
    insert(*found.id, found.id->links > 1, pathHash, index, false);
    return std::nullopt;
}

std::optional<std::size_t> SeenFiles::otherNameOf(const FoundFile& found) const {
    if (found.fullPath.empty() || !found.id) return std::nullopt;
    const std::uint64_t pathHash = pathHashOf(found.fullPath);
    if (find(*found.id, true, pathHash) != nullptr) return std::nullopt;
    const Record* r = find(*found.id, false, 0);
    if (r == nullptr || atPath(*r, pathHash)) return std::nullopt;
    return r->index();
}

void SeenFiles::addId(const FileIdentity& id, std::size_t index, const FoundFile& found) {
    if (find(id, false, 0) != nullptr) return;
    insert(id, id.links > 1, found.fullPath.empty() ? 0 : pathHashOf(found.fullPath), index, false);
}

void SeenFiles::replaced(std::size_t index, const FileIdentity& was) {
    if (const Record* found = find(was, false, 0); found != nullptr && found->index() == index) {
        // Its record becomes the file's as left, in place.
        auto& r = const_cast<Record&>(*found);
        const Record seen = r;
        r.packed |= 1;
        if (r.named()) {
            const auto node = paths_.extract(seen);
            paths_.emplace(r, node.empty() ? 0 : node.mapped());
        }
        return;
    }
    // Not found as the entry's: left at a path that matches none.
    insert(was, true, 0, index, true);
}

bool SeenFiles::leftBehind(const FoundFile& found) const {
    return found.id && find(*found.id, true, 0) != nullptr;
}

const std::string* walkedRootOf(const std::vector<WalkedTargets>* walked, std::size_t index) {
    if (walked == nullptr) return nullptr;
    const auto after = std::upper_bound(walked->begin(), walked->end(), index,
                                        [](std::size_t i, const WalkedTargets& w) { return i < w.first; });
    if (after == walked->begin()) return nullptr;
    const WalkedTargets& w = *std::prev(after);
    return index - w.first < w.count ? &w.root : nullptr;
}

std::optional<EditedEntry> readAndEdit(const std::string& path, const ReplacePlan& plan, EditBuffer& buffer,
                                       FileReport& r, fileio::Resolver& resolver, FoundFile& found,
                                       const EntryHooks& hooks) {
    BatchProgress* const progress = hooks.progress;
    auto resolved =
        hooks.walkedRoot != nullptr ? resolver.resolveBelow(*hooks.walkedRoot, path) : resolver.resolve(path);
    if (!resolved) {
        r.error = resolved.error().message;
        return std::nullopt;
    }
    found.fullPath = resolved->fullPath;
    if (hooks.own != nullptr) {
        if (std::string why = hooks.own->refusal(resolved->dir.get(), resolved->dirStat); !why.empty()) {
            r.error = std::move(why);
            return std::nullopt;
        }
    }

    EditedEntry e;
    auto file = fileio::openResolved(*resolved, e.st);
    if (!file) {
        r.error = file.error().message;
        return std::nullopt;
    }
    found.id = fileio::identityOf(e.st);

    // Checked on the open file, so what is read is the file that was shown.
    if (hooks.expected != nullptr &&
        (hooks.expectedVersionOnly ? !fileio::identityOf(e.st).sameVersion(*hooks.expected)
                                   : fileio::identityOf(e.st) != *hooks.expected)) {
        r.error = kChangedSincePreview;
        return std::nullopt;
    }

    if (progress != nullptr)
        progress->fileBytes.store(static_cast<std::uint64_t>(e.st.st_size), std::memory_order_relaxed);
    if (stream::handles(plan) && static_cast<std::uint64_t>(e.st.st_size) > stream::windowSize()) {
        // Decided on the first bytes as decodeRead decides.
        FileSource head;
        head.fd = file->get();
        char first[4];
        const std::int64_t got = head.read(0, first, sizeof first);
        if (got < 0) {
            r.error = "cannot read: " + fileio::systemReason(static_cast<int>(-got));
            return std::nullopt;
        }
        DecidedEncoding decided = decideEncoding(std::string_view(first, static_cast<std::size_t>(got)), plan.encoding());
        if (plan.utf8WhereValid() && decided.bomLength == 0 && !decided.encoding.isUtf8()) {
            // Decided on the whole file before the first window: one more reading of it.
            Result<bool> valid = wholeFileIsUtf8(head, static_cast<std::uint64_t>(e.st.st_size));
            if (!valid) {
                r.error = valid.error().message;
                return std::nullopt;
            }
            decided = decideAutomatic(std::move(decided), *valid);
        }
        // A file that starts FF FE 00 00 may yet be UTF-16LE (utf16Fallback),
        // which only the whole text tells.
        if (decided.encoding.kind() != EncodingKind::Utf32LE || decided.bomLength == 0) {
            r.encoding = decided.describe();
            e.decided = std::move(decided);
            if (hooks.decided != nullptr) *hooks.decided = e.decided;
            e.file = std::move(resolved.value());
            e.fd = std::move(file.value());
            // A window's room, whatever the file's size.
            if (hooks.beforeRead) hooks.beforeRead(stream::windowSize());
            return editInWindows(std::move(e), plan, r, hooks);
        }
    }
    if (plan.regex() != nullptr && plan.regex()->engine() == RegexEngine::Pcre2 &&
        static_cast<std::uint64_t>(e.st.st_size) > regex_detail::pcre2MaxFileBytes()) {
        r.error = "too large for the PCRE2 engine, which holds the whole file in memory (at most " +
                  std::to_string(regex_detail::pcre2MaxFileBytes() >> 20) + " MiB); the RE2 engine takes it";
        return std::nullopt;
    }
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
    if (hooks.checksum || hooks.plan != nullptr) {
        const auto [first, second] = buffer.pieces();
        e.checksum = checksum::crc32c(checksum::crc32c(0, first), second);
        if (hooks.plan != nullptr && e.checksum != hooks.plan->checksum) {
            r.error = kChangedSincePreview;
            return std::nullopt;
        }
    }
    auto decided = decodeRead(plan.encoding(), buffer, r.encoding, plan.utf8WhereValid());
    if (!decided) {
        r.error = decided.error().message;
        return std::nullopt;
    }
    e.decided = std::move(*decided);
    if (hooks.decided != nullptr) *hooks.decided = e.decided;
    if (hooks.notValidUtf8 != nullptr)
        *hooks.notValidUtf8 = e.decided.encoding.isUtf8() && !e.decided.automatic &&
                              !isValidUtf8(buffer.textAfterCaret());

    try {
        std::optional<PlanFilter> planned;
        if (hooks.plan != nullptr) planned.emplace(*hooks.plan, e.decided, hooks.observer);
        e.replacements = runReplacePasses(buffer, plan, progress ? &progress->searchedBytes : nullptr,
                                          planned ? &*planned : hooks.observer, &e.remaining, BeforeCaret::notText);
        if (planned) {
            if (!planned->whole()) {
                r.error = kPlannedMatchGone;
                return std::nullopt;
            }
            e.replacements = planned->taken();
            e.remaining = 0;
        }
    } catch (const std::bad_alloc&) {
        r.error = "not enough memory to hold the edited file";
        return std::nullopt;
    } catch (const RegexTooCostly& tooCostly) {
        r.error = tooCostly.what();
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

    r.error = writeRefusal(e, plan);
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
