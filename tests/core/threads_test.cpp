// SPDX-License-Identifier: Apache-2.0
// The fork-join, the process's thread budget, and runs and previews that
// cannot start the threads they want.

#include "base/fork_join.h"
#include "base/ordered_pool.h"
#include "base/thread_budget.h"
#include "base/thread_budget_hook.h"
#include "stream/stream_edit.h"
#include "text/piece_search.h"
#include "tressel/batch.h"
#include "tressel/encoding.h"
#include "tressel/preview.h"

#include "forced_workers.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tressel::testing;
namespace threading = tressel::threading;
namespace threadhook = tressel::threadhook;

// Makes thread starts fail after `k` (-1: none fails) within its scope.
struct RefusedThreads {
    explicit RefusedThreads(long k) {
        // The hook's counters are shared by the whole process, so two of these must not overlap:
        // the end of the inner one would lift the refusals for the outer one too. The count of
        // refusals starts at zero here and can be read until the next one is made.
        threadhook::refused = 0;
        threadhook::startsLeft = k;
    }
    ~RefusedThreads() { threadhook::startsLeft = -1; }
};

TEST(ForkJoin, RunsEveryTaskOnceOnTheThreadsThereAre) {
    for (const long k : {-1L, 0L, 2L}) {
        SCOPED_TRACE(k);
        RefusedThreads refused(k);
        std::vector<std::atomic<int>> runs(100);
        std::mutex m;
        std::set<std::thread::id> on;
        // Tasks may run at the same time, so the set of thread ids needs the mutex, while the run
        // counts are atomic.
        threading::forkJoin(6, runs.size(), [&](std::size_t i) {
            runs[i].fetch_add(1);
            std::lock_guard lock(m);
            on.insert(std::this_thread::get_id());
        });
        for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
        if (k == 0) {
            EXPECT_EQ(on, std::set<std::thread::id>{std::this_thread::get_id()});
        }
        if (k >= 0) {
            // The caller works too, so k started threads give at most k + 1 ids, three for k = 2.
            // It is only an upper bound, since a started thread may find no task left.
            EXPECT_LE(on.size(), static_cast<std::size_t>(k) + 1);
        }
        EXPECT_EQ(threading::threadsInUse(), 0u);
    }
}

TEST(ForkJoin, RethrowsTheFirstExceptionAfterAllJoined) {
    for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
        SCOPED_TRACE(threads);
        std::atomic<int> running{0};
        std::atomic<int> after{0};
        try {
            threading::forkJoin(threads, 1000, [&](std::size_t i) {
                running.fetch_add(1);
                // Task 3 throws between the two changes to running and leaves it at 1, so a higher
                // value after the join would mean another task was still under way.
                if (i == 3) throw std::runtime_error("task 3");
                running.fetch_sub(1);
                after.fetch_add(1);
            });
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "task 3");
        }
        // Every other task had ended when it came back.
        EXPECT_EQ(running.load(), 1);
        // No task is started once one has thrown.
        if (threads == 1) {
            // One thread takes the tasks in order: 0, 1 and 2 end, then task 3 throws. With four
            // threads the number that end varies, so it is not checked.
            EXPECT_EQ(after.load(), 3);
        }
        EXPECT_EQ(threading::threadsInUse(), 0u);
    }
}

TEST(ThreadBudget, LeasesShareOneBudget) {
    const std::size_t size = threading::budgetSize();
    EXPECT_EQ(size, threading::usableProcessors() + threading::kBudgetSlack);
    {
        threading::Lease all = threading::Lease::take(size + 10);
        EXPECT_EQ(all.count(), size);
        EXPECT_EQ(threading::Lease::take(1).count(), 0u);
        // Gives back all but one, leaving size - 1 free. The take that needs at least size then
        // gets none rather than a part, while the one content with 2 gets all size - 1.
        all.keep(1);
        EXPECT_EQ(threading::threadsInUse(), 1u);
        EXPECT_EQ(threading::Lease::take(size, size).count(), 0u);  // fewer than asked at least
        threading::Lease rest = threading::Lease::take(size, 2);
        EXPECT_EQ(rest.count(), size - 1);
        // The move hands the count over without returning or doubling it: 1 in the first lease and
        // size - 1 here make size. That spends the budget, which the nested fork-join below
        // depends on.
        threading::Lease moved = std::move(rest);
        EXPECT_EQ(threading::threadsInUse(), size);
        // Nested work gets no thread but is still done, by its caller.
        std::atomic<int> done{0};
        threading::forkJoin(8, 20, [&](std::size_t) { done.fetch_add(1); });
        EXPECT_EQ(done.load(), 20);
    }
    EXPECT_EQ(threading::threadsInUse(), 0u);
}

TEST(OrderedPool, TakesEveryEntryInOrderWhateverThreadsStart) {
    for (const long k : {0L, 1L, 3L}) {
        SCOPED_TRACE(k);
        RefusedThreads refused(k);
        std::atomic<int> calls{0};
        {
            // Entry i is filled with i * 7, so take(3) must give 21 whichever thread made it. With
            // k = 0 the pool has no thread of its own, yet all 50 entries must still be made, once
            // each.
            tressel::pool::OrderedPool<std::size_t> pool(50, 4, 8, [&](std::size_t i, std::size_t worker, std::size_t& slot) {
                EXPECT_LT(worker, 4u);
                calls.fetch_add(1);
                slot = i * 7;
            });
            EXPECT_EQ(pool.started(), static_cast<std::size_t>(k));
            for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(pool.take(i), i * 7);
        }
        EXPECT_EQ(calls.load(), 50);
        EXPECT_EQ(threading::threadsInUse(), 0u);
    }
}

