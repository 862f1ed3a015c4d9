// SPDX-License-Identifier: Apache-2.0
// A temporary file owns its name until it is handed over.

#include "io/file_io.h"

#include "scratch_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace tressel::testing;
namespace fileio = tressel::fileio;

class TempFileTest : public ScratchDirTest {
protected:
    void SetUp() override {
        ScratchDirTest::SetUp();
        dir_fd_ = fileio::UniqueFd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(dir_fd_.valid());
        write("target.txt", "old");
        ::lstat(path("target.txt").c_str(), &original_);
    }

    fileio::TempFile written(const std::string& content) {
        auto t = fileio::writeTemp(dir_fd_.get(), "target.txt", {content, {}}, original_);
        EXPECT_TRUE(t) << t.error().message;
        return std::move(t.value());
    }

    fileio::UniqueFd dir_fd_;
    struct stat original_ {};
};

TEST_F(TempFileTest, DroppedUncommittedRemovesItsName) {
    std::string name;
    {
        fileio::TempFile t = written("new");
        name = t.name;
        EXPECT_TRUE(t.ownsName());
        EXPECT_EQ(leftovers(dir_), std::vector<std::string>{path(name)});
        fileio::TempFile moved = std::move(t);  // the name goes with it, once
        EXPECT_FALSE(t.ownsName());
    }
    EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
    EXPECT_EQ(readFile(path("target.txt")), "old");
}

TEST_F(TempFileTest, RemovedOnceOnly) {
    fileio::TempFile t = written("new");
    const std::string name = t.name;
    EXPECT_TRUE(t.remove().ok());
    EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
    // Whatever takes the name later is not the temporary file's.
    write(name, "someone else's");
    EXPECT_TRUE(t.remove().ok());
    { fileio::TempFile gone = std::move(t); }
    EXPECT_EQ(readFile(path(name)), "someone else's");
}

TEST_F(TempFileTest, CommittedKeepsTheTarget) {
    {
        fileio::TempFile t = written("new");
        t.fd.reset();
        const std::string name = t.release();
        EXPECT_FALSE(t.ownsName());
        ASSERT_EQ(::renameat(dir_fd_.get(), name.c_str(), dir_fd_.get(), "target.txt"), 0) << reasonFor(errno);
        // A name of the same kind made again there must not go either.
        write(name, "other");
    }
    EXPECT_EQ(readFile(path("target.txt")), "new");
    EXPECT_EQ(leftovers(dir_).size(), 1u);
}

TEST_F(TempFileTest, NameRemovedRelativeToItsDirectory) {
    // The process's working folder holds a file of the same name: it stays.
    ASSERT_EQ(::mkdir(path("elsewhere").c_str(), 0755), 0);
    fileio::TempFile t = written("new");
    write("elsewhere/" + t.name, "elsewhere");
    const std::string name = t.name;
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(path("elsewhere").c_str()), 0);
    { fileio::TempFile gone = std::move(t); }
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(readFile(path("elsewhere/" + name)), "elsewhere");
    EXPECT_EQ(leftovers(dir_), std::vector<std::string>{path("elsewhere/" + name)});
}

TEST_F(TempFileTest, AFailedWriteLeavesNoFile) {
    if (const std::string why = mountTmpfs("small", "size=64k"); !why.empty()) GTEST_SKIP() << why;
    write("small/target.txt", "old");
    struct stat st;
    ASSERT_EQ(::lstat(path("small/target.txt").c_str(), &st), 0);
    fileio::UniqueFd small(::open(path("small").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string big(std::size_t{1} << 20, 'x');
    auto t = fileio::writeTemp(small.get(), "target.txt", {big, {}}, st);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message, "cannot write the new content: " + reasonFor(ENOSPC));
    EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});

    // A writer dropped unfinished takes its file with it too.
    {
        auto w = fileio::TempWriter::create(small.get(), "target.txt");
        ASSERT_TRUE(w) << w.error().message;
        EXPECT_EQ(w->append("new"), 0);
        EXPECT_EQ(leftovers(dir_).size(), 1u);
    }
    EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
    EXPECT_EQ(readFile(path("small/target.txt")), "old");
}

}  // namespace
