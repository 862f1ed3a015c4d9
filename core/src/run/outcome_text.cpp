// SPDX-License-Identifier: Apache-2.0
// Every per-file outcome in words, for the driver's lines, the windows'
// models and the reports' own texts.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "io/file_metadata.h"
#include "tressel/batch.h"
#include "tressel/display_name.h"
#include "tressel/journal.h"

namespace tressel {

// Turns the flags and messages of per-file results into short texts. One classification of a
// report's flags comes first, and the one-line description and the longer details both switch on
// it, so the two agree about what happened to a file. Undo results are worded from their own
// restored flag. Metadata that could not be kept is grouped by reason into a single line.
FileReport::Outcome FileReport::outcome() const {
    // The order decides when several flags are set: a stopped or repeated entry is named as such
    // even if ok is false.
    if (stopped) return Outcome::Stopped;
    if (sameFileAs) return Outcome::SameFile;
    if (!ok) return Outcome::Failed;
    return written ? Outcome::Rewritten : Outcome::NoMatch;
}

std::string FileReport::describe() const {
    switch (outcome()) {
    case Outcome::Rewritten:
        // With 3 replacements and 2 left by the limit this gives "3 replacements; the limit
        // stopped 2 more".
        return std::to_string(replacements) + (replacements == 1 ? " replacement" : " replacements") +
               (limitReached ? "; the limit stopped " + std::to_string(remaining) + " more" : std::string()) +
               (metadataWarning.empty() ? std::string() : "; " + metadataWarning);
    case Outcome::NoMatch:
        return "no match";
    case Outcome::SameFile:
        // Entry indexes count from 0 and the text from 1, so a repeat of index 0 reads "same file
        // as entry 1". A repeat that is not ok shows its error instead.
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
        if (metadataWarning.empty()) return notUndoableText();
        // Here the text after the semicolon cannot be empty, since the file is rewritten and not
        // undoable.
        return undoable ? metadataWarning : metadataWarning + "; " + notUndoableText();
    case Outcome::Failed:
    case Outcome::SameFile:
        return ok ? std::string() : error;
    case Outcome::NoMatch:
    case Outcome::Stopped:
        break;
    }
    return {};
}

std::string FileReport::notUndoableText() const {
    // Empty unless the file was rewritten without a way back, so callers can return the text
    // without testing first.
    if (outcome() != Outcome::Rewritten || undoable) return {};
    return notUndoableReason.empty() ? std::string("cannot be undone") : "cannot be undone: " + notUndoableReason;
}

std::string UndoFileReport::describe() const {
    if (!restored) return reason;
    return restoredBut.empty() ? std::string("restored") : "restored, but " + restoredBut;
}

std::string UndoFileReport::details() const { return restored ? restoredBut : reason; }

namespace filemeta {

namespace {

// Past this many names in one line the rest are only counted.
constexpr std::size_t kNamesShown = 5;

// "a", "a and b", "a, b and c".
std::string joined(const std::vector<std::string>& items) {
    std::string s;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The last item gets " and ", the ones between a comma; a single item stands alone and an
        // empty list gives an empty string.
        if (i > 0) s += i + 1 == items.size() ? " and " : ", ";
        s += items[i];
    }
    return s;
}

}  // namespace

std::string MetadataCopy::text(std::string_view verb) const {
    std::vector<std::string> reasons;
    for (const NotKept& n : notKept) {
        // Each reason is kept once, in order of first appearance, which fixes the order of the
        // clauses below.
        if (std::find(reasons.begin(), reasons.end(), n.reason) == reasons.end()) reasons.push_back(n.reason);
    }
    std::string line;
    for (const std::string& reason : reasons) {
        std::vector<std::string> items;
        std::vector<std::string> attributes;
        for (const NotKept& n : notKept) {
            if (n.reason != reason) continue;
            if (n.xattr.empty())
                items.push_back(n.what);
            else
                attributes.push_back(quoteName(n.xattr));
        }
        // Seven attributes become five names and "2 more", joined as "a, b, c, d, e and 2 more".
        if (attributes.size() > kNamesShown) {
            const std::size_t rest = attributes.size() - kNamesShown;
            attributes.resize(kNamesShown);
            attributes.push_back(std::to_string(rest) + " more");
        }
        // The attributes join the other items as one entry, placed last. A shortened list holds
        // six strings here, so it takes the plural.
        if (!attributes.empty())
            items.push_back((attributes.size() == 1 ? "the extended attribute " : "the extended attributes ") +
                            joined(attributes));
        if (!line.empty()) line += "; ";
        line += joined(items) + " could not be " + std::string(verb);
        if (!reason.empty()) line += ": " + reason;
    }
    return line;
}

}  // namespace filemeta

}  // namespace tressel
