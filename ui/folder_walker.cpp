// SPDX-License-Identifier: Apache-2.0
#include "folder_walker.h"

#include <QFile>
#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include "tressel/batch.h"
#include "tressel/journal.h"

namespace {

// How often the count of files found is shown while a walk runs.
constexpr int kProgressMs = 100;

// QFile::encodeName turns the typed text into the bytes file names have on disk, so that patterns
// and paths are both plain byte strings. The view points into `bytes`, which has to live until
// splitPatterns returns.
std::vector<std::string> patternsOf(const QString& text) {
    const QByteArray bytes = QFile::encodeName(text);
    return tressel::splitPatterns(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

}  // namespace

// The program's own folders, the default journal folder's among them, go into neverEnter whatever
// the user typed or ticked.
tressel::WalkOptions AddFolderSettings::walkOptions() const {
    tressel::WalkOptions options;
    options.include = patternsOf(include);
    options.exclude = patternsOf(exclude);
    options.includeHidden = hidden;
    options.includeBinary = binary;
    options.includeGitIgnored = gitIgnored;
    options.neverEnter = tressel::pathsOf(tressel::defaultOwnFolders(tressel::Journal::defaultDir()));
    return options;
}

// The job's first callback is empty because a walk hands nothing over before its outcome; the
// running count travels through walkProgress_ instead, read by the ticker.
FolderWalker::FolderWalker(QObject* parent)
    : QObject(parent),
      job_([](std::vector<NoMail>&) {}, [this](FolderWalkOutcome& outcome) { onFinished(outcome); }) {
    ticker_.setInterval(kProgressMs);
    connect(&ticker_, &QTimer::timeout, this, [this] { emit progress(found()); });
}

bool FolderWalker::start(const std::vector<QByteArray>& folders, const AddFolderSettings& settings) {
    if (job_.isRunning() || folders.empty())
        return false;
    // Reset before the job starts: a stop flag left set by an earlier walk would end the new one
    // before its first folder.
    walkProgress_.stop = false;
    walkProgress_.found = 0;
    // The lambda holds its own copies of the folders and the options, so the caller may change or
    // drop its arguments while the worker runs.
    if (!job_.start([this, folders, options = settings.walkOptions()](std::stop_token stop, Job::Outbox&) {
            return work(std::move(stop), folders, options);
        }))
        return false;
    ticker_.start();
    return true;
}

std::uint64_t FolderWalker::found() const {
    // Relaxed order is enough, as the number is only shown and no other data is read on the
    // strength of it.
    return walkProgress_.found.load(std::memory_order_relaxed);
}

namespace {

// Keeps in `kept` the patterns also in `now`: those matching nothing in every walk.
void keepCommon(std::vector<std::string>& kept, const std::vector<std::string>& now) {
    std::erase_if(kept, [&now](const std::string& p) { return std::find(now.begin(), now.end(), p) == now.end(); });
}

// Adds the counts of one folder's walk to the sum of the walks before, if any.
void addUp(tressel::WalkReport& sum, tressel::WalkReport&& one, bool first) {
    const auto add = [](tressel::SkipCount& a, const tressel::SkipCount& b) {
        a.files += b.files;
        a.folders += b.folders;
    };
    add(sum.versionControl, one.versionControl);
    add(sum.hidden, one.hidden);
    add(sum.excluded, one.excluded);
    add(sum.gitIgnored, one.gitIgnored);
    sum.notIncluded += one.notIncluded;
    sum.linkedFolders += one.linkedFolders;
    sum.notRegular += one.notRegular;
    add(sum.ownFolders, one.ownFolders);
    sum.binary += one.binary;
    sum.utf16WithoutMark += one.utf16WithoutMark;
    for (tressel::WalkProblem& p : one.problems) sum.problems.push_back(std::move(p));
    for (tressel::WalkProblem& p : one.gitWarnings) sum.gitWarnings.push_back(std::move(p));
    sum.stopped = sum.stopped || one.stopped;
    // A pattern is reported as unmatched only if no folder matched it. With "*.txt *.md", a first
    // folder leaving *.md unmatched and a second leaving *.txt give an empty list. The first
    // report has to be taken whole, since narrowing down the empty starting list would always give
    // nothing.
    if (first) {
        sum.unmatchedInclude = std::move(one.unmatchedInclude);
        sum.unmatchedExclude = std::move(one.unmatchedExclude);
    } else {
        keepCommon(sum.unmatchedInclude, one.unmatchedInclude);
        keepCommon(sum.unmatchedExclude, one.unmatchedExclude);
    }
}

}  // namespace

FolderWalkOutcome FolderWalker::work(std::stop_token stop, const std::vector<QByteArray>& folders,
                                     const tressel::WalkOptions& options) {
    // The walk watches its progress's flag; the thread's stop request sets it.
    const std::stop_callback onStop(stop, [this] { walkProgress_.stop.store(true); });
    FolderWalkOutcome outcome;
    outcome.folders = folders;
    try {
        bool first = true;
        for (const QByteArray& folder : folders) {
            if (walkProgress_.stop.load()) {
                outcome.report.stopped = true;
                break;
            }
            tressel::Result<tressel::WalkReport> report =
                tressel::walkFolder(folder.toStdString(), options, &walkProgress_);
            if (!report) {
                // A failed folder leaves `first` as it is, so the next one that can be walked
                // still supplies the starting lists of unmatched patterns.
                if (folders.size() == 1)
                    outcome.error = QFile::decodeName(QByteArray::fromStdString(report.error().message));
                else
                    outcome.report.problems.push_back({folder.toStdString(), report.error().message});
                continue;
            }
            outcome.files.reserve(outcome.files.size() + report->files.size());
            for (const std::string& f : report->files)
                outcome.files.emplace_back(f.data(), static_cast<qsizetype>(f.size()));
            report->files.clear();
            report->files.shrink_to_fit();
            addUp(outcome.report, std::move(report.value()), first);
            first = false;
        }
    } catch (const std::bad_alloc&) {
        // The paths gathered so far are dropped, so that a partial list never arrives together
        // with an error. This handler has to precede the one for std::exception, which would catch
        // bad_alloc too.
        outcome.files.clear();
        outcome.error = tr("The folder could not be walked: there was not enough memory.");
    } catch (const std::exception& e) {
        outcome.files.clear();
        outcome.error = tr("The folder could not be walked: %1").arg(QString::fromLocal8Bit(e.what()));
    }
    return outcome;
}

void FolderWalker::onFinished(const FolderWalkOutcome& outcome) {
    ticker_.stop();
    // The last tick may be up to kProgressMs old, so the final count is sent once more before
    // finished().
    emit progress(found());
    emit finished(outcome);
}
