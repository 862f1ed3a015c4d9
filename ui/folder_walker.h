#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "tressel/folder_walk.h"

// What "Add Folder" takes from a folder, as the user typed it.
struct AddFolderSettings {
    QString include;  // patterns such as "*.txt *.md"; empty for every file
    QString exclude;  // names of files or folders to leave out
    bool hidden = false;      // take hidden files and folders
    bool binary = false;      // take files that look binary
    bool gitIgnored = false;  // take files git ignores

    bool operator==(const AddFolderSettings&) const = default;
    // The walk options these settings stand for.
    tressel::WalkOptions walkOptions() const;
};

// How a walk of one or more folders ended, in plain values.
struct FolderWalkOutcome {
    std::vector<QByteArray> folders;  // as given, in order
    // Set when the only folder given could not be walked; the reason in words
    // fit to show the user. Everything else is then empty. (Of several
    // folders, one that cannot be walked is one of report.problems.)
    QString error;
    std::vector<QByteArray> files;  // in walk order, folder after folder
    // What was skipped and why, summed over the folders; its own `files` is
    // left empty.
    tressel::WalkReport report;
};

// Runs tressel::walkFolder on a worker thread so the window keeps painting.
//
// The worker touches no widget: the outcome reaches this object's thread
// through a queued call. While a walk runs, progress() gives the count of
// files found a few times a second.
class FolderWalker : public QObject {
    Q_OBJECT
public:
    explicit FolderWalker(QObject* parent = nullptr);
    // Stops a walk in progress and waits for it to end; its finished() is
    // then never emitted.
    ~FolderWalker() override;

    // Starts walking folders, one after the other, with settings. Returns
    // false, starting nothing, when a walk is in progress, folders is empty or
    // no thread could be started.
    bool start(const std::vector<QByteArray>& folders, const AddFolderSettings& settings);
    // Asks the walk in progress to stop soon; finished() follows with the
    // files found until then. Nothing when none runs.
    void stop();
    bool isRunning() const { return running_; }
    // Files found so far by the walk in progress (or the last one).
    std::uint64_t found() const;

signals:
    void progress(quint64 found);
    void finished(const FolderWalkOutcome& outcome);

private:
    // The worker thread's body: touches no widget, reports by a queued call.
    void work(std::vector<QByteArray> folders, tressel::WalkOptions options);
    void deliverOutcome(const std::shared_ptr<FolderWalkOutcome>& outcome);
    void join();

    std::unique_ptr<tressel::WalkProgress> walkProgress_;
    std::thread worker_;
    QTimer ticker_;
    bool running_ = false;
};
