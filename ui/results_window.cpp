// SPDX-License-Identifier: Apache-2.0
#include "results_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

#include "excerpt_delegate.h"
#include "preview_models.h"
#include "results_model.h"
#include "status_text.h"
#include "tressel/batch.h"
#include "tressel/journal.h"
#include "tressel/preview.h"
#include "tressel/replace.h"
#include "window_support.h"

namespace {

// Fills one reusable window with the account of a run or an undo. Both show functions turn their
// report into table rows, build the totals sentence and end in setAccount(), which also refreshes
// the lower pane. The table sees the rows through a sorting and filtering proxy, while lines_ is
// indexed by entry number, so a selected row is first mapped back to its model row and then to its
// entry. A run's rules are set before its report is shown, and lines from elsewhere are added
// after it, since showReport() starts lines_ afresh.
QString fromLocal(const std::string& s) {
    return QString::fromLocal8Bit(s.data(), static_cast<qsizetype>(s.size()));
}

// For tr()'s plural forms, which take an int.
int plural(std::uint64_t n) {
    // Clamped before the cast, which could otherwise turn a large count negative: 3,000,000,000
    // becomes 2,147,483,647. The result only chooses the plural form; the digits shown come from
    // groupedNumber() on the full count.
    return static_cast<int>(std::min<std::uint64_t>(n, INT_MAX));
}

// what ("%1 failed") for k, leaving out what did not happen.
void addCount(QStringList& parts, std::size_t k, const QString& what) {
    // what arrives already translated in its plural form, with %1 still open for the grouped
    // number.
    if (k > 0)
        parts << what.arg(groupedNumber(k));
}

}  // namespace

