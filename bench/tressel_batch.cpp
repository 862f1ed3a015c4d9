// tressel-batch: runs the same batch as the window's "Find and Replace",
// for tests and benchmarks.
//
//   tressel-batch [--ignore-case] [--limit TEXT] [--no-journal] [--progress] [--] FIND REPLACE FILE...
//   tressel-batch --preview [--ignore-case] [--limit TEXT] [--] FIND REPLACE FILE...
//   tressel-batch --undo-last
//
// Match case is on and the limit is "99" unless told otherwise. Each status
// text goes to standard output on its own line; after the run, one line per
// entry: 'path: N replacements', 'path: no match' or 'path: same file as
// entry k' on standard output (followed by '; ' and what of the file's owner,
// mode, ACL and extended attributes could not be kept, and by '; cannot be
// undone: why' where the run cannot be taken back for that file), 'path: reason' on standard
// error for each failure. Exit status: 0 every file succeeded, 1 some
// failed, 2 the settings were refused or the command line was wrong.
//
// The run keeps the same undo journal as the window ($XDG_STATE_HOME/tressel,
// by default ~/.local/state/tressel), unless --no-journal is given.
// --undo-last takes back the latest run in it that is not undone: one line
// per file, 'path: restored' (or 'path: restored, but ...' naming what of
// its owner, mode and attributes could not be put back) on standard output or 'path: reason' on
// standard error for a file left as it is. Exit status: 0 every file was
// restored, 1 some were left, 2 there was no run to undo or the journal
// could not be read.
//
// --preview writes nothing: for each entry it prints 'path: N replacements'
// (with "(first K shown)" when not all are listed), 'path: no match' or
// 'path: same file as entry k', then each shown replacement as
// 'path:line:column: before → after', the line's text around it before and
// after the change (control bytes and backslashes escaped C-style, "…" where
// the line goes on; on a terminal the change is coloured), all on standard
// output; 'path: reason' on standard error for an entry the run would fail
// on. The exit status is the one the run would have.
//
// --progress follows the run as the window does: another thread polls the
// run's progress five times a second and writes 'i of n: p%' to standard
// error (for measuring what following a run costs it).

#include <unistd.h>

#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "tressel/batch.h"
#include "tressel/edit_buffer.h"
#include "tressel/journal.h"
#include "tressel/preview.h"
#include "tressel/replace.h"

namespace {

constexpr int kAllOk = 0;
constexpr int kSomeFailed = 1;
constexpr int kRefused = 2;

int usage(const char* message) {
    if (message != nullptr) std::fprintf(stderr, "tressel-batch: %s\n", message);
    std::fputs("usage: tressel-batch [--ignore-case] [--limit TEXT] [--no-journal] [--progress] [--] FIND REPLACE "
               "FILE...\n"
               "       tressel-batch --preview [--ignore-case] [--limit TEXT] [--] FIND REPLACE FILE...\n"
               "       tressel-batch --undo-last\n",
               stderr);
    return kRefused;
}

void printLine(std::FILE* to, const std::string& path, const std::string& text) {
    std::fwrite(path.data(), 1, path.size(), to);
    std::fputs(": ", to);
    std::fwrite(text.data(), 1, text.size(), to);
    std::fputc('\n', to);
}

int undoLast() {
    tressel::Journal journal(tressel::Journal::defaultDir());
    const auto report = journal.undoLast();
    if (!report) {
        std::fprintf(stderr, "tressel-batch: %s\n", report.error().message.c_str());
        return kRefused;
    }
    for (const tressel::UndoFileReport& f : report->files) {
        if (f.restored)
            printLine(stdout, f.path, f.describe());
        else
            printLine(stderr, f.path, f.reason);
    }
    return report->leftCount() == 0 ? kAllOk : kSomeFailed;
}

// Bytes for one output line: control bytes and backslashes escaped.
std::string escaped(std::string_view bytes) {
    std::string out;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            } else {
                out += ch;
            }
        }
    }
    return out;
}

// An excerpt for one output line, the change in `colour` when given.
std::string shown(const tressel::Excerpt& e, const char* colour) {
    const std::string_view text = e.text;
    std::string out = e.cutStart ? "\u2026" : "";
    out += escaped(text.substr(0, e.markStart));
    if (colour != nullptr) out += colour;
    out += escaped(text.substr(e.markStart, e.markLength));
    if (colour != nullptr) out += "\033[0m";
    out += escaped(text.substr(e.markStart + e.markLength));
    if (e.cutEnd) out += "\u2026";
    return out;
}

std::string describe(const tressel::FilePreview& f) {
    if (!f.error.empty()) return f.error;
    if (f.sameFileAs) return "same file as entry " + std::to_string(*f.sameFileAs + 1);
    if (f.replacements == 0) return "no match";
    std::string s = std::to_string(f.replacements) + (f.replacements == 1 ? " replacement" : " replacements");
    if (f.matchesCut()) s += " (first " + std::to_string(f.matches.size()) + " shown)";
    return s;
}

