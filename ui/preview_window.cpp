// SPDX-License-Identifier: Apache-2.0
#include "preview_window.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QApplication>
#include <QMessageBox>
#include <QCoreApplication>
#include <QFile>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QKeyEvent>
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

#include "editor_command.h"
#include "excerpt_delegate.h"
#include "line_break_field.h"
#include "patch_export.h"
#include "status_text.h"
#include "user_settings.h"
#include "window_support.h"
#include "preview_models.h"

namespace {

// Groups the digits as the default locale does: 1234567 reads 1,234,567 in US English.
QString number(std::uint64_t n) {
    return QLocale().toString(static_cast<qulonglong>(n));
}

// A count for tr()'s %n, which takes an int: larger counts (never seen in a
// list) read as the largest int rather than wrapping round.
int count(std::uint64_t n) {
    // The cap is taken in 64 bits, before the cast: 3000000000 gives 2147483647, where casting
    // first would give a negative number.
    return static_cast<int>(std::min<std::uint64_t>(n, INT_MAX));
}

// The user's text for a label: at most `max` characters, shown whole otherwise.
QString typed(const std::string& bytes, int max = 60) {
    // On one line, its line breaks marked as the main window's fields mark them.
    QString s = LineBreakField::shownOnOneLine(QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size())));
    // The cut is made after the line breaks are marked, so their marks count toward max. The
    // ellipsis comes on top: 75 characters become the first 60 and the ellipsis.
    if (s.size() > max)
        s = s.left(max) + QChar(u'\u2026');
    return s;
}

// The tree's cells. A match row is drawn across the whole row from its first
// cell (its place, and its line before and after), cut at its end; its other
// cells are left empty. (Spanning the first column through the view would
// keep a persistent index per match row, which grows quadratically slow.) A
// file's name keeps the view's cut in the middle; its note is cut at its end.
class TreeDelegate : public QStyledItemDelegate {
public:
    // The view is the delegate's QObject parent, which deletes it, and also the source of the
    // header geometry that paint() needs.
    explicit TreeDelegate(QTreeView* view) : QStyledItemDelegate(view), view_(view) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Only match rows have a valid parent. A file row is painted cell by cell in the usual
        // way.
        if (!index.parent().isValid()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        // The drawing made for column 0 already covers these cells; painting them too would draw
        // over its text.
        if (index.column() != 0)
            return;
        QStyleOptionViewItem wide = option;
        const QHeaderView* header = view_->header();
        // logicalIndex() turns the last visual position into a section, so the edge is right even
        // when the columns were dragged into another order. QRect's right edge is inclusive: a
        // section that begins at 300 and is 100 wide ends at 399, hence the - 1. The max() keeps
        // the row from becoming narrower than its own first cell.
        const int last = header->logicalIndex(header->count() - 1);
        wide.rect.setRight(std::max(option.rect.right(),
                                    header->sectionViewportPosition(last) + header->sectionSize(last) - 1));
        QStyledItemDelegate::paint(painter, wide, index);
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // The base class's paint() comes through here for file rows and match rows alike, so this
        // one place decides where a text is cut.
        if (index.parent().isValid() || index.column() == PreviewFileModel::NoteColumn)
            option->textElideMode = Qt::ElideRight;
    }

private:
    // Not owned; used only to read the header's sections while painting.
    QTreeView* view_;
};

// The search modes beyond the literal text, each after a comma; empty for none.
QString modesText(const tressel::ReplaceSettings& settings) {
    // Regex and whole words together give ", as a regular expression, whole words only", ready to
    // follow "case must match" in begin(). The translation context is spelled out because a free
    // function has no tr() of its own.
    QString s;
    if (settings.regex)
        s += QCoreApplication::translate("PreviewWindow", ", as a regular expression");
    if (settings.wholeWords)
        s += QCoreApplication::translate("PreviewWindow", ", whole words only");
    // Named only when case is ignored: if the case must match, every match has the form that was
    // typed and there is no other form to keep.
    if (settings.preserveCase && !settings.matchCase)
        s += QCoreApplication::translate("PreviewWindow", ", keeping each match's case form");
    if (settings.anyLineEnd)
        s += QCoreApplication::translate("PreviewWindow", ", line ends in any style");
    return s;
}

// The name is a fixed key by which findChild() can find the button. The text is what the user
// reads, with & before its access key.
QPushButton* makeButton(QWidget* parent, const char* name, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    return b;
}

}  // namespace

