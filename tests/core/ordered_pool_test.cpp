// SPDX-License-Identifier: Apache-2.0
#include "base/ordered_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using tressel::pool::OrderedPool;

struct Shape {
    std::size_t threads;
    std::size_t ahead;
};

// The shapes a pool is made in: the caller alone, one worker (which is the
// caller alone too), and workers with a window smaller than, equal to and
// larger than their number (an `ahead` below 2 counts as 2).
const Shape kShapes[] = {{0, 4}, {1, 4}, {2, 0}, {3, 3}, {4, 2}, {4, 16}, {8, 5}};

std::string shapeName(const Shape& s) {
    return std::to_string(s.threads) + " threads, " + std::to_string(s.ahead) + " ahead";
}

// Uneven work, so that later entries are often done before earlier ones.
std::uint64_t busyWork(std::size_t i) {
    std::uint64_t x = i + 1;
    for (std::size_t k = 0, n = (i % 7) * 2000; k < n; ++k) x = x * 6364136223846793005ull + 1442695040888963407ull;
    return x;
}

struct Numbered {
    std::size_t index = SIZE_MAX;
    std::size_t worker = SIZE_MAX;
    std::uint64_t value = 0;
};

TEST(OrderedPool, TakesEveryEntryOnceInListOrder) {
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(shapeName(s));
        constexpr std::size_t n = 500;
        std::vector<std::atomic<int>> runs(n);
        OrderedPool<Numbered> pool(n, s.threads, s.ahead, [&](std::size_t i, std::size_t worker, Numbered& slot) {
            runs[i].fetch_add(1);
            slot.index = i;
            slot.worker = worker;
            slot.value = busyWork(i);
        });
        for (std::size_t i = 0; i < n; ++i) {
            const Numbered& got = pool.take(i);
            ASSERT_EQ(got.index, i);
            ASSERT_EQ(got.value, busyWork(i));
            ASSERT_LT(got.worker, std::max<std::size_t>(s.threads, 1));
        }
        pool.finish();
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(runs[i].load(), 1) << "entry " << i;
    }
}

// Workers never start an entry `ahead` or more beyond the one taken last, so
// the slots waiting to be taken stay few.
TEST(OrderedPool, WorkersStayWithinTheWindow) {
    for (const Shape& s : kShapes) {
        if (s.threads <= 1) continue;
        SCOPED_TRACE(shapeName(s));
        const std::size_t ahead = std::max<std::size_t>(s.ahead, 2);
        constexpr std::size_t n = 300;
        std::atomic<std::size_t> highest{0};
        OrderedPool<Numbered> pool(n, s.threads, s.ahead, [&](std::size_t i, std::size_t, Numbered& slot) {
            std::size_t seen = highest.load();
            while (seen < i && !highest.compare_exchange_weak(seen, i)) {
            }
            slot.index = i;
            slot.value = busyWork(i);
        });
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t takenLast = i == 0 ? 0 : i - 1;
            ASSERT_LT(highest.load(), takenLast + ahead) << "before taking " << i;
            ASSERT_EQ(pool.take(i).index, i);
        }
    }
}

// An exception from an entry's work comes out of take() for that entry, and
// only for it: the entries after it are still taken.
TEST(OrderedPool, WorkExceptionIsThrownFromItsTake) {
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(shapeName(s));
        constexpr std::size_t n = 40;
        OrderedPool<Numbered> pool(n, s.threads, s.ahead, [&](std::size_t i, std::size_t, Numbered& slot) {
            if (i % 10 == 3) throw std::runtime_error("entry " + std::to_string(i));
            slot.index = i;
        });
        for (std::size_t i = 0; i < n; ++i) {
            if (i % 10 == 3) {
                try {
                    pool.take(i);
                    ADD_FAILURE() << "entry " << i << " did not throw";
                } catch (const std::runtime_error& e) {
                    EXPECT_EQ(std::string(e.what()), "entry " + std::to_string(i));
                }
            } else {
                ASSERT_EQ(pool.take(i).index, i);
            }
        }
    }
}

// A slot that counts itself, so that what happens to untaken ones is seen.
struct Counted {
    static inline std::atomic<int> alive{0};
    Counted() { ++alive; }
    ~Counted() { --alive; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    std::size_t index = SIZE_MAX;
};

// Stopped after a few entries: no entry starts after finish(), the ones in
// progress have ended when it returns, and every slot, taken or not, is
// destroyed with the pool.
TEST(OrderedPool, FinishStartsNothingMoreAndDestroysUntakenSlots) {
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(shapeName(s));
        constexpr std::size_t n = 10000;
        std::atomic<int> running{0};
        std::atomic<std::size_t> started{0};
        {
            OrderedPool<Counted> pool(n, s.threads, s.ahead, [&](std::size_t i, std::size_t, Counted& slot) {
                ++running;
                ++started;
                slot.index = i;
                busyWork(i);
                --running;
            });
            for (std::size_t i = 0; i < 5; ++i) ASSERT_EQ(pool.take(i).index, i);
            pool.finish();
            EXPECT_EQ(running.load(), 0);
            const std::size_t atFinish = started.load();
            EXPECT_LE(atFinish, 4 + std::max<std::size_t>(s.ahead, 2));
            pool.finish();  // a second finish, as the destructor makes, is harmless
            EXPECT_EQ(started.load(), atFinish);
        }
        EXPECT_EQ(Counted::alive.load(), 0);
    }
}

// A slot whose constructor throws fails its entry as the work would.
struct Refusing {
    Refusing() { throw std::runtime_error("no slot"); }
};

TEST(OrderedPool, SlotThatCannotBeMadeFailsItsTake) {
    OrderedPool<Refusing> pool(3, 2, 2, [](std::size_t, std::size_t, Refusing&) {});
    EXPECT_THROW(pool.take(0), std::runtime_error);
}

}  // namespace