// Builds the widgets once; later accounts only refill them. Qt::Window makes this a top-level
// window even when it has a parent, which still owns it.
ResultsWindow::ResultsWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    prepareWindowSupport();
    setObjectName(QStringLiteral("resultsWindow"));
    setWindowTitle(tr("Last Run Results – Tressel"));

    headline_ = new QLabel(this);
    headline_->setObjectName(QStringLiteral("resultsHeadline"));
    QFont bold = headline_->font();
    bold.setBold(true);
    headline_->setFont(bold);
    context_ = new QLabel(this);
    context_->setObjectName(QStringLiteral("resultsContext"));
    totals_ = new QLabel(this);
    totals_->setObjectName(QStringLiteral("resultsTotals"));
    for (QLabel* l : {headline_, context_, totals_}) {
        l->setWordWrap(true);
        l->setTextFormat(Qt::PlainText);  // paths and texts are never markup
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }

    // Rows reach the view through the proxy, so a row number taken from view_ is not a row of
    // model_ once the table is sorted or filtered. It has to pass through mapToSource() first, as
    // in showLinesOf().
    model_ = new ResultsModel(this);
    proxy_ = new ResultsProxy(this);
    proxy_->setSourceModel(model_);

    view_ = new QTableView(this);
    view_->setObjectName(QStringLiteral("resultsView"));
    view_->setAccessibleName(tr("Files and their outcomes"));
    view_->setModel(proxy_);
    view_->setSortingEnabled(true);
    // Opens the table in the order in which the entries were listed.
    view_->sortByColumn(ResultsModel::EntryColumn, Qt::AscendingOrder);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setWordWrap(false);
    view_->setTextElideMode(Qt::ElideMiddle);
    view_->setAlternatingRowColors(true);
    view_->verticalHeader()->hide();
    // Fixed row heights and column widths: nothing is measured per row, so
    // 100,000 rows cost no more to show than a screenful.
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    // The short columns get the width their texts need (measured on the
    // texts, never on the rows); the file and the details share the rest.
    QHeaderView* header = view_->horizontalHeader();
    const QFontMetrics fm = fontMetrics();
    // Two digit widths. headerWidth() adds it twice: with digits 8 pixels wide and a title of 60,
    // the column gets 60 + 32 = 92 pixels.
    const int pad = fm.horizontalAdvance(QLatin1Char('0')) * 2;
    const auto headerWidth = [&](int column) {
        return header->fontMetrics().horizontalAdvance(model_->headerData(column, Qt::Horizontal).toString()) +
               pad * 2;
    };
    // Starts from the title and grows to the widest outcome text plus room for an icon. The loop
    // names the kinds one by one, so a new Kind has to be added here or its text may be cut.
    int outcomeWidth = headerWidth(ResultsModel::OutcomeColumn);
    for (auto kind : {ResultsModel::Kind::Rewritten, ResultsModel::Kind::NoMatch, ResultsModel::Kind::Failed,
                      ResultsModel::Kind::SameFile, ResultsModel::Kind::Stopped, ResultsModel::Kind::Restored,
                      ResultsModel::Kind::Left})
        outcomeWidth = std::max(outcomeWidth, fm.horizontalAdvance(ResultsModel::kindText(kind)) +
                                                  view_->iconSize().width() + fm.height() + pad);
    // The details, the last column, take what the file names leave
    // (fitNameColumnFirst, below).
    view_->setColumnWidth(ResultsModel::EntryColumn,
                          std::max(headerWidth(ResultsModel::EntryColumn), fm.horizontalAdvance(groupedNumber(100000)) + pad));
    view_->setColumnWidth(ResultsModel::OutcomeColumn, outcomeWidth);
    view_->setColumnWidth(ResultsModel::CountColumn, headerWidth(ResultsModel::CountColumn));
    // Measured on one sample name; an encoding with a longer name is elided in its middle.
    view_->setColumnWidth(ResultsModel::EncodingColumn,
                          std::max(headerWidth(ResultsModel::EncodingColumn), fm.horizontalAdvance(tr("UTF-16LE with BOM")) + pad));
    const int digit = fm.horizontalAdvance(QLatin1Char('0'));
    fitNameColumnFirst(view_, ResultsModel::FileColumn);
    // The table's corner button selects every row.
    if (auto* corner = view_->findChild<QAbstractButton*>())
        corner->setAccessibleName(tr("Select all"));

    failuresOnly_ = new QCheckBox(tr("&Failures only"), this);
    failuresOnly_->setObjectName(QStringLiteral("failuresOnly"));
    copy_ = new QPushButton(tr("&Copy"), this);
    copy_->setObjectName(QStringLiteral("copyButton"));
    copy_->setToolTip(tr("Copy the whole account as plain text"));
    auto* close = new QPushButton(tr("C&lose"), this);
    close->setObjectName(QStringLiteral("closeButton"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(failuresOnly_);
    buttons->addStretch(1);
    buttons->addWidget(copy_);
    buttons->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(headline_);
    layout->addWidget(context_);
    layout->addWidget(totals_);
    linesModel_ = new ExcerptListModel(this);
    linesLabel_ = new QLabel(this);
    linesLabel_->setObjectName(QStringLiteral("resultsLinesLabel"));
    linesLabel_->setTextFormat(Qt::PlainText);
    linesLabel_->setWordWrap(true);
    // Moving the splitter or resizing the window changes the label's width, and the file name in
    // it is cut to that width, so the label's own resize events are watched.
    linesLabel_->installEventFilter(this);
    linesView_ = new QTreeView(this);
    linesView_->setObjectName(QStringLiteral("resultsLines"));
    linesView_->setAccessibleName(tr("Lines replaced in the selected file"));
    linesView_->setModel(linesModel_);
    linesView_->setRootIsDecorated(false);
    // Lets the tree take one row's height for all rows instead of measuring each.
    linesView_->setUniformRowHeights(true);
    linesView_->setAllColumnsShowFocus(true);
    // A view does not own its delegates; the parent passed to each one is what frees it.
    linesView_->setItemDelegateForColumn(PreviewMatchModel::BeforeColumn,
                                         new ExcerptDelegate(QColor(255, 64, 64, 90), linesView_));
    linesView_->setItemDelegateForColumn(PreviewMatchModel::AfterColumn,
                                         new ExcerptDelegate(QColor(32, 176, 64, 90), linesView_));
    QHeaderView* linesHeader = linesView_->header();
    // Before and After share the spare width equally. Stretching the last section as well would
    // give part of it to the Rule column.
    linesHeader->setStretchLastSection(false);
    linesHeader->setSectionResizeMode(PreviewMatchModel::PlaceColumn, QHeaderView::Interactive);
    // Wide enough for five digits of line and three of column, or for the title if that is wider,
    // plus three digits of slack.
    linesHeader->resizeSection(PreviewMatchModel::PlaceColumn,
                               std::max(fm.horizontalAdvance(QStringLiteral("00000:000")),
                                        fm.horizontalAdvance(tr("Line:Column"))) + digit * 3);
    linesHeader->setSectionResizeMode(PreviewMatchModel::BeforeColumn, QHeaderView::Stretch);
    linesHeader->setSectionResizeMode(PreviewMatchModel::AfterColumn, QHeaderView::Stretch);
    linesHeader->setSectionResizeMode(PreviewMatchModel::RuleColumn, QHeaderView::Interactive);
    linesHeader->resizeSection(PreviewMatchModel::RuleColumn, digit * 16);
    // Hidden until setRules() receives a list that is not empty.
    linesView_->setColumnHidden(PreviewMatchModel::RuleColumn, true);
    auto* linesBox = new QWidget(this);
    auto* linesLayout = new QVBoxLayout(linesBox);
    linesLayout->setContentsMargins(0, 0, 0, 0);
    linesLayout->addWidget(linesLabel_);
    linesLayout->addWidget(linesView_);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("resultsSplitter"));
    // Neither pane can be dragged down to nothing.
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(view_);
    splitter->addWidget(linesBox);
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 1);
    splitter->handle(1)->setAccessibleName(tr("Divider between the files and their replaced lines"));
    layout->addWidget(splitter, 1);
    layout->addLayout(buttons);

    connect(failuresOnly_, &QCheckBox::toggled, proxy_, &ResultsProxy::setFailuresOnly);
    // Has to follow setModel(), which gives the view a new selection model; a connection made
    // earlier would listen to the old one.
    connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { showLinesOf(current); });
    connect(copy_, &QPushButton::clicked, this, &ResultsWindow::copyAccount);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    // A plain QWidget, unlike a QDialog, does not close on Escape by itself.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    // With digits 8 pixels wide and text 16 high this gives 1120 by 480.
    resize(digit * 140, fontMetrics().height() * 30);
}

