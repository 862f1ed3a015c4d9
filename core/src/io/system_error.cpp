// SPDX-License-Identifier: Apache-2.0
#include "io/system_error.h"

#include <cstring>

namespace tressel::fileio {

namespace {

// GNU strerror_r returns the text; the XSI one fills the buffer.
[[maybe_unused]] const char* reasonText(const char* result, const char*) { return result; }
[[maybe_unused]] const char* reasonText(int result, const char* buf) {
    return result == 0 ? buf : nullptr;
}

}  // namespace

std::string systemReason(int err) {
    char buf[256];
    // The return type of strerror_r picks the overload at compile time. The text may lie in buf or
    // elsewhere, and returning a std::string copies it before buf goes away.
    const char* text = reasonText(::strerror_r(err, buf, sizeof buf), buf);
    // Reached when the call failed or gave no text: 9999 could then read "error 9999".
    if (text == nullptr || *text == '\0') return "error " + std::to_string(err);
    return text;
}

Error failure(std::string_view what, int err) {
    return Error{std::string(what) + ": " + systemReason(err), err};
}

Error systemError(int err, std::string path) {
    return Error{systemReason(err), err, std::move(path)};
}

}  // namespace tressel::fileio
