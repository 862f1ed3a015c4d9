// SPDX-License-Identifier: Apache-2.0
#include "io/file_metadata.h"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <type_traits>

#include "io/system_error.h"

namespace tressel::filemeta {

namespace {

using fileio::systemReason;

bool unsupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS; }

struct AclDeleter {
    void operator()(void* acl) const { ::acl_free(acl); }
};
using Acl = std::unique_ptr<std::remove_pointer_t<acl_t>, AclDeleter>;

// A value of `fd`'s attribute `name`, or errno. The size can change between
// the two calls; then it is asked again.
int readAttribute(int fd, const char* name, std::string& value) {
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
        if (size < 0) return errno;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::fgetxattr(fd, name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return 0;
        }
        if (errno != ERANGE) return errno;
    }
}

// The names `fd` lists, NUL-separated, or errno.
int listAttributes(int fd, std::string& names) {
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) return errno;
        names.resize(static_cast<std::size_t>(size));
        if (size == 0) return 0;
        const ssize_t got = ::flistxattr(fd, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return 0;
        }
        if (errno != ERANGE) return errno;
    }
}

// Sets the owner, mask and other entries of `acl` to those bits of `mode`.
bool takeModeBits(acl_t acl, mode_t mode) {
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        if (::acl_get_tag_type(entry, &tag) != 0) return false;
        unsigned bits;
        if (tag == ACL_USER_OBJ)
            bits = (mode >> 6) & 7;
        else if (tag == ACL_MASK)
            bits = (mode >> 3) & 7;
        else if (tag == ACL_OTHER)
            bits = mode & 7;
        else
            continue;
        acl_permset_t perms;
        if (::acl_get_permset(entry, &perms) != 0 || ::acl_clear_perms(perms) != 0) return false;
        if ((bits & 4) && ::acl_add_perm(perms, ACL_READ) != 0) return false;
        if ((bits & 2) && ::acl_add_perm(perms, ACL_WRITE) != 0) return false;
        if ((bits & 1) && ::acl_add_perm(perms, ACL_EXECUTE) != 0) return false;
        if (::acl_set_permset(entry, perms) != 0) return false;
    }
    return true;
}

// True when `fd` has an ACL with entries beyond its mode bits; errno in `err`.
bool hasExtendedAcl(int fd, int& err) {
    err = 0;
    const Acl acl(::acl_get_fd(fd));
    if (!acl) {
        err = errno;
        return false;
    }
    const int equiv = ::acl_equiv_mode(acl.get(), nullptr);
    if (equiv < 0) err = errno;
    return equiv == 1;
}

constexpr const char* kAccessAcl = "system.posix_acl_access";

// `listed`: whether `fromFd` lists an access ACL among its attributes (the
// file systems list it wherever a file has one), so that a file with none
// costs one look at `toFd` only.
void copyAcl(int fromFd, int toFd, bool listed, MetadataCopy& into) {
    const auto notKept = [&](int err) { into.notKept.push_back({"the access control list", {}, systemReason(err)}); };
    if (!listed && ::fgetxattr(toFd, kAccessAcl, nullptr, 0) < 0) {
        if (errno != ENODATA && !unsupported(errno)) notKept(errno);
        return;
    }
    Acl acl(::acl_get_fd(fromFd));
    if (!acl) {
        if (!unsupported(errno)) notKept(errno);
        return;
    }
    const int equiv = ::acl_equiv_mode(acl.get(), nullptr);
    if (equiv < 0) return notKept(errno);
    struct stat st;
    if (::fstat(toFd, &st) != 0) return notKept(errno);
    if (equiv == 0) {
        // An ACL the new file inherited from its directory would widen what
        // its mode bits say.
        int err = 0;
        if (!hasExtendedAcl(toFd, err)) {
            if (err != 0 && !unsupported(err)) notKept(err);
            return;
        }
        acl.reset(::acl_from_mode(st.st_mode));
        if (!acl) return notKept(errno);
    } else if (!takeModeBits(acl.get(), st.st_mode)) {
        return notKept(errno);
    }
    if (::acl_set_fd(toFd, acl.get()) != 0) notKept(errno);
}

bool copiedByAcl(std::string_view name) { return name == kAccessAcl || name == "system.posix_acl_default"; }

// Hashes and signatures of the old content and status, not to be carried
// over to a new content.
bool describesOldContent(std::string_view name) { return name == "security.ima" || name == "security.evm"; }

// The names in flistxattr's NUL-separated list.
std::vector<std::string> splitNames(const std::string& list) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at < list.size();) {
        std::size_t end = list.find('\0', at);
        if (end == std::string::npos) end = list.size();
        if (end > at) names.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

void copyAttributes(int fromFd, int toFd, const std::vector<std::string>& names, MetadataCopy& into) {
    std::string value;
    std::string there;
    for (const std::string& name : names) {
        if (copiedByAcl(name) || describesOldContent(name)) continue;
        if (const int err = readAttribute(fromFd, name.c_str(), value); err != 0) {
            // Removed since the list was taken: nothing to copy.
            if (err != ENODATA) into.notKept.push_back({{}, name, systemReason(err)});
            continue;
        }
        if (::fsetxattr(toFd, name.c_str(), value.data(), value.size(), 0) == 0) continue;
        const int err = errno;
        // A label the system already gave the new file counts as kept.
        if (readAttribute(toFd, name.c_str(), there) == 0 && there == value) continue;
        into.notKept.push_back({{}, name, systemReason(err)});
    }
}

}  // namespace

MetadataCopy copyFileMetadata(int fromFd, int toFd) {
    MetadataCopy copy;
    std::string list;
    const int listErr = listAttributes(fromFd, list);
    const std::vector<std::string> names = splitNames(list);
    // Where the list cannot be read, whether there is an ACL is for libacl to find out.
    const bool aclListed = listErr == 0 ? std::find(names.begin(), names.end(), kAccessAcl) != names.end()
                                        : !unsupported(listErr);
    copyAcl(fromFd, toFd, aclListed, copy);
    if (listErr != 0 && !unsupported(listErr))
        copy.notKept.push_back({"the extended attributes", {}, systemReason(listErr)});
    copyAttributes(fromFd, toFd, names, copy);
    return copy;
}

void checkOwnerAndMode(const struct stat& wanted, const struct stat& now, MetadataCopy& into) {
    const std::string reason = systemReason(EPERM);
    if (now.st_uid != wanted.st_uid) into.notKept.push_back({"the owner", {}, reason});
    if (now.st_gid != wanted.st_gid) into.notKept.push_back({"the group", {}, reason});
    if ((now.st_mode & 07777) != (wanted.st_mode & 07777)) into.notKept.push_back({"the permissions", {}, reason});
}

}  // namespace tressel::filemeta
