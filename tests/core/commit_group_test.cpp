// SPDX-License-Identifier: Apache-2.0
#include "io/commit_group.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "io/file_io.h"
#include "io/releaser.h"
#include "io/releaser_hook.h"
#include "scratch_dir.h"
#include "tressel/file_identity.h"

namespace {

using tressel::testing::reasonFor;

TEST(CommitCheck, OnlyALinkChangeExcusesAChangedStatus) {
    using tressel::FileIdentity;
    const FileIdentity seen{1, 2, 10, 100, 200, 1};
    struct Case {
        std::string what;
        FileIdentity now;
        bool still;
    };
    const Case cases[] = {
        {"unchanged", seen, true},
        {"linked by another run's journal", {1, 2, 10, 100, 250, 2}, true},
        {"unlinked again by it", {1, 2, 10, 100, 300, 1}, false},
        {"status changed alone (mode, owner)", {1, 2, 10, 100, 250, 1}, false},
        {"written, same size", {1, 2, 10, 150, 250, 1}, false},
        {"written and linked", {1, 2, 10, 150, 250, 2}, false},
        {"grown", {1, 2, 11, 100, 200, 1}, false},
        {"another file", {1, 3, 10, 100, 200, 1}, false},
        {"another file system", {9, 2, 10, 100, 200, 1}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(tressel::commit::stillExpected(seen, c.now), c.still) << c.what;
}

// Holds the background releaser back until someone waits for it.
struct LateReleaser {
    LateReleaser() { tressel::releaserhook::holdUntilWaited = true; }
    ~LateReleaser() {
        tressel::releaserhook::holdUntilWaited = false;
        tressel::releaser::wait();
    }
};

class WriteWithoutSpaceTest : public tressel::testing::ScratchDirTest {};

// A small tmpfs is full but for the space of a freed file whose last
// descriptor the releaser has yet to close: each way of writing new content
// there waits for the releaser and succeeds.
TEST_F(WriteWithoutSpaceTest, WaitsForTheReleaserAndTriesAgain) {
    using tressel::fileio::UniqueFd;
    const std::string content(3 << 20, 'n');
    struct Writer {
        std::string what;
        std::function<std::string(int dir)> write;  // empty, or why it failed
    };
    const Writer writers[] = {
        {"writeTemp",
         [&](int dir) {
             struct stat original {};
             original.st_mode = S_IFREG | 0644;
             original.st_uid = ::geteuid();
             original.st_gid = ::getegid();
             auto t = tressel::fileio::writeTemp(dir, "target", {content, {}}, original);
             return t ? std::string() : t.error().message;
         }},
        {"copyContent",
         [&](int dir) {
             UniqueFd from(::openat(dir, "source", O_RDONLY | O_CLOEXEC));
             auto t = tressel::fileio::createTemp(dir, "target");
             if (!from.valid() || !t) return std::string("cannot open the source or create the copy");
             auto copied = tressel::fileio::copyContent(from.get(), t->fd.get(), content.size());
             return copied ? std::string() : copied.error().message;
         }},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.what);
        const std::string mnt = "full-" + w.what;
        if (const std::string why = mountTmpfs(mnt, "size=8m"); !why.empty()) GTEST_SKIP() << why;
        write(mnt + "/source", content);
        UniqueFd dir(::open(path(mnt).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(dir.valid()) << reasonFor(errno);
        // The freed file: unlinked, its space held by its last descriptor.
        write(mnt + "/old", content);
        UniqueFd old(::openat(dir.get(), "old", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(old.valid()) << reasonFor(errno);
        ASSERT_EQ(::unlinkat(dir.get(), "old", 0), 0) << reasonFor(errno);
        // What is left is less than the new content needs.
        write(mnt + "/filler", std::string(1 << 20, 'f'));

        const LateReleaser late;
        tressel::releaser::close(std::move(old));
        EXPECT_EQ(w.write(dir.get()), "");
    }
}

}  // namespace
