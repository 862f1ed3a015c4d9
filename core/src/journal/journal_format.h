// SPDX-License-Identifier: Apache-2.0
#pragma once

// The undo journal's files on disk: where each lives in the store, and the
// records they hold.
//
// The store's layout:
//
//   <store>/runs/<id>/run       the run's settings and start time; locked
//                               (flock) while the run goes on or is undone
//   <store>/runs/<id>/entries   one entry per rewritten file, appended
//   <store>/runs/<id>/kept/<n>  the old content of entry n: a hard link to the
//                               old file, a clone of it, a copy, or a delta
//                               (journal_delta.h)
//   <store>/runs/<id>/done      the totals, once the run has ended
//   <store>/runs/<id>/undo      what an undo has put back so far
//   <store>/new/<id>            a run's folder while it is made, renamed into
//                               runs/ once complete
//   <store>/trash/<id>          runs dropped or undone, being deleted
//
// Every file holds records: a magic number, the payload's length, the
// payload (little-endian numbers, strings with their length), and the
// payload's CRC-32. A record cut short at the end of a file is one whose
// writing was interrupted: its file was never replaced, so it is ignored.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/checksum.h"
#include "io/file_io.h"
#include "tressel/file_identity.h"
#include "tressel/journal.h"
#include "tressel/result.h"

namespace tressel::journal {

constexpr std::uint32_t kMagic = 0x31535254;  // "TRS1"
// The format's version: 2 adds entries kept as a delta and the undo log's
// kRedone; a version 1 run reads the same.
constexpr std::uint32_t kVersion = 2;
constexpr std::uint32_t kOldestVersion = 1;
// The run's settings: version, start time, find text, replacement, match
// case, limit text; then the search modes (a byte: 1 whole words, 2 preserve
// case, 4 regular expression) and the encoding's name, which runs written
// before them lack (read as off and UTF-8).
constexpr char kHeader = 'H';
constexpr std::uint8_t kModeWholeWords = 1;
constexpr std::uint8_t kModePreserveCase = 2;
constexpr std::uint8_t kModeRegex = 4;
constexpr char kEntry = 'F';
constexpr char kCancel = 'X';
constexpr char kDone = 'D';
constexpr char kRestored = 'U';
// In the undo log, after kRestored: the file of a slot is back for good and
// its kept content was let go (slot, old size, replacements). Readers that
// do not know it skip it.
constexpr char kReleased = 'R';
// In the undo log: a redo rebuilt the run's file of a slot from its delta,
// which put a new file at the path (slot, device, inode, size, modification
// time): undo takes it for the run's own.
constexpr char kRedone = 'N';
// In the run's settings file, after kHeader, for a run by a rule list: the
// number of rules, then per rule its find text, replacement, modes (bits:
// 1 match case, 2 whole words, 4 preserve case, 8 regular expression, 16
// enabled) and rules-file line. Readers that do not know it skip it.
constexpr char kRules = 'L';

enum class KeptAs : std::uint8_t { Link = 1, Clone = 2, Copy = 3, Delta = 4 };


// The CRC-32 (IEEE) of `data`, each record's check.
using checksum::crc32;

class Writer {
public:
    explicit Writer(char type) { out_ += type; }
    Writer& u8(std::uint8_t v) {
        out_ += static_cast<char>(v);
        return *this;
    }
    Writer& u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) out_ += static_cast<char>((v >> (8 * i)) & 0xFF);
        return *this;
    }
    Writer& i64(std::int64_t v) { return u64(static_cast<std::uint64_t>(v)); }
    Writer& time(const timespec& t) { return i64(t.tv_sec).i64(t.tv_nsec); }
    Writer& str(std::string_view s) {
        u64(s.size());
        out_ += s;
        return *this;
    }
    // Appends the framed record to `to`.
    void frameInto(std::string& to) const {
        auto put32 = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i) to += static_cast<char>((v >> (8 * i)) & 0xFF);
        };
        put32(kMagic);
        put32(static_cast<std::uint32_t>(out_.size()));
        to += out_;
        put32(crc32(out_));
    }

private:
    std::string out_;
};

class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}
    bool ok() const { return ok_; }
    bool atEnd() const { return in_.empty(); }
    std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)[0]); }
    std::uint64_t u64() {
        const std::string_view b = take(8);
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(b[i])) << (8 * i);
        return v;
    }
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
    timespec time() {
        timespec t{};
        t.tv_sec = static_cast<time_t>(i64());
        t.tv_nsec = static_cast<long>(i64());
        return t;
    }
    std::string str() {
        const std::uint64_t n = u64();
        if (n > in_.size()) {
            ok_ = false;
            return {};
        }
        return std::string(take(static_cast<std::size_t>(n)));
    }

private:
    std::string_view take(std::size_t n) {
        static const char zeros[8] = {};
        if (!ok_ || in_.size() < n) {
            ok_ = false;
            in_ = {};
            return {zeros, n <= 8 ? n : 8};
        }
        const std::string_view part = in_.substr(0, n);
        in_.remove_prefix(n);
        return part;
    }

    std::string_view in_;
    bool ok_ = true;
};

