/*
 * Stores the old content of files a run rewrites, and puts it back when the run is undone.
 * RunJournal makes the run's folder at the first keep, stores old content by slot number and
 * gathers entries in memory; writeEntries appends them, syncAlone makes them durable and finish
 * records the totals. Undo reads the folder back through readRun and hands its entries to
 * Restorer, which prepares temporary files and renames them into place in groups. The two sides
 * share the record format, the Identity of a file, and an exclusive flock on the run's settings
 * file that keeps them apart.
 */
#include "tressel/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "file_io.h"
#include "file_metadata.h"
#include "journal_run.h"
#include "releaser.h"

// The store's layout:
//
//   <store>/runs/<id>/run       the run's settings and start time; locked
//                               (flock) while the run goes on or is undone
//   <store>/runs/<id>/entries   one entry per rewritten file, appended
//   <store>/runs/<id>/kept/<n>  the old content of entry n: a hard link to the
//                               old file, a clone of it, or a copy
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

namespace tressel {

namespace {

using fileio::UniqueFd;
using fileio::systemReason;

// Written low byte first, so the file holds 0x54, 0x52, 0x53, 0x31, which are the letters in their
// reading order.
constexpr std::uint32_t kMagic = 0x31535254;  // "TRS1"
// readRun refuses a run whose settings hold another number, so raising this also makes the runs
// already in a store unreadable.
constexpr std::uint32_t kVersion = 1;
// These five letters are the first payload byte of a record and say how to decode the rest:
// settings, a rewritten file, a cancelled slot, the totals, and what an undo put at a path. They
// are stored on disk, so changing one orphans existing records.
constexpr char kHeader = 'H';
constexpr char kEntry = 'F';
constexpr char kCancel = 'X';
constexpr char kDone = 'D';
constexpr char kRestored = 'U';

// The numbers are stored in entries, and decodeEntry accepts 1 to 3. Link means the kept file is
// the old file's own inode, so undo can demand that exact inode; Clone and Copy are new files
// whose owner, mode and attributes have to be supplied from elsewhere.
enum class KeptAs : std::uint8_t { Link = 1, Clone = 2, Copy = 3 };

// Table-driven CRC-32, low bit first. The table is built once, on the first call. Empty data gives
// 0, because the start value and the final inversion cancel out.
std::uint32_t crc32(std::string_view data) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            // Eight steps fold one byte into the polynomial. For i = 128 seven plain shifts bring
            // c down to 1, and the eighth step gives 0xEDB88320, which becomes t[128].
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (const char ch : data) c = table[(c ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Builds the payload of one record, type letter first. The calls chain, and their order is the
// format: Reader has to take the fields in the same order and widths, since nothing in the payload
// names them.
class Writer {
public:
    explicit Writer(char type) { out_ += type; }
    Writer& u8(std::uint8_t v) {
        out_ += static_cast<char>(v);
        return *this;
    }
    // Low byte first whatever the machine's own order: 0x0102 is stored as 02 01 and six zero
    // bytes.
    Writer& u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) out_ += static_cast<char>((v >> (8 * i)) & 0xFF);
        return *this;
    }
    Writer& i64(std::int64_t v) { return u64(static_cast<std::uint64_t>(v)); }
    Writer& time(const timespec& t) { return i64(t.tv_sec).i64(t.tv_nsec); }
    Writer& str(std::string_view s) {
        // The length goes first as eight bytes, so a string may hold newlines or zero bytes
        // without being cut.
        u64(s.size());
        out_ += s;
        return *this;
    }
    // Appends the framed record to `to`.
    void frameInto(std::string& to) const {
        auto put32 = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i) to += static_cast<char>((v >> (8 * i)) & 0xFF);
        };
        // A payload of n bytes becomes n + 12: magic, length, payload, checksum. A cancel record
        // has one type byte and an eight-byte slot, so n is 9 and the record takes 21 bytes, the
        // same step parseRecords makes to reach the next one.
        put32(kMagic);
        put32(static_cast<std::uint32_t>(out_.size()));
        to += out_;
        put32(crc32(out_));
    }

private:
    std::string out_;
};

// Takes a payload apart in the order Writer built it. A failure sticks: later reads give zeros and
// ok() stays false, so a caller can read a whole row of fields and test once at the end. It holds
// a view, so the payload has to outlive it.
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
        // The length comes from the file, so it is compared with what is left before it is
        // narrowed and used. Once this fails, take refuses the reads that follow.
        if (n > in_.size()) {
            ok_ = false;
            return {};
        }
        return std::string(take(static_cast<std::size_t>(n)));
    }

private:
    std::string_view take(std::size_t n) {
        // On failure the caller still gets as many zero bytes as it asked for, up to eight, so u8
        // and u64 can index the result without a check of their own.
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

// One frame as found on disk. A damaged one is kept in the list with whatever type and payload it
// shows, so that readRun can report its place instead of silently losing a file.
struct Record {
    char type = 0;
    std::string payload;  // after the type byte
    bool damaged = false;
};

std::uint32_t get32(std::string_view s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return v;
}

// Splits a file's bytes into records. `damagedRest` is set when bytes that
// are not a record follow (the file was damaged, not merely cut short).
std::vector<Record> parseRecords(std::string_view data, bool& damagedRest) {
    std::vector<Record> records;
    damagedRest = false;
    std::size_t at = 0;
    // `at` stays within the data, so the subtraction cannot wrap. Fewer than eight bytes left
    // cannot hold a magic number and a length, and count as a cut-short tail.
    while (data.size() - at >= 8) {
        if (get32(data, at) != kMagic) {
            damagedRest = true;
            break;
        }
        const std::uint32_t n = get32(data, at + 4);
        // The sum is made in size_t so that a huge length from the file does not wrap in 32 bits.
        // The 4 is the checksum after the payload.
        if (data.size() - at - 8 < std::size_t{n} + 4) break;  // cut short
        const std::string_view payload = data.substr(at + 8, n);
        Record r;
        // A record with no payload has no type letter, so it counts as damaged too. A bad checksum
        // does not stop the loop: the length still leads to the next record, and entries after a
        // damaged one are read as usual.
        r.damaged = n == 0 || get32(data, at + 8 + n) != crc32(payload);
        if (n > 0) {
            r.type = payload[0];
            r.payload.assign(payload.substr(1));
        }
        records.push_back(std::move(r));
        at += 8 + std::size_t{n} + 4;
    }
    return records;
}

// Reads a whole file; nullopt with errno set when it cannot be read.
std::optional<std::string> readAll(int dir, const char* name) {
    // O_NOFOLLOW makes a symbolic link under this name an error instead of reading what it points
    // to. An empty file gives an empty string, which callers can tell from nullopt.
    UniqueFd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    return data;
}

// Returns 0 or an errno value. A short write goes on from where it stopped, and a write that takes
// nothing becomes EIO so that the loop cannot spin. After a failure part of the data may already
// be in the file.
int writeAllTo(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// One rewritten file as its entry describes it.
struct Entry {
    // The slot names the file in kept/ and ties an entry to its cancel record and to its record in
    // the undo log.
    std::uint64_t slot = 0;
    std::string path;
    KeptAs keptAs = KeptAs::Copy;
    std::uint32_t mode = 0, uid = 0, gid = 0;
    timespec atime{}, mtime{};
    // Together with mtime these form the Identity of the old file; the new* fields form that of
    // the file the run wrote. Undo replaces a path only while it holds the latter.
    std::uint64_t oldSize = 0, oldDev = 0, oldIno = 0;
    std::uint64_t newDev = 0, newIno = 0, newSize = 0;
    timespec newMtime{};
    std::uint64_t replacements = 0;
};

void encodeEntry(const Entry& e, std::string& to) {
    Writer w(kEntry);
    w.u64(e.slot).str(e.path).u8(static_cast<std::uint8_t>(e.keptAs));
    w.u64(e.mode).u64(e.uid).u64(e.gid).time(e.atime).time(e.mtime);
    w.u64(e.oldSize).u64(e.oldDev).u64(e.oldIno);
    w.u64(e.newDev).u64(e.newIno).u64(e.newSize).time(e.newMtime).u64(e.replacements);
    w.frameInto(to);
}

// Reads the fields in encodeEntry's order. When it returns false, `e` may be partly filled, and
// readRun clears it.
bool decodeEntry(const std::string& payload, Entry& e) {
    Reader r(payload);
    e.slot = r.u64();
    e.path = r.str();
    const std::uint8_t how = r.u8();
    e.mode = static_cast<std::uint32_t>(r.u64());
    e.uid = static_cast<std::uint32_t>(r.u64());
    e.gid = static_cast<std::uint32_t>(r.u64());
    e.atime = r.time();
    e.mtime = r.time();
    e.oldSize = r.u64();
    e.oldDev = r.u64();
    e.oldIno = r.u64();
    e.newDev = r.u64();
    e.newIno = r.u64();
    e.newSize = r.u64();
    e.newMtime = r.time();
    e.replacements = r.u64();
    // Checked before the cast, so that keptAs cannot hold a value outside the enumeration.
    if (how < 1 || how > 3) return false;
    e.keptAs = static_cast<KeptAs>(how);
    // Leftover bytes mean the payload is not what encodeEntry writes. The leading slash is what
    // lets Restorer::restore split the path without checking that a slash was found.
    return r.ok() && r.atEnd() && !e.path.empty() && e.path.front() == '/';
}

// The identity of a file at a path, as an entry or the undo log holds it.
struct Identity {
    // The change time is left out on purpose: linking a file into the journal or renaming it
    // alters that time though its content is the same, and the comparisons would then fail on the
    // journal's own doing.
    std::uint64_t dev = 0, ino = 0, size = 0;
    timespec mtime{};
    bool operator==(const Identity& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && sameTime(mtime, o.mtime);
    }
};

Identity identityOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size), st.st_mtim};
}

