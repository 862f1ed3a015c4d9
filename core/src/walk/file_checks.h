// SPDX-License-Identifier: Apache-2.0
#pragma once

// The folder walk's checks of each file it finds (git's rules, then text or
// binary by its first bytes), done on checker threads while the walk goes on.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tressel/file_identity.h"
#include "tressel/folder_walk.h"
#include "walk/git_rules.h"

namespace tressel::walk {

// Files handed to a checker thread at a time: large enough to keep the queue
// quiet, small enough that one huge folder still spreads over the threads.
constexpr std::size_t kBatchFiles = 128;

// A checker thread's own handles on the work trees it meets, by top().
using GitTrees = std::unordered_map<std::string, std::unique_ptr<GitTree>>;

enum class Look : unsigned char { Pending, Text, Binary, Utf16NoMark, Ignored, Unreadable };

// Files of one folder waiting for (or past) the binary check, in walk order.
struct Batch {
    std::vector<std::string> paths;    // all in one folder
    std::size_t nameAt = 0;            // where the names start in them
    std::vector<Look> looks;           // one per path; written by one checker
    std::vector<std::string> reasons;  // one per path; set for Unreadable
    bool sniff = true;                 // look for binary content
    FileIdentity folder;               // the folder as it was listed (device and inode)
    // Set when the folder is in a git work tree: its top, and each file's
    // path inside it.
    std::string gitTop;
    std::vector<std::string> gitPaths;
};

// Checks batches on a few threads while the walk goes on. The walking thread
// adds batches; after finish() every batch has been looked at, or the walk
// was stopped. An exception on a checker thread is rethrown by finish().
class Checkers {
public:
    explicit Checkers(WalkProgress* progress) : progress_(progress) {}
    ~Checkers() { endThreads(); }
    Checkers(const Checkers&) = delete;
    Checkers& operator=(const Checkers&) = delete;

    void add(Batch* batch);
    void finish();

private:
    // Lets the threads take what is queued, then waits for them to end.
    void endThreads() noexcept;

    // The threads start with the first batch: a walk that opens no file
    // starts none.
    void start();
    void run();
    bool stopped() const;
    void taken(Batch& batch, std::size_t i);

    // Asks git first (an ignored file is not read). All files of the batch
    // are then opened and their reads started, so that the disk gets many
    // requests at once when the cache is cold; then each is read.
    void check(Batch& batch, GitTrees& trees);

    WalkProgress* progress_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Batch*> queue_;
    bool closed_ = false;
    bool started_ = false;
    std::exception_ptr failure_;  // the first exception a checker thread met
    std::vector<std::thread> threads_;
};

}  // namespace tressel::walk