// Adds whole pieces until there are at least that many bytes, so the result can run over: 200
// bytes of a 16-byte piece give 13 pieces, 208 bytes. Zero gives an empty string.
std::string repeated(std::string_view piece, std::size_t bytes) {
    std::string s;
    s.reserve(bytes + piece.size());
    while (s.size() < bytes) s += piece;
    return s;
}

std::string replaced(std::string s) {
    for (std::size_t at = 0; (at = s.find("cat", at)) != std::string::npos; at += 3) s.replace(at, 3, "dog");
    return s;
}

// Puts a byte order mark first and a zero byte after each character, which is right only for
// ASCII: cat becomes 8 bytes.
std::string utf16le(std::string_view ascii) {
    std::string s = "\xFF\xFE";
    for (const char c : ascii) {
        s += c;
        s += '\0';
    }
    return s;
}

// A run and a preview over small files, a file large enough to be read in
// parallel (window 96 MiB) or edited in windows (window 1 MiB), and a UTF-16
// one decoded on several threads either way, with thread starts refused from
// the first on and after a few.
class RefusedThreadsRun : public ScratchDirTest {
protected:
    struct File {
        std::string path;
        std::string before;
        std::string after;
        std::uint64_t cats = 0;
    };

    void SetUp() override {
        ScratchDirTest::SetUp();
        auto add = [&](const std::string& name, const std::string& text, bool wide) {
            File f;
            f.before = wide ? utf16le(text) : text;
            f.after = wide ? utf16le(replaced(text)) : replaced(text);
            // Counted in the plain text, since the zero bytes of the wide form would keep cat from
            // being found.
            for (std::size_t at = 0; (at = text.find("cat", at)) != std::string::npos; at += 3) ++f.cats;
            f.path = write(name, f.before);
            files_.push_back(f);
        };
        // The first of these is empty (200 * 0 bytes), so with none.txt there are two files
        // without a match.
        for (int i = 0; i < 6; ++i) add("small" + std::to_string(i) + ".txt", repeated("a cat and a bat\n", 200 * i), false);
        add("none.txt", "no such animal\n", false);
        add("large.txt", repeated("the cat sat on a mat, not much else to say here\n", std::size_t{66} << 20), false);
        add("wide.txt", repeated("wide cat text\n", std::size_t{3} << 20), true);
        for (const File& f : files_) targets_.push_back(f.path);
    }

    void TearDown() override {
        // These settings outlive the test object. GoogleTest calls TearDown even after a failed
        // ASSERT, so they are reset here and not at the end of the test.
        tressel::stream::setWindowForTesting(0);
        tressel::encoding_detail::piecesForTesting(0, 0);
        tressel::piece_search::setTuningForTesting({});
        ScratchDirTest::TearDown();
    }

    std::vector<File> files_;
    std::vector<std::string> targets_;
};

TEST_F(RefusedThreadsRun, PreviewAndRunDoAllTheirWork) {
    const tressel::ReplaceSettings settings{"cat", "dog", true, "99999999"};
    tressel::piece_search::Tuning tuning;
    tuning.from = std::size_t{1} << 20;
    tuning.threads = 4;
    tressel::piece_search::setTuningForTesting(tuning);
    tressel::encoding_detail::piecesForTesting(std::size_t{256} << 10, 4);
    const ForcedWorkers workers(4);
    for (const std::size_t window : {std::size_t{1} << 20, std::size_t{96} << 20})
    for (const long k : {0L, 3L}) {
        SCOPED_TRACE("window " + std::to_string(window) + ", threads refused after " + std::to_string(k));
        tressel::stream::setWindowForTesting(window);
        // The run of the round before turned the cats into dogs, so the originals are written
        // again, before any thread start is refused. The folder and its slash are cut off because
        // write takes a name relative to the scratch folder.
        for (const File& f : files_) write(f.path.substr(dir_.size() + 1), f.before);
        {
            RefusedThreads refused(k);
            tressel::EditBuffer buffer;
            auto preview = tressel::runPreview(targets_, settings, buffer);
            ASSERT_TRUE(preview) << preview.error().message;
            ASSERT_EQ(preview->files.size(), files_.size());
            for (std::size_t i = 0; i < files_.size(); ++i) {
                SCOPED_TRACE(files_[i].path);
                EXPECT_EQ(preview->files[i].error, "");
                EXPECT_EQ(preview->files[i].replacements, files_[i].cats);
            }
            // Shows that the preview did ask for more threads than it got; without a refusal the
            // checks above would say nothing about one.
            EXPECT_GT(threadhook::refused.load(), 0);
        }
        EXPECT_EQ(threading::threadsInUse(), 0u);
        {
            RefusedThreads refused(k);
            tressel::EditBuffer buffer;
            auto report = tressel::runBatch(targets_, settings, buffer, {});
            ASSERT_TRUE(report) << report.error().message;
            ASSERT_EQ(report->files.size(), files_.size());
            for (std::size_t i = 0; i < files_.size(); ++i) {
                SCOPED_TRACE(files_[i].path);
                EXPECT_TRUE(report->files[i].ok) << report->files[i].error;
                EXPECT_EQ(report->files[i].replacements, files_[i].cats);
                // A file without a cat succeeds but is not written.
                EXPECT_EQ(report->files[i].written, files_[i].cats > 0);
                // Compared inside EXPECT_TRUE so that a failure does not print 66 MiB of text.
                EXPECT_TRUE(readFile(files_[i].path) == files_[i].after);
            }
            EXPECT_GT(threadhook::refused.load(), 0);
        }
        EXPECT_EQ(threading::threadsInUse(), 0u);
        EXPECT_EQ(leftovers(dir_), std::vector<std::string>{});
    }
}

}  // namespace
