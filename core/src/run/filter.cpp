// SPDX-License-Identifier: Apache-2.0
#include "tressel/filter.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "io/file_io.h"
#include "run/entry.h"
#include "run/excerpts.h"
#include "tressel/edit_buffer.h"
#include "tressel/encoding.h"

namespace tressel {
namespace {

// Runs one stream through the replace passes entirely in memory: the input is read whole into a
// buffer, decoded, searched and edited, encoded back if needed, and only then written. A failure
// before the write returns with no byte sent out. A regex that proves too costly arrives as an
// exception and is turned into an ordinary error result. The write helper gives 0 or an errno
// value, which becomes the message.
int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write may take fewer bytes than offered: if 4 of 10 are taken, the next round offers
        // the remaining 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

Result<FilterReport> filterStream(int in, int out, const ReplaceSettings& settings, std::size_t matchesKept) {
    auto plan = ReplacePlan::prepare(settings);
    if (!plan) return plan.error();
    EditBuffer buffer;
    if (auto read = fileio::readWhole(in, 0, buffer); !read) return read.error();

    FilterReport report;
    auto decided = entry::decodeRead(plan->encoding(), buffer, report.encoding, plan->utf8WhereValid());
    if (!decided) return decided.error();
    excerpts::ExcerptCollector collector(report.matches, matchesKept, *decided);
    try {
        report.replacements = runReplacePasses(buffer, *plan, nullptr, matchesKept > 0 ? &collector : nullptr);
    } catch (const RegexTooCostly& tooCostly) {
        return Error{tooCostly.what()};  // nothing is written then
    }
    if (matchesKept > 0) collector.finish(buffer);
    if (out < 0) return report;

    const EditBuffer* content = &buffer;
    if (!decided->encoding.isUtf8() && report.replacements > 0) {
        // Encoding overwrites the bytes read that the spare held; they are not needed once
        // something was replaced.
        EditBuffer& encoded = buffer.spare();
        if (auto done = encodeText(decided->encoding, buffer.pieces(), decided->bom(), encoded); !done)
            return done.error();
        content = &encoded;
    } else if (!decided->encoding.isUtf8()) {
        // Nothing replaced: the bytes read, kept in the spare, go out as they came.
        content = &buffer.spare();
    }
    const auto [first, second] = content->pieces();
    // The second piece goes out only after a complete first one, so the output never has a gap.
    int err = writeAll(out, first);
    if (err == 0) err = writeAll(out, second);
    if (err != 0) return Error{"cannot write the result: " + fileio::systemReason(err)};
    return report;
}

}  // namespace tressel
