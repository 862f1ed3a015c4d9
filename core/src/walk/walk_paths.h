// SPDX-License-Identifier: Apache-2.0
#pragma once

// Path helpers shared by the parts of the folder walk.

#include <cstdlib>
#include <string>

namespace tressel::walk {

// `name` in the folder `dir`.
inline std::string joined(const std::string& dir, const std::string& name) {
    std::string path;
    path.reserve(dir.size() + 1 + name.size());
    path += dir;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

// `path` with its links resolved; empty when it cannot be resolved.
inline std::string realPath(const std::string& path) {
    std::string result;
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        result = resolved;
        std::free(resolved);
    }
    return result;
}

}  // namespace tressel::walk
