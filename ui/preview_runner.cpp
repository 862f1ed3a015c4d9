#include "preview_runner.h"

#include <QMetaObject>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

#include "tressel/edit_buffer.h"

struct PreviewRunner::Shared {
    std::atomic<bool> stop{false};
    tressel::BatchProgress progress;
    std::mutex mutex;
    std::vector<Entry> ready;  // made, not yet delivered
    // A queued deliverEntries() is on its way and will take `ready`.
    std::atomic<bool> posted{false};
};

PreviewRunner::PreviewRunner(QObject* parent) : QObject(parent), shared_(std::make_shared<Shared>()) {}

PreviewRunner::~PreviewRunner() {
    shared_->stop = true;
    if (worker_.joinable())
        worker_.join();
}

void PreviewRunner::stop() {
    shared_->stop = true;
}

bool PreviewRunner::start(std::vector<std::string> targets, const tressel::ReplaceSettings& settings,
                          const tressel::PreviewOptions& limits) {
    if (running_)
        return false;
    if (worker_.joinable())
        worker_.join();  // the thread of an earlier preview may still be returning
    shared_->stop = false;
    shared_->progress.entry.store(0);
    shared_->progress.fileBytes.store(0);
    try {
        worker_ = std::thread(&PreviewRunner::work, this, std::move(targets), settings, limits);
    } catch (const std::system_error&) {
        return false;
    }
    running_ = true;
    return true;
}

void PreviewRunner::work(std::vector<std::string> targets, tressel::ReplaceSettings settings,
                         tressel::PreviewOptions limits) {
    Shared& shared = *shared_;
    limits.stop = &shared.stop;
    limits.progress = &shared.progress;
    limits.onFile = [this, &shared](std::size_t index, tressel::FilePreview&& file) {
        {
            std::lock_guard lock(shared.mutex);
            shared.ready.push_back(Entry{index, std::move(file)});
        }
        if (!shared.posted.exchange(true))
            QMetaObject::invokeMethod(this, &PreviewRunner::deliverEntries, Qt::QueuedConnection);
    };
    Outcome outcome;
    tressel::EditBuffer buffer;
    try {
        const auto report = tressel::runPreview(targets, settings, buffer, limits);
        if (!report) {
            outcome.error = QString::fromStdString(report.error().message);
        } else {
            outcome.totals = report->totals;
            outcome.matchesCapped = report->matchesCapped;
            outcome.stopped = report->stopped;
        }
    } catch (const std::bad_alloc&) {
        outcome.error = tr("The preview stopped: there was not enough memory.");
    } catch (const std::exception& e) {
        outcome.error = tr("The preview stopped: %1").arg(QString::fromLocal8Bit(e.what()));
    }
    buffer.clear();
    QMetaObject::invokeMethod(
        this, [this, outcome] { deliverOutcome(outcome); }, Qt::QueuedConnection);
}

std::size_t PreviewRunner::currentEntry() const {
    return shared_->progress.entry.load(std::memory_order_relaxed);
}

std::uint64_t PreviewRunner::currentFileBytes() const {
    return shared_->progress.fileBytes.load(std::memory_order_relaxed);
}

int PreviewRunner::percentOfFile() const {
    return shared_->progress.percentOfFileRead();
}

void PreviewRunner::deliverEntries() {
    shared_->posted.store(false);
    std::vector<Entry> entries;
    {
        std::lock_guard lock(shared_->mutex);
        entries.swap(shared_->ready);
    }
    if (!entries.empty())
        emit entriesReady(entries);
}

void PreviewRunner::deliverOutcome(const Outcome& outcome) {
    if (worker_.joinable())
        worker_.join();
    running_ = false;
    deliverEntries();  // the last entries, if their delivery is still queued
    emit finished(outcome);
}
