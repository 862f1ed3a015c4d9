// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tressel/result.h"

namespace tressel {

// Whether `name` matches the glob `pattern`, whole name against whole
// pattern, character by character (in the manner of fnmatch(3) with no
// flags in a UTF-8 locale, but the same in every locale). A character is a well-formed UTF-8 sequence; any other byte
// is a character of its own, so names that are not UTF-8 match byte by byte.
//
//   *      any run of characters, none included
//   ?      any one character
//   [set]  one character of the set: single characters, ranges such as a-z
//          or à-ÿ (by code point, a byte that is not UTF-8 sorting after
//          every code point; a range whose ends are reversed holds nothing)
//          and classes [:alpha:], [:digit:], [:alnum:], [:upper:],
//          [:lower:], [:space:], [:blank:], [:punct:], [:graph:], [:print:],
//          [:cntrl:], [:xdigit:] (for ASCII as in the C locale, beyond it by
//          Unicode's properties; a byte that is not UTF-8 is in none, and an
//          unknown class holds nothing); '!' or '^' right after '[' takes the
//          complement; ']' right after '[' (or after '[!') belongs to the
//          set; '\' inside takes the next character as itself
//   \c     the character c itself (a trailing '\' is a backslash)
//
// Every other character matches only itself: the match is case-sensitive
// and compares exact bytes. A '[' without its closing ']' is a plain '['.
// Nothing is special about '.' or '/'.
//
// Any pattern and name are accepted. Cost: at most about
// |pattern| * |name| steps (never exponential), no allocation, no exceptions.
bool matchesGlob(std::string_view pattern, std::string_view name) noexcept;

// Whether the entry at `path` (below the walked folder, its segments joined
// by '/', no leading or trailing '/') matches `pattern` as a line of a git
// ignore file does; `folder` tells whether the entry is a folder.
//   - a pattern without '/' (a trailing one aside) matches the base name at
//     any depth, by matchesGlob;
//   - otherwise it matches the whole path, segment by segment by
//     matchesGlob ('*', '?' and sets never match '/'); a leading '/' only
//     says so; a segment "**" takes any number of folders, none included,
//     so "**/x" is x at any depth, "x/**" everything inside x and "a/**/b"
//     b anywhere below a, a/b included;
//   - a trailing '/' matches folders only.
// An empty pattern or path matches nothing. No '!' negation.
bool matchesPathGlob(std::string_view pattern, std::string_view path, bool folder) noexcept;

// Splits a list of patterns as the user types it: patterns are separated by
// ';' and line breaks; a space or tab inside a pattern is part of it, those
// around it are dropped. A backslash keeps the byte after it in the pattern
// (so "\ " and "\;" stay, still escaped, for matchesGlob). Empty pieces are
// dropped: "", " ; " give no pattern.
std::vector<std::string> splitPatterns(std::string_view text);

// What walkFolder takes in and what it leaves out.
struct WalkOptions {
    // Patterns of matchesPathGlob, against the path below the walked folder.
    // A file is taken when it matches one of these, or a folder-only pattern
    // (trailing '/') matches a folder it is in; none means all.
    std::vector<std::string> include;
    // A file or folder matching one of these is left out, a folder with
    // everything under it.
    std::vector<std::string> exclude;
    // Names starting with '.' (files and folders) are left out unless set.
    bool includeHidden = false;
    // Files that look binary are left out unless set: a NUL byte in the first
    // 8 KiB, unless the file starts with a UTF-16 or UTF-32 byte-order mark
    // (FF FE, FE FF, 00 00 FE FF). Those whose NULs all fall in every other
    // byte, in at least half of those, are counted apart as UTF-16 without a
    // byte-order mark. When set, files are not opened at all.
    bool includeBinary = false;
    // Inside a git work tree, files and folders that git ignores (its ignore
    // rules, and not tracked in its index) are left out unless set.
    bool includeGitIgnored = false;
    // Folders never entered, whatever else is set (Tressel's own: the undo
    // journal's store, the settings). Each is known by its identity (device
    // and inode) when the walk starts, so any path to it is caught; one that
    // does not exist then is passed over.
    std::vector<std::string> neverEnter;
};

// Shared with a running walk from other threads.
struct WalkProgress {
    // Set to stop the walk soon (between two entries).
    std::atomic<bool> stop{false};
    // Files taken so far; grows while the walk runs (a walk adds to what
    // it holds, so one progress may count several walks).
    std::atomic<std::uint64_t> found{0};
};

// A path the walk could not look into, and why.
struct WalkProblem {
    std::string path;
    std::string reason;  // the system's reason, or what was wrong
};

// Entries left out for one reason: files, and folders (counted once each,
// nothing under them counted).
struct SkipCount {
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
    std::uint64_t total() const { return files + folders; }
};

// Whether `name` is the name of a version-control folder: ".git", ".hg",
// ".svn", ".bzr" or "CVS". The walk never takes anything inside one.
bool isVersionControlName(std::string_view name) noexcept;

// What a walk found and everything it left out, by reason. Every entry under
// the root that is looked at is taken or counted under exactly one reason,
// checked in this order: version control, hidden, excluded, link to a folder
// or not a regular file, not included (files), ignored by git, unreadable,
// looking like UTF-16 without a byte-order mark or looking binary (files).
// Nothing under a skipped folder is looked at. A folder of
// WalkOptions::neverEnter is counted as one once it is reached (after the
// reasons that leave out folders by name or by git), a link to a file in one
// once the link is seen to lead to a regular file (before the include
// patterns).
struct WalkReport {
    // The files taken: root + "/" + the path below it, as bytes. Order: each
    // folder's files by byte order of their names, then its folders the same
    // way, each walked whole before the next (depth first).
    std::vector<std::string> files;
    // Version-control folders (see isVersionControlName), whatever the
    // options, and ".git" entries that are not folders (a work tree's link to
    // its repository). A root inside such a folder is counted as one and
    // nothing is taken from it.
    SkipCount versionControl;
    SkipCount hidden;
    SkipCount excluded;
    std::uint64_t notIncluded = 0;     // files matching no include pattern
    // The patterns of WalkOptions::include and exclude that matched no entry
    // the walk looked at, in their order (an exclude pattern matched only by
    // what an earlier reason left out counts as matching nothing).
    std::vector<std::string> unmatchedInclude;
    std::vector<std::string> unmatchedExclude;
    std::uint64_t linkedFolders = 0;   // symbolic links to folders: never followed
    std::uint64_t notRegular = 0;      // devices, FIFOs, sockets, dangling links
    SkipCount gitIgnored;
    // Folders of WalkOptions::neverEnter (a root inside one is counted as
    // one and nothing is taken from it), and links to files inside them.
    SkipCount ownFolders;
    std::uint64_t binary = 0;
    // Files that look binary because they look like UTF-16 without a
    // byte-order mark (see WalkOptions::includeBinary).
    std::uint64_t utf16WithoutMark = 0;
    // Folders that could not be listed and files that could not be read for
    // the binary check, each with its reason, folders reached a second time
    // (a bind mount) and folders replaced during the walk. Each counts as
    // one skipped entry.
    std::vector<WalkProblem> problems;
    // A git work tree whose ignore rules could not be read (its files are
    // then taken as if there were no git): the folder, or the git file that
    // could not be read safely, and the reason.
    std::vector<WalkProblem> gitWarnings;
    // The walk was stopped: `files` holds those found before, in the same
    // order (a prefix of the whole walk's); the counts cover what was looked
    // at.
    bool stopped = false;

