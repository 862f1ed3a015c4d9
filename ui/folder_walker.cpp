#include "folder_walker.h"

#include <QFile>
#include <QMetaObject>
#include <exception>
#include <new>
#include <system_error>
#include <utility>

namespace {

// How often the count of files found is shown while a walk runs.
constexpr int kProgressMs = 100;

std::vector<std::string> patternsOf(const QString& text) {
    const QByteArray bytes = QFile::encodeName(text);
    return tressel::splitPatterns(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

}  // namespace

tressel::WalkOptions AddFolderSettings::walkOptions() const {
    tressel::WalkOptions options;
    options.include = patternsOf(include);
    options.exclude = patternsOf(exclude);
    options.includeHidden = hidden;
    options.includeBinary = binary;
    options.includeGitIgnored = gitIgnored;
    return options;
}

FolderWalker::FolderWalker(QObject* parent)
    : QObject(parent), walkProgress_(std::make_unique<tressel::WalkProgress>()) {
    ticker_.setInterval(kProgressMs);
    connect(&ticker_, &QTimer::timeout, this, [this] { emit progress(found()); });
}

FolderWalker::~FolderWalker() {
    walkProgress_->stop = true;
    join();
}

void FolderWalker::join() {
    if (worker_.joinable())
        worker_.join();
}

bool FolderWalker::start(const QByteArray& folder, const AddFolderSettings& settings) {
    if (running_)
        return false;
    join();  // the thread of an earlier walk may still be returning
    walkProgress_->stop = false;
    walkProgress_->found = 0;
    try {
        worker_ = std::thread(&FolderWalker::work, this, folder, settings.walkOptions());
    } catch (const std::system_error&) {
        return false;
    }
    running_ = true;
    ticker_.start();
    return true;
}

void FolderWalker::stop() {
    if (running_)
        walkProgress_->stop = true;
}

std::uint64_t FolderWalker::found() const {
    return walkProgress_->found.load(std::memory_order_relaxed);
}

void FolderWalker::work(QByteArray folder, tressel::WalkOptions options) {
    auto outcome = std::make_shared<FolderWalkOutcome>();
    outcome->folder = folder;
    try {
        tressel::Result<tressel::WalkReport> report =
            tressel::walkFolder(folder.toStdString(), options, walkProgress_.get());
        if (!report) {
            outcome->error = QFile::decodeName(QByteArray::fromStdString(report.error().message));
        } else {
            outcome->files.reserve(report->files.size());
            for (const std::string& f : report->files)
                outcome->files.emplace_back(f.data(), static_cast<qsizetype>(f.size()));
            report->files.clear();
            report->files.shrink_to_fit();
            outcome->report = std::move(report.value());
        }
    } catch (const std::bad_alloc&) {
        outcome->files.clear();
        outcome->error = tr("The folder could not be walked: there was not enough memory.");
    } catch (const std::exception& e) {
        outcome->files.clear();
        outcome->error = tr("The folder could not be walked: %1").arg(QString::fromLocal8Bit(e.what()));
    }
    QMetaObject::invokeMethod(
        this, [this, outcome] { deliverOutcome(outcome); }, Qt::QueuedConnection);
}

void FolderWalker::deliverOutcome(const std::shared_ptr<FolderWalkOutcome>& outcome) {
    join();
    running_ = false;
    ticker_.stop();
    emit progress(found());
    emit finished(*outcome);
}
