// SPDX-License-Identifier: Apache-2.0
#pragma once

// What a file carries besides its content, mode and owner: its POSIX access
// control list and its extended attributes, copied from a file to the new
// file that replaces it, with a plain account of what could not be copied.

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

namespace tressel::filemeta {

// One thing a new file could not be given.
struct NotKept {
    // "the owner", "the group", "the permissions", "the access control list",
    // or "the extended attributes" when they could not even be read
    std::string what;
    std::string xattr;   // the extended attribute's name, when it is one (then `what` is empty)
    std::string reason;  // the system's reason, e.g. "Operation not permitted"
};

// What copyFileMetadata (and checkOwnerAndMode) could not carry over.
struct MetadataCopy {
    std::vector<NotKept> notKept;

    bool complete() const { return notKept.empty(); }
    // Empty when complete; else one line naming everything not carried over,
    // grouped by reason, with `verb` as in "could not be <verb>":
    // "the access control list and the extended attribute user.x could not be
    // kept: Operation not permitted". Attribute names are quoted as file
    // names are (see quoteName); past a few names the rest are counted.
    // Worded with every other per-file outcome, in outcome_text.cpp.
    std::string text(std::string_view verb) const;
};

// Gives the open file `toFd` the access control list and extended attributes
// of the open file `fromFd`.
//
// - The ACL: where `fromFd` has entries beyond its mode bits (named users or
//   groups, a mask), `toFd` gets them, with its owner, mask and other
//   entries taken from `toFd`'s own mode bits, so its mode is not changed.
//   Where `fromFd` has none, any ACL `toFd` inherited from its directory's
//   default ACL is removed, so that its mode bits alone decide again.
// - Every extended attribute `fromFd` lists (user.*, security.*, trusted.*
//   as far as the caller may see them, and any other the file system lists)
//   is set on `toFd` to the same value; one `toFd` already has with that
//   value counts as copied. Not copied: the ACLs' own attributes (above), and
//   security.ima and security.evm, which describe the old content and are
//   the system's to compute for the new file. Attributes `toFd` has that
//   `fromFd` has not are left alone (labels the system gives every new file).
//
// Call it once the content is written and the owner and mode are set: a
// change of owner clears security.capability, and a chmod rewrites an ACL's
// mask. Never fails as a whole: whatever could not be read from `fromFd`
// (other than a file system having no ACLs or attributes at all) or set on
// `toFd` is listed in the result, and `toFd` keeps the rest.
MetadataCopy copyFileMetadata(int fromFd, int toFd);

// Adds "the owner", "the group" and "the permissions" to `into` where `now`
// (a new file's status) differs from `wanted` in them: the call that set
// them is allowed to keep what it could not give (see giveOwnerAndMode).
void checkOwnerAndMode(const struct stat& wanted, const struct stat& now, MetadataCopy& into);

}  // namespace tressel::filemeta
