// SPDX-License-Identifier: Apache-2.0
#include "tressel/diff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "base/checksum.h"
#include "io/file_io.h"
#include "run/entry.h"
#include "tressel/encoding.h"
#include "tressel/matcher.h"

namespace tressel {

namespace {

// The text split after each LF; a last piece without one is a line too.
std::vector<std::string_view> splitLines(std::string_view text) {
    // The pieces are views that keep their LF, so they hold only while the text behind them lives.
    // "a\nb" gives "a\n" and "b"; an empty text gives no line at all.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        const std::size_t n = lf == std::string_view::npos ? text.size() : lf + 1;
        lines.push_back(text.substr(0, n));
        text.remove_prefix(n);
    }
    return lines;
}

// A line normally brings its own LF. One without it gets an LF and then the marker line, so
// whatever is appended next still starts on a line of its own.
void appendLine(std::string& out, char sign, std::string_view line) {
    out += sign;
    out.append(line);
    if (line.empty() || line.back() != '\n') out += "\n\\ No newline at end of file\n";
}

// "start,count" of a hunk's side: a side with no line names the line before.
std::string range(std::size_t first, std::size_t count) {
    // `first` counts from 0 and the header from 1: first 4 with count 3 gives "5,3". With count 0
    // the unraised number is already that of the line before, so an insertion into an empty file
    // gives "0,0".
    return std::to_string(count == 0 ? first : first + 1) + "," + std::to_string(count);
}

// The lines a run of edits changes: old lines [first, last), and what they become.
struct Change {
    std::size_t first = 0;
    std::size_t last = 0;
    std::string now;
};

}  // namespace

// Quotes a name in the C style git uses: the prefix goes inside the quotes, and one awkward byte
// is enough to have the whole name quoted.
std::string diffQuoted(std::string_view prefix, std::string_view name) {
    const bool plain = std::none_of(name.begin(), name.end(), [](char c) {
        // Where char is signed, a byte from 0x80 up would compare as negative, hence the cast.
        const auto u = static_cast<unsigned char>(c);
        return c == '"' || c == '\\' || u < 0x20 || u >= 0x7F;
    });
    if (plain) return std::string(prefix) + std::string(name);
    std::string q = "\"";
    q.append(prefix);
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': q += "\\\""; break;
        case '\\': q += "\\\\"; break;
        case '\t': q += "\\t"; break;
        case '\n': q += "\\n"; break;
        case '\r': q += "\\r"; break;
        default:
            if (u < 0x20 || u >= 0x7F) {
                char octal[8];
                // Three digits always, so a digit that follows in the name is not read as part of
                // the escape: byte 0xC3 becomes \303.
                std::snprintf(octal, sizeof octal, "\\%03o", u);
                q += octal;
            } else {
                q += c;
            }
        }
    }
    return q + "\"";
}

// Gives the path relative to `cwd` when it lies below it, else the whole path without its leading
// slash. With cwd "/home/a", "src/./x.c" gives "src/x.c" and "../b/x.c" gives "home/b/x.c".
// Symbolic links are not looked at.
std::string diffName(const std::string& path, const std::string& cwd) {
    std::string full = !path.empty() && path[0] == '/' ? path : cwd + "/" + path;
    // Normalised as far as text tells: "." and empty parts dropped, ".." taken back.
    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= full.size();) {
        std::size_t slash = full.find('/', at);
        if (slash == std::string::npos) slash = full.size();
        const std::string part = full.substr(at, slash - at);
        if (part == "..") {
            // A ".." at the root has nothing to take back and is dropped.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = slash + 1;
    }
    std::vector<std::string> base;
    for (std::size_t at = 0; at <= cwd.size();) {
        std::size_t slash = cwd.find('/', at);
        if (slash == std::string::npos) slash = cwd.size();
        if (const std::string part = cwd.substr(at, slash - at); !part.empty() && part != ".") base.push_back(part);
        at = slash + 1;
    }
    // Whole parts are compared, so "/work2/x" is not below "/work". The size check comes first
    // because std::equal would otherwise read past the end of `parts`.
    const bool below = parts.size() > base.size() && std::equal(base.begin(), base.end(), parts.begin());
    std::string name;
    for (std::size_t i = below ? base.size() : 0; i < parts.size(); ++i) {
        if (!name.empty()) name += '/';
        name += parts[i];
    }
    return name;
}

