// SPDX-License-Identifier: Apache-2.0
// Benchmark of what keeping a file's ACL and extended attributes costs a
// rewrite: copyFileMetadata from an old file to a new one beside it, for a
// file with none (the common case, the cost every rewrite pays) and for one
// with an ACL and two user attributes. Files are made in $TMPDIR (default
// /tmp); on a file system without extended attributes both cases measure the
// file with none.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "io/file_metadata.h"

namespace {

// u::rw-, u:65534:rw-, g::r--, m::rw-, o::--- in the kernel's ACL format.
std::string narrowAcl() {
    std::string acl;
    auto u32 = [&](std::uint32_t v) { acl.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { acl.append(reinterpret_cast<const char*>(&v), 2); };
    u32(2);
    const std::uint32_t any = 0xffffffff;
    const struct { std::uint16_t tag, perm; std::uint32_t id; } entries[] = {
        {1, 6, any}, {2, 6, 65534}, {4, 4, any}, {0x10, 6, any}, {0x20, 0, any}};
    for (const auto& e : entries) {
        u16(e.tag);
        u16(e.perm);
        u32(e.id);
    }
    return acl;
}

void BM_CopyFileMetadata(benchmark::State& state) {
    const bool attributes = state.range(0) != 0;
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tressel-metadata-bench-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) {
        state.SkipWithError("cannot make a folder");
        return;
    }
    const std::string oldPath = dir + "/old";
    const std::string newPath = dir + "/new";
    const int from = ::open(oldPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    const int to = ::open(newPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    if (attributes) {
        const std::string acl = narrowAcl();
        ::fsetxattr(from, "system.posix_acl_access", acl.data(), acl.size(), 0);
        ::fsetxattr(from, "user.tag", "project-x", 9, 0);
        ::fsetxattr(from, "user.origin", "https://example.org/a/b", 23, 0);
    }
    for (auto _ : state) {
        auto copy = tressel::filemeta::copyFileMetadata(from, to);
        benchmark::DoNotOptimize(copy);
    }
    ::close(from);
    ::close(to);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

BENCHMARK(BM_CopyFileMetadata)->ArgName("attributes")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