// The texts are put in with arg() calls that take several strings at once. Chained calls would
// search the text already inserted, so a find text holding "%2" would be filled with the
// replacement.
QString ResultsWindow::describeSettings(const tressel::ReplaceSettings& settings, const QDateTime& startedAt) {
    // A run from the command line may have replaced every match.
    const auto limit = tressel::parsePassLimit(settings.passLimitText);
    // A limit that does not parse is not dereferenced; the wording then falls to "the first ..."
    // with the limit's text as given.
    const bool everyMatch = limit && *limit == tressel::kUnlimited;
    QString text = everyMatch ? tr("“%1” → “%2”, %3, every match in each file")
                                    .arg(fromLocal(settings.findText), fromLocal(settings.replacement),
                                         settings.matchCase ? tr("Match Case") : tr("any case"))
                              : tr("“%1” → “%2”, %3, the first %4 in each file")
                                    .arg(fromLocal(settings.findText), fromLocal(settings.replacement),
                                         settings.matchCase ? tr("Match Case") : tr("any case"),
                                         fromLocal(settings.passLimitText));
    // A rule list: its size and its first rule in place of the one pair.
    const auto enabled = std::count_if(settings.rules.begin(), settings.rules.end(),
                                       [](const tressel::Rule& r) { return r.enabled; });
    // Only enabled rules count: three rules with one switched off read as 2. With none enabled the
    // single pair's sentence stays.
    if (enabled > 0) {
        const QString first = tr("“%1” → “%2”").arg(fromLocal(settings.findText), fromLocal(settings.replacement));
        text = everyMatch ? tr("%n rules, the first %1, every match in each file", nullptr, int(enabled)).arg(first)
                          : tr("%n rules, the first %1, the first %2 in each file", nullptr, int(enabled))
                                .arg(first, fromLocal(settings.passLimitText));
    }
    // arg() runs on the added piece alone; on the whole text it could hit a "%1" inside the user's
    // find text.
    if (startedAt.isValid())
        text += tr(", started %1").arg(QLocale().toString(startedAt, QLocale::ShortFormat));
    return text;
}

