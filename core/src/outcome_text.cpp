// Every per-file outcome in words, for the driver's lines, the windows'
// models and the reports' own texts.

#include <string>

#include "tressel/batch.h"
#include "tressel/journal.h"

namespace tressel {

// Puts the result of one file, or of undoing it, into words. The order of the tests in outcome()
// settles mixed states: a stop outranks the rest, and a set sameFileAs outranks a failure.
// describe() and details() both switch on that one value, so the short and the longer text follow
// the same case.
FileReport::Outcome FileReport::outcome() const {
    if (stopped) return Outcome::Stopped;
    if (sameFileAs) return Outcome::SameFile;
    if (!ok) return Outcome::Failed;
    return written ? Outcome::Rewritten : Outcome::NoMatch;
}

std::string FileReport::describe() const {
    switch (outcome()) {
    case Outcome::Rewritten:
        return std::to_string(replacements) + (replacements == 1 ? " replacement" : " replacements");
    case Outcome::NoMatch:
        return "no match";
    case Outcome::SameFile:
        // The index counts from zero and is shown from one: 0 reads "same file as entry 1".
        return ok ? "same file as entry " + std::to_string(*sameFileAs + 1) : error;
    case Outcome::Stopped:
        return "not processed (stopped)";
    case Outcome::Failed:
        break;
    }
    return error;
}

std::string FileReport::details() const {
    switch (outcome()) {
    case Outcome::Rewritten:
        if (undoable) return {};
        return notUndoableReason.empty() ? std::string("cannot be undone")
                                         : "cannot be undone: " + notUndoableReason;
    case Outcome::Failed:
    case Outcome::SameFile:
        // SameFile can come with ok false, as outcome() looks at sameFileAs first.
        return ok ? std::string() : error;
    case Outcome::NoMatch:
    case Outcome::Stopped:
        break;
    }
    return {};
}

std::string UndoFileReport::describe() const {
    if (!restored) return reason;
    return restoredBut.empty() ? std::string("restored") : "restored, but " + restoredBut;
}

std::string UndoFileReport::details() const { return restored ? restoredBut : reason; }

}  // namespace tressel