// The window is both the owner of runner_ as a member and its QObject parent. That does not delete
// it twice: members are destroyed before the QObject base deletes its children, and a destroyed
// child takes itself off its parent's list.
PreviewWindow::PreviewWindow(QWidget* parent) : QWidget(parent, Qt::Window), runner_(this) {
    prepareWindowSupport();
    setObjectName(QStringLiteral("previewWindow"));
    runner_.setObjectName(QStringLiteral("previewRunner"));
    setWindowTitle(tr("Preview – Tressel"));
    if (parent != nullptr)
        setWindowIcon(parent->windowIcon());
    // Comes before the connections, which use the widgets, models and actions made here, and
    // before a resize event can arrive, since arrangeButtons() needs the button layouts and
    // content_.
    createControls();
    const QFontMetrics fm = fontMetrics();
    // The wanted size is counted in characters and lines, 130 by 36, so it grows with the font.
    fitOnScreen(this, QSize(fm.averageCharWidth() * 130, fm.lineSpacing() * 36));

    progressTimer_ = new QTimer(this);
    // Five looks a second. begin() starts the timer; onFinished() and pollProgress() stop it.
    progressTimer_->setInterval(200);
    connect(progressTimer_, &QTimer::timeout, this, &PreviewWindow::pollProgress);
    connect(&runner_, &PreviewRunner::entriesReady, this, &PreviewWindow::onEntries);
    connect(&runner_, &PreviewRunner::finished, this, &PreviewWindow::onFinished);
    connect(files_, &PreviewFileModel::checksChanged, this, [this] {
        updateTotals();
        updateButtons();
    });
    // setModel() gives a view a new selection model, so this connection holds only because
    // createControls() has set the model by now. Setting another model later would leave it on the
    // old one.
    connect(fileView_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex& previous) {
                // The window sets movingSelection_ around its own changes to the rows and the
                // selection. A move made without it counts as the user's pick and ends the
                // following of the top row.
                if (!movingSelection_ && current.isValid())
                    followTop_ = false;
                // Both ends of the move are taken to their file, so going from the second to the
                // fifth match of one file leaves the changes list alone. It is filled again when
                // the file differs, or when no row was current before.
                const QModelIndex file = files_->fileIndex(current);
                if (file != files_->fileIndex(previous) || !previous.isValid())
                    showMatchesOf(file);
            });
    connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Filtering can take away or shift the current row. Without the flag that would pass for a
        // pick by the user.
        movingSelection_ = true;
        files_->setFilter(text);
        movingSelection_ = false;
        showMatchesOf(QModelIndex());
        followTop_ = true;
        selectTopRow();
    });
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(fileView_), static_cast<QAbstractItemView*>(matchView_)}) {
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QWidget::customContextMenuRequested, this,
                [this, view](const QPoint& at) { showContextMenu(view, at); });
        // Enter and a double-click; a file row only opens and closes.
        connect(view, &QAbstractItemView::activated, this, &PreviewWindow::openMatch);
    }
    // Both views send their key presses through eventFilter(), which lets Space work the check box
    // from every column.
    fileView_->installEventFilter(this);
    matchView_->installEventFilter(this);
    connect(checkLine_, &QAction::triggered, this, [this] { checkLine(true); });
    connect(uncheckLine_, &QAction::triggered, this, [this] { checkLine(false); });
    connect(checkFile_, &QAction::triggered, this, [this] { checkFile(true); });
    connect(uncheckFile_, &QAction::triggered, this, [this] { checkFile(false); });
    connect(openInEditor_, &QAction::triggered, this, [this] {
        // While the context menu is open this is the view it was opened on; otherwise it is the
        // file view.
        QAbstractItemView* view = menuView_ ? menuView_ : fileView_;
        openMatch(view->currentIndex());
    });
    connect(copy_, &QAction::triggered, this, &PreviewWindow::copySelected);
    connect(savePatch_, &QPushButton::clicked, this, &PreviewWindow::savePatch);
    // A click on the row already selected is a pick too.
    connect(fileView_, &QAbstractItemView::pressed, this, [this] { followTop_ = false; });
    // This is only a request. The worker goes on until the file in hand is done, and onFinished()
    // then replaces this text with the final one.
    connect(stop_, &QPushButton::clicked, this, [this] {
        runner_.stop();
        progressLabel_->setText(tr("Stopping after the file being read..."));
    });
    connect(checkAll_, &QPushButton::clicked, this, [this] { files_->setAllChecked(true); });
    connect(uncheckAll_, &QPushButton::clicked, this, [this] { files_->setAllChecked(false); });
    // Only a signal, because settings_ holds what the shown preview was made with, while a new
    // preview is to use what the main window holds now.
    connect(previewAgain_, &QPushButton::clicked, this, &PreviewWindow::previewAgainRequested);
    connect(replace_, &QPushButton::clicked, this, &PreviewWindow::replaceChecked);
    connect(close_, &QPushButton::clicked, this, &PreviewWindow::close);
    // A plain QWidget has no Escape key of its own as a QDialog has. close() goes through
    // closeEvent(), so the key stops a running preview too.
    auto* escape = new QShortcut(QKeySequence::Cancel, this);
    connect(escape, &QShortcut::activated, this, &PreviewWindow::close);
    updateTotals();
    updateButtons();
}

PreviewWindow::~PreviewWindow() = default;

// Which buttons fit side by side depends on the width, so the choice is made again at each new
// size.
void PreviewWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrangeButtons();
}

// Makes three separate choices: whether the two groups stand side by side, and whether each group
// fits on one line. With checks 220 wide, commands 520 and room for 700, the groups are stacked,
// as 740 is too wide, but each stays on one line.
void PreviewWindow::arrangeButtons() {
    // A layout can report a negative spacing when the style gives no single value; added up, that
    // would make the rows seem narrower than they are.
    const int spacing = std::max(0, buttonRows_->spacing());
    const auto rowWidth = [spacing](std::initializer_list<const QPushButton*> buttons) {
        int w = 0;
        // Counts one spacing for each button, one more than there are gaps, so the sum errs on the
        // wide side and a row that just fits is not squeezed.
        for (const QPushButton* b : buttons)
            w += b->sizeHint().width() + spacing;
        return w;
    };
    // The width shown, not the content's: the buttons rearrange before the
    // window has to scroll.
    const QMargins m = content_->layout()->contentsMargins();
    const int room = width() - m.left() - m.right();
    const int checks = rowWidth({checkAll_, uncheckAll_});
    const int commands = rowWidth({previewAgain_, savePatch_, replace_, close_});
    const auto direction = [](bool fits) { return fits ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom; };
    buttonRows_->setDirection(direction(checks + commands <= room));
    checkButtons_->setDirection(direction(checks <= room));
    commandButtons_->setDirection(direction(commands <= room));
}