int preview(const std::vector<std::string>& files, const tressel::ReplaceSettings& settings) {
    const bool colour = ::isatty(STDOUT_FILENO) == 1;
    tressel::EditBuffer buffer;
    tressel::PreviewOptions options;
    bool failed = false;
    options.onFile = [&](std::size_t, tressel::FilePreview&& f) {
        if (!f.error.empty()) {
            std::fflush(stdout);
            printLine(stderr, f.path, f.error);
        } else {
            printLine(stdout, f.path, describe(f));
        }
        for (const tressel::PreviewMatch& m : f.matches) {
            std::printf("%s:%llu:%llu: %s \u2192 %s\n", f.path.c_str(), static_cast<unsigned long long>(m.line),
                        static_cast<unsigned long long>(m.column), shown(m.before, colour ? "\033[1;31m" : nullptr).c_str(),
                        shown(m.after, colour ? "\033[1;32m" : nullptr).c_str());
        }
        if (!f.error.empty()) failed = true;
    };
    const auto report = tressel::runPreview(files, settings, buffer, options);
    if (!report) {
        std::fprintf(stderr, "tressel-batch: %s\n", report.error().message.c_str());
        return kRefused;
    }
    return failed ? kSomeFailed : kAllOk;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");

    tressel::ReplaceSettings settings;  // match case on, limit "99"
    bool keepJournal = true;
    bool followProgress = false;
    bool previewOnly = false;
    if (argc == 2 && std::string_view(argv[1]) == "--undo-last") {
        try {
            return undoLast();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tressel-batch: %s\n", e.what());
            return kSomeFailed;
        }
    }
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--ignore-case") {
            settings.matchCase = false;
        } else if (arg == "--preview") {
            previewOnly = true;
        } else if (arg == "--no-journal") {
            keepJournal = false;
        } else if (arg == "--progress") {
            followProgress = true;
        } else if (arg == "--undo-last") {
            return usage("--undo-last takes no other arguments");
        } else if (arg == "--limit") {
            if (i + 1 >= argc) return usage("--limit needs a value");
            settings.passLimitText = argv[++i];
        } else if (arg.starts_with("--limit=")) {
            settings.passLimitText = std::string(arg.substr(8));
        } else if (arg.size() > 1 && arg.front() == '-') {
            return usage(("unknown option " + std::string(arg)).c_str());
        } else {
            break;
        }
    }
    if (argc - i < 3) return usage("FIND, REPLACE and at least one FILE are needed");
    settings.findText = argv[i];
    settings.replacement = argv[i + 1];
    const std::vector<std::string> files(argv + i + 2, argv + argc);

    if (previewOnly && followProgress) return usage("--progress follows a run, not a preview");

    try {
        if (previewOnly) return preview(files, settings);
        tressel::EditBuffer buffer;
        tressel::Journal journal(tressel::Journal::defaultDir());
        tressel::BatchOptions options;
        if (keepJournal) options.journal = &journal;
        tressel::BatchProgress progress;
        std::mutex mutex;
        std::condition_variable wake;
        bool done = false;
        std::thread follower;
        if (followProgress) {
            options.progress = &progress;
            follower = std::thread([&] {
                std::unique_lock lock(mutex);
                while (!wake.wait_for(lock, std::chrono::milliseconds(200), [&] { return done; }))
                    std::fprintf(stderr, "%zu of %zu: %d%%\n", progress.entry.load(), files.size(),
                                 progress.percentOfFile());
            });
        }
        struct StopFollowing {
            std::mutex& mutex;
            std::condition_variable& wake;
            bool& done;
            std::thread& follower;
            ~StopFollowing() {
                if (!follower.joinable()) return;
                {
                    std::lock_guard lock(mutex);
                    done = true;
                }
                wake.notify_all();
                follower.join();
            }
        } stopFollowing{mutex, wake, done, follower};
        const auto report = tressel::runBatch(
            files, settings, buffer,
            [](std::string_view status) {
                std::fwrite(status.data(), 1, status.size(), stdout);
                std::fputc('\n', stdout);
            },
            options);
        if (!report) {
            std::fprintf(stderr, "tressel-batch: %s\n", report.error().message.c_str());
            return kRefused;
        }
        for (const tressel::FileReport& f : report->files) {
            if (!f.ok) {
                printLine(stderr, f.path, f.error);
            } else if (keepJournal && f.written && !f.undoable) {
                printLine(stdout, f.path, f.describe() + "; cannot be undone: " + f.notUndoableReason);
            } else {
                printLine(stdout, f.path, f.describe());
            }
        }
        // The account is complete: show it before the old files' space is
        // handed back on the way out.
        std::fflush(stdout);
        return report->failedCount() == 0 ? kAllOk : kSomeFailed;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tressel-batch: %s\n", e.what());
        return kSomeFailed;
    }
}
