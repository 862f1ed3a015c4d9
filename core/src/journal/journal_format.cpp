// SPDX-License-Identifier: Apache-2.0
#include "journal/journal_format.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

#include "io/file_io.h"

namespace tressel::journal {

using fileio::UniqueFd;
using fileio::systemReason;

namespace {

// The bytes are put together lowest first, so 01 02 00 00 gives 513. Going through unsigned char
// keeps a byte above 0x7F from being sign-extended over the higher bits. The caller makes sure
// that four bytes are left at `at`.
std::uint32_t get32(std::string_view s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return v;
}

// Whether the first bytes at `at` (fewer than 4 may be left) are those of
// the magic number: what an append cut short leaves.
bool get32Prefix(std::string_view s, std::size_t at) {
    // Compares as many bytes as are left, up to four, so that a lone first byte of the magic
    // number already counts as the start of a record.
    for (std::size_t i = 0; at + i < s.size() && i < 4; ++i) {
        if (static_cast<unsigned char>(s[at + i]) != ((kMagic >> (8 * i)) & 0xFF)) return false;
    }
    return true;
}

// Whether a whole record with a good CRC starts anywhere after `from`.
bool wholeRecordAfter(std::string_view s, std::size_t from) {
    // Spelled out lowest byte first, the order get32 reads, so that the search finds what
    // forEachRecord would accept as a record's start.
    const char magic[4] = {static_cast<char>(kMagic & 0xFF), static_cast<char>((kMagic >> 8) & 0xFF),
                           static_cast<char>((kMagic >> 16) & 0xFF), static_cast<char>((kMagic >> 24) & 0xFF)};
    for (std::size_t at = s.find(std::string_view(magic, 4), from); at != std::string_view::npos;
         at = s.find(std::string_view(magic, 4), at + 1)) {
        // Twelve bytes are the magic number, the length and the CRC without any payload. Later
        // hits have still less room, so the search ends here.
        if (s.size() - at < 12) return false;
        const std::uint32_t n = get32(s, at + 4);
        // A length that runs past the end proves nothing: these four bytes may be part of some
        // payload, so the search goes on at the next hit.
        if (s.size() - at - 8 < std::size_t{n} + 4) continue;
        // A record without payload does not count, just as forEachRecord calls one damaged.
        if (n > 0 && get32(s, at + 8 + n) == crc32(s.substr(at + 8, n))) return true;
    }
    return false;
}

}  // namespace

// Walks the frames from the start: magic number, payload length, payload (its first byte is the
// type), CRC-32 of the payload, n + 12 bytes in all. A record with a bad CRC is still handed over,
// marked damaged, and the walk goes on behind it; one that cannot be framed ends the walk.
// `damagedRest` and `cutShort` tell how it ended and are never both set. The Record passed to
// `each` is used again for the next one, so a callback must copy what it keeps.
void forEachRecord(std::string_view data, bool& damagedRest, bool* cutShort,
                   const std::function<void(const Record&)>& each) {
    Record r;  // its payload's room is used again
    damagedRest = false;
    if (cutShort != nullptr) *cutShort = false;
    std::size_t at = 0;
    while (at < data.size()) {
        // The size is tested first, as get32 would otherwise read past the end.
        if (data.size() - at < 8 || get32(data, at) != kMagic) {
            // Fewer bytes than a record's frame may be an append cut short;
            // anything else is damage.
            if (data.size() - at >= 8 || get32Prefix(data, at)) damagedRest = true;
            else if (cutShort != nullptr) *cutShort = true;
            break;
        }
        const std::uint32_t n = get32(data, at + 4);
        // The payload and its CRC must both fit. With 20 bytes left and n = 9, 12 remain after the
        // magic number and length, but 13 are needed. The search for a later record starts behind
        // this one's own magic number, so it does not find itself.
        if (data.size() - at - 8 < std::size_t{n} + 4) {
            // Cut short only when no whole record follows: a damaged length
            // in the middle would otherwise hide every later record.
            if (wholeRecordAfter(data, at + 4)) damagedRest = true;
            else if (cutShort != nullptr) *cutShort = true;
            break;
        }
        const std::string_view payload = data.substr(at + 8, n);
        // The test above has already made sure that the CRC's four bytes are there. An empty
        // payload lacks even the type byte, so it is damaged whatever its CRC.
        r.damaged = n == 0 || get32(data, at + 8 + n) != crc32(payload);
        if (n > 0) {
            r.type = payload[0];
            r.payload.assign(payload.substr(1));
        } else {
            r.type = 0;
            r.payload.clear();
        }
        each(r);
        // Steps over a damaged record too, by its stated length. If that length is wrong, the
        // magic number test on the next round will most likely notice.
        at += 8 + std::size_t{n} + 4;
    }
}

std::vector<Record> parseRecords(std::string_view data, bool& damagedRest, bool* cutShort) {
    std::vector<Record> records;
    forEachRecord(data, damagedRest, cutShort, [&](const Record& r) { records.push_back(r); });
    return records;
}

// An empty result means that the file passes. The owner is compared with the effective user id,
// and a write bit for group or others is enough to refuse: mode 0644 passes, 0664 does not.
std::string notOwnReason(const struct stat& st) {
    if (st.st_uid != ::geteuid()) return "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "can be written by other users";
    return {};
}

// Opens by name but judges the open descriptor, so that the checks hold for what will be read even
// if the name is changed meanwhile. `err`, which may be null, gets 0 on success, kNotOwn for a
// link or for something notOwnReason refuses, EINVAL for the wrong kind, else the errno. Callers
// tell a refusal from a plain failure by it.
Result<UniqueFd> openOwn(int dir, const char* name, bool folder, const char* what, int* err) {
    auto failed = [&](int e, std::string why) -> Result<UniqueFd> {
        if (err != nullptr) *err = e;
        return Error{std::move(why)};
    };
    if (err != nullptr) *err = 0;
    // Never blocks on a FIFO, and opens nothing but a folder or a regular file.
    const int flags = (folder ? O_DIRECTORY : O_NONBLOCK) | O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd fd(::openat(dir, name, flags));
    if (!fd.valid()) {
        // Saved at once, since the fstatat below may overwrite errno.
        const int e = errno;
        struct stat ls;
        // ENOTDIR may also mean an ordinary file where a folder was wanted, so the name itself is
        // looked at before it is called a link.
        if ((e == ELOOP || e == ENOTDIR) && ::fstatat(dir, name, &ls, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(ls.st_mode))
            return failed(kNotOwn, std::string(what) + " in the undo journal is a symbolic link, so the run is not used");
        return failed(e, systemReason(e));
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return failed(errno, systemReason(errno));
    // O_NONBLOCK lets the open of a FIFO succeed; it is turned away here, before anything is read
    // from it.
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        return failed(EINVAL, folder ? "it is not a folder" : "it is not a regular file");
    if (std::string why = notOwnReason(st); !why.empty())
        return failed(kNotOwn, std::string(what) + " in the undo journal " + why + ", so the run is not used");
    return fd;
}

Result<std::string> readAll(int dir, const char* name, const char* what, int* err) {
    int e = 0;
    auto fd = openOwn(dir, name, false, what, &e);
    if (err != nullptr) *err = e;
    if (!fd) return fd.error();
    std::string data;
    char buf[65536];
    for (;;) {
        // A negative result is an errno with its sign turned. A read that does not fill the buffer
        // is taken as the end, so a file of exactly 65536 bytes needs a second read, which gives
        // 0.
        const std::int64_t n = fileio::readInto(fd->get(), buf, sizeof buf);
        if (n < 0) {
            if (err != nullptr) *err = static_cast<int>(-n);
            return Error{systemReason(static_cast<int>(-n))};
        }
        data.append(buf, static_cast<std::size_t>(n));
        if (n < static_cast<std::int64_t>(sizeof buf)) break;
    }
    return data;
}

// The order and widths of the fields are the format: decodeEntry reads them back in the same
// order, so a change here needs the same change there. The checksum and the kept size are optional
// and come last. An entry kept as a delta needs its checksum, as decodeEntry refuses one without
// it.
void encodeEntry(const Entry& e, std::string& to) {
    Writer w(kEntry);
    w.u64(e.slot).str(e.path).u8(static_cast<std::uint8_t>(e.keptAs));
    w.u64(e.mode).u64(e.uid).u64(e.gid).time(e.atime).time(e.mtime);
    w.u64(e.oldSize).u64(e.oldDev).u64(e.oldIno);
    w.u64(e.newDev).u64(e.newIno).u64(e.newSize).time(e.newMtime).u64(e.replacements);
    if (e.hasChecksum) w.u64(e.checksum);
    if (e.keptAs == KeptAs::Delta) w.u64(e.keptSize);
    w.frameInto(to);
}

// Returns false for a payload that does not fit the format exactly. `e` may then be partly filled,
// so the caller must not use it as it is.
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
    // No flag says whether a checksum was written: bytes left after the replacement count mean
    // that there is one.
    e.hasChecksum = r.ok() && !r.atEnd();
    if (e.hasChecksum && r.ok()) {
        const std::uint64_t sum = r.u64();
        e.checksum = static_cast<std::uint32_t>(sum);
        // The checksum takes 64 bits in the record but is a 32-bit value, so anything larger is
        // damage, not something to cut down.
        if (sum > 0xFFFFFFFFu) return false;
    }
    // Checked before the cast, so that no number outside the range becomes a KeptAs.
    if (how < 1 || how > 4) return false;
    e.keptAs = static_cast<KeptAs>(how);
    // Only a delta stores a kept size of its own; for the other kinds the old file's size stands
    // in for it.
    e.keptSize = e.oldSize;
    if (e.keptAs == KeptAs::Delta) {
        if (!e.hasChecksum || r.atEnd()) return false;
        e.keptSize = r.u64();
    }
    // Bytes left over are refused as well as missing ones, and the path must be absolute. The test
    // for an empty path comes before front(), which needs a character.
    return r.ok() && r.atEnd() && !e.path.empty() && e.path.front() == '/';
}

// The id starts with the UTC time in fields of fixed width, padded with zeros, so that sorting ids
// as text sorts them by time; runIds relies on this. Nanoseconds, process id and six random
// characters keep runs started together apart. Only characters that validId accepts may be used.
std::string runIdFor(const timespec& now) {
    struct tm tm {};
    ::gmtime_r(&now.tv_sec, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d.%09ld-%d-", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, now.tv_nsec, static_cast<int>(::getpid()));
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 rng(std::random_device{}());
    // Both bounds are included. sizeof counts the closing NUL, so 37 - 2 = 35 is the index of the
    // last of the 36 characters.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
    std::string id = stamp;
    for (int i = 0; i < 6; ++i) id += kChars[pick(rng)];
    return id;
}

// An id is used as a folder name. Without a slash and without a leading dot it can name neither a
// path elsewhere nor "." or "..".
bool validId(std::string_view id) {
    if (id.empty() || id.size() > 100 || id.front() == '.') return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '.';
    });
}

// The names in a directory that look like run ids, sorted (oldest first).
std::vector<std::string> runIds(int dir) {
    std::vector<std::string> ids;
    // A descriptor of its own, since closedir closes the one it was given while `dir` stays the
    // caller's.
    const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return ids;
    DIR* d = ::fdopendir(fd);
    // fdopendir takes the descriptor over only when it succeeds; after a failure it still has to
    // be closed here.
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

Result<RunData> readRun(int runsDir, const std::string& id, bool withEntries) {
    int err = 0;
    auto dir = openOwn(runsDir, id.c_str(), true, "the run's folder", &err);
    if (!dir && err == kNotOwn) return dir.error();
    // A kNotOwn message is already a full sentence and went back unchanged above; other reasons
    // get their context here.
    if (!dir) return Error{"cannot open the run's folder in the undo journal: " + dir.error().message};
    return readRunIn(dir->get(), id, withEntries);
}

// Reads the settings, the undo log, the totals and then the entries. Without readable settings
// there is no result, while damaged totals are only noted in accountProblem. The entries are read
// when asked for or when there are no good totals to sum up the run. A part refused as kNotOwn
// ends the reading with its own reason.
Result<RunData> readRunIn(int dir, const std::string& id, bool withEntries) {
    RunData data;
    data.summary.id = id;
    // A part that is not the user's own refuses the whole run, by its reason.
    auto why = [](const Error& e, int err, const std::string& context) {
        return err == kNotOwn ? e : Error{context + e.message};
    };

    int headerErr = 0;
    const auto header = readAll(dir, "run", "the run's settings file", &headerErr);
    if (!header) return why(header.error(), headerErr, "cannot read the run's settings in the undo journal: ");
    bool rest = false;
    // parseRecords resets `rest` at each call, so the later test on the totals sees only the state
    // of that file.
    const auto headerRecords = parseRecords(*header, rest);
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
        // The modes and the encoding are an optional tail: settings that end before them leave
        // these fields at their defaults.
        if (!r.atEnd()) {
            const std::uint8_t modes = r.u8();
            data.summary.wholeWords = (modes & kModeWholeWords) != 0;
            data.summary.preserveCase = (modes & kModePreserveCase) != 0;
            data.summary.regex = (modes & kModeRegex) != 0;
            data.summary.encoding = r.str();
        }
        if (!r.ok() || version < kOldestVersion || version > kVersion) return Error{"the run's settings in the undo journal are damaged"};
    }
    for (std::size_t i = 1; i < headerRecords.size(); ++i) {
        if (headerRecords[i].damaged || headerRecords[i].type != kRules) continue;
        Reader r(headerRecords[i].payload);
        const std::uint64_t count = r.u64();
        std::vector<Rule> rules;
        // The count comes from the file, so the loop also ends when the reader fails, and nothing
        // is reserved by it.
        for (std::uint64_t k = 0; k < count && r.ok(); ++k) {
            Rule rule;
            rule.findText = r.str();
            rule.replacement = r.str();
            const unsigned modes = r.u8();
            // One bit for each switch: 19 is 16 + 2 + 1, an enabled rule that matches case and
            // whole words.
            rule.matchCase = (modes & 1u) != 0;
            rule.wholeWords = (modes & 2u) != 0;
            rule.preserveCase = (modes & 4u) != 0;
            rule.regex = (modes & 8u) != 0;
            rule.enabled = (modes & 16u) != 0;
            rule.sourceLine = static_cast<std::size_t>(r.u64());
            rules.push_back(std::move(rule));
        }
        if (!r.ok()) return Error{"the run's settings in the undo journal are damaged"};
        // Replaces the whole list, so the last intact rules record counts.
        data.summary.rules = std::move(rules);
    }

    // What undo put back so far; read first, as a run partly undone shows
    // in the history as such.
    int undoErr = 0;
    if (const auto undo = readAll(dir, "undo", "the run's undo log", &undoErr)) {
        for (const Record& rec : parseRecords(*undo, rest)) {
            if (rec.damaged || (rec.type != kRestored && rec.type != kReleased && rec.type != kRedone)) continue;
            Reader r(rec.payload);
            const std::uint64_t slot = r.u64();
            // This kind of record carries byte and replacement counts, the other two a file's
            // identity. In each map a later record for a slot replaces the earlier one.
            if (rec.type == kReleased) {
                Released gone;
                gone.bytes = r.u64();
                gone.replacements = r.u64();
                if (r.ok()) data.released[slot] = gone;
                continue;
            }
            FileIdentity fid;
            fid.device = r.u64();
            fid.inode = r.u64();
            fid.size = static_cast<std::int64_t>(r.u64());
            fid.modifiedNs = nsOf(r.time());
            if (r.ok()) (rec.type == kRedone ? data.redone : data.restored)[slot] = fid;
        }
    } else if (undoErr == kNotOwn) {
        return undo.error();
    }
    auto release = [&] {
        std::uint64_t bytes = 0;
        for (const auto& [slot, gone] : data.released) bytes += gone.bytes;
        data.summary.filesUndone = data.released.size();
        // Limited to what is there, as the unsigned total would wrap: 700 bytes released from 500
        // kept give 0. Call this once, when keptBytes has its final value.
        data.summary.keptBytes -= std::min(bytes, data.summary.keptBytes);
    };

    bool haveTotals = false;
    int doneErr = 0;
    if (const auto done = readAll(dir, "done", "the run's totals file", &doneErr)) {
        bool cut = false;
        const auto records = parseRecords(*done, rest, &cut);
        // The totals count only if the file is exactly one intact record with nothing behind it.
        if (records.size() == 1 && !rest && !cut && !records[0].damaged && records[0].type == kDone) {
            Reader r(records[0].payload);
            const std::uint64_t files = r.u64(), replacements = r.u64(), kept = r.u64();
            if (r.ok() && r.atEnd()) {
                data.summary.finished = true;
                data.summary.filesRewritten = files;
                data.summary.replacements = replacements;
                data.summary.keptBytes = kept;
                haveTotals = true;
            }
        }
        if (!haveTotals) data.accountProblem = "the run's totals in the undo journal are damaged";
    } else if (doneErr == kNotOwn) {
        return done.error();
    } else if (doneErr != ENOENT) {
        data.accountProblem = "cannot read the run's totals in the undo journal: " + done.error().message;
    }
    if (!data.accountProblem.empty()) data.accountPart = "done";
    // A caller that wants only the summary is spared the entries, which then go unchecked.
    if (!withEntries && haveTotals) {
        release();
        return data;
    }

    int entriesErr = 0;
    const auto entries = readAll(dir, "entries", "the run's entries file", &entriesErr);
    if (!entries && entriesErr == ENOENT) return Error{"the run's list of files is missing from the undo journal"};
    if (!entries) return why(entries.error(), entriesErr, "cannot read the run's entries in the undo journal: ");
    std::vector<std::uint64_t> cancelled;
    bool cut = false;
    // Room for the entries the totals count, as far as the file can hold
    // them (an entry's record takes more than 64 bytes), so that the list
    // is not grown by doubling.
    if (haveTotals)
        data.entries.reserve(static_cast<std::size_t>(
            std::min<std::uint64_t>(data.summary.filesRewritten, entries->size() / 64)));
    // Each record is decoded as it is read: the records are never all held besides the entries.
    forEachRecord(*entries, data.damagedRest, &cut, [&](const Record& rec) {
        ReadEntry e;
        // Cancelled slots are only collected here and taken out after the walk, so a cancel works
        // wherever it stands in the file.
        if (!rec.damaged && rec.type == kCancel) {
            Reader r(rec.payload);
            cancelled.push_back(r.u64());
            return;
        }
        // Decoding is tried even when the CRC is bad: if it succeeds, the entry keeps its path and
        // other fields but stays marked damaged. Otherwise the half-filled fields are cleared
        // below.
        const bool decoded = rec.type == kEntry && decodeEntry(rec.payload, e.entry);
        e.damaged = rec.damaged || !decoded;
        if (e.damaged && !decoded) e.entry = Entry{};
        data.entries.push_back(std::move(e));
    });
    // Damaged entries stay in the list whatever their slot says, since that number may be damaged
    // too.
    std::erase_if(data.entries, [&](const ReadEntry& e) {
        return !e.damaged && std::find(cancelled.begin(), cancelled.end(), e.entry.slot) != cancelled.end();
    });
    // A finished run wrote every entry whole: anything cut short, and any
    // difference from its totals, is damage.
    std::uint64_t whole = 0, wholeBytes = 0, damaged = 0;
    for (const ReadEntry& e : data.entries) {
        if (e.damaged) {
            ++damaged;
            continue;
        }
        ++whole;
        wholeBytes += e.entry.keptSize;
    }
    // Damaged entries are refused by name each; what they cannot explain is
    // refused as a part of its own.
    const bool addsUp = damaged == 0 ? whole == data.summary.filesRewritten && wholeBytes == data.summary.keptBytes
                                     : whole + damaged == data.summary.filesRewritten;
    // With 5 files in the totals, 4 whole entries and 1 damaged add up, but 4 whole ones alone do
    // not. The kept bytes are compared only when no entry is damaged, as a damaged one's size is
    // not known. This must come before release(), which lowers keptBytes.
    if (haveTotals && (cut || !addsUp)) {
        data.damagedRest = true;
        data.accountPart = "entries";
        data.accountProblem = "the run's entries in the undo journal account for " + std::to_string(whole) +
                              " of its " + std::to_string(data.summary.filesRewritten) +
                              " files; the entries are damaged or cut short";
    }
    // Without good totals the summary is added up from the whole entries left after the cancels.
    if (!haveTotals) {
        for (const ReadEntry& e : data.entries) {
            if (e.damaged) continue;
            ++data.summary.filesRewritten;
            data.summary.replacements += e.entry.replacements;
            data.summary.keptBytes += e.entry.keptSize;
        }
    }
    release();
    return data;
}

}  // namespace tressel::journal
