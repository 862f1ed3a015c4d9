// SPDX-License-Identifier: Apache-2.0
#include "run_controller.h"

#include <QTimer>
#include <algorithm>
#include <utility>

#include "batch_runner.h"
#include "status_text.h"

namespace {

// How often the status line follows a run's progress.
constexpr int kProgressIntervalMs = 200;

}  // namespace

// Connects the worker once for the controller's whole life; the start methods only set it going
// and start the timer.
RunController::RunController(QObject* parent)
    : QObject(parent), runner_(std::make_unique<BatchRunner>()), progressTimer_(new QTimer(this)) {
    progressTimer_->setInterval(kProgressIntervalMs);
    connect(progressTimer_, &QTimer::timeout, this, &RunController::pollProgress);
    // Only an undo reports its progress by texts; a run is polled.
    connect(runner_.get(), &BatchRunner::statusChanged, this, [this](const QString& status) {
        if (runner_->isUndoing())
            emit statusChanged({groupDigits(status)});
    });
    connect(runner_.get(), &BatchRunner::finished, this, [this](const BatchOutcome& outcome) {
        // Stopped before the outcome is passed on: if a receiver started new work at once,
        // stopping afterwards would halt that work's timer.
        progressTimer_->stop();
        emit finished(outcome);
    });
}

// Resets the worker while the controller is still whole, since its signals are connected to
// lambdas that use this object. The header only declares BatchRunner, so the destructor has to be
// defined where the type is complete.
RunController::~RunController() {
    runner_.reset();
}

bool RunController::isRunning() const {
    return runner_->isRunning();
}

bool RunController::isUndoing() const {
    return runner_->isUndoing();
}

bool RunController::startRedo(const std::string& journalDir) {
    if (runner_->isRunning() || !runner_->startRedo(journalDir))
        return false;
    // Sent only after the worker has accepted the work, and ahead of the first status text.
    emit started(false);
    progressTimer_->start();
    emit statusChanged({tr("Redoing…")});
    return true;
}

void RunController::setKeepTimes(bool on) {
    runner_->setKeepTimes(on);
}

bool RunController::startRun(std::vector<std::string> targets, const tressel::ReplaceSettings& settings,
                             const std::string& journalDir, const tressel::JournalLimits& limits,
                             std::vector<tressel::FileIdentity> previewed,
                             std::vector<tressel::WalkedTargets> walked,
                             std::vector<std::optional<tressel::FilePlan>> plan) {
    // Tested before the journal limits are set, so a refused call does not change them during a
    // run.
    if (runner_->isRunning())
        return false;
    // Taken now because targets is moved into the worker below; it is stored only once the start
    // succeeds.
    const std::size_t count = targets.size();
    runner_->setJournalLimits(limits);
    if (!runner_->start(std::move(targets), settings, journalDir, std::move(previewed), std::move(walked),
                        std::move(plan)))
        return false;
    runCount_ = count;
    emit started(true);
    progressTimer_->start();
    // Shows the first entry at once rather than after the first timer interval.
    emit statusChanged(workingStatus(1, runCount_));
    return true;
}

bool RunController::startUndo(const std::string& journalDir, const QString& runId) {
    if (runner_->isRunning() || !runner_->startUndo(journalDir, runId.toStdString()))
        return false;
    emit started(false);
    progressTimer_->start();
    emit statusChanged({tr("Undoing…")});
    return true;
}

void RunController::stop() {
    if (!runner_->isRunning() || runner_->isUndoing() || runner_->stopRequested())
        return;
    runner_->requestStop();
    // Polls now, so the stopping text need not wait for the next tick.
    pollProgress();
}

void RunController::closeWhenDone() {
    // Set before stop, which returns without effect when idle or undoing; nothing in this class
    // clears it again.
    closeWhenDone_ = true;
    stop();
}

void RunController::pollProgress() {
    if (!runner_->isRunning() || runner_->isUndoing())
        return;
    // Before the worker reaches its first entry the number may be 0; a run over 5 entries then
    // still reads as entry 1 of 5.
    const std::size_t entry = std::max<std::size_t>(1, runner_->currentEntry());
    if (runner_->stopRequested()) {
        emit statusChanged(stoppingStatus(entry, runCount_));
        return;
    }
    // A current file smaller than kShowPercentFrom bytes passes -1 in place of a percentage.
    const int percent = runner_->currentFileBytes() >= kShowPercentFrom ? runner_->percentOfFile() : -1;
    emit statusChanged(workingStatus(entry, runCount_, percent));
}
