// SPDX-License-Identifier: Apache-2.0
#include "preview_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QResizeEvent>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <initializer_list>
#include <utility>

#include "excerpt_delegate.h"
#include "status_text.h"
#include "window_support.h"
#include "preview_models.h"

namespace {

QString number(std::uint64_t n) {
    return QLocale().toString(static_cast<qulonglong>(n));
}

// A count for tr()'s %n, which takes an int: larger counts (never seen in a
// list) read as the largest int rather than wrapping round.
int count(std::uint64_t n) {
    return static_cast<int>(std::min<std::uint64_t>(n, INT_MAX));
}

// The user's text for a label: at most `max` characters, shown whole otherwise.
QString typed(const std::string& bytes, int max = 60) {
    QString s = QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (s.size() > max)
        s = s.left(max) + QChar(u'\u2026');
    return s;
}

// Cuts a note at its end, where the file column is cut in the middle: a
// reason reads from its start ("no permission to ...").
class NoteDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideRight;
    }
};

// The search modes beyond the literal text, each after a comma; empty for none.
QString modesText(const tressel::ReplaceSettings& settings) {
    QString s;
    if (settings.regex)
        s += QCoreApplication::translate("PreviewWindow", ", as a regular expression");
    if (settings.wholeWords)
        s += QCoreApplication::translate("PreviewWindow", ", whole words only");
    if (settings.preserveCase && !settings.matchCase)
        s += QCoreApplication::translate("PreviewWindow", ", keeping each match's case form");
    return s;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    return b;
}

}  // namespace

PreviewWindow::PreviewWindow(QWidget* parent) : QWidget(parent, Qt::Window), runner_(this) {
    prepareWindowSupport();
    setObjectName(QStringLiteral("previewWindow"));
    runner_.setObjectName(QStringLiteral("previewRunner"));
    setWindowTitle(tr("Preview – Tressel"));
    if (parent != nullptr)
        setWindowIcon(parent->windowIcon());
    createControls();
    const QFontMetrics fm = fontMetrics();
    fitOnScreen(this, QSize(fm.averageCharWidth() * 130, fm.lineSpacing() * 36));

    progressTimer_ = new QTimer(this);
    progressTimer_->setInterval(200);
    connect(progressTimer_, &QTimer::timeout, this, &PreviewWindow::pollProgress);
    connect(&runner_, &PreviewRunner::entriesReady, this, &PreviewWindow::onEntries);
    connect(&runner_, &PreviewRunner::finished, this, &PreviewWindow::onFinished);
    connect(files_, &PreviewFileModel::checksChanged, this, [this] {
        updateTotals();
        updateButtons();
    });
    connect(fileView_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (!movingSelection_ && current.isValid())
                    followTop_ = false;
                showMatchesOf(current);
            });
    // A click on the row already selected is a pick too.
    connect(fileView_, &QAbstractItemView::pressed, this, [this] { followTop_ = false; });
    connect(stop_, &QPushButton::clicked, this, [this] {
        runner_.stop();
        progressLabel_->setText(tr("Stopping after the file being read..."));
    });
    connect(checkAll_, &QPushButton::clicked, this, [this] { files_->setAllChecked(true); });
    connect(uncheckAll_, &QPushButton::clicked, this, [this] { files_->setAllChecked(false); });
    connect(previewAgain_, &QPushButton::clicked, this, &PreviewWindow::previewAgainRequested);
    connect(replace_, &QPushButton::clicked, this, &PreviewWindow::replaceChecked);
    connect(close_, &QPushButton::clicked, this, &PreviewWindow::close);
    auto* escape = new QShortcut(QKeySequence::Cancel, this);
    connect(escape, &QShortcut::activated, this, &PreviewWindow::close);
    updateTotals();
    updateButtons();
}

PreviewWindow::~PreviewWindow() = default;

void PreviewWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrangeButtons();
}

