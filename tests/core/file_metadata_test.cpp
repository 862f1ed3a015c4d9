// SPDX-License-Identifier: Apache-2.0
#include "io/file_metadata.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tressel/batch.h"
#include "tressel/journal.h"
#include "scratch_dir.h"

namespace {

using namespace tressel::testing;
using tressel::BatchOptions;
using tressel::BatchReport;
using tressel::EditBuffer;
using tressel::Journal;
using tressel::ReplaceSettings;
using tressel::UndoReport;
using tressel::filemeta::MetadataCopy;
using tressel::filemeta::NotKept;

ReplaceSettings catToDog() {
    ReplaceSettings s;
    s.findText = "cat";
    s.replacement = "dog";
    return s;
}
const char* const kOld = "a cat\n";
const char* const kNew = "a dog\n";

// The file's access ACL in short text with numeric ids ("u::rw-,g::r--,o::r--"
// for one its mode bits alone describe), or why it cannot be read.
std::string aclOf(const std::string& p) {
    acl_t acl = ::acl_get_file(p.c_str(), ACL_TYPE_ACCESS);
    if (acl == nullptr) return "no ACL: " + reasonFor(errno);
    char* text = ::acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE | TEXT_NUMERIC_IDS);
    std::string s = text != nullptr ? text : "unprintable ACL";
    ::acl_free(text);
    ::acl_free(acl);
    return s;
}

std::string setAcl(const std::string& p, const std::string& text, acl_type_t type = ACL_TYPE_ACCESS) {
    acl_t acl = ::acl_from_text(text.c_str());
    if (acl == nullptr) return "bad ACL text " + text;
    const int rc = ::acl_set_file(p.c_str(), type, acl);
    ::acl_free(acl);
    return rc == 0 ? std::string() : "cannot set the ACL of " + p + ": " + reasonFor(errno);
}

// Every extended attribute of the file but the ACLs' own, with its value.
std::map<std::string, std::string> attributesOf(const std::string& p) {
    std::map<std::string, std::string> found;
    std::string names(65536, '\0');
    const ssize_t n = ::llistxattr(p.c_str(), names.data(), names.size());
    EXPECT_GE(n, 0) << p << ": " << reasonFor(errno);
    for (std::size_t at = 0; n > 0 && at < static_cast<std::size_t>(n); at = names.find('\0', at) + 1) {
        const std::string name = names.c_str() + at;
        if (name.rfind("system.posix_acl_", 0) == 0) continue;
        std::string value(65536, '\0');
        const ssize_t v = ::lgetxattr(p.c_str(), name.c_str(), value.data(), value.size());
        EXPECT_GE(v, 0) << p << " " << name << ": " << reasonFor(errno);
        value.resize(v < 0 ? 0 : static_cast<std::size_t>(v));
        found[name] = value;
    }
    return found;
}

std::string setAttributes(const std::string& p, const std::map<std::string, std::string>& attributes) {
    for (const auto& [name, value] : attributes) {
        if (::lsetxattr(p.c_str(), name.c_str(), value.data(), value.size(), 0) != 0)
            return "cannot set " + name + " on " + p + ": " + reasonFor(errno);
    }
    return {};
}

// A file capability (revision 2) that grants binding to low ports.
std::string netBindCapability() {
    vfs_cap_data cap{};
    cap.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
    cap.data[0].permitted = 1u << CAP_NET_BIND_SERVICE;
    return {reinterpret_cast<const char*>(&cap), XATTR_CAPS_SZ_2};
}

// Drops `cap` from this process's effective and permitted sets.
std::string dropCapability(int cap) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return "capget: " + reasonFor(errno);
    data[cap / 32].effective &= ~(1u << (cap % 32));
    data[cap / 32].permitted &= ~(1u << (cap % 32));
    if (::syscall(SYS_capset, &header, data) != 0) return "capset: " + reasonFor(errno);
    return {};
}

std::string runOne(Journal& journal, const std::string& target) {
    EditBuffer buffer;
    BatchOptions options;
    options.journal = &journal;
    auto result = tressel::runBatch({target}, catToDog(), buffer, {}, options);
    if (!result) return "refused: " + result.error().message;
    return result->files.at(0).describe();
}

std::string undoLast(Journal& journal) {
    auto result = journal.undoLast();
    if (!result) return "undo refused: " + result.error().message;
    return result->files.at(0).describe();
}

// Files on a small ext4 (a full store of ACLs and attributes on any kernel),
// and a tmpfs for a journal on another file system.
class MetadataTest : public ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        if (const std::string why = mountExt4("fs"); !why.empty()) GTEST_SKIP() << why;
        if (const std::string why = mountTmpfs("other", "size=8m,mode=1777"); !why.empty()) GTEST_SKIP() << why;
    }

    void TearDown() override {
        tressel::waitForReleases();
        ScratchDirTest::TearDown();
    }
};