    // Every count above plus the problems: all entries left out.
    std::uint64_t skippedCount() const;
};

// Whether each of `names` names a folder, its links followed (stat(2));
// a name that cannot be looked at is not one. A long list is looked at on
// several threads.
std::vector<bool> foldersAmong(const std::vector<std::string>& names);

// Walks the folder `root` recursively and returns every regular file under it
// that `options` takes, with everything else counted by reason. Nothing
// inside a version-control folder or a folder of options.neverEnter is
// taken, whatever the options.
//
// A symbolic link to a regular file is a file (its own path is given); links
// to folders are never followed, so no walk loops. Each folder is opened
// from its parent's open descriptor without following links, and taken only
// while its path still names it, so a folder swapped for a link during the
// walk cannot lead it outside root (such a folder is one of `problems`);
// files are read for the binary check only in the folder listed. Folders
// are walked across mount points; a folder reached a second time (through a
// bind mount) is reported in `problems` and not walked again. A folder that cannot be read
// is reported in `problems` and skipped; the walk goes on. Git ignore rules
// come from the work tree that holds root, and from any work tree found
// below it (a folder holding ".git"), through libgit2.
//
// Git files that libgit2 would read (the ignore files, the repository's
// config, index and excludes, the user's configuration and excludes file,
// and the files any configuration includes) are checked first: one that is not a regular file (a FIFO would block
// libgit2 for good) is one of `gitWarnings`, and the work tree, or the
// folder holding that ignore file, is walked as if there were no git.
//
// Fails (with the system's reason) only when root itself cannot be opened as
// a folder, or when memory runs out. `progress`, when given, may be polled
// and stopped from any thread (its count is brought up to date every few
// hundredths of a second); the walk then runs on a thread of its own, and a
// stop ends this call within about half a second in every case: should the
// walk be waiting then in a call that does not return (libgit2 reading a
// file made a FIFO after it was checked), that thread is left behind and
// the report is `stopped` with no files and a problem for root saying so. Git and the binary check run on a few threads
// of the walk's own, each with its own copy of the process's file descriptor
// table (so a descriptor the caller closes meanwhile stays open in them until
// the walk returns); the result does not depend on their timing unless the
// walk is stopped. Thread-safe: walks share nothing.
Result<WalkReport> walkFolder(const std::string& root, const WalkOptions& options,
                              WalkProgress* progress = nullptr);

}  // namespace tressel