// The edits must be in order of offset, must not overlap and must lie within `old`, whose bytes
// their offsets count. When they change nothing, `out` is left as it was.
void appendUnifiedDiff(std::string& out, std::string_view name, std::string_view old,
                       const std::vector<PlannedMatch>& edits) {
    // starts[i]: where old line i begins; starts[lines] is the end.
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < old.size();) {
        starts.push_back(at);
        const std::size_t lf = old.find('\n', at);
        at = lf == std::string_view::npos ? old.size() : lf + 1;
    }
    const std::size_t lines = starts.size();
    // With this extra entry, line i is [starts[i], starts[i + 1]) for the last line too.
    starts.push_back(old.size());
    // The line holding byte `at`; `lines` for the end of a text that ends with LF (or is empty).
    const auto lineOf = [&](std::size_t at) {
        return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end() - 1, at) - starts.begin()) -
               (at < old.size() || (lines > 0 && old.back() != '\n') ? 1 : 0);
    };

    // Runs of edits over whole lines; a run whose new text ends without LF
    // before the end takes in the next line, which its last line joins.
    std::vector<Change> changes;
    for (std::size_t i = 0; i < edits.size();) {
        Change c;
        c.first = lineOf(static_cast<std::size_t>(edits[i].offset));
        // Within the loop below `last` is the last line touched, itself included; it becomes the
        // exclusive end only after the loop.
        c.last = c.first;
        std::size_t j = i;
        for (;;) {
            while (j < edits.size() && lineOf(static_cast<std::size_t>(edits[j].offset)) <= c.last) {
                const auto end = static_cast<std::size_t>(edits[j].offset + edits[j].length);
                // The last matched byte decides, not the one after it: a match of a whole line
                // with its LF must not draw in the next line. An empty match has no last byte, so
                // its position is used.
                c.last = std::max(c.last, lineOf(edits[j].length > 0 ? end - 1 : end));
                ++j;
            }
            const std::size_t to = c.last < lines ? starts[c.last + 1] : old.size();
            // Built anew on each round, as the run may have gained a line and further edits on it.
            c.now.clear();
            std::size_t at = starts[std::min(c.first, lines)];
            for (std::size_t k = i; k < j; ++k) {
                const auto offset = static_cast<std::size_t>(edits[k].offset);
                c.now.append(old.substr(at, offset - at));
                c.now += edits[k].replacement;
                at = offset + static_cast<std::size_t>(edits[k].length);
            }
            c.now.append(old.substr(at, to - at));
            if (to < old.size() && (c.now.empty() ? false : c.now.back() != '\n')) {
                ++c.last;
                continue;
            }
            break;
        }
        // An insertion after a final LF is at line `lines` already, so the end is held there and
        // the old side is empty.
        c.last = std::min(c.last + 1, lines);
        const std::string_view was = old.substr(starts[c.first], starts[c.last] - starts[c.first]);
        // Replacements equal to what they replace leave the lines as they were, and such a run
        // gets no hunk.
        if (was == c.now) {
        } else if (!changes.empty() && changes.back().last == c.first) {
            changes.back().last = c.last;  // lines next to each other: one block of '-' then '+'
            changes.back().now += c.now;
        } else {
            changes.push_back(std::move(c));
        }
        i = j;
    }
    // Returning before the header keeps the output empty, which diffOfPlan relies on.
    if (changes.empty()) return;

    out += "diff --git " + diffQuoted("a/", name) + " " + diffQuoted("b/", name) + "\n";
    // The tab marks where a name with spaces ends, as git writes it.
    const std::string_view tab = name.find(' ') != std::string_view::npos ? "\t" : "";
    out += "--- " + diffQuoted("a/", name) + std::string(tab) + "\n";
    out += "+++ " + diffQuoted("b/", name) + std::string(tab) + "\n";
    std::ptrdiff_t shift = 0;  // new lines less old lines before the hunk
    for (std::size_t h = 0; h < changes.size();) {
        // Changes share a hunk when the context between them would touch or overlap: with three
        // lines of context, a gap of six joins them and seven parts them.
        std::size_t e = h + 1;
        while (e < changes.size() && changes[e].first - changes[e - 1].last <= 2 * kDiffContext) ++e;
        // Subtracting the smaller of the two keeps the unsigned index from wrapping near the start
        // of the file.
        const std::size_t from = changes[h].first - std::min(changes[h].first, kDiffContext);
        const std::size_t to = std::min(lines, changes[e - 1].last + kDiffContext);
        std::string body;
        std::size_t oldCount = 0;
        std::size_t newCount = 0;
        // One cursor serves both context and removed lines, so each old line from `from` to `to`
        // is put out once and in order.
        std::size_t at = from;
        const auto context = [&](std::size_t until) {
            for (; at < until; ++at) {
                appendLine(body, ' ', old.substr(starts[at], starts[at + 1] - starts[at]));
                ++oldCount;
                ++newCount;
            }
        };
        for (std::size_t k = h; k < e; ++k) {
            const Change& c = changes[k];
            context(c.first);
            for (; at < c.last; ++at, ++oldCount) appendLine(body, '-', old.substr(starts[at], starts[at + 1] - starts[at]));
            for (const std::string_view line : splitLines(c.now)) {
                appendLine(body, '+', line);
                ++newCount;
            }
        }
        context(to);
        // Signed, since earlier hunks may have removed more than they added. After a hunk that
        // turned one line into three, old index 10 is new index 12.
        const auto newFirst = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(from) + shift);
        out += "@@ -" + range(from, oldCount) + " +" + range(newFirst, newCount) + " @@\n";
        out += body;
        // Updated only after the header is written, because a hunk's own growth moves just the
        // hunks after it.
        shift += static_cast<std::ptrdiff_t>(newCount) - static_cast<std::ptrdiff_t>(oldCount);
        h = e;
    }
}