struct Kept {
    std::string name;
    mode_t mode;
    uid_t uid;  // 0: root's own file, which the run need not give away
    gid_t gid;
    std::string acl;          // set on the file when not empty
    std::string folderAcl;    // default ACL set on its folder afterwards, when not empty
    std::map<std::string, std::string> attributes;
};

class KeptThroughRunAndUndo : public MetadataTest, public ::testing::WithParamInterface<const char*> {};

// With the journal on the files' own file system the undo links the old file
// back; on another one it writes a copy, which must get them anew.
TEST_P(KeptThroughRunAndUndo, AclAndAttributesKeptExactly) {
    const Kept cases[] = {
        // The mode's group bits show the mask: dropping the ACL would give the group rw.
        {"narrow.txt", 0660, 0, 0, "u::rw-,u:65534:rw-,g::---,m::rw-,o::---", "",
         {{"user.origin", std::string("a\0b", 3)}, {"user.empty", ""}}},
        // A new file there inherits a default ACL the old file does not have.
        {"shared/plain.txt", 0640, 0, 0, "", "u::rwx,u:65534:rwx,g::r-x,m::rwx,o::---", {{"user.x", "1"}}},
        // Given away after it is written, which would clear a capability set before.
        {"privileged.bin", 04755, 4321, 8765, "u::rwx,g::r-x,g:65534:r--,m::r-x,o::r-x", "",
         {{"security.capability", netBindCapability()}, {"trusted.tag", "t"}}},
    };
    std::map<std::string, std::string> acls;
    std::map<std::string, std::map<std::string, std::string>> attributes;
    for (const Kept& c : cases) {
        const std::string p = write("fs/" + c.name, kOld, c.mode);
        ASSERT_EQ(::chown(p.c_str(), c.uid, c.gid), 0) << reasonFor(errno);
        ASSERT_EQ(::chmod(p.c_str(), c.mode), 0);  // chown cleared set-user-ID
        if (!c.acl.empty()) {
            ASSERT_EQ(setAcl(p, c.acl), "");
        }
        if (!c.folderAcl.empty()) {
            ASSERT_EQ(setAcl(std::filesystem::path(p).parent_path(), c.folderAcl, ACL_TYPE_DEFAULT), "");
        }
        ASSERT_EQ(setAttributes(p, c.attributes), "");
        acls[p] = aclOf(p);
        attributes[p] = attributesOf(p);
        ASSERT_EQ(attributes[p], c.attributes) << p;
    }

    Journal journal(path(GetParam()));
    for (const Kept& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = path("fs/" + c.name);
        const ino_t oldIno = lstatOf(p).st_ino;
        EXPECT_EQ(runOne(journal, p), "1 replacement");
        EXPECT_EQ(readFile(p), kNew);
        EXPECT_NE(lstatOf(p).st_ino, oldIno);
        EXPECT_EQ(lstatOf(p).st_mode & 07777, c.mode);
        EXPECT_EQ(lstatOf(p).st_uid, c.uid);
        EXPECT_EQ(lstatOf(p).st_gid, c.gid);
        EXPECT_EQ(aclOf(p), acls[p]);
        EXPECT_EQ(attributesOf(p), attributes[p]);

        EXPECT_EQ(undoLast(journal), "restored");
        EXPECT_EQ(readFile(p), kOld);
        EXPECT_EQ(lstatOf(p).st_mode & 07777, c.mode);
        EXPECT_EQ(lstatOf(p).st_uid, c.uid);
        EXPECT_EQ(aclOf(p), acls[p]);
        EXPECT_EQ(attributesOf(p), attributes[p]);
    }
    EXPECT_TRUE(leftovers(dir_).empty());
}

INSTANTIATE_TEST_SUITE_P(Journal, KeptThroughRunAndUndo, ::testing::Values("fs/journal", "other/journal"),
                         [](const auto& info) { return std::string(info.param[0] == 'f' ? "Same" : "Other") + "FileSystem"; });

TEST_F(MetadataTest, WhatCannotBeKeptIsReportedAndTheFileStillRewritten) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> attributes;
        std::function<std::string()> become;  // in the child, before the run
        std::string journal;
        std::string ran;
        std::string undone;
    };
    const std::string eperm = reasonFor(EPERM);
    const Case cases[] = {
        // The old file is linked back on undo, capability and all.
        {"capability.bin", {{"user.note", "kept"}, {"security.capability", netBindCapability()}},
         [] { return dropCapability(CAP_SETFCAP); }, "fs/journal",
         "1 replacement; the extended attribute security.capability could not be kept: " + eperm, "restored"},
        // Another user's writable file: the new one is the runner's own.
        {"shared/theirs.txt", {{"user.note", "kept"}}, becomeNobody, "other/nobody",
         "1 replacement; the owner and the group could not be kept: " + eperm,
         "restored, but its owner (uid 0), its group (gid 0) could not be put back"},
    };
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);  // for nobody to reach its files
    ASSERT_EQ(::mkdir(path("fs/shared").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(path("fs/shared").c_str(), 0777), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = write("fs/" + c.name, kOld, 0666);
        ASSERT_EQ(setAcl(p, "u::rw-,u:1234:r--,g::rw-,m::rw-,o::rw-"), "");
        ASSERT_EQ(setAttributes(p, c.attributes), "");
        const std::string acl = aclOf(p);

        const std::string outcome = inChild([&] {
            if (std::string why = c.become(); !why.empty()) return why;
            Journal journal(path(c.journal));
            const std::string ran = runOne(journal, p);
            const std::string content = readFile(p);
            return ran + "|" + content + "|" + undoLast(journal);
        });
        EXPECT_EQ(outcome, c.ran + "|" + kNew + "|" + c.undone);
        EXPECT_EQ(readFile(p), kOld);
        EXPECT_EQ(aclOf(p), acl);
        EXPECT_EQ(attributesOf(p), c.attributes);
    }
    EXPECT_TRUE(leftovers(dir_).empty());
}