// An entry of a run as read back: either a whole entry or a damaged one.
struct ReadEntry {
    Entry entry;
    bool damaged = false;
};

// What readRun gathers from the files of one run. The entries and the restored map are filled when
// entries are asked for, or when the totals are missing and have to be counted from the entries.
struct RunData {
    RunSummary summary;
    std::vector<ReadEntry> entries;                      // in the run's order, cancelled ones left out
    std::unordered_map<std::uint64_t, Identity> restored;  // by slot: what undo put at the path
    bool damagedRest = false;                             // the entries end in unreadable bytes
};

// Names a run by its UTC start time in fixed-width fields, so that sorting names as text sorts
// runs by time. Second 0 and nanosecond 5 in process 42 give 19700101-000000.000000005-42- and six
// random characters. The process number and the random part keep runs started at the same instant
// apart.
std::string runIdFor(const timespec& now) {
    struct tm tm {};
    ::gmtime_r(&now.tv_sec, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d.%09ld-%d-", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, now.tv_nsec, static_cast<int>(::getpid()));
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 rng(std::random_device{}());
    // The array has 36 characters and a closing zero byte, so sizeof is 37 and the last index to
    // pick is 35.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    std::string id = stamp;
    for (int i = 0; i < 6; ++i) id += kChars[pick(rng)];
    return id;
}

// The id becomes part of a path, and undo is handed one by its caller. With no slash allowed and
// no leading dot, it cannot name the folder itself, its parent or anything deeper. The characters
// are those runIdFor produces.
bool validId(std::string_view id) {
    if (id.empty() || id.size() > 100 || id.front() == '.') return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '.';
    });
}

