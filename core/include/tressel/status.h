// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <string_view>

namespace tressel {

// Receives each status text as it happens, on the thread doing the work.
using StatusCallback = std::function<void(std::string_view status)>;

}  // namespace tressel
