#include "batch_runner.h"

#include <QFile>
#include <QMetaObject>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>

#include "tressel/edit_buffer.h"

namespace {

std::mutex hookMutex;
std::function<void(std::size_t)> entryHook;

QString fromLocal(const std::string& s) {
    return QFile::decodeName(QByteArray(s.data(), static_cast<qsizetype>(s.size())));
}

}  // namespace

// What the worker and this object's thread share.
struct BatchRunner::Shared {
    std::mutex mutex;
    QString latest;
    bool fresh = false;
    // A queued deliverStatus() is on its way and will read `latest`.
    std::atomic<bool> posted{false};
    std::atomic<bool> stop{false};
    tressel::BatchProgress progress;
};

BatchRunner::BatchRunner(QObject* parent) : QObject(parent), shared_(std::make_shared<Shared>()) {}

BatchRunner::~BatchRunner() {
    wait();
}

void BatchRunner::wait() {
    if (worker_.joinable())
        worker_.join();
}

void BatchRunner::setEntryHookForTesting(std::function<void(std::size_t entry)> hook) {
    std::lock_guard lock(hookMutex);
    entryHook = std::move(hook);
}

void BatchRunner::requestStop() {
    if (running_ && !undoing_)
        shared_->stop.store(true);
}

bool BatchRunner::stopRequested() const {
    return running_ && shared_->stop.load();
}

std::size_t BatchRunner::currentEntry() const {
    return shared_->progress.entry.load(std::memory_order_relaxed);
}

int BatchRunner::percentOfFile() const {
    return shared_->progress.percentOfFile();
}

std::uint64_t BatchRunner::currentFileBytes() const {
    return shared_->progress.fileBytes.load(std::memory_order_relaxed);
}

bool BatchRunner::launch(std::function<void()> body) {
    if (running_)
        return false;
    wait();  // the thread of an earlier run may still be returning
    shared_->stop.store(false);
    shared_->progress.entry.store(0);
    shared_->progress.fileBytes.store(0);
    try {
        worker_ = std::thread(std::move(body));
    } catch (const std::system_error&) {
        return false;
    }
    // The outcome comes through this thread's event loop, so this is in time.
    running_ = true;
    return true;
}

bool BatchRunner::start(std::vector<std::string> targets, const tressel::ReplaceSettings& settings,
                        tressel::EditBuffer& buffer, std::string journalDir,
                        std::vector<tressel::FileIdentity> previewed) {
    BatchOutcome outcome;
    outcome.kind = BatchOutcome::Kind::Run;
    outcome.settings = settings;
    outcome.startedAt = QDateTime::currentDateTime();
    outcome.fileCount = static_cast<int>(targets.size());
    const bool started = launch([this, targets = std::move(targets), outcome = std::move(outcome), &buffer,
                                 journalDir = std::move(journalDir), limits = journalLimits_,
                                 previewed = std::move(previewed)]() mutable {
        work(targets, std::move(outcome), buffer, journalDir, limits, previewed);
    });
    undoing_ = false;
    return started;
}

bool BatchRunner::startUndo(std::string journalDir, std::string runId) {
    if (running_)
        return false;
    const bool started = launch([this, journalDir = std::move(journalDir), runId = std::move(runId)] {
        workUndo(journalDir, runId);
    });
    undoing_ = started;
    return started;
}

void BatchRunner::postStatus(std::string_view status) {
    Shared& shared = *shared_;
    {
        std::lock_guard lock(shared.mutex);
        shared.latest = QString::fromUtf8(status.data(), static_cast<qsizetype>(status.size()));
        shared.fresh = true;
    }
    // One pending delivery at a time: a flood of statuses cannot fill the
    // event queue, and the delivery reads whatever is latest by then.
    if (!shared.posted.exchange(true))
        QMetaObject::invokeMethod(this, &BatchRunner::deliverStatus, Qt::QueuedConnection);
}

