// SPDX-License-Identifier: Apache-2.0
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <semaphore>
#include <thread>
#include <string>
#include <vector>

#include "background_job.h"
#include "history_runner.h"
#include "tressel/batch.h"
#include "tressel/edit_buffer.h"
#include "tressel/journal.h"
#include "window_test_support.h"

namespace {

// What the owner's thread saw of one job, in order.
struct Seen {
    std::vector<std::string> events;  // "mail N", "end N"
    bool runningAtEnd = true;
};

using Job = BackgroundJob<int, int>;

std::unique_ptr<Job> makeJob(Seen& seen) {
    auto job = std::make_unique<Job>(
        [&seen](std::vector<int>& mail) {
            for (int m : mail) seen.events.push_back("mail " + std::to_string(m));
        },
        [&seen](int& outcome) { seen.events.push_back("end " + std::to_string(outcome)); });
    return job;
}

}  // namespace

class BackgroundJobTest : public QObject {
    Q_OBJECT

private slots:
    void mailArrivesInOrderBeforeTheOutcome_data();
    void mailArrivesInOrderBeforeTheOutcome();
    void latestNewsAlwaysArrives();
    void stopReachesTheBody();
    void destroyingStopsAndDeliversNothing();
    void oneJobAtATime();
    void historyReadsAndForgets();
};

void BackgroundJobTest::mailArrivesInOrderBeforeTheOutcome_data() {
    QTest::addColumn<int>("count");
    QTest::newRow("none") << 0;
    QTest::newRow("one") << 1;
    // Many more than one wake-up's worth: deliveries take several at a time.
    QTest::newRow("many") << 20000;
}

// Every piece of mail arrives once, in the order put, then the outcome; the
// worker has ended by then. The data goes from thread to thread through the
// job alone, so ThreadSanitizer checks the hand-over.
void BackgroundJobTest::mailArrivesInOrderBeforeTheOutcome() {
    QFETCH(int, count);
    Seen seen;
    std::unique_ptr<Job> job;
    job = std::make_unique<Job>(
        [&seen](std::vector<int>& mail) {
            for (int m : mail) seen.events.push_back("mail " + std::to_string(m));
        },
        [&seen, &job](int& outcome) {
            seen.runningAtEnd = job->isRunning();
            seen.events.push_back("end " + std::to_string(outcome));
        });
    QVERIFY(job->start([count](std::stop_token, Job::Outbox& out) {
        for (int i = 0; i < count; ++i) out.put(i);
        return -1;
    }));
    QVERIFY(job->isRunning());
    QVERIFY(QTest::qWaitFor([&] { return !job->isRunning(); }, kWaitMs));
    std::vector<std::string> want;
    for (int i = 0; i < count; ++i) want.push_back("mail " + std::to_string(i));
    want.push_back("end -1");
    QCOMPARE(seen.events, want);
    QVERIFY(!seen.runningAtEnd);
}

// News of which only the latest counts may be merged, but what arrives is in
// the order put, and the last put always arrives, before the outcome.
void BackgroundJobTest::latestNewsAlwaysArrives() {
    std::vector<int> news;
    bool ended = false;
    bool newsAfterEnd = false;
    Job job([&](std::vector<int>& mail) {
                newsAfterEnd = newsAfterEnd || ended;
                news.insert(news.end(), mail.begin(), mail.end());
            },
            [&](int&) { ended = true; });
    QVERIFY(job.start([](std::stop_token, Job::Outbox& out) {
        for (int i = 1; i <= 5000; ++i) out.putLatest(i);
        return 0;
    }));
    QVERIFY(QTest::qWaitFor([&] { return ended; }, kWaitMs));
    QVERIFY(!newsAfterEnd);
    QVERIFY(!news.empty());
    QCOMPARE(news.back(), 5000);
    QVERIFY(std::is_sorted(news.begin(), news.end()));
    QVERIFY(std::adjacent_find(news.begin(), news.end()) == news.end());
}

