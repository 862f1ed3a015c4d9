// Placeholder until the journal's implementation is merged: the journal
// keeps nothing, so there is never a run to undo.

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "tressel/journal.h"

namespace tressel {

// Provides a journal without any runs: history is empty and both undo calls return an error. The
// working parts are the tallies over an UndoReport's files, the choice of the default folder, and
// forget, which deletes the journal's folder with everything in it.
std::size_t UndoReport::restoredCount() const {
    std::size_t n = 0;
    for (const UndoFileReport& f : files) n += f.restored ? 1 : 0;
    return n;
}

std::size_t UndoReport::leftCount() const { return files.size() - restoredCount(); }

std::vector<std::string> UndoReport::leftLines() const {
    std::vector<std::string> lines;
    for (const UndoFileReport& f : files)
        if (!f.restored) lines.push_back(f.path + ": " + f.reason);
    return lines;
}

Journal::Journal(std::string dir, JournalLimits limits) : dir_(std::move(dir)), limits_(limits) {}

std::string Journal::defaultDir() {
    // A relative XDG_STATE_HOME is passed over in favour of HOME. When neither can be used the
    // result is an empty string, which the caller has to expect.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return std::string(state) + "/tressel";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return std::string(home) + "/.local/state/tressel";
    return {};
}

Result<std::vector<RunSummary>> Journal::history() const { return std::vector<RunSummary>{}; }

Result<UndoReport> Journal::undo(const std::string&, const StatusCallback&) { return Error{"there is no such run"}; }

Result<UndoReport> Journal::undoLast(const StatusCallback&) { return Error{"there is no run to undo"}; }

Result<void> Journal::forget() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    // remove_all does not treat a missing folder as an error, so forgetting twice succeeds.
    if (ec) return Error{"cannot delete " + dir_ + ": " + ec.message()};
    return {};
}

void waitForReleases() {}

}  // namespace tressel
