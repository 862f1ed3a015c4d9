// SPDX-License-Identifier: Apache-2.0
#include "io/temp_registry.h"

#include "tressel/temporary_files.h"

#include <limits.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

namespace tressel::tempreg {
namespace {

// A slot is claimed by its key (a hash of the name, never 0), then given
// the full path. The handler reads only paths; forget() compares keys, so
// no thread ever reads another thread's path except the handler.
struct Slot {
    std::atomic<std::uint64_t> key{0};
    std::atomic<char*> path{nullptr};
};

Slot slots[kCapacity];
std::atomic<std::size_t> highWater{0};  // slots past it were never claimed
std::atomic<bool> dying{false};         // removeAllNow() has begun: free nothing
std::atomic<int> creating{0};           // Creating brackets open

std::uint64_t keyOf(std::string_view name) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h == 0 ? 1 : h;
}

}  // namespace

void remember(int dir, const std::string& name) noexcept {
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
    char where[PATH_MAX];
    const ssize_t n = ::readlink(link, where, sizeof where);
    if (n <= 0 || where[0] != '/' || static_cast<std::size_t>(n) + 1 + name.size() + 1 > sizeof where) return;
    char* path = new (std::nothrow) char[static_cast<std::size_t>(n) + 1 + name.size() + 1];
    if (path == nullptr) return;
    std::memcpy(path, where, static_cast<std::size_t>(n));
    path[n] = '/';
    std::memcpy(path + n + 1, name.data(), name.size());
    path[n + 1 + name.size()] = '\0';
    const std::uint64_t key = keyOf(name);
    for (std::size_t i = 0; i < kCapacity; ++i) {
        std::uint64_t free = 0;
        if (!slots[i].key.compare_exchange_strong(free, key)) continue;
        slots[i].path.store(path);
        std::size_t seen = highWater.load();
        while (seen < i + 1 && !highWater.compare_exchange_weak(seen, i + 1)) {
        }
        return;
    }
    delete[] path;  // full
}

void forget(const std::string& name) noexcept {
    const std::uint64_t key = keyOf(name);
    const std::size_t end = highWater.load();
    for (std::size_t i = 0; i < end; ++i) {
        if (slots[i].key.load() != key) continue;
        char* path = slots[i].path.exchange(nullptr);
        if (path == nullptr) continue;  // claimed, not yet filled in: another file's
        // The handler sets `dying` before it reads any path, so a path taken
        // out before that is one it cannot be reading.
        if (!dying.load()) delete[] path;
        slots[i].key.store(0);
        return;
    }
}

Creating::Creating() noexcept {
    creating.fetch_add(1);
    // Seen false here, `dying` was set after the count went up, so the
    // handler waits for this creation.
    ok_ = !dying.load();
}

Creating::~Creating() { creating.fetch_sub(1); }

void removeAllNow() noexcept {
    dying.store(true);
    // A creation in progress registers its file first; give up after 200 ms
    // (the handler may have interrupted one on its own thread).
    timespec start{}, now{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    while (creating.load() > 0) {
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) > 200000000L) break;
    }
    const std::size_t end = highWater.load();
    for (std::size_t i = 0; i < end; ++i) {
        if (const char* path = slots[i].path.load(); path != nullptr) ::unlink(path);
    }
}

}  // namespace tressel::tempreg

void tressel::removeTemporaryFilesNow() noexcept { tempreg::removeAllNow(); }
