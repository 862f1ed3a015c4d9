// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// Wakes the thread that owns a BackgroundJob. Its signal carries no data and
// is queued to this object's thread, so nothing the worker wrote travels in
// Qt's event queue.
class JobWakeUp : public QObject {
    Q_OBJECT
public:
    explicit JobWakeUp(std::function<void()> onWake);
    // Any thread: asks for onWake to run on this object's thread.
    void wake();

signals:
    void woken(QPrivateSignal);
};

// One job at a time on a worker thread (std::jthread), and the mailbox through
// which it hands its results to the thread that created this object.
//
// The worker puts mail (Outbox::put) and, when its body returns, its outcome
// into the mailbox under a std::mutex, then asks for one queued wake-up (one is
// pending at a time). Woken, the owner's thread takes everything put by then.
// Every hand-over of memory goes through that mutex, which ThreadSanitizer
// sees, never through Qt's event queue.
//
// On the owner's thread, onMail gets the mail in the order it was put, all of
// it before onFinished gets the outcome; the worker has ended by then. The body
// is given the thread's stop token: requestStop() asks the job to end early.
// Destroying the object stops the job, waits for it, and delivers nothing more.
template <typename Mail, typename Outcome>
class BackgroundJob {
public:
    class Outbox {
    public:
        // Adds mail for the owner's thread.
        void put(Mail mail) { job_.post([&](std::vector<Mail>& box) { box.push_back(std::move(mail)); }); }
        // Replaces the mail not yet taken by this one: for news where only the
        // latest counts.
        void putLatest(Mail mail) {
            job_.post([&](std::vector<Mail>& box) {
                box.clear();
                box.push_back(std::move(mail));
            });
        }

    private:
        friend class BackgroundJob;
        explicit Outbox(BackgroundJob& job) : job_(job) {}
        BackgroundJob& job_;
    };
    using Body = std::function<Outcome(std::stop_token, Outbox&)>;

    BackgroundJob(std::function<void(std::vector<Mail>&)> onMail, std::function<void(Outcome&)> onFinished)
        : onMail_(std::move(onMail)), onFinished_(std::move(onFinished)), wakeUp_([this] { drain(); }) {}
    ~BackgroundJob() {
        worker_.request_stop();
        wait();
    }
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    // Starts body on a new thread. Returns false, starting nothing, while a job
    // runs (until its outcome is delivered) or when no thread could be started.
    bool start(Body body) {
        if (running_)
            return false;
        wait();
        try {
            worker_ = std::jthread([this, body = std::move(body)](std::stop_token stop) {
                Outbox outbox(*this);
                Outcome outcome = body(std::move(stop), outbox);
                post([&](std::vector<Mail>&) { outcome_.emplace(std::move(outcome)); });
            });
        } catch (const std::system_error&) {
            return false;
        }
        running_ = true;
        return true;
    }
    // True from start() until onFinished has been called.
    bool isRunning() const { return running_; }
    void requestStop() {
        if (running_)
            worker_.request_stop();
    }
    bool stopRequested() const { return running_ && worker_.get_stop_token().stop_requested(); }
    // Blocks until the worker has ended; its outcome is still delivered through
    // the event loop.
    void wait() {
        if (worker_.joinable())
            worker_.join();
    }

private:
    // Worker thread: changes the mailbox and wakes the owner's thread unless a
    // wake-up is already on its way.
    template <typename Change>
    void post(Change&& change) {
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            change(mail_);
            wake = !wakePending_;
            wakePending_ = true;
        }
        if (wake)
            wakeUp_.wake();
    }
    // Owner's thread, woken: takes what the mailbox holds and hands it on.
    void drain() {
        std::vector<Mail> mail;
        std::optional<Outcome> outcome;
        {
            std::lock_guard lock(mutex_);
            wakePending_ = false;
            mail.swap(mail_);
            outcome.swap(outcome_);
        }
        if (outcome) {
            wait();
            running_ = false;
        }
        if (!mail.empty())
            onMail_(mail);
        if (outcome)
            onFinished_(*outcome);
    }

    std::function<void(std::vector<Mail>&)> onMail_;
    std::function<void(Outcome&)> onFinished_;
    std::mutex mutex_;
    std::vector<Mail> mail_;           // guarded by mutex_
    std::optional<Outcome> outcome_;   // guarded by mutex_
    bool wakePending_ = false;         // guarded by mutex_
    bool running_ = false;
    JobWakeUp wakeUp_;
    std::jthread worker_;
};