// lines_ and the rows have to be in place before setAccount(), which reads both to fill the lower
// pane.
void ResultsWindow::showReport(const tressel::BatchReport& report, const QString& headline, const QString& context) {
    setWindowTitle(tr("Last Run Results – Tressel"));
    undoShown_ = false;
    lines_.clear();
    // Takes one slot per listed file, a null one included, so that slot i stays with entry i + 1.
    // Skipping files without lines would shift the later ones.
    for (const tressel::FileReport& f : report.files)
        lines_.push_back(f.replaced);
    model_->setRows(ResultsModel::rowsFor(report));
    // An undo shown earlier in this same window may have hidden these two columns.
    view_->setColumnHidden(ResultsModel::CountColumn, false);
    view_->setColumnHidden(ResultsModel::EncodingColumn, false);

    std::size_t noMatch = 0;
    std::size_t sameFile = 0;
    for (const tressel::FileReport& f : report.files) {
        noMatch += f.outcome() == tressel::FileReport::Outcome::NoMatch ? 1 : 0;
        sameFile += f.outcome() == tressel::FileReport::Outcome::SameFile ? 1 : 0;
    }
    const std::uint64_t replacements = report.replacementCount();
    QStringList parts;
    // The rewritten count is given even at zero, the others only when they happened. Three files
    // with two rewritten, five replacements and one failure read "3 files listed: 2 rewritten (5
    // replacements), 1 failed."
    parts << tr("%1 rewritten (%2)")
                 .arg(groupedNumber(report.rewrittenCount()),
                      tr("%1 replacements", nullptr, plural(replacements)).arg(groupedNumber(replacements)));
    addCount(parts, noMatch, tr("%1 no match", nullptr, plural(noMatch)));
    addCount(parts, report.failedCount(), tr("%1 failed", nullptr, plural(report.failedCount())));
    addCount(parts, sameFile, tr("%1 same file as an earlier entry", nullptr, plural(sameFile)));
    addCount(parts, report.stoppedCount(), tr("%1 not processed (stopped)", nullptr, plural(report.stoppedCount())));
    QString totals = tr("%1 listed: %2.")
                         .arg(tr("%1 files", nullptr, plural(report.files.size())).arg(groupedNumber(report.files.size())),
                              parts.join(QStringLiteral(", ")));
    if (const std::size_t k = report.notUndoableCount(); k > 0)
        totals += QLatin1Char(' ') + tr("%1 rewritten files cannot be undone.", nullptr, plural(k)).arg(groupedNumber(k));
    setAccount(headline, context, totals);
}

void ResultsWindow::showUndoReport(const tressel::UndoReport& report, const QString& headline,
                                   const QString& context) {
    setWindowTitle(tr("Undo Results – Tressel"));
    // Makes setAccount() hide the lower pane, since an undo has no replaced lines to list.
    undoShown_ = true;
    lines_.clear();
    model_->setRows(ResultsModel::rowsFor(report));
    view_->setColumnHidden(ResultsModel::CountColumn, true);  // an undo makes no replacements
    view_->setColumnHidden(ResultsModel::EncodingColumn, true);  // nor reads files as text
    QStringList parts;
    parts << tr("%1 restored").arg(groupedNumber(report.restoredCount()));
    addCount(parts, report.filesLeftCount(), tr("%1 left as they are", nullptr, plural(report.filesLeftCount())));
    QString totals = tr("%1 rewritten by the run: %2.")
                         .arg(tr("%1 files", nullptr, plural(report.fileCount())).arg(groupedNumber(report.fileCount())),
                              parts.join(QStringLiteral(", ")));
    // The order of the tests matters. A partly undone run with files left would also meet the last
    // condition, so it is picked out first. Next comes a run with nothing left that still is in
    // the history, for which the report's reason is quoted. Whatever else remains in the history
    // gets the general sentence, and a run removed from it normally gets none.
    if (report.partlyUndone() && report.filesLeftCount() > 0)
        totals += QLatin1Char(' ') + tr("The run stays in the undo history, partly undone, with the old content of "
                                        "the files left, so that it can be finished later.");
    else if (!report.removedFromHistory && report.leftCount() == 0)
        totals += QLatin1Char(' ') + tr("The run stays in the undo history: %1.")
                                         .arg(QString::fromLocal8Bit(report.historyProblem.c_str()));
    else if (!report.removedFromHistory)
        totals += QLatin1Char(' ') + tr("The run stays in the undo history, so that it can be undone again.");
    setAccount(headline, context, totals);
}