struct Record {
    char type = 0;
    std::string payload;  // after the type byte
    bool damaged = false;
};

// Splits a file's bytes into records. `damagedRest` is set when bytes that
// are not a record follow (the file was damaged, not merely cut short); a
// record's length is checked against the file, and one that runs past its
// end counts as cut short (`cutShort`) only when no whole record follows.
std::vector<Record> parseRecords(std::string_view data, bool& damagedRest, bool* cutShort = nullptr);
// The same, passing each record to `each` in turn (valid during the call)
// instead of keeping them all.
void forEachRecord(std::string_view data, bool& damagedRest, bool* cutShort,
                   const std::function<void(const Record&)>& each);

// Why a folder or file of the store, of status `st`, is not the effective
// user's own ("belongs to another user (uid N)", "can be written by other
// users"); empty when it is.
std::string notOwnReason(const struct stat& st);

// errno-like code of openOwn() and readAll() for a part refused as not the
// user's own (or a symbolic link); their error then says why in full.
constexpr int kNotOwn = -1;

// Opens the part `name` of a run in `dir` (a folder with `folder`, else a
// regular file, opened without blocking), never through a symbolic link,
// and only when it is the user's own as the store must be. `what` names it
// in the reason ("the run's folder"). Fails with systemReason when it
// cannot be opened (`err` gets its errno; EINVAL: not a regular file or
// folder), or, `err` kNotOwn, with the whole reason it is not trusted.
Result<fileio::UniqueFd> openOwn(int dir, const char* name, bool folder, const char* what, int* err = nullptr);

// Reads the whole regular file `name` in `dir`, opened as openOwn() does
// (a FIFO is refused, never opened for good), failing as it does.
Result<std::string> readAll(int dir, const char* name, const char* what, int* err = nullptr);

inline std::int64_t nsOf(const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

inline bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// One rewritten file as its entry describes it.
struct Entry {
    std::uint64_t slot = 0;
    std::string path;
    KeptAs keptAs = KeptAs::Copy;
    std::uint32_t mode = 0, uid = 0, gid = 0;
    timespec atime{}, mtime{};
    std::uint64_t oldSize = 0, oldDev = 0, oldIno = 0;
    std::uint64_t newDev = 0, newIno = 0, newSize = 0;
    timespec newMtime{};
    std::uint64_t replacements = 0;
    // CRC-32C of the old content as the run read it; entries of runs made
    // before it was kept have none.
    bool hasChecksum = false;
    std::uint32_t checksum = 0;
    // The bytes its kept content takes: oldSize, or the delta's size (the
    // entry then records it, after the checksum).
    std::uint64_t keptSize = 0;

    // The old file as the run read it, and the file it wrote (sizes, files
    // and modification times only: see FileIdentity::sameVersion).
    FileIdentity oldIdentity() const { return {oldDev, oldIno, static_cast<std::int64_t>(oldSize), nsOf(mtime), 0, 0}; }
    FileIdentity newIdentity() const {
        return {newDev, newIno, static_cast<std::int64_t>(newSize), nsOf(newMtime), 0, 0};
    }
};

// Appends the framed entry record of `e` to `to`.
void encodeEntry(const Entry& e, std::string& to);
// Decodes an entry record's payload; false when it is not a whole entry.
bool decodeEntry(const std::string& payload, Entry& e);

// An entry of a run as read back: either a whole entry or a damaged one.
struct ReadEntry {
    Entry entry;
    bool damaged = false;
};

// A slot an earlier undo put back for good, its kept content let go.
struct Released {
    std::uint64_t bytes = 0;         // its old content's size
    std::uint64_t replacements = 0;  // the run made in it
};

struct RunData {
    RunSummary summary;  // keptBytes less what was released
    std::vector<ReadEntry> entries;                      // in the run's order, cancelled ones left out
    std::unordered_map<std::uint64_t, FileIdentity> restored;  // by slot: what undo put at the path
    std::unordered_map<std::uint64_t, Released> released;      // by slot
    std::unordered_map<std::uint64_t, FileIdentity> redone;    // by slot: what a redo rebuilt at the path
    bool damagedRest = false;                             // the entries end in unreadable bytes
    // Why the run's entries cannot all be accounted for (damaged totals, or
    // entries that do not add up to them); empty when they can.
    std::string accountProblem;
    std::string accountPart;  // the run's file that accountProblem is about
};

// A new run id for a run started at `now`, unique in practice.
std::string runIdFor(const timespec& now);
// Whether `id` is a run id (and so a safe name in the store).
bool validId(std::string_view id);
// The names in a directory that look like run ids, sorted (oldest first).
std::vector<std::string> runIds(int dir);

// Reads a run's folder in the folder `runsDir`. Fails when its settings
// cannot be read; with `withEntries`, also when its entries cannot; and
// when a part of it is not the user's own (see openOwn).
Result<RunData> readRun(int runsDir, const std::string& id, bool withEntries);
// The same, of the run's folder already open as `runDir`.
Result<RunData> readRunIn(int runDir, const std::string& id, bool withEntries);

}  // namespace tressel::journal
