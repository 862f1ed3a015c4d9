// SPDX-License-Identifier: Apache-2.0
#include "base/thread_budget.h"

#include <sched.h>

#include <algorithm>
#include <atomic>

#include "base/thread_budget_hook.h"

namespace tressel::threading {

namespace {

// Relaxed order is enough throughout: this is only a count, and no other data is published through
// it.
std::atomic<std::size_t> inUse{0};

}  // namespace

std::size_t usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<std::size_t>(CPU_COUNT(&set));
    // The call fails where the kernel knows more processors than a cpu_set_t holds.
    return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t budgetSize() {
    // Measured once, on the first call; a later change of the affinity mask does not alter the
    // budget.
    static const std::size_t size = usableProcessors() + kBudgetSlack;
    return size;
}

std::size_t threadsInUse() { return inUse.load(std::memory_order_relaxed); }

Lease Lease::take(std::size_t wanted, std::size_t fewest) {
    const std::size_t most = budgetSize();
    std::size_t used = inUse.load(std::memory_order_relaxed);
    for (;;) {
        // force() can push `used` past `most`, where the subtraction would wrap around. With a
        // budget of 10 and 7 in use, wanting 5 gets 3, or an empty lease if `fewest` is 4.
        const std::size_t got = used >= most ? 0 : std::min(wanted, most - used);
        if (got == 0 || got < fewest) return Lease();
        // A failed exchange reloads `used`, so the share is worked out afresh.
        if (inUse.compare_exchange_weak(used, used + got, std::memory_order_relaxed)) return Lease(got);
    }
}

Lease Lease::force(std::size_t n) {
    inUse.fetch_add(n, std::memory_order_relaxed);
    return Lease(n);
}

Lease& Lease::operator=(Lease&& other) noexcept {
    // Moving a lease onto itself would otherwise give its threads back.
    if (this != &other) {
        giveBack(count_);
        count_ = std::exchange(other.count_, 0);
    }
    return *this;
}

void Lease::keep(std::size_t kept) {
    if (kept < count_) giveBack(count_ - kept);
}

void Lease::giveBack(std::size_t n) {
    if (n == 0) return;
    inUse.fetch_sub(n, std::memory_order_relaxed);
    // Lowering the count too keeps the destructor from returning the same threads twice after
    // keep().
    count_ -= n;
}

bool mayStartThread() {
    long left = threadhook::startsLeft.load(std::memory_order_relaxed);
    while (left >= 0) {
        if (left == 0) {
            threadhook::refused.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        // The exchange stops two threads from both using up the last permitted start.
        if (threadhook::startsLeft.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return true;
    }
    return true;
}

}  // namespace tressel::threading