// requestStop() reaches the body through its stop token, and the outcome
// still comes.
void BackgroundJobTest::stopReachesTheBody() {
    Seen seen;
    auto job = makeJob(seen);
    std::atomic<bool> started{false};
    QVERIFY(job->start([&started](std::stop_token stop, Job::Outbox&) {
        started = true;
        while (!stop.stop_requested()) std::this_thread::yield();
        return 7;
    }));
    QVERIFY(QTest::qWaitFor([&] { return started.load(); }, kWaitMs));
    QVERIFY(!job->stopRequested());
    job->requestStop();
    QVERIFY(job->stopRequested());
    QVERIFY(QTest::qWaitFor([&] { return !job->isRunning(); }, kWaitMs));
    QCOMPARE(seen.events, std::vector<std::string>{"end 7"});
    QVERIFY(!job->stopRequested());
}

// Destroying a job stops its body and waits for it; nothing it put reaches
// the owner afterwards, even mail whose wake-up is already queued.
void BackgroundJobTest::destroyingStopsAndDeliversNothing() {
    Seen seen;
    auto job = makeJob(seen);
    std::binary_semaphore posted{0};
    QVERIFY(job->start([&posted](std::stop_token stop, Job::Outbox& out) {
        out.put(1);
        posted.release();
        while (!stop.stop_requested()) std::this_thread::yield();
        return 2;
    }));
    posted.acquire();
    job.reset();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(seen.events, std::vector<std::string>{});
}

// A job starts only when the one before has delivered its outcome.
void BackgroundJobTest::oneJobAtATime() {
    Seen seen;
    auto job = makeJob(seen);
    std::binary_semaphore release{0};
    QVERIFY(job->start([&release](std::stop_token, Job::Outbox&) {
        release.acquire();
        return 1;
    }));
    QVERIFY(!job->start([](std::stop_token, Job::Outbox&) { return 2; }));
    release.release();
    job->wait();
    QVERIFY(job->isRunning());  // until its outcome is delivered
    QVERIFY(!job->start([](std::stop_token, Job::Outbox&) { return 3; }));
    QVERIFY(QTest::qWaitFor([&] { return !job->isRunning(); }, kWaitMs));
    QVERIFY(job->start([](std::stop_token, Job::Outbox&) { return 4; }));
    QVERIFY(QTest::qWaitFor([&] { return !job->isRunning(); }, kWaitMs));
    QCOMPARE(seen.events, (std::vector<std::string>{"end 1", "end 4"}));
}

// Reads asked while one is in progress give one later read; a forget asked
// meanwhile is done and told, and what is shown last is the history after it.
void BackgroundJobTest::historyReadsAndForgets() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string store = QFile::encodeName(dir.filePath("journal")).toStdString();
    const std::string file = QFile::encodeName(dir.filePath("a.txt")).toStdString();
    {
        QFile f(QString::fromStdString(file));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("cat") == 3);
    }
    tressel::Journal journal(store);
    tressel::EditBuffer buffer;
    tressel::BatchOptions options;
    options.journal = &journal;
    tressel::ReplaceSettings settings;
    settings.findText = "cat";
    settings.replacement = "dog";
    QVERIFY(tressel::runBatch({file}, settings, buffer, {}, options).ok());

    HistoryRunner runner(store);
    std::vector<HistoryRunner::Outcome> done;
    connect(&runner, &HistoryRunner::finished, this,
            [&done](const HistoryRunner::Outcome& outcome) { done.push_back(outcome); });
    runner.read();
    QVERIFY(runner.isBusy());
    runner.read();
    runner.forget();
    runner.read();
    QVERIFY(QTest::qWaitFor([&] { return !runner.isBusy(); }, kWaitMs));
    // The first read is already old when it ends: only the forget is told.
    QCOMPARE(done.size(), std::size_t{1});
    QVERIFY(done[0].forgot);
    QCOMPARE(done[0].forgetError, QString());
    QCOMPARE(done[0].readError, QString());
    QVERIFY(done[0].runs.empty());
    QVERIFY(!QFileInfo::exists(QString::fromStdString(store)));

    // A read on its own shows what the journal holds now.
    settings.findText = "dog";
    settings.replacement = "cat";
    QVERIFY(tressel::runBatch({file}, settings, buffer, {}, options).ok());
    done.clear();
    runner.read();
    QVERIFY(QTest::qWaitFor([&] { return !runner.isBusy(); }, kWaitMs));
    QCOMPARE(done.size(), std::size_t{1});
    QVERIFY(!done[0].forgot);
    QCOMPARE(done[0].runs.size(), std::size_t{1});
    QCOMPARE(done[0].runs.front().findText, std::string("dog"));
}

QTEST_GUILESS_MAIN(BackgroundJobTest)
#include "background_job_test.moc"