// Undo's one "restored, but" names what of the owner and of the attributes
// could not be put back, each with its reason.
TEST_F(MetadataTest, UndoSaysInOneLineWhatOfOwnerAndAttributesIsNotBack) {
    const std::string p = write("fs/given.bin", kOld, 0755);
    ASSERT_EQ(::chown(p.c_str(), 4321, 8765), 0) << reasonFor(errno);
    ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
    const std::map<std::string, std::string> attributes = {{"security.capability", netBindCapability()},
                                                           {"user.note", "kept"}};
    ASSERT_EQ(setAttributes(p, attributes), "");

    const std::string outcome = inChild([&] {
        // The journal on another file system: the old content is copied back
        // into a new file, which must be given it all anew.
        Journal journal(path("other/journal"));
        const std::string ran = runOne(journal, p);
        for (const int cap : {CAP_CHOWN, CAP_SETFCAP}) {
            if (std::string why = dropCapability(cap); !why.empty()) return why;
        }
        return ran + "|" + undoLast(journal);
    });
    const std::string eperm = reasonFor(EPERM);
    EXPECT_EQ(outcome, "1 replacement|restored, but its owner (uid 4321), its group (gid 8765) could not be put "
                       "back; the extended attribute security.capability could not be put back: " + eperm);
    EXPECT_EQ(readFile(p), kOld);
    EXPECT_EQ(attributesOf(p), (std::map<std::string, std::string>{{"user.note", "kept"}}));
    EXPECT_TRUE(leftovers(dir_).empty());
}

TEST_F(MetadataTest, AFileSystemWithoutAttributesIsReported) {
    if (const std::string why = mountNoDevice("bare", "ramfs"); !why.empty()) GTEST_SKIP() << why;
    const std::string rich = write("fs/rich.txt", kOld, 0640);
    ASSERT_EQ(setAcl(rich, "u::rw-,u:65534:rw-,g::r--,m::rw-,o::---"), "");
    ASSERT_EQ(setAttributes(rich, {{"user.x", "1"}}), "");
    const std::string bare = write("bare/bare.txt", kOld, 0640);

    const int from = ::open(rich.c_str(), O_RDONLY | O_CLOEXEC);
    const int to = ::open(bare.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(from, 0);
    ASSERT_GE(to, 0);
    EXPECT_EQ(tressel::filemeta::copyFileMetadata(from, to).text("kept"),
              "the access control list and the extended attribute user.x could not be kept: Operation not supported");
    // Nothing to copy from there is no failure.
    EXPECT_TRUE(tressel::filemeta::copyFileMetadata(to, from).complete());
    EXPECT_EQ(aclOf(rich), "u::rw-,u:65534:rw-,g::r--,m::rw-,o::---");
    ::close(from);
    ::close(to);
}

TEST(MetadataText, NamesWhatWasNotKeptGroupedByReason) {
    const std::string eperm = reasonFor(EPERM);
    const struct {
        std::vector<NotKept> notKept;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{{"the owner", "", eperm}}, "the owner could not be kept: " + eperm},
        {{{"", "user.a", "E1"}, {"the group", "", "E2"}, {"", "user.b", "E1"}},
         "the extended attributes user.a and user.b could not be kept: E1; the group could not be kept: E2"},
        {{{"the access control list", "", "E"}, {"", "user.a", "E"}},
         "the access control list and the extended attribute user.a could not be kept: E"},
        // A name cannot forge a second line.
        {{{"", "user.a\nthe owner", "E"}}, "the extended attribute \"user.a\\nthe owner\" could not be kept: E"},
        {{{"", "user.1", "E"}, {"", "user.2", "E"}, {"", "user.3", "E"}, {"", "user.4", "E"}, {"", "user.5", "E"},
          {"", "user.6", "E"}, {"", "user.7", "E"}},
         "the extended attributes user.1, user.2, user.3, user.4, user.5 and 2 more could not be kept: E"},
    };
    for (const auto& c : cases) {
        MetadataCopy copy;
        copy.notKept = c.notKept;
        EXPECT_EQ(copy.text("kept"), c.text);
        EXPECT_EQ(copy.complete(), c.notKept.empty());
    }
}

}  // namespace
