// SPDX-License-Identifier: Apache-2.0
// tressel-walk: walks a folder as the window's "Add Folder" does, for tests
// and benchmarks.
//
//   tressel-walk [--include PATTERNS] [--exclude PATTERNS] [--hidden]
//                [--binary] [--git-ignored] [--] FOLDER
//
// Prints every file taken, one per line, then a summary of what was skipped
// (and every problem, as 'path: reason') on standard error. Exit status: 0
// the walk ran, 1 some folder or file could not be read, 2 the folder could
// not be opened or the command line was wrong.

#include <cstdio>
#include <string>
#include <string_view>

#include "tressel/folder_walk.h"

namespace {

int usage(const char* message) {
    if (message != nullptr) std::fprintf(stderr, "tressel-walk: %s\n", message);
    std::fputs("usage: tressel-walk [--include PATTERNS] [--exclude PATTERNS] [--hidden] [--binary]"
               " [--git-ignored] [--] FOLDER\n",
               stderr);
    return 2;
}

unsigned long long u(std::uint64_t n) { return static_cast<unsigned long long>(n); }

}  // namespace

int main(int argc, char** argv) {
    tressel::WalkOptions options;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--hidden") options.includeHidden = true;
        else if (arg == "--binary") options.includeBinary = true;
        else if (arg == "--git-ignored") options.includeGitIgnored = true;
        else if ((arg == "--include" || arg == "--exclude") && i + 1 < argc)
            (arg == "--include" ? options.include : options.exclude) = tressel::splitPatterns(argv[++i]);
        else if (arg.size() > 1 && arg[0] == '-') return usage("unknown option or missing value");
        else break;
    }
    if (argc - i != 1) return usage("one folder expected");

    const auto report = tressel::walkFolder(argv[i], options);
    if (!report) {
        std::fprintf(stderr, "tressel-walk: %s\n", report.error().message.c_str());
        return 2;
    }
    std::string listing;
    for (const std::string& f : report->files) {
        listing += f;
        listing += '\n';
    }
    std::fwrite(listing.data(), 1, listing.size(), stdout);
    const tressel::WalkReport& r = *report;
    std::fprintf(stderr,
                 "found %llu; skipped %llu: version control %llu+%llu, hidden %llu+%llu, excluded %llu+%llu, not included %llu, "
                 "links to folders %llu, not regular %llu, ignored by git %llu+%llu, binary %llu, "
                 "unreadable %llu (files+folders)\n",
                 u(r.files.size()), u(r.skippedCount()), u(r.versionControl.files), u(r.versionControl.folders),
                 u(r.hidden.files), u(r.hidden.folders),
                 u(r.excluded.files), u(r.excluded.folders), u(r.notIncluded), u(r.linkedFolders),
                 u(r.notRegular), u(r.gitIgnored.files), u(r.gitIgnored.folders), u(r.binary),
                 u(r.problems.size()));
    for (const tressel::WalkProblem& p : r.gitWarnings)
        std::fprintf(stderr, "%s: git ignore rules not applied: %s\n", p.path.c_str(), p.reason.c_str());
    for (const tressel::WalkProblem& p : r.problems) std::fprintf(stderr, "%s: %s\n", p.path.c_str(), p.reason.c_str());
    return std::fflush(stdout) == 0 && r.problems.empty() ? 0 : 1;
}
