// SPDX-License-Identifier: Apache-2.0
#pragma once

// Compares two previews of the same file field by field, for tests that
// preview it in different ways.

#include <gtest/gtest.h>

#include <cstddef>
#include <utility>

#include "tressel/preview.h"

namespace tressel::testing {

inline void expectSamePreview(const FilePreview& a, const FilePreview& b) {
    EXPECT_EQ(b.replacements, a.replacements);
    EXPECT_EQ(b.error, a.error);
    EXPECT_EQ(b.encoding, a.encoding);
    ASSERT_EQ(b.matches.size(), a.matches.size());
    for (std::size_t m = 0; m < a.matches.size(); ++m) {
        SCOPED_TRACE(m);
        const PreviewMatch& x = a.matches[m];
        const PreviewMatch& y = b.matches[m];
        EXPECT_EQ(y.line, x.line);
        EXPECT_EQ(y.column, x.column);
        EXPECT_EQ(y.offset, x.offset);
        EXPECT_EQ(y.newOffset, x.newOffset);
        for (auto [e, f] : {std::pair{&x.before, &y.before}, std::pair{&x.after, &y.after}}) {
            EXPECT_EQ(f->text, e->text);
            EXPECT_EQ(f->markStart, e->markStart);
            EXPECT_EQ(f->markLength, e->markLength);
            EXPECT_EQ(f->cutStart, e->cutStart);
            EXPECT_EQ(f->cutEnd, e->cutEnd);
        }
    }
}

}  // namespace tressel::testing
