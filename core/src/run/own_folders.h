// SPDX-License-Identifier: Apache-2.0
#pragma once

// Tressel's own folders (the undo journal's store, the settings), whose
// files a run or a preview refuses to edit, known by identity.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tressel/batch.h"

namespace tressel::entry {

class OwnFolders {
public:
    // The folders that exist now; the others are passed over.
    explicit OwnFolders(const std::vector<OwnFolder>& folders);
    OwnFolders(const OwnFolders&) = delete;
    OwnFolders& operator=(const OwnFolders&) = delete;

    // Why a file in the open folder `dir` (whose status is `st`) is not
    // edited: "the file is in <what>, which is never edited"; empty when
    // `dir` is in none of the folders. Thread-safe.
    std::string refusal(int dir, const struct stat& st) const;

private:
    struct Key {
        std::uint64_t dev;
        std::uint64_t ino;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept { return k.ino * 0x9E3779B97F4A7C15ull ^ k.dev; }
    };
    // Which of what_ holds the folder `k` (see `known_`), walking up from
    // `dir` for a folder not known yet.
    std::optional<std::size_t> holder(int dir, Key k) const;

    std::unordered_map<Key, std::size_t, KeyHash> folders_;  // into what_
    std::vector<std::string> what_;
    mutable std::mutex mutex_;
    // Folders already looked at, and the own folder each is in, if any.
    mutable std::unordered_map<Key, std::optional<std::size_t>, KeyHash> known_;
};

}  // namespace tressel::entry