// The names in a directory that look like run ids, sorted (oldest first).
std::vector<std::string> runIds(int dir) {
    std::vector<std::string> ids;
    // Opening "." gives the listing a descriptor and read position of its own. closedir closes
    // that one, and the caller's `dir` stays open and can be listed again.
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return ids;
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
        ::close(fd);
        return ids;
    }
    while (const dirent* e = ::readdir(d)) {
        if (validId(e->d_name)) ids.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Reads a run's folder. Fails when its settings cannot be read.
Result<RunData> readRun(int runsDir, const std::string& id, bool withEntries) {
    UniqueFd dir(::openat(runsDir, id.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) return Error{"cannot open the run's folder in the undo journal: " + systemReason(errno)};
    RunData data;
    data.summary.id = id;

    const auto header = readAll(dir.get(), "run");
    if (!header) return Error{"cannot read the run's settings in the undo journal: " + systemReason(errno)};
    bool rest = false;
    const auto headerRecords = parseRecords(*header, rest);
    // Without settings there is no start time or search text to show, so the whole run fails here.
    // A damaged record among the entries costs that one file instead.
    if (headerRecords.empty() || headerRecords[0].damaged || headerRecords[0].type != kHeader)
        return Error{"the run's settings in the undo journal are damaged"};
    {
        Reader r(headerRecords[0].payload);
        const auto version = r.u64();
        data.summary.startedAt = r.time().tv_sec;
        data.summary.findText = r.str();
        data.summary.replacement = r.str();
        data.summary.matchCase = r.u8() != 0;
        data.summary.passLimitText = r.str();
        if (!r.ok() || version != kVersion) return Error{"the run's settings in the undo journal are damaged"};
    }

    // The totals are optional. A run that was interrupted, or is still going on, has no "done"
    // file; it then counts as not finished and its totals are added up from the entries below.
    bool haveTotals = false;
    if (const auto done = readAll(dir.get(), "done")) {
        const auto records = parseRecords(*done, rest);
        if (!records.empty() && !records[0].damaged && records[0].type == kDone) {
            Reader r(records[0].payload);
            const std::uint64_t files = r.u64(), replacements = r.u64(), kept = r.u64();
            if (r.ok()) {
                data.summary.finished = true;
                data.summary.filesRewritten = files;
                data.summary.replacements = replacements;
                data.summary.keptBytes = kept;
                haveTotals = true;
            }
        }
    }
    // The quick way for listings: a finished run needs its two small files and no walk through its
    // entries.
    if (!withEntries && haveTotals) return data;

    const auto entries = readAll(dir.get(), "entries");
    if (!entries && errno == ENOENT) return Error{"the run's list of files is missing from the undo journal"};
    if (!entries) return Error{"cannot read the run's entries in the undo journal: " + systemReason(errno)};
    if (entries) {
        // A cancel record comes after the entry it cancels, so the slots are collected over the
        // whole list first and the entries removed afterwards.
        std::vector<std::uint64_t> cancelled;
        for (const Record& rec : parseRecords(*entries, data.damagedRest)) {
            ReadEntry e;
            if (!rec.damaged && rec.type == kCancel) {
                Reader r(rec.payload);
                cancelled.push_back(r.u64());
                continue;
            }
            const bool decoded = rec.type == kEntry && decodeEntry(rec.payload, e.entry);
            e.damaged = rec.damaged || !decoded;
            // An entry that could not be decoded may hold half-read fields, so it is emptied. One
            // that failed its checksum but still decodes keeps its path, which lets undo name the
            // file it leaves alone.
            if (e.damaged && !decoded) e.entry = Entry{};
            data.entries.push_back(std::move(e));
        }
        // Damaged entries stay even if their slot number matches, because that number cannot be
        // relied on.
        std::erase_if(data.entries, [&](const ReadEntry& e) {
            return !e.damaged && std::find(cancelled.begin(), cancelled.end(), e.entry.slot) != cancelled.end();
        });
    }
    if (!haveTotals) {
        // Damaged entries are left out of the totals, since their sizes and counts mean nothing.
        for (const ReadEntry& e : data.entries) {
            if (e.damaged) continue;
            ++data.summary.filesRewritten;
            data.summary.replacements += e.entry.replacements;
            data.summary.keptBytes += e.entry.oldSize;
        }
    }
    // A run that has not been undone has no such file, which leaves the map empty.
    if (const auto undo = readAll(dir.get(), "undo")) {
        for (const Record& rec : parseRecords(*undo, rest)) {
            if (rec.damaged || rec.type != kRestored) continue;
            Reader r(rec.payload);
            const std::uint64_t slot = r.u64();
            Identity id;
            id.dev = r.u64();
            id.ino = r.u64();
            id.size = r.u64();
            id.mtime = r.time();
            // The log is appended to by each attempt at undoing the run, so a later record for a
            // slot replaces the earlier one.
            if (r.ok()) data.restored[slot] = id;
        }
    }
    return data;
}

// Creates `path` and its missing parents with mode 0700, each made durable in
// its parent; returns the reason it failed, or empty.
std::string makeDirs(const std::string& path) {
    // Ends the recursion: an existing directory needs nothing, and something else at the path is
    // reported as ENOTDIR. Parents are made first, so for a missing /a/b/c under an existing /a
    // the order is /a/b, then /a/b/c.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? std::string() : systemReason(ENOTDIR);
    if (errno != ENOENT) return systemReason(errno);
    const auto slash = path.find_last_of('/');
    const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    if (slash != std::string::npos && !parent.empty() && parent != path) {
        if (std::string why = makeDirs(parent); !why.empty()) return why;
    }
    // EEXIST is accepted because another process may have made the same directory since the stat
    // above.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return systemReason(errno);
    if (!parent.empty()) {
        UniqueFd p(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (p.valid()) ::fsync(p.get());
    }
    return {};
}

// Opens (and with `create`, makes) the store's subdirectory `sub`.
Result<UniqueFd> openSub(const std::string& store, const char* sub, bool create) {
    const std::string path = store + "/" + sub;
    // Without `create` a missing directory comes back as an error, which RunJournal::open uses to
    // look at the trash without making one.
    if (create) {
        if (std::string why = makeDirs(path); !why.empty()) return Error{std::move(why)};
    }
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return Error{systemReason(errno)};
    return fd;
}

// Takes a run's folder out of the history: moves it to the trash, where the
// background thread deletes it. False when it is not there (any more).
bool moveToTrash(const std::string& store, int fromDir, const std::string& id) {
    auto trash = openSub(store, "trash", true);
    if (!trash) return false;
    // The rename takes the run out of its folder in one step, so listings see it whole or not at
    // all, while the slow deletion happens afterwards. It also decides between two processes
    // dropping the same run: for one of them it fails.
    if (::renameat(fromDir, id.c_str(), trash->get(), id.c_str()) != 0) return false;
    ::fsync(fromDir);
    releaser::removeTree(store + "/trash/" + id);
    return true;
}

// Locks a run's settings file, which its run or its undo holds while going on.
UniqueFd lockRun(int runsDir, const std::string& id) {
    // The lock lasts as long as the returned descriptor stays open, so the caller has to hold on
    // to it. An invalid descriptor means that the file could not be opened or that someone else
    // has the lock.
    UniqueFd fd(::openat(runsDir, (id + "/run").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return fd;
    // LOCK_NB gives up at once instead of waiting, which for a run still going on could take as
    // long as the run.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) fd.reset();
    return fd;
}

}  // namespace

// ---------------------------------------------------------------- reports

std::size_t UndoReport::restoredCount() const {
    return static_cast<std::size_t>(std::count_if(files.begin(), files.end(), [](const UndoFileReport& f) { return f.restored; }));
}

// For a file left alone this is the reason. A restored file may still carry a warning that its
// owner, mode or attributes are not quite the old ones.
std::string UndoFileReport::describe() const {
    if (!restored) return reason;
    return metadataWarning.empty() ? std::string("restored") : "restored, but " + metadataWarning;
}

std::size_t UndoReport::leftCount() const { return files.size() - restoredCount(); }

// One line for each file not restored, in the order of the report, as path and reason.
std::vector<std::string> UndoReport::leftLines() const {
    std::vector<std::string> lines;
    for (const UndoFileReport& f : files) {
        if (!f.restored) lines.push_back(f.path + ": " + f.reason);
    }
    return lines;
}

// ---------------------------------------------------------------- a run's journal

namespace journal {

// Touches nothing on disk. The folder is made by open, which keep calls, so a run that rewrites
// nothing leaves no trace in the store.
RunJournal::RunJournal(const Journal& store, const ReplaceSettings& settings) : store_(store), settings_(settings) {}

// Covers a run that ends early. After an explicit finish this does nothing, because the run's
// folder is closed by then.
RunJournal::~RunJournal() { finish(); }

// Notes a failure of the journal as a whole, as opposed to one file's. The text stays in problem_,
// which open and writeEntries hand out again later.
std::string RunJournal::broken(std::string reason) {
    problem_ = "the undo journal in " + store_.dir() + " could not be written: " + reason;
    return problem_;
}

bool RunJournal::open() {
    // The setup is tried once. Later calls return its outcome, so after a failure each keep gets
    // the same stored reason and does not repeat the attempt.
    if (opened_) return problem_.empty();
    opened_ = true;
    if (store_.dir().empty()) {
        problem_ = "there is no place for the undo journal (neither XDG_STATE_HOME nor HOME is set)";
        return false;
    }
    // Has to come before the loop that makes room: with a limit of 0 its condition stays true even
    // for an empty list, and it would not end.
    if (store_.limits().maxRuns == 0) {
        problem_ = "the undo journal keeps no runs";
        return false;
    }
    auto runs = openSub(store_.dir(), "runs", true);
    if (!runs) { broken(runs.error().message); return false; }
    auto fresh = openSub(store_.dir(), "new", true);
    if (!fresh) { broken(fresh.error().message); return false; }
    runsDir_ = std::move(runs.value());

    // Leftovers of runs that were killed while their folder was being made.
    for (const std::string& id : runIds(fresh->get())) {
        // Getting the lock shows that no living process is still making that folder, since the
        // maker holds it. A folder whose lock is taken is left to its owner.
        if (lockRun(fresh->get(), id).valid()) moveToTrash(store_.dir(), fresh->get(), id);
    }
    if (auto trash = openSub(store_.dir(), "trash", false)) {
        // Runs already in the trash whose deletion was not completed, perhaps because the process
        // ended first, are queued again.
        for (const std::string& id : runIds(trash->get())) releaser::removeTree(store_.dir() + "/trash/" + id);
    }

    // The runs already kept, and room for this one.
    for (const std::string& id : runIds(runsDir_.get())) {
        // Asks for the totals alone. A run that cannot be read counts as 0 bytes but still takes a
        // place among the runs, so it is dropped in its turn. With maxRuns 3 and five runs found,
        // three are dropped to leave room for this one.
        const auto data = readRun(runsDir_.get(), id, false);
        const std::uint64_t bytes = data ? data->summary.keptBytes : 0;
        older_.push_back({id, bytes});
        olderBytes_ += bytes;
    }
    while (older_.size() >= store_.limits().maxRuns) dropOldest();

    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The folder is built under new/ and renamed into runs/ when complete, so a listing of runs/
    // does not meet one without settings, an entries file or kept/.
    id_ = runIdFor(now);
    const std::string made = store_.dir() + "/new/" + id_;
    if (::mkdir(made.c_str(), 0700) != 0) { broken(systemReason(errno)); return false; }
    UniqueFd dir(::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) { broken(systemReason(errno)); return false; }
    // Takes the error number as an argument because the cleanup may overwrite errno. It removes
    // the folder at its place under new/, so it fits the steps up to and including the rename.
    auto failMade = [&](int err) {
        dir.reset();
        std::error_code ec;
        std::filesystem::remove_all(made, ec);
        { broken(systemReason(err)); return false; }
    };
    // O_EXCL insists on a new file. The descriptor stays open in header_ for the whole run because
    // it carries the lock, and a flock belongs to the open file, so it survives the rename into
    // runs/.
    header_ = UniqueFd(::openat(dir.get(), "run", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!header_.valid()) return failMade(errno);
    if (::flock(header_.get(), LOCK_EX) != 0) return failMade(errno);
    std::string header;
    Writer(kHeader)
        .u64(kVersion)
        .time(now)
        .str(settings_.findText)
        .str(settings_.replacement)
        .u8(settings_.matchCase ? 1 : 0)
        .str(settings_.passLimitText)
        .frameInto(header);
    if (const int err = writeAllTo(header_.get(), header); err != 0) return failMade(err);
    // O_APPEND puts each batch of records after the last one.
    entries_ = UniqueFd(::openat(dir.get(), "entries", O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600));
    if (!entries_.valid()) return failMade(errno);
    if (::mkdirat(dir.get(), "kept", 0700) != 0) return failMade(errno);
    if (::renameat(fresh->get(), id_.c_str(), runsDir_.get(), id_.c_str()) != 0) return failMade(errno);
    runPath_ = store_.dir() + "/runs/" + id_;
    runDir_ = std::move(dir);
    keptDir_ = UniqueFd(::openat(runDir_.get(), "kept", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    // The folder is already in runs/ here, so failMade no longer applies. Clearing runDir_ makes
    // finish return early.
    if (!keptDir_.valid() || ::fstat(runDir_.get(), &st) != 0) {
        runDir_.reset();
        { broken(systemReason(errno)); return false; }
    }
    // The journal's device, which keep compares with the old file's: a hard link cannot cross
    // devices.
    dev_ = st.st_dev;
    return true;
}

void RunJournal::dropOldest() {
    if (older_.empty()) return;
    // Taken off the list before the lock is tried, so that the loops in open and fits come to an
    // end even when a run has to stay. Its bytes are subtracted below, once it has really been
    // moved away.
    const Older oldest = older_.front();
    older_.erase(older_.begin());
    // A run still going on elsewhere, or being undone, stays; its bytes still count.
    UniqueFd lock = lockRun(runsDir_.get(), oldest.id);
    if (!lock.valid()) return;
    lock.reset();
    if (moveToTrash(store_.dir(), runsDir_.get(), oldest.id)) olderBytes_ -= oldest.keptBytes;
}

bool RunJournal::fits(std::uint64_t size) {
    const std::uint64_t max = store_.limits().maxKeptBytes;
    // Tested before anything is dropped, so a file that could not fit even in an empty history
    // does not cost older runs. Comparing with max - size instead of adding avoids overflow, and
    // it makes the subtractions below valid.
    if (size > max || keptBytes_ > max - size) return false;
    while (olderBytes_ > max - size - keptBytes_ && !older_.empty()) dropOldest();
    // Can still be false with the list empty, when runs locked elsewhere hold the space. With a
    // limit of 100, 50 kept, 40 in older runs and a file of 30, there is room for 20 older bytes,
    // so runs are dropped until at most 20 remain.
    return olderBytes_ <= max - size - keptBytes_;
}

// Stores the old content behind `fd` and queues its entry. Of the result, `kept` means success,
// `changed` that the file was altered meanwhile, and otherwise `reason` says why not. The entry is
// in memory until writeEntries, and durable after syncAlone.
RunJournal::Kept RunJournal::keep(std::size_t slot, const std::string& path, int fd, const struct stat& old,
                                  const struct stat& written, std::uint64_t replacements) {
    Kept k;
    if (!open()) {
        k.reason = problem_;
        return k;
    }
    const auto size = static_cast<std::uint64_t>(old.st_size);
    if (!fits(size)) {
        k.reason = "its old content (" + std::to_string(size) + " bytes) does not fit in the undo journal's limit of " +
                   std::to_string(store_.limits().maxKeptBytes) + " bytes";
        return k;
    }

    const std::string name = std::to_string(slot);
    KeptAs how = KeptAs::Link;
    bool linked = false;
    if (old.st_dev == dev_) {
        // Linking the open descriptor keeps exactly the file that was read.
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        // /proc/self/fd/N is a symbolic link to the open file, and AT_SYMLINK_FOLLOW links its
        // target. Going by path could catch another file put there since the read. If the link
        // fails, the clone or copy below is used.
        linked = ::linkat(AT_FDCWD, proc, keptDir_.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }
    if (!linked) {
        // Mode 0600 keeps the old content private to this user whatever the file allowed; the real
        // mode goes into the entry.
        UniqueFd out(::openat(keptDir_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!out.valid()) {
            k.reason = broken(systemReason(errno));
            return k;
        }
        // A clone shares the old file's blocks and takes no extra room until one side changes.
        // Where the file system cannot do it the ioctl fails, and the bytes are copied.
        how = ::ioctl(out.get(), FICLONE, fd) == 0 ? KeptAs::Clone : KeptAs::Copy;
        int err = how == KeptAs::Copy ? fileio::copyContent(fd, out.get(), size) : 0;
        // Set after the content, because writing moves the modification time. Undo later compares
        // the kept file's time with the entry and refuses one that differs.
        const timespec times[2] = {old.st_atim, old.st_mtim};
        if (err == 0 && ::futimens(out.get(), times) != 0) err = errno;
        // The close runs either way, but its error counts only if nothing failed before it.
        if (const int closed = out.close(); err == 0) err = closed;
        if (err != 0) {
            ::unlinkat(keptDir_.get(), name.c_str(), 0);
            // A full journal stops keeping; this file's own read error does not.
            if (err == ENOSPC || err == EDQUOT || err == EROFS || err == EIO)
                k.reason = broken(systemReason(err));
            else
                k.reason = "its old content could not be kept in the undo journal: " + systemReason(err);
            return k;
        }
    }

    // A write to the file while it was being kept shows as another size or modification time; the
    // kept content may then be a mixture, so it is thrown away. oldNow also passes on the state
    // after linking, which has moved the change time.
    if (::fstat(fd, &k.oldNow) != 0 || k.oldNow.st_ino != old.st_ino || k.oldNow.st_size != old.st_size ||
        !sameTime(k.oldNow.st_mtim, old.st_mtim)) {
        ::unlinkat(keptDir_.get(), name.c_str(), 0);
        k.changed = true;
        return k;
    }
    // A copy or clone has content of its own that syncAlone must flush. A link adds only a name in
    // kept/, which the sync of that directory covers.
    if (!linked) pendingCopies_.push_back(slot);

    Entry e;
    e.slot = slot;
    e.path = path;
    e.keptAs = how;
    e.mode = old.st_mode;
    e.uid = old.st_uid;
    e.gid = old.st_gid;
    e.atime = old.st_atim;
    e.mtime = old.st_mtim;
    e.oldSize = size;
    e.oldDev = old.st_dev;
    e.oldIno = old.st_ino;
    // The identity of the new file is recorded before it reaches the path, so undo can recognise
    // it even if the run dies directly after its rename.
    const Identity made = identityOf(written);
    e.newDev = made.dev;
    e.newIno = made.ino;
    e.newSize = made.size;
    e.newMtime = made.mtime;
    e.replacements = replacements;
    encodeEntry(e, pending_);
    // Remembered so that drop can subtract exactly what this file added to the totals.
    slots_[slot] = {size, replacements};
    ++files_;
    replacements_ += replacements;
    keptBytes_ += size;
    k.kept = true;
    return k;
}

// Hands the gathered entries to the system in one write; it does not make them durable. Nothing
// pending gives an empty result, even when the journal is already broken.
std::string RunJournal::writeEntries() {
    if (pending_.empty()) return {};
    if (entriesBroken_ || !entries_.valid()) return problem_;
    const int err = writeAllTo(entries_.get(), pending_);
    // Cleared on failure as well. Part of a record may be in the file by then, and anything
    // appended behind it would be taken for the rest of that record, so entriesBroken_ stops
    // further writes.
    pending_.clear();
    if (err == 0) return {};
    entriesBroken_ = true;
    return broken(systemReason(err));
}

// Makes durable what has been written so far: the entries, the content of new copies, and the
// names in kept/. It does not write pending entries, so writeEntries has to come first. After an
// error the remaining syncs are skipped and the journal counts as broken.
std::string RunJournal::syncAlone() {
    if (entriesBroken_ || !entries_.valid()) return problem_;
    auto sync = [](int fd) { return ::fsync(fd) == 0 ? 0 : errno; };
    int err = sync(entries_.get());
    for (const std::size_t slot : pendingCopies_) {
        UniqueFd f(::openat(keptDir_.get(), std::to_string(slot).c_str(), O_RDONLY | O_CLOEXEC));
        if (err == 0) err = f.valid() ? sync(f.get()) : errno;
    }
    pendingCopies_.clear();
    if (err == 0) err = sync(keptDir_.get());
    // The settings file and the run's name in runs/ are settled once, at the first sync; later
    // ones skip these three. The flag is set only when all went well.
    if (err == 0 && !folderDurable_) {
        err = sync(header_.get());
        if (err == 0) err = sync(runDir_.get());
        if (err == 0) err = sync(runsDir_.get());
        folderDurable_ = err == 0;
    }
    if (err == 0) return {};
    entriesBroken_ = true;
    return broken(systemReason(err));
}

// Takes back a keep, for a file that was not replaced after all. A slot that was not kept, or has
// been dropped already, is ignored.
void RunJournal::drop(std::size_t slot) {
    const auto it = slots_.find(slot);
    if (it == slots_.end()) return;
    --files_;
    replacements_ -= it->second.replacements;
    keptBytes_ -= it->second.size;
    slots_.erase(it);
    ::unlinkat(keptDir_.get(), std::to_string(slot).c_str(), 0);
    if (!entriesBroken_ && entries_.valid()) {
        std::string rec;
        Writer(kCancel).u64(slot).frameInto(rec);
        // Goes behind whatever is pending, so the entry is in the file before its cancellation.
        // The entry itself is not removed, because the file is only appended to.
        pending_ += rec;
        writeEntries();
    }
}

std::string RunJournal::finish() {
    // Covers a journal that was never used, one whose setup failed, and a second call. The result
    // is the run's id, or empty when there is nothing to undo.
    if (!opened_ || !runDir_.valid()) return {};
    std::string id = id_;
    // With no file kept the run is of no use in the history, so its folder goes away. If it cannot
    // be moved to the trash, it is deleted where it is.
    if (files_ == 0) {
        header_.reset();
        if (!moveToTrash(store_.dir(), runsDir_.get(), id_)) releaser::removeTree(runPath_);
        id.clear();
    } else if (writeEntries().empty() && !entriesBroken_) {
        std::string rec;
        Writer(kDone).u64(files_).u64(replacements_).u64(keptBytes_).frameInto(rec);
        UniqueFd done(::openat(runDir_.get(), ".done", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        // The totals are written under another name and renamed when complete, so "done" is not
        // seen half-written. If this fails the run can still be undone, and readRun adds up the
        // totals from the entries.
        if (done.valid() && writeAllTo(done.get(), rec) == 0 && done.close() == 0)
            ::renameat(runDir_.get(), ".done", runDir_.get(), "done");
    }
    header_.reset();  // lets go of the lock
    runDir_.reset();
    keptDir_.reset();
    entries_.reset();
    // With opened_ set and a problem noted, a later keep fails with this reason instead of
    // starting a second run folder.
    opened_ = true;
    problem_ = "the run has ended";
    return id;
}

}  // namespace journal

// ---------------------------------------------------------------- undo

namespace {

// A group is committed when one of these three is reached. Larger groups share the cost of syncing
// among more files, while the limits bound the open directories, the temporary files waiting, and
// the copied bytes: 256 << 20 is 268435456.
constexpr std::size_t kRestoreGroupFiles = 1000;
constexpr std::size_t kRestoreGroupDirs = 128;
constexpr std::uint64_t kRestoreGroupBytes = std::uint64_t{256} << 20;

const char* const kChanged = "changed since the run, left as it is";

// A directory of the current group, held open so that the later rename acts on the same directory
// even if its path changes meanwhile. renamedInto marks one that still needs an fsync.
struct RestoreDir {
    std::string path;
    UniqueFd fd;
    dev_t dev = 0;
    bool renamedInto = false;
};

// A file's old content waiting in a temporary file (or link) beside it for
// its group's commit.
struct PendingRestore {
    // Places are kept as indexes because dirs_ may move its elements as it grows.
    std::size_t report = 0;  // in UndoReport::files
    std::size_t dir = 0;     // in Restorer::dirs_
    std::string name;
    std::string tempName;
    UniqueFd tempFd;  // kept open only while it is the group's only file
    Identity expected;  // what the run wrote
    std::uint64_t slot = 0;
    bool linkedBack = false;  // the journal's own link to the old file was linked there
    std::string metadataWarning;  // what of the old owner, mode and attributes it lacks
};

// Puts a run's files back in groups, the way a run writes them: every
// temporary file of a group is made durable together with what the undo log
// says about it, then each is renamed over its path (if the path still holds
// the run's file), then each directory is synced.
class Restorer {
public:
    Restorer(UndoReport& report, int keptDir, int undoLog, int runDir, bool& retryable)
        : report_(report), keptDir_(keptDir), undoLog_(undoLog), runDir_(runDir), retryable_(retryable) {
        struct stat st;
        if (::fstat(runDir_, &st) == 0) journalDev_ = st.st_dev;
    }
    ~Restorer() {
        // Removes temporary files that were prepared but not committed, for instance when an
        // exception cuts the undo short. After a commit the list is empty.
        for (PendingRestore& p : pending_) {
            p.tempFd.reset();
            ::unlinkat(dirs_[p.dir].fd.get(), p.tempName.c_str(), 0);
        }
    }
    Restorer(const Restorer&) = delete;
    Restorer& operator=(const Restorer&) = delete;

    void restore(std::size_t index, const Entry& e, const std::optional<Identity>& restoredBefore);
    void commit();

private:
    // Notes why a file is left alone. mayPassLater is for causes that another attempt might not
    // meet, such as a full disk; one of them is enough to keep the run in the history.
    void leave(std::size_t index, std::string reason, bool mayPassLater) {
        report_.files[index].reason = std::move(reason);
        if (mayPassLater) retryable_ = true;
    }
    // Like leave, for a file that already has a temporary file beside it, which is deleted.
    void fail(PendingRestore& p, std::string reason, bool mayPassLater) {
        p.tempFd.reset();
        ::unlinkat(dirs_[p.dir].fd.get(), p.tempName.c_str(), 0);
        leave(p.report, std::move(reason), mayPassLater);
    }
    std::optional<std::size_t> dirFor(const std::string& path, std::size_t index);

    UndoReport& report_;
    int keptDir_;
    int undoLog_;
    int runDir_;
    bool& retryable_;
    // Tells commit which file system holds the undo log, so that it is synced once.
    dev_t journalDev_ = 0;
    std::vector<RestoreDir> dirs_;
    std::vector<PendingRestore> pending_;
    std::string log_;  // undo log records of the pending files
    std::uint64_t bytes_ = 0;
};

std::optional<std::size_t> Restorer::dirFor(const std::string& path, std::size_t index) {
    // A plain search is enough, as the list is emptied at the latest when it reaches
    // kRestoreGroupDirs.
    for (std::size_t i = 0; i < dirs_.size(); ++i) {
        if (dirs_[i].path == path) return i;
    }
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        const int err = errno;
        // A directory that is gone will not come back by trying again, so this does not keep the
        // run in the history; other errors, such as missing permission, do.
        if (err == ENOENT || err == ENOTDIR)
            leave(index, "its directory is gone, left as it is", false);
        else
            leave(index, "cannot open its directory: " + systemReason(err), true);
        return std::nullopt;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        leave(index, "cannot open its directory: " + systemReason(errno), true);
        return std::nullopt;
    }
    dirs_.push_back({path, std::move(fd), st.st_dev, false});
    return dirs_.size() - 1;
}

// Copies the ACL and extended attributes of the run's file `name` in `dir`
// (when it is still `expected`) to `toFd`.
filemeta::MetadataCopy copyMetadataFromRun(int dir, const std::string& name, const Identity& expected, int toFd) {
    const auto unread = [](int err) {
        filemeta::MetadataCopy none;
        none.notKept.push_back({"the access control list and extended attributes", {}, systemReason(err)});
        return none;
    };
    // Looked at before it is opened for reading, so that nothing swapped in
    // (a FIFO, a device) is ever opened.
    UniqueFd where(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!where.valid() || ::fstat(where.get(), &st) != 0) return unread(errno);
    // Another file there now fails the commit anyway.
    if (!(identityOf(st) == expected)) return {};
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", where.get());
    // Reopening through /proc reaches the file just checked, even if its name has been given to
    // another one since.
    UniqueFd from(::open(proc, O_RDONLY | O_CLOEXEC));
    if (!from.valid()) return unread(errno);
    return filemeta::copyFileMetadata(from.get(), toFd);
}

// Prepares one file: checks that the path still holds what the run wrote, builds the old content
// in a temporary file beside it, and queues both that and its log record. The path itself is not
// touched before commit. Each way out either queues the file, marks it restored or gives a reason.
void Restorer::restore(std::size_t index, const Entry& e, const std::optional<Identity>& restoredBefore) {
    const auto slash = e.path.find_last_of('/');
    const std::string dirPath = slash == 0 ? std::string("/") : e.path.substr(0, slash);
    const std::string name = e.path.substr(slash + 1);
    const auto di = dirFor(dirPath, index);
    if (!di) return;
    const int dir = dirs_[*di].fd.get();

    struct stat st;
    // A link put at the path is looked at itself and not followed, so the file it points to is not
    // taken for the run's.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            leave(index, "is gone, left as it is", false);
        else
            leave(index, "cannot look at the file: " + systemReason(errno), true);
        return;
    }
    if (S_ISDIR(st.st_mode)) return leave(index, "is now a directory, left as it is", false);
    if (S_ISLNK(st.st_mode)) return leave(index, "is now a symbolic link, left as it is", false);
    if (!S_ISREG(st.st_mode)) return leave(index, "is no longer a regular file, left as it is", false);
    const Identity now = identityOf(st);
    // Put back by an earlier, interrupted undo, or never replaced (the run
    // was stopped between keeping the old file and its rename).
    const Identity old{e.oldDev, e.oldIno, e.oldSize, e.mtime};
    // Comes before the kept content is opened, because commit removes the journal's link for a
    // file that went back. A second attempt would otherwise report that content as missing.
    const bool backAlready = (restoredBefore && *restoredBefore == now) || now == old;
    if (backAlready) {
        report_.files[index].restored = true;
        return;
    }
    const Identity expected{e.newDev, e.newIno, e.newSize, e.newMtime};
    if (!(now == expected)) return leave(index, kChanged, false);

    const std::string slotName = std::to_string(e.slot);
    UniqueFd kept(::openat(keptDir_, slotName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat ks;
    if (!kept.valid()) {
        if (errno == ENOENT)
            return leave(index, "its old content is missing from the undo journal, so it was not restored", false);
        return leave(index, "cannot read its old content in the undo journal: " + systemReason(errno), true);
    }
    if (::fstat(kept.get(), &ks) != 0)
        return leave(index, "cannot read its old content in the undo journal: " + systemReason(errno), true);
    // The kept file has to be what keep stored: same size and modification time and, for a link,
    // the same inode. A linked file shares its content with other names of the old file, so
    // writing through one of those would have altered it as well.
    if (!S_ISREG(ks.st_mode) || static_cast<std::uint64_t>(ks.st_size) != e.oldSize ||
        !sameTime(ks.st_mtim, e.mtime) ||
        (e.keptAs == KeptAs::Link && (ks.st_ino != e.oldIno || ks.st_dev != e.oldDev)))
        return leave(index, "its old content in the undo journal was changed, so it was not restored", false);

    struct stat want {};
    want.st_mode = e.mode;
    want.st_uid = e.uid;
    want.st_gid = e.gid;
    const timespec times[2] = {e.atime, e.mtime};

    // The run's file is linked into the journal first, so that the rename
    // does not free its blocks while the undo waits; that happens when the
    // run's folder is deleted, in the background.
    const std::string heldName = slotName + ".new";
    ::unlinkat(keptDir_, heldName.c_str(), 0);
    // A failed link is ignored, since it costs only speed. A link that worked is compared again,
    // because the name may have been given to another file since the check above.
    if (::linkat(dir, name.c_str(), keptDir_, heldName.c_str(), 0) == 0) {
        struct stat hs;
        if (::fstatat(keptDir_, heldName.c_str(), &hs, AT_SYMLINK_NOFOLLOW) != 0 || !(identityOf(hs) == expected)) {
            ::unlinkat(keptDir_, heldName.c_str(), 0);
            return leave(index, kChanged, false);
        }
    }

    PendingRestore p;
    p.report = index;
    p.dir = *di;
    p.name = name;
    p.expected = expected;
    p.slot = e.slot;
    filemeta::MetadataCopy meta;
    bool made = false;
    // Both sides have to be on one device for a link. If the file's directory is now on another
    // one, the copy below does the work from the same kept file.
    if (e.keptAs == KeptAs::Link && ks.st_dev == dirs_[*di].dev) {
        // The old file itself goes back: no copy.
        for (int attempt = 0; attempt < 100 && !made; ++attempt) {
            // Another file may hold the chosen name, so a new one is tried up to 100 times; with a
            // different error the loop stops and the content is copied.
            p.tempName = fileio::tempName(name);
            if (::linkat(keptDir_, slotName.c_str(), dir, p.tempName.c_str(), 0) == 0)
                made = true;
            else if (errno != EEXIST)
                break;
        }
        if (made) {
            p.linkedBack = true;
            p.tempFd = UniqueFd(::openat(dir, p.tempName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            std::string why;
            if (!p.tempFd.valid()) {
                why = "cannot put the old content back: " + systemReason(errno);
            } else if (ks.st_uid != e.uid || ks.st_gid != e.gid || (ks.st_mode & 07777) != (e.mode & 07777)) {
                // The old inode normally still has its owner and mode. They are set again only
                // when they differ from the entry.
                why = fileio::giveOwnerAndMode(p.tempFd.get(), want);
            }
            // Reading may have moved the access time since the run. Times are written only if
            // needed.
            if (why.empty() && (!sameTime(ks.st_atim, e.atime)) && ::futimens(p.tempFd.get(), times) != 0)
                why = "cannot give the old content its times: " + systemReason(errno);
            if (!why.empty()) {
                p.tempFd.reset();
                ::unlinkat(dir, p.tempName.c_str(), 0);
                return leave(index, std::move(why), true);
            }
        }
    }
    if (!made) {
        auto temp = fileio::createTemp(dir, name);
        if (!temp) return leave(index, temp.error().message, true);
        p.tempName = temp->name;
        p.tempFd = std::move(temp->fd);
        std::string why;
        // The order matters: content first, then owner and mode, then attributes, and the times
        // last, because writing the content would move the modification time again.
        if (const int err = fileio::copyContent(kept.get(), p.tempFd.get(), e.oldSize); err != 0)
            why = "cannot write the old content: " + systemReason(err);
        if (why.empty()) why = fileio::giveOwnerAndMode(p.tempFd.get(), want);
        // The run gave its file the old one's ACL and attributes; a kept copy has none.
        if (why.empty()) meta = copyMetadataFromRun(dir, name, expected, p.tempFd.get());
        if (why.empty() && ::futimens(p.tempFd.get(), times) != 0)
            why = "cannot give the old content its times: " + systemReason(errno);
        if (!why.empty()) {
            p.tempFd.reset();
            ::unlinkat(dir, p.tempName.c_str(), 0);
            return leave(index, std::move(why), true);
        }
        // Only copies count towards the group's bytes; a file linked back has written no content.
        bytes_ += e.oldSize;
    }
    struct stat ts;
    // Taken after the last change, so that the identity in the undo log is the one the file will
    // have at its path. A rename does not change any part of it.
    if (::fstat(p.tempFd.get(), &ts) != 0) {
        const int err = errno;
        p.tempFd.reset();
        ::unlinkat(dir, p.tempName.c_str(), 0);
        return leave(index, "cannot put the old content back: " + systemReason(err), true);
    }
    filemeta::checkOwnerAndMode(want, ts, meta);
    p.metadataWarning = meta.text("put back");
    const Identity back = identityOf(ts);
    // Gathered in memory and written by commit before the first rename. If the undo is
    // interrupted, the next attempt finds this identity at the path and knows the file is done.
    Writer(kRestored).u64(e.slot).u64(back.dev).u64(back.ino).u64(back.size).time(back.mtime).frameInto(log_);
    pending_.push_back(std::move(p));
    // A lone file is synced through its own descriptor. From the second file on commit syncs whole
    // file systems, so the descriptors are closed and a large group does not use up the limit on
    // open files.
    if (pending_.size() > 1) {
        pending_.front().tempFd.reset();
        pending_.back().tempFd.reset();
    }
    if (pending_.size() >= kRestoreGroupFiles || dirs_.size() >= kRestoreGroupDirs || bytes_ >= kRestoreGroupBytes)
        commit();
}

// Finishes the group in a fixed order: log, sync, renames, directory syncs. Renaming before the
// sync could leave a path with incomplete content after a power cut, with the run's version gone
// from it.
void Restorer::commit() {
    if (!pending_.empty()) {
        std::string why;
        // If the log cannot be written no file of the group is renamed, and each is reported as
        // one to try again. A record whose rename did not happen does no harm, since it matches
        // nothing at the path.
        if (const int err = writeAllTo(undoLog_, log_); err != 0)
            why = "cannot record the undo in the undo journal: " + systemReason(err);
        log_.clear();
        if (why.empty()) {
            if (pending_.size() == 1 && pending_.front().tempFd.valid()) {
                if (::fsync(pending_.front().tempFd.get()) != 0 || ::fsync(undoLog_) != 0)
                    why = "cannot get the old content to stable storage: " + systemReason(errno);
            } else {
                // One syncfs covers all files of the group on that device. With files on two
                // devices and the journal on one of them, two calls do.
                std::vector<dev_t> synced;
                auto syncOnce = [&](int fd, dev_t dev) {
                    if (std::find(synced.begin(), synced.end(), dev) != synced.end()) return;
                    synced.push_back(dev);
                    if (why.empty() && ::syncfs(fd) != 0)
                        why = "cannot get the old content to stable storage: " + systemReason(errno);
                };
                for (const RestoreDir& d : dirs_) syncOnce(d.fd.get(), d.dev);
                syncOnce(runDir_, journalDev_);
            }
        }
        for (PendingRestore& p : pending_) {
            p.tempFd.reset();
            if (!why.empty()) {
                fail(p, why, true);
                continue;
            }
            RestoreDir& d = dirs_[p.dir];
            struct stat st;
            // Looked at again just before the rename, because the group may have waited a while
            // and the user may have saved the file since.
            if (::fstatat(d.fd.get(), p.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !(identityOf(st) == p.expected)) {
                fail(p, kChanged, false);
                continue;
            }
            if (::renameat(d.fd.get(), p.tempName.c_str(), d.fd.get(), p.name.c_str()) != 0) {
                fail(p, "cannot put the old content back: " + systemReason(errno), true);
                continue;
            }
            d.renamedInto = true;
            report_.files[p.report].restored = true;
            report_.files[p.report].metadataWarning = std::move(p.metadataWarning);
        }
        for (PendingRestore& p : pending_) {
            RestoreDir& d = dirs_[p.dir];
            // The flag is cleared after the first file of a directory, so a directory with 200
            // files of the group is synced once.
            if (!d.renamedInto) continue;
            if (::fsync(d.fd.get()) != 0) {
                const std::string err = systemReason(errno);
                for (PendingRestore& q : pending_) {
                    if (q.dir != p.dir || !report_.files[q.report].restored) continue;
                    // Without the sync the rename may not survive a power cut, so the files of
                    // this directory count as not restored and the run is kept. The next attempt
                    // finds them back in place and marks them so.
                    report_.files[q.report].restored = false;
                    leave(q.report, "the old content was put back, but its directory could not be synced: " + err,
                          true);
                }
            }
            d.renamedInto = false;
        }
        // The journal lets go of its link to each old file that is back in
        // place, so that deleting the run later does not touch the user's
        // file (an unlink changes the file's change time).
        for (const PendingRestore& p : pending_) {
            if (p.linkedBack && report_.files[p.report].restored)
                ::unlinkat(keptDir_, std::to_string(p.slot).c_str(), 0);
        }
        pending_.clear();
    }
    // Done even when no file is pending, because directories are opened for files that are then
    // left alone. The indexes handed out by dirFor end here.
    dirs_.clear();
    bytes_ = 0;
}

}  // namespace

// Takes the run's lock, reads its entries, restores what can be restored and reports on each file.
// An Error means that nothing was restored; trouble with single files goes into the report.
Result<UndoReport> Journal::undo(const std::string& runId, const StatusCallback& onStatus) {
    if (!validId(runId)) return Error{"there is no such run in the undo journal"};
    UniqueFd runs(::open((dir_ + "/runs").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!runs.valid()) {
        if (errno == ENOENT) return Error{"there is no such run in the undo journal"};
        return Error{"cannot read the undo journal in " + dir_ + ": " + systemReason(errno)};
    }
    // Opened here and not through lockRun, so that a missing run, an unreadable one and a locked
    // one get different messages.
    UniqueFd lock(::openat(runs.get(), (runId + "/run").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!lock.valid()) {
        if (errno == ENOENT) return Error{"there is no such run in the undo journal"};
        return Error{"cannot read the run in the undo journal: " + systemReason(errno)};
    }
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
        return Error{"the run is still going on, or being undone, in another window or process"};
    // Read under the lock, so no run is still appending and no other undo is adding to the log.
    auto data = readRun(runs.get(), runId, true);
    if (!data) return data.error();

    UniqueFd runDir(::openat(runs.get(), runId.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A missing kept/ is not an error yet: each entry is then reported with its own reason.
    UniqueFd keptDir(::openat(runs.get(), (runId + "/kept").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!runDir.valid()) return Error{"cannot read the run in the undo journal: " + systemReason(errno)};
    // A newly made log has its name synced into the run's folder before files are changed, so that
    // its records can be found after a crash.
    const bool undoLogExisted = ::faccessat(runDir.get(), "undo", F_OK, 0) == 0;
    UniqueFd undoLog(::openat(runDir.get(), "undo", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!undoLog.valid()) return Error{"cannot write to the undo journal: " + systemReason(errno)};
    if (!undoLogExisted && ::fsync(runDir.get()) != 0)
        return Error{"cannot write to the undo journal: " + systemReason(errno)};

    UndoReport report;
    report.run = data->summary;
    // A damaged tail of unknown length gets one extra line in the report. The list is sized before
    // the loop because Restorer fills it by index.
    const std::size_t n = data->entries.size() + (data->damagedRest ? 1 : 0);
    report.files.resize(n);
    bool retryable = false;
    {
        Restorer restorer(report, keptDir.get(), undoLog.get(), runDir.get(), retryable);
        for (std::size_t i = 0; i < data->entries.size(); ++i) {
            // Counts from 1, and n includes the extra line for a damaged tail: with five entries
            // and such a tail the last message reads 5 of 6.
            if (onStatus) onStatus("Restoring " + std::to_string(i + 1) + " of " + std::to_string(n));
            const ReadEntry& re = data->entries[i];
            UndoFileReport& r = report.files[i];
            r.path = re.entry.path;
            if (re.damaged) {
                // When not even the path could be read, the entry's position in the file stands in
                // for it.
                if (r.path.empty())
                    r.path = dir_ + "/runs/" + runId + "/entries (entry " + std::to_string(i + 1) + ")";
                r.reason = "its entry in the undo journal is damaged, so it was not restored";
                continue;
            }
            if (!keptDir.valid()) {
                r.reason = "its old content is missing from the undo journal, so it was not restored";
                continue;
            }
            const auto it = data->restored.find(re.entry.slot);
            restorer.restore(i, re.entry,
                             it == data->restored.end() ? std::nullopt : std::optional<Identity>(it->second));
        }
        // Puts back the last group, which has usually not reached a limit.
        restorer.commit();
    }
    if (data->damagedRest) {
        UndoFileReport& r = report.files.back();
        r.path = dir_ + "/runs/" + runId + "/entries";
        r.reason = "the rest of the run's entries in the undo journal is damaged; the files they name were not restored";
    }
    // The run stays in the history only if another attempt could achieve more. Files that were
    // changed or are gone do not hold it back. The lock is still held here, so no other undo can
    // begin before the folder has moved.
    if (!retryable) report.removedFromHistory = moveToTrash(dir_, runs.get(), runId);
    return report;
}

// ---------------------------------------------------------------- the store

Journal::Journal(std::string dir, JournalLimits limits) : dir_(std::move(dir)), limits_(limits) {}

std::string Journal::defaultDir() {
    // A relative or empty value is ignored, as the store would otherwise depend on the current
    // directory.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
        return std::string(state) + "/tressel";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        // Used when HOME is missing or relative: the home directory from the user database. With
        // /home/u the result is /home/u/.local/state/tressel. An empty result means there is no
        // place, which RunJournal::open reports.
        const passwd* pw = ::getpwuid(::getuid());
        home = pw != nullptr ? pw->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/') return {};
    return std::string(home) + "/.local/state/tressel";
}

Result<std::vector<RunSummary>> Journal::history() const {
    std::vector<RunSummary> runs;
    if (dir_.empty()) return runs;
    UniqueFd dir(::open((dir_ + "/runs").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        if (errno == ENOENT) return runs;
        return Error{"cannot read the undo journal in " + dir_ + ": " + systemReason(errno)};
    }
    const std::vector<std::string> ids = runIds(dir.get());
    // The ids are sorted oldest first, so walking backwards gives the newest run first, which
    // undoLast relies on. Runs whose settings cannot be read are left out and do not fail the
    // whole list.
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        auto data = readRun(dir.get(), *it, false);
        if (data) runs.push_back(std::move(data->summary));
    }
    return runs;
}

Result<UndoReport> Journal::undoLast(const StatusCallback& onStatus) {
    auto runs = history();
    if (!runs) return runs.error();
    if (runs->empty()) return Error{"there is no run to undo"};
    // Takes the newest run even if it is still going on; undo then returns its error, and no older
    // run is tried.
    return undo(runs->front().id, onStatus);
}

Result<void> Journal::forget() {
    // An empty path means there is no store, hence nothing to delete.
    if (dir_.empty()) return {};
    // Runs dropped or undone may still be being deleted in the background;
    // removing the same tree at once would trip over the entries it removes.
    releaser::wait();
    std::error_code ec;
    // A store that does not exist is no error here, as remove_all then just removes nothing.
    std::filesystem::remove_all(dir_, ec);
    if (ec) return Error{"cannot delete the undo journal in " + dir_ + ": " + ec.message()};
    return {};
}

}  // namespace tressel