// The widgets start as children of the window and move to content_ once its layout takes them in.
// Either way a parent owns them, so nothing here needs deleting by hand.
void PreviewWindow::createControls() {
    files_ = new PreviewFileModel(this);
    // The match model is built on the file model and shows one of its files at a time, so files_
    // has to exist first.
    matches_ = new PreviewMatchModel(files_, this);

    settingsLabel_ = new WrappedLabel(this);
    settingsLabel_->setObjectName(QStringLiteral("previewSettings"));
    totalsLabel_ = new WrappedLabel(this);
    totalsLabel_->setObjectName(QStringLiteral("previewTotals"));

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("previewProgress"));
    progress_->setAccessibleName(tr("Preview progress"));
    progressLabel_ = new WrappedLabel(this);  // an error or a long count stays whole at any font size
    progressLabel_->setObjectName(QStringLiteral("previewProgressText"));
    stop_ = makeButton(this, "previewStop", tr("&Stop"));

    const QFontMetrics fm = fontMetrics();
    fileView_ = new QTreeView(this);
    fileView_->setObjectName(QStringLiteral("previewFiles"));
    fileView_->setAccessibleName(tr("Files"));
    fileView_->setModel(files_);
    // With equal row heights the view measures one row and not each, which keeps a list of many
    // thousand matches quick to lay out. A row of another height would be drawn wrongly.
    fileView_->setUniformRowHeights(true);
    fileView_->setAllColumnsShowFocus(true);
    fileView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Selecting several rows serves Copy. Open in Editor and the check commands of the context
    // menu act on the current row only.
    fileView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Enter and a double-click open a match in the editor, the arrow opens a file.
    fileView_->setExpandsOnDoubleClick(false);
    fileView_->setTextElideMode(Qt::ElideMiddle);
    QHeaderView* fileHeader = fileView_->header();
    // The File column takes the spare width instead. With the last section stretching as well, the
    // note's width could not be set below.
    fileHeader->setStretchLastSection(false);
    fileHeader->setSectionResizeMode(PreviewFileModel::FileColumn, QHeaderView::Stretch);
    fileHeader->setSectionResizeMode(PreviewFileModel::CountColumn, QHeaderView::Interactive);
    fileHeader->setSectionResizeMode(PreviewFileModel::EncodingColumn, QHeaderView::Interactive);
    fileHeader->setSectionResizeMode(PreviewFileModel::NoteColumn, QHeaderView::Interactive);
    // The widths are measured from sample texts in the window's font, so they follow the font size
    // and the translation. The extra characters leave room around the text.
    fileHeader->resizeSection(PreviewFileModel::EncodingColumn, fm.horizontalAdvance(tr("UTF-16LE with BOM")) + fm.averageCharWidth() * 3);
    fileHeader->resizeSection(PreviewFileModel::CountColumn, fm.horizontalAdvance(tr("Replacements")) + fm.averageCharWidth() * 4);
    fileHeader->resizeSection(PreviewFileModel::NoteColumn, fm.averageCharWidth() * 40);
    fileView_->setItemDelegate(new TreeDelegate(fileView_));
    fitNameColumnFirst(fileView_, PreviewFileModel::FileColumn);

    matchesLabel_ = new WrappedLabel(this);  // a long name stays readable at any font size
    matchesLabel_->setObjectName(QStringLiteral("previewMatchesLabel"));
    matchView_ = new QTreeView(this);
    matchView_->setObjectName(QStringLiteral("previewMatches"));
    matchView_->setAccessibleName(tr("Changes in the selected file"));
    matchView_->setModel(matches_);
    matchView_->setRootIsDecorated(false);
    matchView_->setUniformRowHeights(true);
    matchView_->setAllColumnsShowFocus(true);
    matchView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    matchView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Red for the text before and green for the text after. Both colours are translucent, alpha 90
    // of 255, so what lies under them shows through.
    matchView_->setItemDelegateForColumn(PreviewMatchModel::BeforeColumn,
                                         new ExcerptDelegate(QColor(255, 64, 64, 90), matchView_));
    matchView_->setItemDelegateForColumn(PreviewMatchModel::AfterColumn,
                                         new ExcerptDelegate(QColor(32, 176, 64, 90), matchView_));
    QHeaderView* matchHeader = matchView_->header();
    matchHeader->setStretchLastSection(false);
    matchHeader->setSectionResizeMode(PreviewMatchModel::PlaceColumn, QHeaderView::Interactive);
    // Holds a five-digit line with a three-digit column, or the heading if its translation is
    // wider. Longer places are cut until the user widens the column.
    matchHeader->resizeSection(PreviewMatchModel::PlaceColumn,
                               std::max(fm.horizontalAdvance(QStringLiteral("00000:000")),
                                        fm.horizontalAdvance(tr("Line:Column"))) + fm.averageCharWidth() * 3);
    // Two stretching sections share the remaining width equally, so the line before and the line
    // after get the same room.
    matchHeader->setSectionResizeMode(PreviewMatchModel::BeforeColumn, QHeaderView::Stretch);
    matchHeader->setSectionResizeMode(PreviewMatchModel::AfterColumn, QHeaderView::Stretch);

    checkAll_ = makeButton(this, "previewCheckAll", tr("C&heck All"));
    uncheckAll_ = makeButton(this, "previewUncheckAll", tr("&Uncheck All"));
    previewAgain_ = makeButton(this, "previewAgain", tr("Preview &Again"));
    // F5 is the main window's Preview… for every Tressel window: it asks for
    // the same, so the button takes no key of its own (two would cancel out).
    previewAgain_->setToolTip(tr("Preview the list with the settings the main window holds now (F5)"));
    replace_ = makeButton(this, "replaceChecked", tr("&Replace Checked"));
    replace_->setToolTip(tr("Replace exactly the checked matches"));
    savePatch_ = makeButton(this, "previewSavePatch", tr("Save as &Patch…"));
    savePatch_->setToolTip(tr("Write the checked changes to a file as a unified diff"));

    filter_ = new QLineEdit(this);
    filter_->setObjectName(QStringLiteral("previewFilter"));
    filter_->setAccessibleName(tr("Filter"));
    filter_->setPlaceholderText(tr("Show only files or lines containing…"));
    filter_->setClearButtonEnabled(true);

    const auto makeAction = [this](const char* name, const QString& text) {
        auto* a = new QAction(text, this);
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    openInEditor_ = makeAction("previewOpenInEditor", tr("&Open in Editor"));
    checkLine_ = makeAction("previewCheckLine", tr("Check Every Match on This &Line"));
    uncheckLine_ = makeAction("previewUncheckLine", tr("Uncheck Every Match on This L&ine"));
    checkFile_ = makeAction("previewCheckFile", tr("Check Every Match in This &File"));
    uncheckFile_ = makeAction("previewUncheckFile", tr("Uncheck Every Match in This Fil&e"));
    copy_ = makeAction("previewCopy", tr("&Copy"));
    copy_->setShortcut(QKeySequence::Copy);
    // The key works while the focus is on this window or on a widget inside it. The addAction()
    // below is what ties it to the window: the context menu exists only while it is open, so an
    // action held by that menu alone would have no working shortcut. The filter field takes Copy
    // for its own text.
    copy_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(copy_);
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
    // Neither pane can be dragged shut, so the files and their changes both stay in sight.
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(fileBox);
    splitter->addWidget(matchBox);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    // Handle 0 lies before the first pane and is always hidden; handle 1 is the one between the
    // two panes.
    splitter->handle(1)->setAccessibleName(tr("Divider between the files and the changes"));

    checkButtons_ = new QHBoxLayout;
    checkButtons_->addWidget(checkAll_);
    checkButtons_->addWidget(uncheckAll_);
    checkButtons_->addStretch(1);
    commandButtons_ = new QHBoxLayout;
    // The stretch stands first here and last in checkButtons_, which puts the commands at the
    // right end and the check buttons at the left.
    commandButtons_->addStretch(1);
    commandButtons_->addWidget(previewAgain_);
    commandButtons_->addWidget(savePatch_);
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
    layout->addWidget(filter_);
    // The only row with a stretch factor, so the two lists take the height that the other rows
    // leave over.
    layout->addWidget(splitter, 1);
    layout->addLayout(buttonRows_);

    // Each call places its second widget after its first, so the chain must be built in order,
    // with the end of one call as the start of the next.
    setTabOrder(filter_, fileView_);
    setTabOrder(fileView_, matchView_);
    setTabOrder(matchView_, checkAll_);
    setTabOrder(checkAll_, uncheckAll_);
    setTabOrder(uncheckAll_, previewAgain_);
    setTabOrder(previewAgain_, savePatch_);
    setTabOrder(savePatch_, replace_);
    setTabOrder(replace_, close_);
    setTabOrder(close_, stop_);
}