void PreviewWindow::arrangeButtons() {
    const int spacing = std::max(0, buttonRows_->spacing());
    const auto rowWidth = [spacing](std::initializer_list<const QPushButton*> buttons) {
        int w = 0;
        for (const QPushButton* b : buttons)
            w += b->sizeHint().width() + spacing;
        return w;
    };
    // The width shown, not the content's: the buttons rearrange before the
    // window has to scroll.
    const QMargins m = content_->layout()->contentsMargins();
    const int room = width() - m.left() - m.right();
    const int checks = rowWidth({checkAll_, uncheckAll_});
    const int commands = rowWidth({previewAgain_, replace_, close_});
    const auto direction = [](bool fits) { return fits ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom; };
    buttonRows_->setDirection(direction(checks + commands <= room));
    checkButtons_->setDirection(direction(checks <= room));
    commandButtons_->setDirection(direction(commands <= room));
}

void PreviewWindow::createControls() {
    files_ = new PreviewFileModel(this);
    matches_ = new PreviewMatchModel(this);

    settingsLabel_ = new QLabel(this);
    settingsLabel_->setObjectName(QStringLiteral("previewSettings"));
    settingsLabel_->setTextFormat(Qt::PlainText);
    settingsLabel_->setWordWrap(true);
    totalsLabel_ = new QLabel(this);
    totalsLabel_->setObjectName(QStringLiteral("previewTotals"));
    totalsLabel_->setTextFormat(Qt::PlainText);
    totalsLabel_->setWordWrap(true);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("previewProgress"));
    progress_->setAccessibleName(tr("Preview progress"));
    progressLabel_ = new QLabel(this);
    progressLabel_->setObjectName(QStringLiteral("previewProgressText"));
    progressLabel_->setTextFormat(Qt::PlainText);
    progressLabel_->setWordWrap(true);  // an error or a long count stays whole at any font size
    stop_ = makeButton(this, "previewStop", tr("&Stop"));

    const QFontMetrics fm = fontMetrics();
    fileView_ = new QTreeView(this);
    fileView_->setObjectName(QStringLiteral("previewFiles"));
    fileView_->setAccessibleName(tr("Files"));
    fileView_->setModel(files_);
    fileView_->setRootIsDecorated(false);
    fileView_->setUniformRowHeights(true);
    fileView_->setAllColumnsShowFocus(true);
    fileView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    fileView_->setSelectionMode(QAbstractItemView::SingleSelection);
    fileView_->setTextElideMode(Qt::ElideMiddle);
    QHeaderView* fileHeader = fileView_->header();
    fileHeader->setStretchLastSection(false);
    fileHeader->setSectionResizeMode(PreviewFileModel::FileColumn, QHeaderView::Stretch);
    fileHeader->setSectionResizeMode(PreviewFileModel::CountColumn, QHeaderView::Interactive);
    fileHeader->setSectionResizeMode(PreviewFileModel::EncodingColumn, QHeaderView::Interactive);
    fileHeader->setSectionResizeMode(PreviewFileModel::NoteColumn, QHeaderView::Interactive);
    fileHeader->resizeSection(PreviewFileModel::EncodingColumn, fm.horizontalAdvance(tr("UTF-16LE with BOM")) + fm.averageCharWidth() * 3);
    fileHeader->resizeSection(PreviewFileModel::CountColumn, fm.horizontalAdvance(tr("Replacements")) + fm.averageCharWidth() * 4);
    fileHeader->resizeSection(PreviewFileModel::NoteColumn, fm.averageCharWidth() * 40);
    fileView_->setItemDelegateForColumn(PreviewFileModel::NoteColumn, new NoteDelegate(fileView_));
    fitNameColumnFirst(fileView_, PreviewFileModel::FileColumn);

    matchesLabel_ = new QLabel(this);
    matchesLabel_->setObjectName(QStringLiteral("previewMatchesLabel"));
    matchesLabel_->setTextFormat(Qt::PlainText);
    matchesLabel_->setWordWrap(true);  // a long name stays readable at any font size
    matchView_ = new QTreeView(this);
    matchView_->setObjectName(QStringLiteral("previewMatches"));
    matchView_->setAccessibleName(tr("Changes in the selected file"));
    matchView_->setModel(matches_);
    matchView_->setRootIsDecorated(false);
    matchView_->setUniformRowHeights(true);
    matchView_->setAllColumnsShowFocus(true);
    matchView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    matchView_->setItemDelegateForColumn(PreviewMatchModel::BeforeColumn,
                                         new ExcerptDelegate(QColor(255, 64, 64, 90), matchView_));
    matchView_->setItemDelegateForColumn(PreviewMatchModel::AfterColumn,
                                         new ExcerptDelegate(QColor(32, 176, 64, 90), matchView_));
    QHeaderView* matchHeader = matchView_->header();
    matchHeader->setStretchLastSection(false);
    matchHeader->setSectionResizeMode(PreviewMatchModel::PlaceColumn, QHeaderView::Interactive);
    matchHeader->resizeSection(PreviewMatchModel::PlaceColumn,
                               std::max(fm.horizontalAdvance(QStringLiteral("00000:000")),
                                        fm.horizontalAdvance(tr("Line:Column"))) + fm.averageCharWidth() * 3);
    matchHeader->setSectionResizeMode(PreviewMatchModel::BeforeColumn, QHeaderView::Stretch);
    matchHeader->setSectionResizeMode(PreviewMatchModel::AfterColumn, QHeaderView::Stretch);

    checkAll_ = makeButton(this, "previewCheckAll", tr("C&heck All"));
    uncheckAll_ = makeButton(this, "previewUncheckAll", tr("&Uncheck All"));
    previewAgain_ = makeButton(this, "previewAgain", tr("Preview &Again"));
    // F5 is the main window's Preview… for every Tressel window: it asks for
    // the same, so the button takes no key of its own (two would cancel out).
    previewAgain_->setToolTip(tr("Preview the list with the settings the main window holds now (F5)"));
    replace_ = makeButton(this, "replaceChecked", tr("&Replace in Checked Files"));
    close_ = makeButton(this, "previewClose", tr("&Close"));

    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(progressLabel_, 1);
    progressRow->addWidget(progress_, 1);
    progressRow->addWidget(stop_);

    auto* fileBox = new QWidget(this);
    auto* fileLayout = new QVBoxLayout(fileBox);
    fileLayout->setContentsMargins(0, 0, 0, 0);
    fileLayout->addWidget(fileView_);
    auto* matchBox = new QWidget(this);
    auto* matchLayout = new QVBoxLayout(matchBox);
    matchLayout->setContentsMargins(0, 0, 0, 0);
    matchLayout->addWidget(matchesLabel_);
    matchLayout->addWidget(matchView_);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("previewSplitter"));
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(fileBox);
    splitter->addWidget(matchBox);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    splitter->handle(1)->setAccessibleName(tr("Divider between the files and the changes"));

    checkButtons_ = new QHBoxLayout;
    checkButtons_->addWidget(checkAll_);
    checkButtons_->addWidget(uncheckAll_);
    checkButtons_->addStretch(1);
    commandButtons_ = new QHBoxLayout;
    commandButtons_->addStretch(1);
    commandButtons_->addWidget(previewAgain_);
    commandButtons_->addWidget(replace_);
    commandButtons_->addWidget(close_);
    buttonRows_ = new QHBoxLayout;
    buttonRows_->addLayout(checkButtons_, 1);
    buttonRows_->addLayout(commandButtons_, 1);

    content_ = scrolledContent(this);
    auto* layout = new QVBoxLayout(content_);
    layout->addWidget(settingsLabel_);
    layout->addLayout(progressRow);
    layout->addWidget(totalsLabel_);
    layout->addWidget(splitter, 1);
    layout->addLayout(buttonRows_);

    setTabOrder(fileView_, matchView_);
    setTabOrder(matchView_, checkAll_);
    setTabOrder(checkAll_, uncheckAll_);
    setTabOrder(uncheckAll_, previewAgain_);
    setTabOrder(previewAgain_, replace_);
    setTabOrder(replace_, close_);
    setTabOrder(close_, stop_);
}