// Common end of both show functions. It relies on undoShown_, lines_ and the model being up to
// date already.
void ResultsWindow::setAccount(const QString& headline, const QString& context, const QString& totals) {
    headline_->setText(headline);
    headline_->setVisible(!headline.isEmpty());
    context_->setText(context);
    context_->setVisible(!context.isEmpty());
    totals_->setText(totals);
    view_->scrollToTop();
    linesLabel_->parentWidget()->setVisible(!undoShown_);
    // Called directly because a model reset clears the view's current index without emitting
    // currentRowChanged; the pane would otherwise keep the previous account's lines.
    showLinesOf(view_->currentIndex());
}

// Called after each change of the label's text or width. heightForWidth() gives -1 when the height
// does not depend on the width, which the test for need > 0 leaves out. Comparing with != lets the
// minimum shrink again when a shorter text needs fewer lines.
void ResultsWindow::keepLinesLabelWhole() {
    // The splitter gives its panes their minimum heights, not the height a
    // wrapped label needs at its width.
    const int need = linesLabel_->heightForWidth(linesLabel_->width());
    if (need > 0 && need != linesLabel_->minimumHeight())
        linesLabel_->setMinimumHeight(need);
}

void ResultsWindow::setRules(std::vector<tressel::Rule> rules) {
    // Read before the list is moved from on the next line.
    byRules_ = !rules.empty();
    linesModel_->setRules(std::move(rules));
    linesView_->setColumnHidden(PreviewMatchModel::RuleColumn, !byRules_);
}

// Fills only the slots that are still null, so lines that came with the report win over those
// handed in here. The lists are matched by position, entry 1 first.
void ResultsWindow::setReplacedLines(std::vector<std::shared_ptr<const std::vector<tressel::PreviewMatch>>> lines) {
    // Grows but never shrinks, so the loop's index stays in range and entries beyond the given
    // lists keep what they have.
    if (lines_.size() < lines.size())
        lines_.resize(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!lines_[i])
            lines_[i] = std::move(lines[i]);
    showLinesOf(view_->currentIndex());
}

