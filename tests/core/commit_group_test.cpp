// SPDX-License-Identifier: Apache-2.0
#include "io/commit_group.h"

#include <gtest/gtest.h>

#include <string>

#include "tressel/file_identity.h"

namespace {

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

}  // namespace
