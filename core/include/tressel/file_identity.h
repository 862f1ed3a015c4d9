// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

namespace tressel {

// One file as it stood at one moment: which file it is (device and inode),
// its size, its modification and status-change times in nanoseconds, and its
// number of hard links. Any write to the file, any swap of another file into
// its place, and any change of its times or status gives a different identity.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    std::uint64_t links = 0;
    bool operator==(const FileIdentity&) const = default;

    // The same file (device and inode), whatever it holds now.
    bool sameFile(const FileIdentity& o) const { return device == o.device && inode == o.inode; }
    // The same file with the same size and modification time: what a
    // journal records of a file, whose status may change while it is kept.
    bool sameVersion(const FileIdentity& o) const {
        return sameFile(o) && size == o.size && modifiedNs == o.modifiedNs;
    }

    // Hashes and compares by device and inode only (sameFile), for maps of
    // files.
    struct FileHash {
        std::uint64_t operator()(const FileIdentity& id) const noexcept {
            return id.inode * 0x9E3779B97F4A7C15ull ^ id.device;
        }
    };
    struct FileEqual {
        bool operator()(const FileIdentity& a, const FileIdentity& b) const noexcept { return a.sameFile(b); }
    };
};

}  // namespace tressel