void PreviewWindow::startPreview(std::vector<std::string> targets, const tressel::ReplaceSettings& settings,
                                 std::vector<tressel::WalkedTargets> walked) {
    if (runner_.isRunning()) {
        next_ = Request{std::move(targets), settings, std::move(walked)};
        runner_.stop();
        progressLabel_->setText(tr("Stopping the earlier preview..."));
        return;
    }
    begin(std::move(targets), settings, std::move(walked));
}

bool PreviewWindow::isPreviewing() const {
    return runner_.isRunning();
}

void PreviewWindow::setRunInProgress(bool running) {
    runInProgress_ = running;
    updateButtons();
}

void PreviewWindow::begin(std::vector<std::string> targets, const tressel::ReplaceSettings& settings,
                          std::vector<tressel::WalkedTargets> walked) {
    movingSelection_ = true;
    files_->clear();
    movingSelection_ = false;
    followTop_ = true;
    showMatchesOf(QModelIndex());  // nothing of the earlier preview stays
    settings_ = settings;
    entryCount_ = targets.size();
    entriesDone_ = 0;
    capped_ = false;
    replaced_ = false;
    endNote_.clear();

    const QString action = settings.replacement.empty()
                               ? tr("delete it")
                               : tr("replace with \u201C%1\u201D").arg(typed(settings.replacement));
    settingsLabel_->setText(tr("Find \u201C%1\u201D, %2, %3, at most %4 in each file.")
                                .arg(typed(settings.findText), action,
                                     (settings.matchCase ? tr("case must match") : tr("case ignored")) +
                                         modesText(settings),
                                     typed(settings.passLimitText, 20)));
    // A hundred steps an entry, so that a large file's reading shows too.
    const std::size_t steps = std::max<std::size_t>(1, std::min<std::size_t>(entryCount_, INT_MAX / 100));
    progress_->setRange(0, 100 * static_cast<int>(steps));
    progress_->setValue(0);
    if (!runner_.start(std::move(targets), settings, {}, std::move(walked))) {
        progressLabel_->setText(tr("The preview could not be started: the system has no resources for another thread."));
    } else {
        progressLabel_->setText(tr("Reading %Ln entries...", nullptr, count(entryCount_)));
        progressTimer_->start();
    }
    updateTotals();
    updateButtons();
}