// Chooses what the lower pane says. A null slot in lines_ means that no lines were kept, an empty
// list that they were left out of the account, and a list shorter than the row's count that only
// the first ones are held.
void ResultsWindow::showLinesOf(const QModelIndex& proxyIndex) {
    const QModelIndex source = proxy_->mapToSource(proxyIndex);
    // With no current row, or one the filter has removed, the proxy index is invalid and so is its
    // source.
    if (!source.isValid() || source.row() >= static_cast<int>(model_->rows().size())) {
        linesModel_->setMatches(nullptr);
        // An empty sentence makes fitLinesLabel() return at once, so a later resize does not write
        // the previous file's name over this prompt.
        linesSentence_.clear();
        linesLabel_->setToolTip(QString());
        linesLabel_->setText(tr("Select a rewritten file to see the lines replaced in it."));
        keepLinesLabelWhole();
        return;
    }
    const ResultsModel::Row& r = model_->rows()[static_cast<std::size_t>(source.row())];
    // Entries count from 1 and slots from 0. An entry of 0 would wrap to a huge number and fail
    // the size tests below, ending in the last branch.
    const auto entry = static_cast<std::size_t>(r.entry - 1);
    if (r.kind != ResultsModel::Kind::Rewritten) {
        linesModel_->setMatches(nullptr);
        setLinesLabel(tr("Nothing was replaced in %1."), r.path);
    } else if (entry < lines_.size() && lines_[entry] && lines_[entry]->empty()) {
        // The "%1" passed as an argument below puts the placeholder back, because several strings
        // given to one arg() call are not searched again. fitLinesLabel() fills it later with the
        // name, cut to fit.
        linesModel_->setMatches(nullptr);
        setLinesLabel(tr("The lines replaced in %1 are not listed: the account lists the first %2 lines "
                         "of the run.")
                          .arg(QStringLiteral("%1"), groupedNumber(tressel::PreviewOptions{}.matchesInTotal)),
                      r.path);
    } else if (entry < lines_.size() && lines_[entry]) {
        linesModel_->setMatches(lines_[entry]);
        // With 3 matches held and a count of 7 the label says "The first 3 of the 7 lines"; with
        // all 7 held it takes the short form.
        if (lines_[entry]->size() < r.count)
            setLinesLabel(tr("The first %1 of the %2 lines replaced in %3 (the account lists at most %4 in "
                             "each file and %5 in all):")
                              .arg(groupedNumber(lines_[entry]->size()), groupedNumber(r.count), QStringLiteral("%1"),
                                   groupedNumber(tressel::PreviewOptions{}.matchesPerFile),
                                   groupedNumber(tressel::PreviewOptions{}.matchesInTotal)),
                          r.path);
        else
            setLinesLabel(tr("Lines replaced in %1:"), r.path);
    } else {
        linesModel_->setMatches(nullptr);
        linesSentence_.clear();
        linesLabel_->setToolTip(QString());
        linesLabel_->setText(tr("The lines this run replaced were not kept; it reports its counts only."));
    }
    keepLinesLabelWhole();
}

// Keeps the sentence and the full path apart, so that each resize can cut the name afresh from the
// whole path and not from an already shortened one.
void ResultsWindow::setLinesLabel(const QString& sentence, const QString& path) {
    linesSentence_ = sentence;
    linesPath_ = path;
    fitLinesLabel();
}

void ResultsWindow::fitLinesLabel() {
    if (linesSentence_.isEmpty())
        return;
    // A name is cut in its middle to the label's width rather than broken
    // across lines; the whole name is in the tooltip.
    const QFontMetrics fm = linesLabel_->fontMetrics();
    // The label's width less the sentence without its name and one average character: 400 - 120 -
    // 8 leaves 272 pixels for the name. A label narrower than its sentence gives a negative
    // number, raised to 0 below.
    const int room = linesLabel_->width() - fm.horizontalAdvance(linesSentence_.arg(QString())) - fm.averageCharWidth();
    linesLabel_->setText(linesSentence_.arg(fm.elidedText(linesPath_, Qt::ElideMiddle, std::max(room, 0))));
    linesLabel_->setToolTip(linesPath_);
    // The sentence around the name can still wrap in a narrow label, so its height is checked too.
    keepLinesLabelWhole();
}

bool ResultsWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == linesLabel_ && event->type() == QEvent::Resize) {
        fitLinesLabel();
        // Needed besides the call in fitLinesLabel(), which returns early for the fixed prompts;
        // those wrap differently at a new width as well.
        keepLinesLabelWhole();
    }
    // The event is passed on, so the label still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

QString ResultsWindow::totalsText() const {
    return totals_->text();
}

QString ResultsWindow::accountText() const {
    QStringList lines;
    for (const QLabel* l : {headline_, context_, totals_}) {
        // Tests the text and not isVisible(), which is false for all labels while the window
        // itself is hidden.
        if (!l->text().isEmpty())
            lines << l->text();
    }
    lines << QString();
    // Goes through the model and not the proxy, so neither the sorting nor the filter changes what
    // is copied.
    for (const ResultsModel::Row& r : model_->rows())
        lines << ResultsModel::lineFor(r);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void ResultsWindow::copyAccount() {
    QApplication::clipboard()->setText(accountText());
}
