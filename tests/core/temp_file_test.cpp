// SPDX-License-Identifier: Apache-2.0
// A temporary file owns its name until it is handed over.

#include "io/file_io.h"

#include "scratch_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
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

// One replacement of a patching test: `length` bytes at `offset` become `with`.
struct Edit {
    std::uint64_t offset;
    std::uint64_t length;
    std::string with;
};

// Tells `w` the content made of the original `fd` (`size` bytes) with
// `edits`, as the streamed edit's sink tells it: unchanged bytes at their
// offsets kept while patching, else copied; replacements appended.
int tell(fileio::TempWriter& w, int fd, std::uint64_t size, const std::vector<Edit>& edits) {
    std::uint64_t told = 0;
    auto unchanged = [&](std::uint64_t to) {
        if (to <= told) return 0;
        if (w.patching() && w.at() == told) return w.keep(to - told);
        if (w.patching()) {
            if (const int err = w.endPatching(); err != 0) return err;
        }
        return w.appendFrom(fd, told, to - told);
    };
    for (const Edit& e : edits) {
        if (const int err = unchanged(e.offset); err != 0) return err;
        if (const int err = w.append(e.with); err != 0) return err;
        told = e.offset + e.length;
    }
    return unchanged(size);
}

std::string applied(std::string content, const std::vector<Edit>& edits) {
    for (auto e = edits.rbegin(); e != edits.rend(); ++e) content.replace(e->offset, e->length, e->with);
    return content;
}

// On file systems that clone, a new file that starts as a clone of the whole
// original and has only the new text written over it holds the same bytes
// as one written whole, wherever the replacements sit and whether or not
// they keep their length; one the original outgrew is written as before.
TEST_F(TempFileTest, PatchedCloneHoldsTheBytesOfAWrittenFile) {
    constexpr std::uint64_t kBlock = 4096;
    std::string content;
    for (std::uint64_t i = 0; content.size() < 2600 * kBlock + 123; ++i)
        content += "line " + std::to_string(i * 7919 % 100003) + " of the original text\n";
    content.resize(2600 * kBlock + 123);
    const std::uint64_t size = content.size();
    const std::string big(std::size_t{3} << 20, 'B');  // longer than the writer gathers
    const std::string mostly(std::size_t{9} << 20, 'M');
    struct Case {
        const char* name;
        std::vector<Edit> edits;
    };
    const Case cases[] = {
        {"at offset 0", {{0, 3, "ABC"}}},
        {"at the very end", {{size - 3, 3, "XYZ"}}},
        {"across a block edge, and two in one block", {{kBlock - 2, 4, "edge"}, {9 * kBlock + 10, 2, "ab"},
                                                        {9 * kBlock + 4000, 3, "cde"}}},
        {"ending on a block edge, then the next block's first byte", {{2 * kBlock - 5, 5, "fffff"},
                                                                      {2 * kBlock, 1, "g"}}},
        {"many blocks in one write", {{kBlock + 7, big.size(), big}, {kBlock + 7 + big.size() + 100, 1, "h"},
                                      {big.size() + 3 * kBlock, 1, "i"}}},
        {"shorter from the middle on", {{kBlock, 3, "ij"}, {200 * kBlock, 5, "klmno"}, {300 * kBlock, 1, ""}}},
        {"longer at the end", {{100, 4, "pqrs"}, {size - 1, 1, "the end, longer than it was"}}},
        {"shorter at the end", {{size - 50, 50, "tu"}}},
        {"mostly new (patching ends by itself)", {{5, mostly.size(), mostly}, {size - 10, 2, "vw"}}},
    };

    std::string skipped;
    for (const std::string type : {"xfs", "btrfs"}) {
        SCOPED_TRACE(type);
        if (const std::string why = mountLoop(type, type); !why.empty()) {
            std::cout << "[  SKIPPED ] " << type << ": " << why << "\n";
            skipped += (skipped.empty() ? "" : "; ") + type + ": " + why;
            continue;
        }
        const fileio::UniqueFd dir(::open(path(type).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(dir.valid());
        const std::string original = write(type + "/original.txt", content);
        const fileio::UniqueFd fd(::open(original.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd.valid());
        const struct stat st = lstatOf(original);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::string made[2];
            for (const bool patch : {false, true}) {
                auto w = fileio::TempWriter::create(dir.get(), "original.txt");
                ASSERT_TRUE(w) << w.error().message;
                if (patch) {
                    ASSERT_TRUE(w->startPatching(fd.get(), size)) << "no clone";
                }
                ASSERT_EQ(tell(*w, fd.get(), size, c.edits), 0);
                auto t = w->finish(st, fd.get());
                ASSERT_TRUE(t) << t.error().message;
                made[patch] = readFile(path(type + "/" + t->name));
                EXPECT_EQ(static_cast<std::uint64_t>(t->st.st_size), made[patch].size());
            }
            EXPECT_TRUE(made[0] == applied(content, c.edits));
            EXPECT_TRUE(made[1] == made[0]);
            EXPECT_EQ(leftovers(path(type)), std::vector<std::string>{});
        }

        // Grown before the clone: not patched, written as before.
        {
            auto w = fileio::TempWriter::create(dir.get(), "original.txt");
            ASSERT_TRUE(w) << w.error().message;
            EXPECT_FALSE(w->startPatching(fd.get(), size - 1));
            EXPECT_FALSE(w->patching());
            EXPECT_EQ(w->append("new"), 0);
            auto t = w->finish(st, fd.get());
            ASSERT_TRUE(t) << t.error().message;
            EXPECT_EQ(readFile(path(type + "/" + t->name)), "new");
        }
        // Grown after the clone: what it has grown by is the original's too.
        {
            auto w = fileio::TempWriter::create(dir.get(), "original.txt");
            ASSERT_TRUE(w) << w.error().message;
            ASSERT_TRUE(w->startPatching(fd.get(), size));
            {
                std::ofstream(original, std::ios::binary | std::ios::app) << "grown";
            }
            ASSERT_EQ(tell(*w, fd.get(), size + 5, {{10, 1, "x"}}), 0);
            auto t = w->finish(st, fd.get());
            ASSERT_TRUE(t) << t.error().message;
            EXPECT_TRUE(readFile(path(type + "/" + t->name)) == applied(content + "grown", {{10, 1, "x"}}));
        }
    }
    if (skipped.find("xfs:") != std::string::npos && skipped.find("btrfs:") != std::string::npos)
        GTEST_SKIP() << skipped;
}

// Where the file system cannot clone, the writer is told so and appends.
TEST_F(TempFileTest, NoPatchingWhereTheFileSystemCannotClone) {
    if (const std::string why = mountTmpfs("plain", "size=8m"); !why.empty()) GTEST_SKIP() << why;
    const std::string original = write("plain/original.txt", "the original");
    const fileio::UniqueFd dir(::open(path("plain").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const fileio::UniqueFd fd(::open(original.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(dir.valid() && fd.valid());
    auto w = fileio::TempWriter::create(dir.get(), "original.txt");
    ASSERT_TRUE(w) << w.error().message;
    EXPECT_FALSE(w->startPatching(fd.get(), 12));
    EXPECT_FALSE(w->cloning());
    ASSERT_EQ(tell(*w, fd.get(), 12, {{4, 8, "copy"}}), 0);
    auto t = w->finish(lstatOf(original), fd.get());
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(readFile(path("plain/" + t->name)), "the copy");
}

}  // namespace
