// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>
#include <QString>
#include <string>
#include <vector>

#include "background_job.h"
#include "tressel/batch.h"
#include "tressel/preview.h"
#include "tressel/replace.h"

// Runs tressel::runPreview on a worker thread with its own buffer, handing
// the entries to this object's thread in batches as they are made.
//
// The worker touches no widget. Entries go through a BackgroundJob: each
// delivery takes every entry made by then, so a fast preview of many small
// files costs the event loop a few calls, not one per file. All entries arrive
// before finished(). The buffer is emptied when the preview ends, so no file's
// text stays in memory.
class PreviewRunner : public QObject {
    Q_OBJECT
public:
    // Entries with their index in the list, in list order.
    struct Entry {
        std::size_t index = 0;
        tressel::FilePreview file;
    };
    // How a preview ended.
    struct Outcome {
        QString error;  // the settings were refused, or the preview stopped on an error
        tressel::PreviewTotals totals;
        bool matchesCapped = false;
        bool stopped = false;
    };

    explicit PreviewRunner(QObject* parent = nullptr);
    // Stops a preview in progress and waits for it to end.
    ~PreviewRunner() override = default;

    // Starts previewing targets with settings (`walked`: see
    // tressel::PreviewOptions::walked). Returns false, starting nothing,
    // when a preview is in progress or no thread could be started.
    bool start(std::vector<std::string> targets, const tressel::ReplaceSettings& settings,
               const tressel::PreviewOptions& limits = {}, std::vector<tressel::WalkedTargets> walked = {});
    bool isRunning() const { return job_.isRunning(); }
    // Asks the preview to end once the file being read is in (see
    // tressel::PreviewOptions::stop).
    void stop() { job_.requestStop(); }
    // While previewing: the entry being read (from 1), the size of its file
    // and how far the preview is within it (0 to 99), polled from any thread.
    std::size_t currentEntry() const;
    std::uint64_t currentFileBytes() const;
    int percentOfFile() const;

signals:
    void entriesReady(std::vector<PreviewRunner::Entry>& entries);
    void finished(const PreviewRunner::Outcome& outcome);

private:
    using Job = BackgroundJob<Entry, Outcome>;
    static Outcome work(std::stop_token stop, const std::vector<std::string>& targets,
                        const tressel::ReplaceSettings& settings, tressel::PreviewOptions limits, Job::Outbox& outbox);

    // Written by the worker, read by pollers; outlives the job's thread.
    tressel::BatchProgress progress_;
    Job job_;
};
