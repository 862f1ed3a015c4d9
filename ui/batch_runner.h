#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tressel {
class EditBuffer;
struct FileIdentity;
struct ReplaceSettings;
}  // namespace tressel

// How a run ended, in plain values the window can show.
struct BatchOutcome {
    // Set when the run did not take place or stopped as a whole (refused
    // settings, out of memory); the reason in words fit to show the user.
    QString error;
    int fileCount = 0;
    // One "path: reason" line per entry that failed, in list order.
    QStringList failures;
};

// Runs tressel::runBatch on a worker thread so the window keeps painting.
//
// The worker touches no widget: status texts and the outcome reach this
// object's thread through queued calls. Statuses may be coalesced when they
// come faster than the event loop takes them, but the last one always
// arrives, and it arrives before finished().
class BatchRunner : public QObject {
    Q_OBJECT
public:
    explicit BatchRunner(QObject* parent = nullptr);
    // Waits for a run in progress to end.
    ~BatchRunner() override;

    // Starts a run over targets with settings, editing in buffer, which must
    // stay alive and untouched until finished() is emitted (or this object is
    // destroyed). `previewed`, when not empty, holds one identity per target
    // from a preview (see tressel::BatchOptions::previewed). Returns false,
    // starting nothing, when a run is in progress or no thread could be
    // started.
    bool start(std::vector<std::string> targets, const tressel::ReplaceSettings& settings,
               tressel::EditBuffer& buffer, std::vector<tressel::FileIdentity> previewed = {});
    bool isRunning() const { return running_; }
    // Blocks until a run in progress has ended; its finished() is still
    // delivered through the event loop.
    void wait();

signals:
    void statusChanged(const QString& status);
    void finished(const BatchOutcome& outcome);

private:
    struct Shared;

    // The worker thread's body: touches no widget, reports by queued calls.
    void work(const std::vector<std::string>& targets, const tressel::ReplaceSettings& settings,
              tressel::EditBuffer& buffer, const std::vector<tressel::FileIdentity>& previewed);
    void deliverStatus();
    void deliverOutcome(const BatchOutcome& outcome);

    std::shared_ptr<Shared> shared_;
    std::thread worker_;
    bool running_ = false;
};
