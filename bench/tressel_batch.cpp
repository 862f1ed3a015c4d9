// tressel-batch: runs the same batch as the window's "Find and Replace",
// for tests and benchmarks.
//
//   tressel-batch [--ignore-case] [--limit TEXT] [--] FIND REPLACE FILE...
//
// Match case is on and the limit is "99" unless told otherwise. Each status
// text goes to standard output on its own line, each failure to standard
// error as 'path: reason'. Exit status: 0 every file succeeded, 1 some
// failed, 2 the settings were refused or the command line was wrong.

#include <clocale>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "tressel/batch.h"
#include "tressel/edit_buffer.h"
#include "tressel/replace.h"

namespace {

constexpr int kAllOk = 0;
constexpr int kSomeFailed = 1;
constexpr int kRefused = 2;

int usage(const char* message) {
    if (message != nullptr) std::fprintf(stderr, "tressel-batch: %s\n", message);
    std::fputs("usage: tressel-batch [--ignore-case] [--limit TEXT] [--] FIND REPLACE FILE...\n", stderr);
    return kRefused;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");

    tressel::ReplaceSettings settings;  // match case on, limit "99"
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--ignore-case") {
            settings.matchCase = false;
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

    try {
        tressel::EditBuffer buffer;
        const auto report = tressel::runBatch(files, settings, buffer, [](std::string_view status) {
            std::fwrite(status.data(), 1, status.size(), stdout);
            std::fputc('\n', stdout);
        });
        if (!report) {
            std::fprintf(stderr, "tressel-batch: %s\n", report.error().message.c_str());
            return kRefused;
        }
        for (const std::string& line : report->failureLines()) std::fprintf(stderr, "%s\n", line.c_str());
        return report->failedCount() == 0 ? kAllOk : kSomeFailed;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tressel-batch: %s\n", e.what());
        return kSomeFailed;
    }
}