void PreviewWindow::onEntries(std::vector<PreviewRunner::Entry>& entries) {
    if (entries.empty() || next_)
        return;
    entriesDone_ = entries.back().index + 1;
    movingSelection_ = true;  // rows inserted above the current one move it
    files_->add(entries);
    movingSelection_ = false;
    progress_->setValue(
        std::min(progress_->maximum(), 100 * static_cast<int>(std::min<std::size_t>(entriesDone_, INT_MAX / 100))));
    progressLabel_->setText(tr("Read %1 of %Ln entries...", nullptr, count(entryCount_)).arg(number(entriesDone_)));
    selectTopRow();
    updateTotals();
}

void PreviewWindow::selectTopRow() {
    if (files_->rowCount() == 0 || (!followTop_ && fileView_->currentIndex().isValid()))
        return;
    const QModelIndex top = files_->index(0, PreviewFileModel::FileColumn);
    // A changing file inserted above the selected one takes the selection
    // from it, and the changes list follows.
    if (fileView_->currentIndex() == top)
        return;
    movingSelection_ = true;
    fileView_->setCurrentIndex(top);
    movingSelection_ = false;
}

void PreviewWindow::pollProgress() {
    if (!runner_.isRunning() || next_) {
        progressTimer_->stop();
        return;
    }
    const std::size_t entry = runner_.currentEntry();
    if (entry == 0 || entry <= entriesDone_ || runner_.currentFileBytes() < kShowPercentFrom)
        return;
    const int percent = runner_.percentOfFile();
    const int value = 100 * static_cast<int>(std::min<std::size_t>(entry - 1, INT_MAX / 100)) + percent;
    if (value > progress_->value() && value <= progress_->maximum())
        progress_->setValue(value);
    progressLabel_->setText(tr("Reading entry %1 of %Ln (%2%)...", nullptr, count(entryCount_))
                                .arg(number(entry), QString::number(percent)));
}

