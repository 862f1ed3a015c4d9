// SPDX-License-Identifier: Apache-2.0
#pragma once

// How the io layer words a failed system call.

#include <string>
#include <string_view>

#include "tressel/result.h"

namespace tressel::fileio {

// The system's text for an errno value.
std::string systemReason(int err);

// "what: " and the system's text for `err`, which it carries.
Error failure(std::string_view what, int err);

// The system's text for `err` alone, carrying it and the name it was about.
Error systemError(int err, std::string path = {});

}  // namespace tressel::fileio
