// SPDX-License-Identifier: Apache-2.0
#pragma once

// The threads this process starts for its work, counted against one budget
// shared by every kind of parallel work (a run's workers, parallel reads,
// decoding, searching in pieces, syncing), so that work nested inside other
// work never starts more threads than there are processors for. A thread
// that cannot be started (a process or thread limit) is not an error: the
// work goes on with the threads it has, down to the caller alone.

#include <cstddef>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tressel::threading {

// The processors this process may run on (its affinity mask, so taskset and
// cgroups count; the machine's processors where the mask cannot be read), at least 1.
std::size_t usableProcessors();

// Threads the budget holds beyond the usable processors: the few that mostly
// wait (a run's caller, the syncs of a commit) need not starve nested work.
inline constexpr std::size_t kBudgetSlack = 2;

// The budget: usableProcessors() + kBudgetSlack threads in the whole process.
std::size_t budgetSize();
// Threads of the budget in use now (for tests).
std::size_t threadsInUse();

// Threads taken from the budget, given back when destroyed.
class Lease {
public:
    Lease() = default;
    // Up to `wanted` threads, as many as are free; none when fewer than
    // `fewest` are.
    static Lease take(std::size_t wanted, std::size_t fewest = 1);
    // Exactly `n` threads, even beyond the budget (for tests that force a
    // number of workers).
    static Lease force(std::size_t n);
    ~Lease() { giveBack(count_); }
    Lease(Lease&& other) noexcept : count_(std::exchange(other.count_, 0)) {}
    Lease& operator=(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    std::size_t count() const { return count_; }
    // Gives back all but `kept` of the threads (those that could not be started).
    void keep(std::size_t kept);

private:
    explicit Lease(std::size_t n) : count_(n) {}
    void giveBack(std::size_t n);
    std::size_t count_ = 0;
};

// Whether one more thread may be started now (false once the test seam says
// the system refuses); see thread_budget_hook.h.
bool mayStartThread();

// Starts a thread running `f` at the end of `into` (which must have room
// reserved, so that nothing but the start can fail). False where the system
// refuses a thread: nothing was started, and the caller does the work itself.
template <class F>
bool tryStartThread(std::vector<std::thread>& into, F&& f) {
    if (!mayStartThread()) return false;
    try {
        into.emplace_back(std::forward<F>(f));
        return true;
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace tressel::threading
