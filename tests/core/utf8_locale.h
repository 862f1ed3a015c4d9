// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace tressel::testing {

// Case mapping follows the environment's locale, read when the first Matcher
// is made: pinned, so that results do not depend on where the tests run.
class Utf8Locale : public ::testing::Environment {
public:
    void SetUp() override { setenv("LC_ALL", "C.UTF-8", 1); }
};
inline const ::testing::Environment* const kUtf8Locale = ::testing::AddGlobalTestEnvironment(new Utf8Locale);

}  // namespace tressel::testing
