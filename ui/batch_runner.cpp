#include "batch_runner.h"

#include <QMetaObject>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>

#include "tressel/batch.h"
#include "tressel/edit_buffer.h"
#include "tressel/replace.h"

// Latest status, handed from the worker to this object's thread.
struct BatchRunner::Shared {
    std::mutex mutex;
    QString latest;
    bool fresh = false;
    // A queued deliverStatus() is on its way and will read `latest`.
    std::atomic<bool> posted{false};
};

BatchRunner::BatchRunner(QObject* parent) : QObject(parent), shared_(std::make_shared<Shared>()) {}

BatchRunner::~BatchRunner() {
    wait();
}

void BatchRunner::wait() {
    if (worker_.joinable())
        worker_.join();
}

bool BatchRunner::start(std::vector<std::string> targets, const tressel::ReplaceSettings& settings,
                        tressel::EditBuffer& buffer, std::vector<tressel::FileIdentity> previewed) {
    if (running_)
        return false;
    wait();  // the thread of an earlier run may still be returning
    try {
        worker_ = std::thread(&BatchRunner::work, this, std::move(targets), settings, std::ref(buffer),
                              std::move(previewed));
    } catch (const std::system_error&) {
        return false;
    }
    // The outcome comes through this thread's event loop, so this is in time.
    running_ = true;
    return true;
}

void BatchRunner::work(const std::vector<std::string>& targets, const tressel::ReplaceSettings& settings,
                       tressel::EditBuffer& buffer, const std::vector<tressel::FileIdentity>& previewed) {
    Shared& shared = *shared_;
    const auto onStatus = [this, &shared](std::string_view status) {
        {
            std::lock_guard lock(shared.mutex);
            shared.latest = QString::fromUtf8(status.data(), static_cast<qsizetype>(status.size()));
            shared.fresh = true;
        }
        // One pending delivery at a time: a flood of statuses cannot fill the
        // event queue, and the delivery reads whatever is latest by then.
        if (!shared.posted.exchange(true))
            QMetaObject::invokeMethod(this, &BatchRunner::deliverStatus, Qt::QueuedConnection);
    };
    BatchOutcome outcome;
    outcome.fileCount = static_cast<int>(targets.size());
    try {
        tressel::BatchOptions options;
        if (!previewed.empty())
            options.previewed = &previewed;
        const tressel::Result<tressel::BatchReport> report =
            tressel::runBatch(targets, settings, buffer, onStatus, options);
        if (!report) {
            outcome.error = QString::fromStdString(report.error().message);
        } else {
            for (const std::string& line : report->failureLines())
                outcome.failures.append(QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(line.size())));
        }
    } catch (const std::bad_alloc&) {
        outcome.error = tr("The run stopped: there was not enough memory.");
    } catch (const std::exception& e) {
        outcome.error = tr("The run stopped: %1").arg(QString::fromLocal8Bit(e.what()));
    }
    QMetaObject::invokeMethod(
        this, [this, outcome] { deliverOutcome(outcome); }, Qt::QueuedConnection);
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