void PreviewWindow::startPreview(std::vector<std::string> targets, const tressel::ReplaceSettings& settings,
                                 std::vector<tressel::WalkedTargets> walked) {
    // One preview runs at a time. A request made meanwhile waits in next_, and onFinished() begins
    // it once the worker has ended. A newer request replaces the waiting one: of three quick
    // calls, the first is stopped, the second is not started and the third runs.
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

// Does not touch the preview itself: during a run, Preview Again and Replace Checked are off,
// while the checks can still be changed.
void PreviewWindow::setRunInProgress(bool running) {
    runInProgress_ = running;
    updateButtons();
}

// Reached from startPreview() when nothing runs, and from onFinished() for a waiting request. It
// first puts back all state of the earlier preview, then describes the settings, then starts the
// runner. The targets are moved away by that start, so their number has to be taken before it.
void PreviewWindow::begin(std::vector<std::string> targets, const tressel::ReplaceSettings& settings,
                          std::vector<tressel::WalkedTargets> walked) {
    movingSelection_ = true;
    files_->clear();
    movingSelection_ = false;
    followTop_ = true;
    showMatchesOf(QModelIndex());  // nothing of the earlier preview stays
    settings_ = settings;
    // A list whose rules are all disabled counts as no rules: both models then get an empty list,
    // the Rule column is hidden and the ordinary find text is described. With one enabled rule,
    // the models get the whole list, disabled rules included.
    const bool byRules = std::any_of(settings.rules.begin(), settings.rules.end(), [](const tressel::Rule& r) { return r.enabled; });
    matches_->setRules(byRules ? settings.rules : std::vector<tressel::Rule>{});
    files_->setRules(byRules ? settings.rules : std::vector<tressel::Rule>{});
    matchView_->setColumnHidden(PreviewMatchModel::RuleColumn, !byRules);
    entryCount_ = targets.size();
    entriesDone_ = 0;
    capped_ = false;
    replaced_ = false;
    outOfDate_ = false;
    endNote_.clear();

    // An empty replacement is worded as a deletion; a pair of empty quotes would be easy to
    // misread.
    const QString action = settings.replacement.empty()
                               ? tr("delete it")
                               : tr("replace with \u201C%1\u201D").arg(typed(settings.replacement));
    // One arg() call with all the texts fills the places in a single pass. With a chain of calls,
    // a %2 typed by the user in the find text would itself be replaced by the next call.
    settingsLabel_->setText(tr("Find \u201C%1\u201D, %2, %3, at most %4 in each file.")
                                .arg(typed(settings.findText), action,
                                     (settings.matchCase ? tr("case must match") : tr("case ignored")) +
                                         modesText(settings),
                                     typed(settings.passLimitText, 20)));
    // Overwrites the sentence above, whose find text and modes do not apply when each rule has its
    // own. Only enabled rules are counted: five rules with two disabled read as 3.
    if (byRules)
        settingsLabel_->setText(tr("Replace by %n rules, each with its own modes, at most %1 in each file.", nullptr,
                                   static_cast<int>(std::count_if(settings.rules.begin(), settings.rules.end(),
                                                                  [](const tressel::Rule& r) { return r.enabled; })))
                                    .arg(typed(settings.passLimitText, 20)));
    // A hundred steps an entry, so that a large file's reading shows too.
    const std::size_t steps = std::max<std::size_t>(1, std::min<std::size_t>(entryCount_, INT_MAX / 100));
    // INT_MAX / 100 is 21474836, so a hundred times the steps still fits an int. At least one step
    // is kept because a range from 0 to 0 makes QProgressBar show a busy bar, which would not stop
    // for an empty list.
    progress_->setRange(0, 100 * static_cast<int>(steps));
    progress_->setValue(0);
    // If this fails, no worker exists and no finished() will follow, so the message stays and the
    // timer is left off.
    if (!runner_.start(std::move(targets), settings, {}, std::move(walked))) {
        progressLabel_->setText(tr("The preview could not be started: the system has no resources for another thread."));
    } else {
        progressLabel_->setText(tr("Reading %Ln entries...", nullptr, count(entryCount_)));
        progressTimer_->start();
    }
    // Comes after start(), because both ask whether the runner is running: Stop is turned on, and
    // the totals stay blank instead of saying that nothing changes.
    updateTotals();
    updateButtons();
}

void PreviewWindow::onEntries(std::vector<PreviewRunner::Entry>& entries) {
    // With a request waiting, these entries belong to the preview being stopped, and begin() would
    // clear them from the list at once.
    if (entries.empty() || next_)
        return;
    // Entries come in list order, so the last index tells how many are done: a batch that ends at
    // index 41 means 42 entries read. It is taken before add(), which gets the vector by non-const
    // reference and may empty its elements.
    entriesDone_ = entries.back().index + 1;
    movingSelection_ = true;  // rows inserted above the current one move it
    files_->add(entries);
    movingSelection_ = false;
    // The same hundred steps an entry as in begin(): 42 entries read put the bar at 4200.
    progress_->setValue(
        std::min(progress_->maximum(), 100 * static_cast<int>(std::min<std::size_t>(entriesDone_, INT_MAX / 100))));
    progressLabel_->setText(tr("Read %1 of %Ln entries...", nullptr, count(entryCount_)).arg(number(entriesDone_)));
    selectTopRow();
    updateTotals();
}

// Called after each batch, after a change of the filter and at the end of a preview. The selection
// follows the first row until the user picks one; from then on it stays where it is, unless no row
// is current any more.
void PreviewWindow::selectTopRow() {
    if (files_->rowCount() == 0) {
        showMatchesOf(QModelIndex());
        return;
    }
    if (!followTop_ && fileView_->currentIndex().isValid())
        return;
    const QModelIndex top = files_->index(0, PreviewFileModel::FileColumn);
    // A changing file inserted above the selected one takes the selection
    // from it, and the changes list follows.
    if (fileView_->currentIndex() == top)
        return;
    // The flag keeps followTop_ set through this move. The currentRowChanged handler still runs
    // and fills the changes list, as that part does not depend on the flag.
    movingSelection_ = true;
    fileView_->setCurrentIndex(top);
    movingSelection_ = false;
}

void PreviewWindow::pollProgress() {
    // With a request waiting, the worker's position is that of a preview nobody will see, and
    // writing it would replace the "Stopping" text. begin() starts the timer again.
    if (!runner_.isRunning() || next_) {
        progressTimer_->stop();
        return;
    }
    const std::size_t entry = runner_.currentEntry();
    // Nothing to tell in three cases: no entry has been begun, as entries count from 1 here; the
    // entry's result is already in the list; or its file is too small for a percentage to be worth
    // showing.
    if (entry == 0 || entry <= entriesDone_ || runner_.currentFileBytes() < kShowPercentFrom)
        return;
    const int percent = runner_.percentOfFile();
    // The entry being read is not done yet, so it counts only by its percentage: entry 8 at 37
    // percent gives 100 * 7 + 37 = 737.
    const int value = 100 * static_cast<int>(std::min<std::size_t>(entry - 1, INT_MAX / 100)) + percent;
    // The position and the percentage are read one after the other and may not match, so the bar
    // is only ever moved forward here.
    if (value > progress_->value() && value <= progress_->maximum())
        progress_->setValue(value);
    progressLabel_->setText(tr("Reading entry %1 of %Ln (%2%)...", nullptr, count(entryCount_))
                                .arg(number(entry), QString::number(percent)));
}

void PreviewWindow::onFinished(const PreviewRunner::Outcome& outcome) {
    progressTimer_->stop();
    // The preview that ended was stopped to make way for this request, so neither its outcome nor
    // previewFinished() is passed on. The request is moved out and next_ reset before begin():
    // left set, it would make onEntries() drop the new preview's entries.
    if (next_) {
        Request r = std::move(*next_);
        next_.reset();
        begin(std::move(r.targets), r.settings, std::move(r.walked));
        return;
    }
    capped_ = outcome.matchesCapped;
    // An error is told first, whatever else the outcome holds. After an error or a stop the bar
    // stays where it was; only a preview that read the whole list fills it.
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

// Takes the index of a file or of one of its matches, which stands for its file. An invalid index
// empties the changes list; row -1 means no file.
void PreviewWindow::showMatchesOf(const QModelIndex& index) {
    if (!index.isValid()) {
        matches_->setFileRow(-1);
        matchesLabel_->setTextNaming(tr("Select a file to see its changes."), QString());
        return;
    }
    const PreviewFileModel::Row& r = files_->fileOf(index);
    matches_->setFileRow(files_->fileIndex(index).row());
    // The list may hold fewer matches than were counted: with 1000 listed of 2500, the label
    // speaks of the first 1,000 of 2,500 changes. In that case %2 is filled with a new %1, so that
    // the path has the same placeholder as in the other two texts.
    if (r.matches->empty())
        matchesLabel_->setTextNaming(tr("No changes in %1."), r.shownPath);
    else if (r.matches->size() < r.replacements)
        matchesLabel_->setTextNaming(tr("The first %1 of %Ln changes in %2:", nullptr, count(r.replacements))
                                         .arg(number(r.matches->size()), QStringLiteral("%1")),
                                     r.shownPath);
    else
        matchesLabel_->setTextNaming(tr("Changes in %1:"), r.shownPath);
}

void PreviewWindow::replaceChecked() {
    // Entries may still be coming in, a run may be writing, this plan may have been handed over
    // already, or the files may have changed since. The button is off in these cases as well; the
    // method does not rely on that.
    if (runner_.isRunning() || runInProgress_ || replaced_ || outOfDate_)
        return;
    PreviewFileModel::Plan plan = files_->checkedPlan();
    // planIsExact() may complete the plan in place, and has told the user the reason when it
    // returns false. A plan without files is dropped with no message.
    if (!planIsExact(plan, tr("Replace Checked – Tressel")) || plan.targets.empty())
        return;
    // Set before the signal goes out, so a plan is handed over once. A receiver that calls
    // markOutOfDate() finds it set and leaves the texts as they are.
    replaced_ = true;
    // "Nothing has been written" no longer holds.
    progressLabel_->setText(tr("The %Ln checked files were handed to the run.", nullptr, count(plan.targets.size())));
    endNote_ = tr("The checked files were handed to the run. Preview Again shows the files as they are now.");
    updateTotals();
    updateButtons();
    // Only the reviewed part is moved away; the targets, identities and plans that the signal
    // passes are still whole. handed_ is in place before a receiver runs.
    handed_ = std::move(plan.reviewed);
    emit replaceRequested(plan.targets, settings_, plan.identities, plan.plans);
}

bool PreviewWindow::planIsExact(PreviewFileModel::Plan& plan, const QString& title) {
    // Such a file has changes the list does not show and is not checked as a whole. With 1000 of
    // 2500 changes listed and one unchecked, nothing says what the user wants for the other 1500,
    // so the whole plan is refused.
    if (!plan.partlyCut.isEmpty()) {
        QMessageBox::warning(
            this, title,
            tr("Not every change in %1 is listed, so a change that is not listed cannot be left out or kept: "
               "check all of its changes to replace them all, or uncheck the file.")
                .arg(plan.partlyCut.join(QStringLiteral(", "))));
        return false;
    }
    if (plan.cut.empty())
        return true;
    // The files that are wanted whole, though their lists are cut, are completed with the settings
    // the preview was made with, not the main window's present ones. The wait cursor is taken off
    // before a message can open, or it would lie over that too.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QString failed = completeCutFiles(plan, settings_);
    QApplication::restoreOverrideCursor();
    if (!failed.isEmpty()) {
        QMessageBox::warning(this, title, failed);
        return false;
    }
    return true;
}

// Builds the whole line anew from the present state, so callers need not know which part changed.
// The notes follow the counts: a cut list, the plan handed over, a preview out of date.
void PreviewWindow::updateTotals() {
    const auto files = [](std::uint64_t n) { return tr("%Ln files", nullptr, count(n)); };
    const auto replacements = [](std::uint64_t n) { return tr("%Ln replacements", nullptr, count(n)); };
    QString text;
    // While a preview runs without a result, the line stays empty, as "Nothing to change" could be
    // wrong a moment later.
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
    // The number is read from default options because begin() starts the runner with default
    // limits. If begin() passed other limits, this text would have to take its number from them.
    if (capped_)
        text += QLatin1Char(' ') + tr("Not every change is listed (the list keeps the first %1); the counts are exact.")
                                       .arg(number(tressel::PreviewOptions{}.matchesInTotal));
    if (!endNote_.isEmpty())
        text += QLatin1Char(' ') + endNote_;
    if (outOfDate_)
        text += QLatin1Char(' ') + tr("This preview is out of date: files were replaced or restored since it was made, "
                                      "so it replaces nothing. Preview Again shows the files as they are now.");
    totalsLabel_->setText(text);
}

void PreviewWindow::updateButtons() {
    const bool previewing = runner_.isRunning();
    stop_->setEnabled(previewing);
    // Does not ask whether a preview is running: matches can be checked and unchecked while more
    // files come in. Replacing and saving wait for the end, as usable shows.
    const bool choosing = files_->changingCount() > 0 && !replaced_ && !outOfDate_;
    checkAll_->setEnabled(choosing);
    uncheckAll_->setEnabled(choosing);
    for (QAction* a : {checkLine_, uncheckLine_, checkFile_, uncheckFile_})
        a->setEnabled(choosing);
    // Stays on during a preview, since startPreview() can take a new request at that time and stop
    // the old one.
    previewAgain_->setEnabled(!runInProgress_);
    const bool usable = !previewing && !replaced_ && !outOfDate_ && files_->checkedCount() > 0;
    replace_->setEnabled(usable && !runInProgress_);
    savePatch_->setEnabled(usable);
}

bool PreviewWindow::eventFilter(QObject* watched, QEvent* event) {
    // The check box sits in column 0, while the current cell may be in another column of the same
    // row. Space with Ctrl or Shift is left to the view, which uses it for selecting.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
        auto* view = qobject_cast<QAbstractItemView*>(watched);
        const QModelIndex current = view ? view->currentIndex() : QModelIndex();
        if (current.isValid() && current.column() != 0) {
            const QModelIndex box = current.siblingAtColumn(0);
            if (box.flags() & Qt::ItemIsUserCheckable) {
                // A partly checked box is not Checked either, so Space on a file with some matches
                // checked turns them all on first, and off the next time.
                const bool on = box.data(Qt::CheckStateRole).toInt() != Qt::Checked;
                view->model()->setData(box, on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
            }
            // The key is used up even where the row has no box, so the view does not act on it as
            // well. In column 0 this is not reached and the view handles the box itself.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PreviewWindow::closeEvent(QCloseEvent* event) {
    // The waiting request goes first: left in place, onFinished() would begin it after the stop,
    // in a window already closed. Closing does not wait for the worker, which ends by itself after
    // the file in hand.
    next_.reset();
    runner_.stop();
    QWidget::closeEvent(event);
}

void PreviewWindow::markOutOfDate() {
    // A preview already handed to the run says so in its own words.
    if (outOfDate_ || replaced_ || (files_->rowCount() == 0 && !runner_.isRunning()))
        return;
    // Stays set until begin() clears it, so the checks, Replace Checked and Save as Patch remain
    // off until a new preview is made.
    outOfDate_ = true;
    updateTotals();
    updateButtons();
}

// Brings an index from either view to one form, the file's row in files_ and the match's place in
// that file's list. Gives nothing for an invalid index or a file's own row.
std::optional<PreviewWindow::MatchAt> PreviewWindow::matchAt(const QModelIndex& index) const {
    if (!index.isValid())
        return std::nullopt;
    if (index.model() == matches_) {
        // A row of the changes list is not used as a place in the file's list directly; it is
        // first taken back to files_. A valid source index is that of a match, so the optional is
        // read without a check.
        const QModelIndex source = matches_->sourceIndex(index.row());
        if (!source.isValid())
            return std::nullopt;
        return MatchAt{matches_->fileRow(), *files_->matchOf(source)};
    }
    const std::optional<std::size_t> m = files_->matchOf(index);
    if (!m)
        return std::nullopt;
    return MatchAt{files_->fileIndex(index).row(), *m};
}

std::optional<PreviewWindow::MatchAt> PreviewWindow::currentMatch() const {
    QAbstractItemView* view = menuView_ ? menuView_ : static_cast<QAbstractItemView*>(fileView_);
    return matchAt(view->currentIndex());
}

void PreviewWindow::checkLine(bool on) {
    const std::optional<MatchAt> at = currentMatch();
    if (!at)
        return;
    // Works on the file's own match list and not on the rows in view, so a match on the line
    // counts whether or not it is shown.
    const PreviewFileModel::Row& r = files_->rowAt(at->fileRow);
    const std::uint64_t line = (*r.matches)[at->match].line;
    std::vector<std::size_t> same;
    // Matches are in file order: the line's are next to each other.
    std::size_t from = at->match;
    while (from > 0 && (*r.matches)[from - 1].line == line)
        --from;
    for (std::size_t i = from; i < r.matches->size() && (*r.matches)[i].line == line; ++i)
        same.push_back(i);
    files_->setMatchesChecked(at->fileRow, same, on);
}

void PreviewWindow::checkFile(bool on) {
    QAbstractItemView* view = menuView_ ? menuView_ : static_cast<QAbstractItemView*>(fileView_);
    int fileRow = -1;
    if (view == matchView_)
        fileRow = matches_->fileRow();
    else if (view->currentIndex().isValid())
        fileRow = files_->fileIndex(view->currentIndex()).row();
    // Files that change come first in the list, so rows from changingShownCount() on have nothing
    // to check. This also catches the -1 left when no file is current.
    if (fileRow < 0 || fileRow >= files_->changingShownCount())
        return;
    const PreviewFileModel::Row& r = files_->rowAt(fileRow);
    // Covers each listed match, 0 to size - 1. In a file whose list is cut, the changes beyond it
    // have no index and are not among these.
    std::vector<std::size_t> all(r.matches->size());
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    files_->setMatchesChecked(fileRow, all, on);
}

void PreviewWindow::openMatch(const QModelIndex& index) {
    const std::optional<MatchAt> at = matchAt(index);
    if (!at) {
        // Enter on a file opens or closes it.
        if (index.isValid() && index.model() == files_ && !index.parent().isValid())
            fileView_->setExpanded(index.siblingAtColumn(0), !fileView_->isExpanded(index.siblingAtColumn(0)));
        return;
    }
    const PreviewFileModel::Row& r = files_->rowAt(at->fileRow);
    const tressel::PreviewMatch& m = (*r.matches)[at->match];
    // r.path holds the bytes of the name as the file system has them, so it goes through
    // decodeName() and not through a text conversion. The command is read from the settings at
    // each call, so a change to it counts at once. An empty answer means success.
    const QString problem =
        openInEditor(UserSettings().editorCommand(), QFile::decodeName(QByteArray::fromStdString(r.path)), m.line,
                     m.column);
    if (!problem.isEmpty())
        QMessageBox::warning(this, tr("Open in Editor – Tressel"), problem);
}

void PreviewWindow::showContextMenu(QAbstractItemView* view, const QPoint& at) {
    // The commands act on the current row, so the row under the pointer is made current first. A
    // click beside the rows leaves the current one as it is.
    const QModelIndex index = view->indexAt(at);
    if (index.isValid())
        view->setCurrentIndex(index);
    // Tells the actions which view they are for. They are triggered while exec() below still runs,
    // so the value must hold until it returns.
    menuView_ = view;
    const bool onMatch = matchAt(view->currentIndex()).has_value();
    openInEditor_->setEnabled(onMatch);
    // The button already carries the answer worked out in updateButtons(), so the condition is not
    // written out a second time.
    const bool choosing = checkAll_->isEnabled();
    checkLine_->setEnabled(choosing && onMatch);
    uncheckLine_->setEnabled(choosing && onMatch);
    // The changes list belongs to one file, so having a file is enough there. In the file view the
    // click must be on a row, and on a file that changes.
    const bool onFile = view == matchView_ ? matches_->fileRow() >= 0
                                           : index.isValid() && files_->fileIndex(index).row() < files_->changingShownCount();
    checkFile_->setEnabled(choosing && onFile);
    uncheckFile_->setEnabled(choosing && onFile);
    QMenu menu(this);
    menu.addAction(openInEditor_);
    menu.addSeparator();
    menu.addAction(checkLine_);
    menu.addAction(uncheckLine_);
    menu.addAction(checkFile_);
    menu.addAction(uncheckFile_);
    menu.addSeparator();
    menu.addAction(copy_);
    // The position is relative to the viewport, which begins below the header, so it is the
    // viewport that maps it to the screen.
    menu.exec(view->viewport()->mapToGlobal(at));
    menuView_ = nullptr;
}

QString PreviewWindow::selectedText() const {
    const auto matchLine = [this](const MatchAt& at) {
        const PreviewFileModel::Row& r = files_->rowAt(at.fileRow);
        const tressel::PreviewMatch& m = (*r.matches)[at.match];
        return tr("%1:%2:%3: %4 \u2192 %5")
            .arg(r.shownPath, number(m.line), number(m.column), shownExcerpt(m.before).text, shownExcerpt(m.after).text);
    };
    QStringList lines;
    // The menu's view comes first, since an open menu says which list is meant. With the Copy key
    // the focus decides, and the file view serves when neither list has it.
    QAbstractItemView* view = menuView_ ? menuView_
                              : matchView_->hasFocus() ? static_cast<QAbstractItemView*>(matchView_)
                                                       : static_cast<QAbstractItemView*>(fileView_);
    // Gives one index for each selected row; the plain list of selected indexes would name a row
    // once for every column.
    QModelIndexList rows = view->selectionModel()->selectedRows(0);
    // In the order shown: files by row, each file's matches after it.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) {
        // A file's key is (row, -1) and its matches' keys are (file row, 0), (file row, 1) and so
        // on. File 2 thus comes before its own matches, and those before file 3. In the changes
        // list no row has a parent, so the order is simply by row.
        const auto key = [](const QModelIndex& i) {
            return i.parent().isValid() ? std::pair(i.parent().row(), i.row()) : std::pair(i.row(), -1);
        };
        return key(a) < key(b);
    });
    for (const QModelIndex& i : rows) {
        if (const std::optional<MatchAt> at = matchAt(i)) {
            lines << matchLine(*at);
            continue;
        }
        // A file is copied as its cells with tabs between them. Empty cells at the end are
        // dropped, so a name and a count with two empty cells after them leave no trailing tabs;
        // an empty cell in the middle stays and keeps the columns in line.
        QStringList cells;
        for (int c = 0; c < PreviewFileModel::ColumnCount; ++c)
            cells << files_->index(i.row(), c).data().toString();
        while (!cells.isEmpty() && cells.last().isEmpty())
            cells.removeLast();
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n'));
}

void PreviewWindow::copySelected() {
    // An empty selection leaves the clipboard as it was. The closing line break is added here, so
    // that the last line copied is a whole line like the others.
    const QString text = selectedText();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text + QLatin1Char('\n'));
}

void PreviewWindow::savePatch() {
    if (outOfDate_ || replaced_ || runner_.isRunning())
        return;
    // The plan is taken before the file dialog opens, so the patch holds what was checked when the
    // button was pressed. Saving does not set replaced_: the same checks can be saved again or
    // replaced afterwards.
    PreviewFileModel::Plan plan = files_->checkedPlan();
    if (!planIsExact(plan, tr("Save as Patch – Tressel")) || plan.targets.empty())
        return;
    const QString name = QFileDialog::getSaveFileName(this, tr("Save as Patch – Tressel"), QStringLiteral("tressel.patch"),
                                                      tr("Patches (*.patch *.diff);;All files (*)"));
    // An empty name means the dialog was cancelled.
    if (name.isEmpty())
        return;
    const tressel::Result<void> written =
        writePlanAsPatch(QFile::encodeName(name).toStdString(), plan.targets, plan.plans, settings_);
    if (!written)
        QMessageBox::warning(this, tr("Save as Patch – Tressel"),
                             tr("The patch could not be written to %1: %2.")
                                 .arg(name, QString::fromLocal8Bit(written.error().message.data(),
                                                                   static_cast<qsizetype>(written.error().message.size()))));
}
