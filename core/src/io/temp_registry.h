// SPDX-License-Identifier: Apache-2.0
#pragma once

// The temporary files that exist right now, so that a signal handler about
// to end the process at once can remove them first.
//
// remember() is called once a temporary file is created, forget() once its
// name is renamed over its target or removed. Both may be called from any
// thread; they allocate and may make a system call, so never from a signal
// handler. removeAllNow() is for the handler: it takes no lock, allocates
// nothing and only calls unlink(). At most kCapacity files are held at
// once; a file beyond that is simply not reachable by removeAllNow().

#include <cstddef>
#include <string>

namespace tressel::tempreg {

inline constexpr std::size_t kCapacity = 4096;

// Records `name` in the directory `dir` (by the directory's path, so that
// the record does not depend on `dir` staying open).
void remember(int dir, const std::string& name) noexcept;

// Drops the record of `name`, if there is one.
void forget(const std::string& name) noexcept;

// Brackets the creation and remember() of one temporary file: removeAllNow()
// waits (a fraction of a second at most) until none is in progress, so that a
// file being created is not missed. ok() is false once removeAllNow() has
// begun: the caller creates nothing then.
class Creating {
public:
    Creating() noexcept;
    ~Creating();
    Creating(const Creating&) = delete;
    Creating& operator=(const Creating&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};

// Async-signal-safe: unlinks every recorded file. After it, forget() frees
// nothing, so a handler may still be reading the records.
void removeAllNow() noexcept;

}  // namespace tressel::tempreg