void PreviewWindow::onFinished(const PreviewRunner::Outcome& outcome) {
    progressTimer_->stop();
    if (next_) {
        Request r = std::move(*next_);
        next_.reset();
        begin(std::move(r.targets), r.settings, std::move(r.walked));
        return;
    }
    capped_ = outcome.matchesCapped;
    if (!outcome.error.isEmpty()) {
        progressLabel_->setText(outcome.error);
    } else if (outcome.stopped) {
        progressLabel_->setText(tr("Stopped after %1 of %Ln entries.", nullptr, count(entryCount_)).arg(number(entriesDone_)));
    } else {
        progress_->setValue(progress_->maximum());
        progressLabel_->setText(entryCount_ == 0 ? tr("The list is empty.")
                                                 : tr("All %Ln entries read; nothing has been written.", nullptr,
                                                      count(entryCount_)));
    }
    selectTopRow();
    updateTotals();
    updateButtons();
    emit previewFinished();
}

void PreviewWindow::showMatchesOf(const QModelIndex& index) {
    if (!index.isValid()) {
        matches_->setMatches(nullptr);
        matchesLabel_->setText(tr("Select a file to see its changes."));
        return;
    }
    const PreviewFileModel::Row& r = files_->rowAt(index.row());
    matches_->setMatches(r.matches);
    const QString name = fontMetrics().elidedText(r.shownPath, Qt::ElideMiddle, fontMetrics().averageCharWidth() * 80);
    if (r.matches->empty())
        matchesLabel_->setText(tr("No changes in %1.").arg(name));
    else if (r.matches->size() < r.replacements)
        matchesLabel_->setText(tr("The first %1 of %Ln changes in %2:", nullptr, count(r.replacements))
                                   .arg(number(r.matches->size()), name));
    else
        matchesLabel_->setText(tr("Changes in %1:").arg(name));
}

void PreviewWindow::replaceChecked() {
    if (runner_.isRunning() || runInProgress_ || replaced_)
        return;
    std::vector<std::string> targets;
    std::vector<tressel::FileIdentity> identities;
    files_->checkedFiles(targets, identities);
    if (targets.empty())
        return;
    replaced_ = true;
    // "Nothing has been written" no longer holds.
    progressLabel_->setText(tr("The %Ln checked files were handed to the run.", nullptr, count(targets.size())));
    endNote_ = tr("The checked files were handed to the run. Preview Again shows the files as they are now.");
    updateTotals();
    updateButtons();
    emit replaceRequested(targets, settings_, identities);
}

void PreviewWindow::updateTotals() {
    const auto files = [](std::uint64_t n) { return tr("%Ln files", nullptr, count(n)); };
    const auto replacements = [](std::uint64_t n) { return tr("%Ln replacements", nullptr, count(n)); };
    QString text;
    if (files_->changingCount() == 0 && files_->otherCount() == 0) {
        text = runner_.isRunning() ? QString() : tr("Nothing to change.");
    } else {
        text = tr("%1 in %2 to change; checked: %3, %4.")
                   .arg(replacements(files_->replacementCount()), files(files_->changingCount()),
                        files(files_->checkedCount()), replacements(files_->checkedReplacementCount()));
        if (files_->otherCount() > 0) {
            text += QLatin1Char(' ') + tr("Not changed: %1").arg(files(files_->otherCount()));
            if (files_->failedCount() > 0)
                text += tr(", of which %1 cannot be changed").arg(number(files_->failedCount()));
            text += QLatin1Char('.');
        }
    }
    if (capped_)
        text += QLatin1Char(' ') + tr("Not every change is listed (the list keeps the first %1); the counts are exact.")
                                       .arg(number(tressel::PreviewOptions{}.matchesInTotal));
    if (!endNote_.isEmpty())
        text += QLatin1Char(' ') + endNote_;
    totalsLabel_->setText(text);
}

void PreviewWindow::updateButtons() {
    const bool previewing = runner_.isRunning();
    stop_->setEnabled(previewing);
    const bool choosing = files_->changingCount() > 0 && !replaced_;
    checkAll_->setEnabled(choosing);
    uncheckAll_->setEnabled(choosing);
    previewAgain_->setEnabled(!runInProgress_);
    replace_->setEnabled(!previewing && !runInProgress_ && !replaced_ && files_->checkedCount() > 0);
}

void PreviewWindow::closeEvent(QCloseEvent* event) {
    next_.reset();
    runner_.stop();
    QWidget::closeEvent(event);
}