void BatchRunner::post(BatchOutcome outcome) {
    QMetaObject::invokeMethod(
        this, [this, outcome = std::move(outcome)] { deliverOutcome(outcome); }, Qt::QueuedConnection);
}

void BatchRunner::work(const std::vector<std::string>& targets, BatchOutcome outcome, tressel::EditBuffer& buffer,
                       const std::string& journalDir, const tressel::JournalLimits& limits,
                       const std::vector<tressel::FileIdentity>& previewed) {
    Shared& shared = *shared_;
    const auto onStatus = [&shared](std::string_view status) {
        if (!status.starts_with("Working on"))
            return;
        std::function<void(std::size_t)> hook;
        {
            std::lock_guard lock(hookMutex);
            hook = entryHook;
        }
        const std::size_t entry = shared.progress.entry.load(std::memory_order_relaxed);
        if (hook && entry > 0)
            hook(entry);
    };
    try {
        std::unique_ptr<tressel::Journal> journal;
        tressel::BatchOptions options;
        options.stop = &shared.stop;
        options.progress = &shared.progress;
        if (!journalDir.empty()) {
            journal = std::make_unique<tressel::Journal>(journalDir, limits);
            options.journal = journal.get();
        }
        if (!previewed.empty())
            options.previewed = &previewed;
        tressel::Result<tressel::BatchReport> report =
            tressel::runBatch(targets, outcome.settings, buffer, onStatus, options);
        if (!report) {
            outcome.error = QString::fromStdString(report.error().message);
        } else {
            outcome.report = std::move(report.value());
            for (const std::string& line : outcome.report.failureLines())
                outcome.failures.append(fromLocal(line));
        }
    } catch (const std::bad_alloc&) {
        outcome.error = tr("The run stopped: there was not enough memory.");
    } catch (const std::exception& e) {
        outcome.error = tr("The run stopped: %1").arg(QString::fromLocal8Bit(e.what()));
    }
    // The largest file's text is no use once the run has ended.
    buffer.clear();
    post(std::move(outcome));
}

void BatchRunner::workUndo(const std::string& journalDir, const std::string& runId) {
    BatchOutcome outcome;
    outcome.kind = BatchOutcome::Kind::Undo;
    outcome.startedAt = QDateTime::currentDateTime();
    try {
        tressel::Journal journal(journalDir);
        const auto onStatus = [this](std::string_view status) { postStatus(status); };
        tressel::Result<tressel::UndoReport> report =
            runId.empty() ? journal.undoLast(onStatus) : journal.undo(runId, onStatus);
        if (!report) {
            outcome.error = tr("Nothing was undone: %1").arg(QString::fromStdString(report.error().message));
        } else {
            outcome.undo = std::move(report.value());
            outcome.startedAt = QDateTime::fromSecsSinceEpoch(outcome.undo.run.startedAt);
            outcome.fileCount = static_cast<int>(outcome.undo.files.size());
            outcome.settings.findText = outcome.undo.run.findText;
            outcome.settings.replacement = outcome.undo.run.replacement;
            outcome.settings.matchCase = outcome.undo.run.matchCase;
            outcome.settings.passLimitText = outcome.undo.run.passLimitText;
            for (const std::string& line : outcome.undo.leftLines())
                outcome.failures.append(fromLocal(line));
        }
    } catch (const std::bad_alloc&) {
        outcome.error = tr("The undo stopped: there was not enough memory.");
    } catch (const std::exception& e) {
        outcome.error = tr("The undo stopped: %1").arg(QString::fromLocal8Bit(e.what()));
    }
    post(std::move(outcome));
}

void BatchRunner::deliverStatus() {
    shared_->posted.store(false);
    QString status;
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->fresh)
            return;
        status = shared_->latest;
        shared_->fresh = false;
    }
    emit statusChanged(status);
}

void BatchRunner::deliverOutcome(const BatchOutcome& outcome) {
    wait();
    running_ = false;
    deliverStatus();  // the last status, if its delivery is still queued
    emit finished(outcome);
}
