// SPDX-License-Identifier: Apache-2.0
#include "add_folder_dialog.h"

#include "shown_name.h"
#include "window_support.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

#include "target_list.h"

namespace {

// Builds the folder window, runs one walk at a time through walker_ and turns the outcome into
// target list entries and a written summary. startWalk reads the folders and settings and starts
// the walker; onProgress shows the count while it runs, and onFinished unlocks the controls, hands
// the files to targets_ and shows addFolderSummary's text. Closing and finishing meet in
// discardWalk_: reject and closeEvent set it before stopping the walker, and onFinished then drops
// the outcome. folders_ and foldersText_ are set together, so that exact folder names survive
// being shown as text.
template <class W, class... Args>
W* makeNamed(const char* name, Args&&... args) {
    auto* w = new W(std::forward<Args>(args)...);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// Uses the default locale's digit grouping: 12345 reads "12,345" in US English.
QString count(std::uint64_t n) { return QLocale().toString(static_cast<qulonglong>(n)); }

// For tr()'s plural forms, which take an int.
int plural(std::uint64_t n) { return static_cast<int>(std::min<std::uint64_t>(n, INT_MAX)); }

}  // namespace

// Builds the text in order: files added, files already listed, skip reasons, then patterns that
// matched nothing.
QString addFolderSummary(const FolderWalkOutcome& outcome, int added) {
    const tressel::WalkReport& r = outcome.report;
    // added must not exceed the number of files found: the subtraction is unsigned and would wrap
    // to a huge count. With 15 found and 12 added, 3 were already listed.
    const std::uint64_t listed = outcome.files.size() - static_cast<std::uint64_t>(added);
    QString text = AddFolderDialog::tr("Added %1 files", nullptr, added).arg(count(static_cast<std::uint64_t>(added)));
    // The sentence so far is put inside the longer one: "Added 12 files" becomes "Stopped. Added
    // 12 files found until then". The already-listed part and the full stop must therefore be
    // appended after this.
    if (r.stopped)
        text = AddFolderDialog::tr("Stopped. %1 found until then").arg(text);
    if (listed > 0)
        text += AddFolderDialog::tr("; %1 already listed").arg(count(listed));
    text += QLatin1Char('.');

    QStringList reasons;
    // Leaves out a reason whose count is zero; the order of the calls below is the order shown.
    const auto add = [&](std::uint64_t v, const QString& what) {
        if (v > 0) reasons << what.arg(count(v));
    };
    add(r.versionControl.total(), r.versionControl.total() == 1 ? AddFolderDialog::tr("%1 version-control folder")
                                                                : AddFolderDialog::tr("%1 version-control folders"));
    add(r.hidden.total(), AddFolderDialog::tr("%1 hidden"));
    add(r.excluded.total(), AddFolderDialog::tr("%1 excluded by pattern"));
    add(r.notIncluded, AddFolderDialog::tr("%1 not matching the include patterns"));
    add(r.gitIgnored.total(), AddFolderDialog::tr("%1 ignored by git"));
    add(r.ownFolders.total(), AddFolderDialog::tr("%1 in Tressel's own folders (never edited)"));
    add(r.binary, AddFolderDialog::tr("%1 binary"));
    add(r.utf16WithoutMark, AddFolderDialog::tr("%1 look like UTF-16 without a byte-order mark", nullptr,
                                                plural(r.utf16WithoutMark)));
    add(r.linkedFolders, AddFolderDialog::tr("%1 links to folders (not followed)", nullptr, plural(r.linkedFolders)));
    add(r.notRegular, AddFolderDialog::tr("%1 not regular files", nullptr, plural(r.notRegular)));
    // Counts the problems only. onFinished also lists the git warnings in the same view, so that
    // list can be longer than this number.
    add(r.problems.size(), AddFolderDialog::tr("%1 unreadable (listed below)"));
    if (!reasons.isEmpty())
        text += QLatin1Char(' ') +
                AddFolderDialog::tr("Skipped %1: %2.").arg(count(r.skippedCount()), reasons.join(QStringLiteral(", ")));
    // A stopped walk has not seen every file, so a pattern without a match proves nothing then.
    if (!r.stopped) {
        // A pattern with a typing mistake would otherwise just take nothing.
        const auto quoted = [](const std::vector<std::string>& patterns) {
            QStringList list;
            for (const std::string& p : patterns)
                list << AddFolderDialog::tr("“%1”").arg(QFile::decodeName(QByteArray::fromStdString(p)));
            return list.join(QStringLiteral(", "));
        };
        // Takes both whole sentences, singular and plural, and picks by the number of patterns; an
        // empty list adds nothing.
        const auto said = [&](const std::vector<std::string>& patterns, const QString& one, const QString& many) {
            if (!patterns.empty()) text += QLatin1Char(' ') + (patterns.size() == 1 ? one : many).arg(quoted(patterns));
        };
        said(r.unmatchedInclude, AddFolderDialog::tr("The include pattern %1 matched nothing."),
             AddFolderDialog::tr("The include patterns %1 matched nothing."));
        said(r.unmatchedExclude, AddFolderDialog::tr("The exclude pattern %1 matched nothing."),
             AddFolderDialog::tr("The exclude patterns %1 matched nothing."));
    }
    return text;
}

AddFolderDialog::AddFolderDialog(TargetList* targets, QWidget* parent) : QDialog(parent), targets_(targets) {
    prepareWindowSupport();
    setObjectName(QStringLiteral("addFolderDialog"));
    setWindowTitle(tr("Add Folder – Tressel"));

    // The widgets are made without a parent; they become the dialog's children when the layouts
    // and the button box take them.
    folderEdit_ = makeNamed<QLineEdit>("folderEdit");
    browseButton_ = makeNamed<QPushButton>("browseButton", tr("&Browse…"));
    includeEdit_ = makeNamed<QLineEdit>("includeEdit");
    includeEdit_->setPlaceholderText(tr("all files, or patterns separated by ';', such as *.txt; src/**/*.c"));
    excludeEdit_ = makeNamed<QLineEdit>("excludeEdit");
    excludeEdit_->setPlaceholderText(tr("files or folders, separated by ';', such as build/; *.log; My Docs"));
    const QString rules = tr("Patterns are separated by ';'; a space is part of a pattern.\n"
                             "Without '/', a pattern matches names at any depth (*.txt).\n"
                             "With '/', it matches the path below the folder (src/*.c); a leading '/' anchors it "
                             "there, ** stands for any number of folders (**/*.c, src/**), and a trailing '/' "
                             "matches folders only (build/).");
    includeEdit_->setToolTip(rules);
    excludeEdit_->setToolTip(rules);
    hiddenCheck_ = makeNamed<QCheckBox>("hiddenCheck", tr("Include &hidden files and folders"));
    binaryCheck_ = makeNamed<QCheckBox>("binaryCheck", tr("Include files that look binar&y"));
    gitIgnoredCheck_ = makeNamed<QCheckBox>("gitIgnoredCheck", tr("Include files &git ignores"));
    statusLabel_ = makeNamed<QLabel>("statusLabel");
    statusLabel_->setWordWrap(true);
    statusLabel_->setTextFormat(Qt::PlainText);
    problemsView_ = makeNamed<QPlainTextEdit>("problemsView");
    problemsView_->setReadOnly(true);
    problemsView_->setLineWrapMode(QPlainTextEdit::NoWrap);
    problemsView_->setAccessibleName(tr("Folders and files that could not be read"));
    problemsView_->hide();
    addButton_ = makeNamed<QPushButton>("addButton", tr("&Add"));
    stopButton_ = makeNamed<QPushButton>("stopButton", tr("&Stop"));
    stopButton_->setEnabled(false);
    closeButton_ = makeNamed<QPushButton>("closeButton", tr("&Close"));

    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(folderEdit_, 1);
    folderRow->addWidget(browseButton_);
    auto* form = new QFormLayout;
    // A row holding a layout gets no buddy of its own: the label is made here.
    auto* folderLabel = new QLabel(tr("&Folder:"));
    folderLabel->setBuddy(folderEdit_);
    form->addRow(folderLabel, folderRow);
    form->addRow(tr("&Include:"), includeEdit_);
    form->addRow(tr("&Exclude:"), excludeEdit_);
    // The box's own accepted and rejected signals are not used: each button is connected by itself
    // below, and "Add" leaves the window open.
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(addButton_, QDialogButtonBox::ActionRole);
    buttons->addButton(stopButton_, QDialogButtonBox::ActionRole);
    buttons->addButton(closeButton_, QDialogButtonBox::RejectRole);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(hiddenCheck_);
    layout->addWidget(binaryCheck_);
    layout->addWidget(gitIgnoredCheck_);
    layout->addWidget(statusLabel_);
    layout->addWidget(problemsView_, 1);
    layout->addWidget(buttons);
    // Only a button inside the dialog can be made its default: set before,
    // the first button after the focus (Browse…) would take Enter.
    addButton_->setDefault(true);
    // At least 70 average characters wide; the 0 leaves the height to the size hint. With 8-pixel
    // characters the minimum is 560 pixels.
    fitOnScreen(this, sizeHint().expandedTo(QSize(fontMetrics().averageCharWidth() * 70, 0)));
    refuseAltTyping(this);

    connect(browseButton_, &QPushButton::clicked, this, &AddFolderDialog::browse);
    connect(addButton_, &QPushButton::clicked, this, &AddFolderDialog::startWalk);
    // Goes straight to the walker without setting discardWalk_, so onFinished still adds what was
    // found until then.
    connect(stopButton_, &QPushButton::clicked, &walker_, &FolderWalker::stop);
    connect(closeButton_, &QPushButton::clicked, this, &AddFolderDialog::reject);
    connect(&walker_, &FolderWalker::progress, this, &AddFolderDialog::onProgress);
    connect(&walker_, &FolderWalker::finished, this, &AddFolderDialog::onFinished);
}

// The members, walker_ among them, are destroyed before the base class deletes the child widgets,
// so the label and buttons outlive the walker.
AddFolderDialog::~AddFolderDialog() = default;

// Keeps the bytes next to the text because a file name that is not valid in the locale's encoding
// does not survive decoding and encoding again.
void AddFolderDialog::setFolders(const std::vector<QByteArray>& folders) {
    folders_ = folders;
    QStringList texts;
    for (const QByteArray& f : folders) texts << QFile::decodeName(f);
    foldersText_ = texts.join(QStringLiteral("; "));
    folderEdit_->setText(foldersText_);
}

// Compares the text with the one setFolders wrote. Unedited, "/a; /b" gives back both folders;
// edited to "/a; /bc" it is one folder of that whole name, since typed text is not split at ';'.
// Typing the old text again brings the stored bytes back.
std::vector<QByteArray> AddFolderDialog::folders() const {
    const QString text = folderEdit_->text();
    if (text == foldersText_) return folders_;
    if (text.isEmpty()) return {};
    return {QFile::encodeName(text)};
}

void AddFolderDialog::setSettings(const AddFolderSettings& settings) {
    includeEdit_->setText(settings.include);
    excludeEdit_->setText(settings.exclude);
    hiddenCheck_->setChecked(settings.hidden);
    binaryCheck_->setChecked(settings.binary);
    gitIgnoredCheck_->setChecked(settings.gitIgnored);
}

AddFolderSettings AddFolderDialog::settings() const {
    AddFolderSettings s;
    s.include = includeEdit_->text();
    s.exclude = excludeEdit_->text();
    s.hidden = hiddenCheck_->isChecked();
    s.binary = binaryCheck_->isChecked();
    s.gitIgnored = gitIgnoredCheck_->isChecked();
    return s;
}

bool AddFolderDialog::isWalking() const { return walker_.isRunning(); }

// Needs walker_ to be idle and does nothing otherwise. The old problems list is cleared before the
// checks, so it does not stay beside a message about the new attempt.
void AddFolderDialog::startWalk() {
    if (walker_.isRunning())
        return;
    const std::vector<QByteArray> dirs = folders();
    problemsView_->clear();
    problemsView_->hide();
    if (dirs.empty()) {
        statusLabel_->setText(tr("Choose a folder first."));
        return;
    }
    // Read once, so that the walker and settingsUsed get the same values.
    const AddFolderSettings chosen = settings();
    if (!walker_.start(dirs, chosen)) {
        statusLabel_->setText(tr("The walk could not be started: the system has no resources for another thread."));
        return;
    }
    // Only a walk that did start may clear the flag and lock the controls; after a failed start no
    // onFinished would come to unlock them.
    discardWalk_ = false;
    setWalking(true);
    // Shows a count of 0 at once, in place of the previous summary, until the first real progress
    // arrives.
    onProgress(0);
    emit settingsUsed(chosen);
}

// Locks all that describes the walk and leaves "Close" usable throughout.
void AddFolderDialog::setWalking(bool walking) {
    for (QWidget* w : std::initializer_list<QWidget*>{folderEdit_, browseButton_, includeEdit_, excludeEdit_,
                                                      hiddenCheck_, binaryCheck_, gitIgnoredCheck_, addButton_})
        w->setEnabled(!walking);
    // Enabled before it is given the focus, as a disabled button cannot take it. The focus has to
    // move because "Add", which may hold it, has just been disabled; afterwards it goes back to
    // "Add" for the next folder.
    stopButton_->setEnabled(walking);
    if (walking)
        stopButton_->setFocus();
    else
        addButton_->setFocus();
}

void AddFolderDialog::onProgress(quint64 found) {
    // Progress that arrives once the walker has ended must not overwrite the summary or error.
    if (walker_.isRunning())
        statusLabel_->setText(tr("Looking through the folder… %1 files found so far.").arg(count(found)));
}

void AddFolderDialog::onFinished(const FolderWalkOutcome& outcome) {
    // Comes before the discard check: the window object can be shown again after closing, and its
    // controls must not stay locked.
    setWalking(false);
    // The window was closed during the walk: nothing is added or shown, walkFinished is not
    // emitted, and the flag is reset for the next walk.
    if (discardWalk_) {
        discardWalk_ = false;
        return;
    }
    if (!outcome.error.isEmpty()) {
        statusLabel_->setText(outcome.error);
        growToFit();
        emit walkFinished();
        return;
    }
    // targets_ is a QPointer and turns null when the list is destroyed before the walk ends.
    const int added = targets_ ? targets_->addWalked(outcome.files, outcome.folders) : 0;
    statusLabel_->setText(addFolderSummary(outcome, added));

    // Git warnings come first, then the unreadable paths, one line each. The two-argument arg()
    // fills both places in one pass, so a "%2" within a path is left as it is.
    QStringList lines;
    for (const tressel::WalkProblem& p : outcome.report.gitWarnings)
        lines << tr("%1: git ignore rules not applied: %2")
                     .arg(shownName(p.path),
                          QString::fromLocal8Bit(p.reason.data(), static_cast<qsizetype>(p.reason.size())));
    for (const tressel::WalkProblem& p : outcome.report.problems)
        lines << tr("%1: %2").arg(shownName(p.path),
                                  QString::fromLocal8Bit(p.reason.data(), static_cast<qsizetype>(p.reason.size())));
    if (!lines.isEmpty()) {
        problemsView_->setPlainText(lines.join(QLatin1Char('\n')));
        problemsView_->show();
    }
    growToFit();
    emit walkFinished();
}

// Activates the layout first so that it takes in the new text and the shown or hidden list. The
// status label wraps, so the height needed depends on the present width. The window only grows:
// 620 needed in a height of 500 asks for 620, while 400 needed changes nothing.
void AddFolderDialog::growToFit() {
    QLayout* l = layout();
    l->activate();
    const int needed = l->hasHeightForWidth() ? l->totalHeightForWidth(width()) : l->totalSizeHint().height();
    if (needed > height())
        fitOnScreen(this, QSize(width(), needed));
}

// Starts at the first folder when several are shown; a choice replaces them all, and cancelling
// gives an empty string and keeps them.
void AddFolderDialog::browse() {
    const std::vector<QByteArray> shown = folders();
    const QString start = shown.empty() ? QString() : QFile::decodeName(shown.front());
    const QString chosen = QFileDialog::getExistingDirectory(this, tr("Add Folder"), start);
    if (!chosen.isEmpty())
        setFolder(QFile::encodeName(chosen));
}

// Reached from "Close" and the Escape key. The flag is set before the stop so that the outcome,
// whenever it arrives, is dropped; without it the files found so far would be added as after
// "Stop".
void AddFolderDialog::reject() {
    if (walker_.isRunning()) {
        discardWalk_ = true;
        walker_.stop();
    }
    QDialog::reject();
}

// Closing through the window frame arrives here and needs the same discard as reject.
void AddFolderDialog::closeEvent(QCloseEvent* event) {
    if (walker_.isRunning()) {
        discardWalk_ = true;
        walker_.stop();
    }
    QDialog::closeEvent(event);
}