// Turns the preview's matches into a plan and leaves the rest to diffOfPlan, which reads the file
// again and checks it against the preview's checksum.
Result<std::string> diffOfPreview(const FilePreview& file, const ReplaceSettings& settings, const std::string& cwd) {
    if (!file.wouldWrite()) return std::string();
    if (file.matchesCut()) return Error{"not every match of the file was kept, so its diff cannot be made"};
    FilePlan plan;
    plan.checksum = file.checksum;
    plan.matches.reserve(file.matches.size());
    for (const PreviewMatch& m : file.matches) plan.matches.push_back({m.offset, m.length, m.replacement});
    return diffOfPlan(file.path, plan, settings, cwd);
}

Result<std::string> diffOfPlan(const std::string& path, const FilePlan& plan, const ReplaceSettings& settings,
                               const std::string& cwd) {
    if (plan.matches.empty()) return std::string();
    // O_NONBLOCK keeps the open from waiting for a writer should the path now be a FIFO.
    const fileio::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) return Error{"cannot open: " + fileio::systemReason(errno)};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Error{"cannot read: " + fileio::systemReason(errno)};
    EditBuffer text;
    if (auto read = fileio::readWhole(fd.get(), st.st_size, text); !read) return read.error();
    const auto [first, second] = text.pieces();
    // The offsets mean something only in the bytes they were found in. The buffer holds its text
    // in two pieces, so the checksum of the first is carried on over the second.
    if (checksum::crc32c(checksum::crc32c(0, first), second) != plan.checksum) return Error{entry::kChangedSincePreview};
    // A copy, because the offsets are rewritten below for a file that is not UTF-8.
    std::vector<PlannedMatch> edits = plan.matches;

    const std::string name = diffName(path, cwd);
    std::string out;
    Result<TextEncoding> chosen = TextEncoding::named(settings.encoding.empty() ? "UTF-8" : settings.encoding);
    if (!chosen) return chosen.error();
    std::string described;
    Result<DecidedEncoding> decided = entry::decodeRead(*chosen, text, described);
    if (!decided) return decided.error();
    if (decided->encoding.isUtf8()) {
        // decodeRead leaves the caret after a byte order mark, but the plan counts from the file's
        // first byte, so the mark must be part of the text.
        text.setCaret(0);
        appendUnifiedDiff(out, name, text.textAfterCaret(), edits);
        return out;
    }
    // The file's offsets taken to the decoded text, a character at a time.
    text.setCaret(0);
    const std::string_view decodedText = text.textAfterCaret();
    // The decoded text lacks the byte order mark, which the plan's offsets include.
    std::uint64_t inFile = decided->bomLength;
    std::size_t at = 0;
    // Both cursors only move forward, so the text is walked once for all edits. In UTF-16LE with a
    // mark, the "=" of "é=" is at offset 4, length 2; passing "é" takes `inFile` from 2 to 4 and
    // `at` to 2, so the edit becomes offset 2, length 1.
    for (PlannedMatch& m : edits) {
        while (inFile < m.offset && at < decodedText.size()) {
            // At least one byte each time, so the loop moves on whatever characterAt returns.
            const std::size_t n = std::max<std::size_t>(1, characterAt(decodedText, at).second);
            inFile += encodedLength(decided->encoding, decodedText.substr(at, n));
            at += n;
        }
        const std::size_t start = at;
        // Taken before m.offset is overwritten with the decoded position.
        const std::uint64_t end = m.offset + m.length;
        while (inFile < end && at < decodedText.size()) {
            const std::size_t n = std::max<std::size_t>(1, characterAt(decodedText, at).second);
            inFile += encodedLength(decided->encoding, decodedText.substr(at, n));
            at += n;
        }
        m.offset = start;
        m.length = at - start;
    }
    std::string diff;
    appendUnifiedDiff(diff, name, decodedText, edits);
    if (diff.empty()) return out;
    out = "# " + name + " is in " + described +
          ": the change to its text, decoded to UTF-8, follows as comments, which patch and git apply leave alone\n";
    // appendUnifiedDiff ends every line with LF, so each gets its own "# " and none runs into the
    // next.
    for (const std::string_view line : splitLines(diff)) {
        out += "# ";
        out.append(line);
    }
    return out;
}

}  // namespace tressel
