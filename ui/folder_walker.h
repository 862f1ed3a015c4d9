// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <vector>

#include "background_job.h"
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
// through a BackgroundJob. While a walk runs, progress() gives the count of
// files found a few times a second.
class FolderWalker : public QObject {
    Q_OBJECT
public:
    explicit FolderWalker(QObject* parent = nullptr);
    // Stops a walk in progress and waits for it to end; its finished() is
    // then never emitted.
    ~FolderWalker() override = default;

    // Starts walking folders, one after the other, with settings. Returns
    // false, starting nothing, when a walk is in progress, folders is empty or
    // no thread could be started.
    bool start(const std::vector<QByteArray>& folders, const AddFolderSettings& settings);
    // Asks the walk in progress to stop soon; finished() follows with the
    // files found until then. Nothing when none runs.
    void stop() { job_.requestStop(); }
    bool isRunning() const { return job_.isRunning(); }
    // Files found so far by the walk in progress (or the last one).
    std::uint64_t found() const;

signals:
    void progress(quint64 found);
    void finished(const FolderWalkOutcome& outcome);

private:
    // Nothing is handed over before the outcome.
    struct NoMail {};
    using Job = BackgroundJob<NoMail, FolderWalkOutcome>;

    // The worker's body: touches no widget.
    FolderWalkOutcome work(std::stop_token stop, const std::vector<QByteArray>& folders,
                           const tressel::WalkOptions& options);
    void onFinished(const FolderWalkOutcome& outcome);

    tressel::WalkProgress walkProgress_;
    QTimer ticker_;
    Job job_;
};
