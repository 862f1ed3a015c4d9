// SPDX-License-Identifier: Apache-2.0
#include "find_replace_window.h"

#include <QAbstractItemView>
#include <QAbstractButton>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCompleter>
#include <QDateTime>
#include <QDir>
#include <QFocusEvent>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>
#include <QStringListModel>
#include <QToolButton>
#include <algorithm>
#include <optional>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "about_box.h"
#include "add_folder_dialog.h"
#include "batch_runner.h"
#include "dir_list.h"
#include "drive_chooser.h"
#include "file_list.h"
#include "line_break_field.h"
#include "line_texts_dialog.h"
#include "main_window_layout.h"
#include "preferences_dialog.h"
#include "preset_menu.h"
#include "preview_window.h"
#include "refusal_text.h"
#include "results_window.h"
#include "rules_model.h"
#include "rules_window.h"
#include "run_controller.h"
#include "status_text.h"
#include "target_list.h"
#include "tressel/batch.h"
#include "tressel/encoding.h"
#include "tressel/journal.h"
#include "tressel/presets.h"
#include "tressel/replace.h"
#include "undo_actions.h"
#include "undo_history_window.h"
#include "user_settings.h"
#include "window_support.h"

namespace {

// Set on a find or replacement field while its restored text is still to be
// selected whole by the first click into it.
constexpr char kSelectOnFirstClick[] = "selectOnFirstClick";

// Passes parent as the last constructor argument, after whatever args holds, which is the order
// QLabel(text, parent), QLineEdit(text, parent) and QPushButton(text, parent) take. The parent
// then owns the control and deletes it, so the raw pointer returned here must not be deleted by
// the caller. name is read as Latin-1 and becomes the object name.
template <class W, class... Args>
W* makeControl(QWidget* parent, const char* name, Args&&... args) {
    auto* w = new W(std::forward<Args>(args)..., parent);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// The text a caption shows: its mnemonic marks dropped, "&&" shown as "&".
QString shownText(const QString& caption) {
    QString text;
    text.reserve(caption.size());
    // An '&' with a character after it is skipped and that character is copied without being
    // looked at: "Fi&nd" becomes "Find", and "A && B" becomes "A & B". An '&' at the very end has
    // nothing to mark, so it is kept; the bound i + 1 < size also keeps the read inside the
    // string.
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == QLatin1Char('&') && i + 1 < caption.size())
            ++i;
        text += caption[i];
    }
    return text;
}

// stat() follows symbolic links, so a link to a directory counts as one, and a dangling link does
// not. Read permission is needed to list the names and execute permission to reach the entries
// behind them; with one of the two missing the browser could not work there. The answer holds for
// this moment, as the directory can change right after.
bool isReadableDirectory(const QByteArray& dir) {
    struct stat st {};
    return !dir.isEmpty() && ::stat(dir.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::access(dir.constData(), R_OK | X_OK) == 0;
}

// The directory the browser opens in: the one used last when it can still be
// read, else the current one, as its exact bytes, else the home directory,
// else the root.
QByteArray startDirectory(const QByteArray& lastFolder) {
    if (isReadableDirectory(lastFolder))
        return lastFolder;
    // The overload with an error_code does not throw when the current directory has been removed
    // or cannot be reached; ec is then set and the home directory is tried next.
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (!ec) {
        // The bytes are returned as the system gave them; the decoded form serves just for the
        // readability test. Returning a decoded and encoded copy instead could change a name that
        // is not valid in the locale's encoding.
        const std::string& native = cwd.native();
        const QByteArray bytes(native.data(), static_cast<qsizetype>(native.size()));
        if (QDir(QFile::decodeName(bytes)).isReadable())
            return bytes;
    }
    if (QDir home = QDir::home(); home.isReadable())
        return QFile::encodeName(home.absolutePath());
    return QByteArrayLiteral("/");
}

// The way back from toLocal8Bit().toStdString(), with which the settings and presets are filled
// from the fields. The size is passed along, so a null byte inside the text does not end it.
QString fromLocal(const std::string& bytes) {
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Patterns as Add Folder's field takes them: separated by "; ", a ';' of
// their own escaped.
QString joinPatterns(const std::vector<std::string>& patterns) {
    // The patterns "*.c" and "a;b" give "*.c; a\;b". Without the backslash the second one would
    // read back as the two patterns "a" and "b".
    QStringList parts;
    for (const std::string& p : patterns)
        parts << QFile::decodeName(QByteArray(p.data(), static_cast<qsizetype>(p.size())))
                     .replace(QLatin1Char(';'), QStringLiteral("\\;"));
    return parts.join(QStringLiteral("; "));
}

}  // namespace

// The steps lean on one another. The rule model, the menu's actions and the controls exist before
// the modes bar, whose buttons mirror those actions and whose label reads the Match Case box and
// the model. The layout needs the finished body, menu bar and modes bar, and the remembered
// settings go in after the connections. A step moved up would use members that are not set yet.
FindReplaceWindow::FindReplaceWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      settings_(std::make_unique<UserSettings>()),
      journalDir_(tressel::Journal::defaultDir()),
      run_(std::make_unique<RunController>()) {
    prepareWindowSupport();
    setObjectName(QStringLiteral("findRfrm"));
    setWindowTitle(tr("Tressel"));
    QIcon icon;
    icon.addFile(QStringLiteral(":/images/tressel-16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/images/tressel-32.png"), QSize(32, 32));
    setWindowIcon(icon);

    body_ = new QWidget(this);
    body_->setObjectName(QStringLiteral("body"));
    body_->setAccessibleName(tr("Find and replace"));
    rulesModel_ = new RulesModel(this);
    // Off until enterRunState() enables it for a run that can be stopped, and switched off again
    // by leaveRunState(). Outside such a run, Escape does nothing through this shortcut.
    stopShortcut_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    stopShortcut_->setEnabled(false);
    createMenuBar();
    createControls();
    createModesBar();
    // resizeEvent() and changeEvent() test layout_ for null, so the events that come while the
    // parts above are being made are ignored. place() is called after the assignment, when a
    // resize can already be handled.
    layout_ = std::make_unique<MainWindowLayout>(this, body_, menuBar_, modesBar_);
    layout_->place();
    showTargetCount(targetList_->count());
    undoActions_ = new UndoActions(journalDir_, actionUndoLastRun_, actionUndoHistory_, run_.get(), this);
    // Connected before the settings are restored, so that what restoring sets off reaches its
    // receivers: a path given to the directory list has to arrive at the file list, and changed
    // rules at the fields they switch off.
    connectControls();
    restoreSettings();
    undoActions_->update();
    refuseAltTyping(this);
    // eventFilter() lets the mnemonics of the four mode controls act at once and notes how the
    // Find and Replace button got the focus. The two text fields get the same filter in
    // restoreSettings(), together with their completers.
    for (QWidget* w : {static_cast<QWidget*>(findReplaceButton_), static_cast<QWidget*>(matchCase_),
                       static_cast<QWidget*>(wholeWordsButton_), static_cast<QWidget*>(preserveCaseButton_),
                       static_cast<QWidget*>(regexButton_)})
        w->installEventFilter(this);
    // Notes which widget of this window had the focus just before the button took it, for
    // rememberFocus(). A focus that comes from another window or from nowhere leaves the earlier
    // note as it is. The signal belongs to the application, which outlives the window, so the
    // connection is kept in order to be cut in the destructor.
    focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        if (old != nullptr && old->window() == this && now == findReplaceButton_)
            focusBeforeButton_ = old;
    });
    findText_->setFocus();
}

FindReplaceWindow::~FindReplaceWindow() {
    // Closing the widgets below moves the focus: this part of the window is gone by then.
    disconnect(focusWatch_);
    // Done in the body, while the window's other members and its child widgets still exist: the
    // controller's signals are connected to methods that use them.
    run_.reset();  // waits for a run in progress
}

const TwipsMetrics& FindReplaceWindow::metrics() const {
    return layout_->metrics();
}

bool FindReplaceWindow::layoutReflowed() const {
    return layout_->reflowed();
}

bool FindReplaceWindow::isRunning() const {
    return run_->isRunning();
}

UndoHistoryWindow* FindReplaceWindow::undoHistoryWindow() const {
    return undoActions_->historyWindow();
}

// setStatus() expects the complete wording first, while the line itself may show a shorter one
// that fits. Before the first setStatus() there are no wordings, and the line's own text is the
// answer.
QString FindReplaceWindow::fullStatus() const {
    return statusWordings_.isEmpty() ? statusLine_->text() : statusWordings_.first();
}

void FindReplaceWindow::createControls() {
    QWidget* b = body_;
    driveChooser_ = makeControl<DriveChooser>(b, "Drive1");
    dirList_ = makeControl<DirList>(b, "Dir1");
    auto* label4 = makeControl<QLabel>(b, "Label4", tr("&DoubleClick to add to list"));
    fileList_ = makeControl<FileList>(b, "File1");

    auto* line1 = makeControl<QFrame>(b, "Line1");
    line1->setFrameShape(QFrame::VLine);
    line1->setFrameShadow(QFrame::Sunken);

    makeControl<QLabel>(b, "Label8", tr("Use this program to find and replace text in multiple files."));
    auto* label1 = makeControl<QLabel>(b, "Label1", tr("Fi&nd"));
    findText_ = makeControl<QLineEdit>(b, "Text1");
    auto* label2 = makeControl<QLabel>(b, "Label2", tr("&Replace "));
    replaceText_ = makeControl<QLineEdit>(b, "Text2");
    // restoreSettings(), saveSettings() and currentSettings() read and write the two texts through
    // these objects, while focus, selection and completion are handled on the line edits
    // themselves. Both must exist before restoreSettings() runs.
    findLines_ = new LineBreakField(findText_);
    replaceLines_ = new LineBreakField(replaceText_);
    matchCase_ = makeControl<QCheckBox>(b, "Check1", tr("&Match Case"));
    matchCase_->setChecked(true);
    auto* label7 = makeControl<QLabel>(b, "Label7", tr("Status:"));
    statusLine_ = makeControl<QLineEdit>(b, "Text8");
    auto* label5 = makeControl<QLabel>(b, "Label5", tr("Find and Replace &the first"));
    passLimit_ = makeControl<QLineEdit>(b, "Text7", tr("99"));
    makeControl<QLabel>(b, "Label6", tr("matching items in each file."));
    findReplaceButton_ = makeControl<QPushButton>(b, "Command1", tr("Find and Re&place"));
    clearButton_ = makeControl<QPushButton>(b, "C", tr("&Clear"));
    closeButton_ = makeControl<QPushButton>(b, "Command2", tr("Cl&ose"));
    aboutButton_ = makeControl<QPushButton>(b, "Command3", tr("&About"));
    // Starts with the wording for an empty list. The constructor calls showTargetCount() once the
    // layout has placed the label, since the choice of wording depends on the label's width.
    targetCountLabel_ = makeControl<QLabel>(b, "Label3", targetCountText(0));
    targetList_ = makeControl<TargetList>(b, "List1");
    // A run rewrites files without asking: Enter in a field never presses
    // the button, only a click, Space on it or its mnemonic does.
    for (QPushButton* button : {findReplaceButton_, clearButton_, closeButton_, aboutButton_}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    // Finds the labels that exist at this moment, so it has to follow the last
    // makeControl<QLabel>() call. A label created later would keep Qt's default of vertically
    // centred text and sit lower than its neighbours.
    for (QLabel* label : body_->findChildren<QLabel*>())
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // The status line shows the run's texts only: no focus, no typing, on a
    // grey background. Its text keeps the normal colour so it stays legible
    // on that grey (the disabled text colour nearly matches it).
    statusLine_->setEnabled(false);
    statusLine_->setReadOnly(true);
    statusLine_->setFocusPolicy(Qt::NoFocus);
    QPalette statusPalette = statusLine_->palette();
    const QColor grey(192, 192, 192);
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        statusPalette.setColor(g, QPalette::Base, grey);
    statusPalette.setColor(QPalette::Disabled, QPalette::Text, statusPalette.color(QPalette::Active, QPalette::Text));
    statusLine_->setPalette(statusPalette);

    label1->setBuddy(findText_);
    label2->setBuddy(replaceText_);
    label5->setBuddy(passLimit_);
    label7->setBuddy(statusLine_);
    label4->setBuddy(fileList_);
    targetCountLabel_->setBuddy(targetList_);
    // The caption keeps its trailing space; the name read out has none.
    label2->setAccessibleName(tr("Replace"));
    line1->setAccessibleName(tr("Divider"));
    findText_->setAccessibleName(tr("Find"));
    replaceText_->setAccessibleName(tr("Replace"));
    passLimit_->setAccessibleName(tr("Find and Replace the first"));
    passLimit_->setAccessibleDescription(tr("matching items in each file."));
    statusLine_->setAccessibleName(tr("Status"));
    driveChooser_->setAccessibleName(tr("Drive"));
    dirList_->setAccessibleName(tr("Directories"));
    fileList_->setAccessibleName(tr("Files"));
    fileList_->setAccessibleDescription(shownText(label4->text()));
    targetList_->setAccessibleName(tr("Files to process"));
    targetList_->setAccessibleDescription(shownText(targetCountLabel_->text()));

    // The order in which Tab visits the client area. setTabOrder() places one widget after
    // another, so the pairs are chained from front to back: twelve controls need eleven calls, and
    // the bound i + 1 stops before reading past the last one. A new control that takes the focus
    // should be entered here too.
    QWidget* const focusOrder[] = {findText_,   replaceText_,    targetList_,  dirList_,     driveChooser_, fileList_,
                                   findReplaceButton_, closeButton_, matchCase_, aboutButton_, passLimit_,  clearButton_};
    for (std::size_t i = 0; i + 1 < std::size(focusOrder); ++i)
        setTabOrder(focusOrder[i], focusOrder[i + 1]);
}

QString FindReplaceWindow::targetCountText(int count) const {
    if (count == 0)
        return tr("Find and replace &in all these files, DblClick to remove.");
    // The count is passed twice: as the number that picks the plural form of a translation, and
    // through %1 as text with the locale's digit grouping, so that 1234 can show as "1,234".
    return tr("Find and replace &in all these %1 files, DblClick to remove.", nullptr, count)
        .arg(QLocale().toString(count));
}

void FindReplaceWindow::showTargetCount(int count) {
    const QString full = targetCountText(count);
    // The count makes the caption longer than the label was drawn for; when
    // it does not fit, a shorter wording says the same, and the tooltip
    // holds the whole caption.
    QStringList wordings{full};
    if (count > 0) {
        const QString number = QLocale().toString(count);
        wordings << tr("Find and replace &in these %1 files, DblClick removes.", nullptr, count).arg(number)
                 << tr("&In all these %1 files, DblClick to remove.", nullptr, count).arg(number);
    }
    const QFontMetrics fm = targetCountLabel_->fontMetrics();
    const int room = targetCountLabel_->contentsRect().width();
    // The wordings run from long to short, and the first that fits is taken. Starting from the
    // last one settles the case where none fits: the shortest is shown even if it is cut.
    // Measuring with TextShowMnemonic leaves the '&' out of the width, as it is not drawn.
    QString chosen = wordings.last();
    for (const QString& w : wordings) {
        if (fm.size(Qt::TextShowMnemonic, w).width() <= room) {
            chosen = w;
            break;
        }
    }
    targetCountLabel_->setText(chosen);
    // The tooltip appears just when a shorter wording is shown. The accessible description gets
    // the full caption either way, so a screen reader does not depend on the label's width.
    targetCountLabel_->setToolTip(chosen == full ? QString() : shownText(full));
    targetList_->setAccessibleDescription(shownText(full));
}

// Puts the remembered state into the controls. setChecked() emits toggled when the state changes,
// so the handlers for line ends, file times and automatic encoding write the value just read back
// into the settings, which changes nothing.
void FindReplaceWindow::restoreSettings() {
    findLines_->setText(settings_->findText());
    replaceLines_->setText(settings_->replacementText());
    matchCase_->setChecked(settings_->matchCase());
    actionWholeWords_->setChecked(settings_->wholeWords());
    actionPreserveCase_->setChecked(settings_->preserveCase());
    actionRegex_->setChecked(settings_->regex());
    actionAnyLineEnd_->setChecked(settings_->anyLineEnd());
    actionKeepTimes_->setChecked(settings_->keepTimes());
    // Called outright because setChecked() emits nothing when the state stays the same; with
    // settings equal to the controls' defaults no signal would bring the label and tooltips up to
    // date.
    updateModes();
    passLimit_->setText(settings_->passLimitText());
    // The outcome is kept for sayUnusableSettings() at the end, because by then the menu shows
    // UTF-8 for an unknown name and no longer tells that anything was wrong.
    const bool encodingKnown = chooseEncoding(settings_->encoding());
    actionEncodingAutomatic_->setChecked(settings_->encodingAutomatic());
    (settings_->regexEngine() == tressel::RegexEngine::Pcre2 ? actionEnginePcre2_ : actionEngineRe2_)
        ->setChecked(true);
    findText_->selectAll();  // typing replaces what is remembered
    // A click into a restored text selects it whole too, the first time,
    // instead of placing the cursor in it.
    for (QLineEdit* field : {findText_, replaceText_})
        field->setProperty(kSelectOnFirstClick, !field->text().isEmpty());

    // The completer and its model are children of the field and go with it. rememberTexts() later
    // reaches the model through the completer and casts it to QStringListModel, so another kind of
    // model here would stop the history from being refreshed.
    const auto attachHistory = [this](QLineEdit* field, const QStringList& history) {
        auto* completer = new QCompleter(new QStringListModel(history, field), field);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        completer->setCompletionMode(QCompleter::PopupCompletion);
        field->setCompleter(completer);
        field->installEventFilter(this);
    };
    // Picking a remembered find text also brings back the modes it was last run with. Replacement
    // texts have no modes of their own, so their completer gets no such connection.
    attachHistory(findText_, settings_->findHistory());
    connect(findText_->completer(), qOverload<const QString&>(&QCompleter::activated), this,
            &FindReplaceWindow::applyFindModes);
    attachHistory(replaceText_, settings_->replacementHistory());

    dirList_->setPath(startDirectory(settings_->lastFolder()));
    addFolderSettings_.include = settings_->includePatterns();
    addFolderSettings_.exclude = settings_->excludePatterns();
    addFolderSettings_.hidden = settings_->addFolderTakesHidden();
    addFolderSettings_.binary = settings_->addFolderTakesBinary();
    addFolderSettings_.gitIgnored = settings_->addFolderTakesGitIgnored();
    restoreRules();

    // A position on a monitor that has since been unplugged gives a null screen, and the place the
    // window has already is kept. Otherwise fitOnScreen() gets the saved point and the window's
    // present size.
    if (const std::optional<QPoint> saved = settings_->windowPosition()) {
        // Only onto a screen that is there now, and wholly on it.
        if (QGuiApplication::screenAt(*saved) != nullptr)
            fitOnScreen(this, size(), *saved);
    }
    // Last, since it prepares a plan from currentSettings(), which reads the fields, modes,
    // encoding and rules restored above, and since its status text should not be overwritten by an
    // earlier step.
    sayUnusableSettings(encodingKnown);
}

// The list as the rules window left it; a remembered text that no longer
// reads (edited by hand) leaves the list empty.
void FindReplaceWindow::restoreRules() {
    const QByteArray text = settings_->rulesText();
    if (text.isEmpty())
        return;
    auto rules = tressel::parseRules(std::string_view(text.constData(), static_cast<std::size_t>(text.size())),
                                     tressel::Rule{}, "remembered rules");
    if (!rules)
        return;
    // The rows that were switched off are remembered as numbers beside the text. A number below
    // zero or beyond the list, possible after an edit by hand, is skipped; the cast to an unsigned
    // type is made after the test for a negative value.
    for (int row : settings_->rulesOff())
        if (row >= 0 && static_cast<std::size_t>(row) < rules->size())
            (*rules)[static_cast<std::size_t>(row)].enabled = false;
    for (tressel::Rule& rule : *rules)
        rule.sourceLine = 0;
    rulesModel_->setRules(*rules);
}

// Works on a copy, so the model's rules keep their state. Of three rules with the second switched
// off, the text holds three lines and the row list holds 1, as rows count from 0; restoreRules()
// puts the two together again. Text and rows have to be written as a pair, or the numbers would
// point at other rules.
void FindReplaceWindow::saveRules() {
    std::vector<tressel::Rule> rules = rulesModel_->rules();
    QList<int> off;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (!rules[i].enabled)
            off << static_cast<int>(i);
        rules[i].enabled = true;  // written as a line, not as a comment
    }
    const std::string text = tressel::formatRules(rules);
    settings_->setRulesText(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    settings_->setRulesOff(off);
}

// Tells in the status line, not in a message box, which remembered settings do not work. Several
// complaints are joined by "; " into one sentence, and with none the status line is left alone.
void FindReplaceWindow::sayUnusableSettings(bool encodingKnown) {
    QStringList unusable;
    if (!encodingKnown)
        unusable << tr("the encoding \u201C%1\u201D is unknown, UTF-8 is used instead").arg(settings_->encoding());
    // Only what a run would refuse in the remembered modes themselves: an
    // empty find text is the user's to type.
    if (!findText_->text().isEmpty()) {
        // Prepares the same plan a run would and throws it away; just the error matters here. No
        // file is touched.
        if (const auto plan = tressel::ReplacePlan::prepare(currentSettings()); !plan)
            unusable << tr("the find or replacement text is refused: %1").arg(refusalText(plan.error()));
    }
    if (unusable.isEmpty())
        return;
    // The same message from long to short, as setStatus() expects: the complete one goes into the
    // tooltip, and the line shows a wording chosen for its width.
    setStatus({tr("Remembered settings: %1.").arg(unusable.join(QStringLiteral("; "))),
               tr("A remembered setting cannot be used (see the tooltip)."),
               tr("A remembered setting cannot be used.")});
}

// Encoding, automatic encoding and regex engine are missing here because the menu's handlers store
// them when they are chosen, as the Add Folder options are stored when they are used. sync() comes
// last, so that the values set above are written out together.
void FindReplaceWindow::saveSettings() {
    settings_->setFindText(findLines_->text());
    settings_->setReplacementText(replaceLines_->text());
    settings_->setMatchCase(matchCase_->isChecked());
    settings_->setWholeWords(actionWholeWords_->isChecked());
    settings_->setPreserveCase(actionPreserveCase_->isChecked());
    settings_->setRegex(actionRegex_->isChecked());
    settings_->setAnyLineEnd(actionAnyLineEnd_->isChecked());
    settings_->setKeepTimes(actionKeepTimes_->isChecked());
    settings_->setPassLimitText(passLimit_->text());
    saveRules();
    settings_->setLastFolder(dirList_->path());
    settings_->setWindowPosition(pos());
    settings_->sync();
}

// Called once a run's settings have been accepted, with the settings that run uses and not with
// what the fields hold at the time. With an enabled rule it returns early, and then neither the
// history nor the other settings are saved at this point.
void FindReplaceWindow::rememberTexts(const tressel::ReplaceSettings& used) {
    // A rule list's texts are the list's, not the fields' history.
    if (std::any_of(used.rules.begin(), used.rules.end(), [](const tressel::Rule& r) { return r.enabled; }))
        return;
    const QString find = QString::fromLocal8Bit(used.findText.data(), static_cast<qsizetype>(used.findText.size()));
    settings_->rememberFind(find);
    // Stored under the find text itself, which is the key applyFindModes() looks up when the text
    // is picked from the history.
    settings_->setFindModes(find, {used.matchCase, used.wholeWords, used.preserveCase, used.regex});
    settings_->rememberReplacement(
        QString::fromLocal8Bit(used.replacement.data(), static_cast<qsizetype>(used.replacement.size())));
    // Swaps the strings inside the existing model, so the completer and its connection to
    // applyFindModes() stay as they are. It relies on restoreSettings() having given both fields a
    // completer.
    const auto update = [](QLineEdit* field, const QStringList& history) {
        if (auto* model = qobject_cast<QStringListModel*>(field->completer()->model()))
            model->setStringList(history);
    };
    update(findText_, settings_->findHistory());
    update(replaceText_, settings_->replacementHistory());
    saveSettings();
}

// A text without stored modes leaves the present modes untouched. Setting the three actions also
// sets their buttons on the modes bar, through the mirror connections made in createModesBar().
void FindReplaceWindow::applyFindModes(const QString& text) {
    const std::optional<UserSettings::FindModes> modes = settings_->findModes(text);
    if (!modes)
        return;
    matchCase_->setChecked(modes->matchCase);
    actionWholeWords_->setChecked(modes->wholeWords);
    actionPreserveCase_->setChecked(modes->preserveCase);
    actionRegex_->setChecked(modes->regex);
    updateModes();
}

// Returning true ends an event here; what is just observed goes on to the widget. The parts are in
// sequence and not exclusive: a Down key in a freshly restored field first clears the
// select-on-click mark and then opens the history.
bool FindReplaceWindow::eventFilter(QObject* watched, QEvent* event) {
    // A mnemonic toggles a mode at once, not at the end of the animated
    // click: a command right after it (F5) must see the new state.
    if (event->type() == QEvent::Shortcut &&
        (watched == matchCase_ || watched == wholeWordsButton_ || watched == preserveCaseButton_ ||
         watched == regexButton_)) {
        auto* button = static_cast<QAbstractButton*>(watched);
        // When two widgets share a mnemonic the event is ambiguous and stays with Qt's own
        // handling. Otherwise the focus moves as the mnemonic would move it, which the modes bar's
        // buttons decline by their NoFocus policy.
        if (!static_cast<QShortcutEvent*>(event)->isAmbiguous() && button->isEnabled()) {
            if (button->focusPolicy() != Qt::NoFocus)
                button->setFocus(Qt::ShortcutFocusReason);
            // click() toggles before it returns. The event must then be swallowed: the button
            // would otherwise answer it with its own click and toggle the mode back.
            button->click();
            return true;
        }
    }
    // Updated each time the button gains the focus, so it describes the latest arrival: true for
    // Alt+P, false for a mouse click or Tab. rememberFocus() reads it when the run starts.
    if (watched == findReplaceButton_ && event->type() == QEvent::FocusIn)
        buttonFocusedByMnemonic_ = static_cast<QFocusEvent*>(event)->reason() == Qt::ShortcutFocusReason;
    if ((watched == findText_ || watched == replaceText_) && watched->property(kSelectOnFirstClick).toBool()) {
        auto* field = static_cast<QLineEdit*>(watched);
        if (event->type() == QEvent::KeyPress) {
            field->setProperty(kSelectOnFirstClick, false);
        } else if (event->type() == QEvent::MouseButtonRelease) {
            // The release is used because the press has already placed the cursor by then; a
            // selection made on the press would be lost again. The mark is cleared even if a drag
            // selected something, so a second click places the cursor as usual.
            field->setProperty(kSelectOnFirstClick, false);
            if (!field->hasSelectedText())  // a drag chose its own part
                field->selectAll();
        }
    }
    // Down in a find or replacement field opens its whole history.
    if (event->type() == QEvent::KeyPress && (watched == findText_ || watched == replaceText_)) {
        auto* field = static_cast<QLineEdit*>(watched);
        const auto* key = static_cast<QKeyEvent*>(event);
        QCompleter* completer = field->completer();
        if (key->key() == Qt::Key_Down && key->modifiers() == Qt::NoModifier && completer != nullptr &&
            !completer->popup()->isVisible() && completer->model()->rowCount() > 0) {
            // An empty prefix matches the whole list, so the popup shows more than the entries
            // that begin with the typed text. While the popup is open this branch is skipped and
            // Down moves within it, and with an empty history the key goes on to the field.
            completer->setCompletionPrefix(QString());
            completer->complete();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FindReplaceWindow::createMenuBar() {
    menuBar_ = new QMenuBar(this);
    menuBar_->setObjectName(QStringLiteral("menuBar"));
    menuBar_->setNativeMenuBar(false);  // it is part of the window's fixed height
    menuBar_->setAccessibleName(tr("Menu bar"));
    // The title doubles as the accessible name with its mnemonic mark removed. The object name
    // matters to the code as well: connectControls() and chooseEncoding() find menus by it.
    const auto menu = [this](const char* name, const QString& title) {
        QMenu* m = menuBar_->addMenu(title);
        m->setObjectName(QString::fromLatin1(name));
        m->setAccessibleName(shownText(title));
        return m;
    };
    const auto action = [](QMenu* m, const char* name, const QString& text, const QKeySequence& keys = {}) {
        QAction* a = m->addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcut(keys);
        // The preview, results and history windows take these keys too.
        a->setShortcutContext(Qt::ApplicationShortcut);
        return a;
    };

    QMenu* file = menu("menuFile", tr("&File"));
    actionAddFolder_ = action(file, "actionAddFolder", tr("Add &Folder…"), QKeySequence(Qt::CTRL | Qt::Key_O));
    file->addSeparator();
    actionQuit_ = action(file, "actionQuit", tr("&Quit"), QKeySequence::Quit);

    QMenu* edit = menu("menuEdit", tr("&Edit"));
    // Where the focus is in a text field, the field takes Ctrl+Z as its own
    // undo (a line edit claims the shortcut), so typing is undone there.
    actionUndoLastRun_ = action(edit, "actionUndoLastRun", tr("&Undo Last Run"), QKeySequence::Undo);
    actionRedoLastUndo_ = action(edit, "actionRedoLastUndo", tr("&Redo Last Undo"),
                                 QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    actionUndoHistory_ = action(edit, "actionUndoHistory", tr("Undo &History…"), QKeySequence(Qt::CTRL | Qt::Key_H));
    edit->addSeparator();
    actionClearList_ = action(edit, "actionClearList", tr("C&lear List"),
                              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete));
    edit->addSeparator();
    QAction* preferences = action(edit, "actionPreferences", tr("&Preferences…"));
    connect(preferences, &QAction::triggered, this, [this] {
        PreferencesDialog dialog(this);
        dialog.exec();
    });

    QMenu* search = menu("searchMenu", tr("&Search"));
    actionPreview_ = action(search, "actionPreview", tr("&Preview…"), QKeySequence(Qt::Key_F5));
    actionRules_ = action(search, "actionRules", tr("&Rules…"));
    search->addSeparator();
    actionWholeWords_ = action(search, "actionWholeWords", tr("&Whole Words"));
    actionPreserveCase_ = action(search, "actionPreserveCase", tr("Preserve &Case"));
    actionRegex_ = action(search, "actionRegularExpression", tr("Regular E&xpression"));
    for (QAction* a : {actionWholeWords_, actionPreserveCase_, actionRegex_})
        a->setCheckable(true);
    QMenu* engines = search->addMenu(tr("Regular Expression En&gine"));
    engines->setObjectName(QStringLiteral("menuRegexEngine"));
    auto* engineGroup = new QActionGroup(this);
    engineGroup->setExclusive(true);
    actionEngineRe2_ = engines->addAction(tr("&RE2 (Linear Time)"));
    actionEngineRe2_->setObjectName(QStringLiteral("actionEngineRe2"));
    actionEnginePcre2_ = engines->addAction(tr("&PCRE2 (Lookaround, Backreferences)"));
    actionEnginePcre2_->setObjectName(QStringLiteral("actionEnginePcre2"));
    for (QAction* a : {actionEngineRe2_, actionEnginePcre2_}) {
        a->setCheckable(true);
        engineGroup->addAction(a);
    }
    actionEngineRe2_->setChecked(true);
    // QActionGroup::triggered follows the user's choice and not setChecked(). Checking RE2 just
    // above and checking the remembered engine in restoreSettings() therefore write nothing to the
    // settings.
    connect(engineGroup, &QActionGroup::triggered, this, [this](QAction* a) {
        settings_->setRegexEngine(a == actionEnginePcre2_ ? tressel::RegexEngine::Pcre2 : tressel::RegexEngine::Re2);
    });
    search->addSeparator();
    actionAnyLineEnd_ = action(search, "actionAnyLineEnd", tr("&Line Ends Match Any Style"));
    actionAnyLineEnd_->setCheckable(true);
    // Unlike triggered, toggled is also emitted when the code changes the state, so the setting
    // follows the action whichever way it changes.
    connect(actionAnyLineEnd_, &QAction::toggled, this, [this](bool on) { settings_->setAnyLineEnd(on); });
    actionKeepTimes_ = action(search, "actionKeepTimes", tr("&Keep Files' Times"));
    actionKeepTimes_->setCheckable(true);
    connect(actionKeepTimes_, &QAction::toggled, this, [this](bool on) { settings_->setKeepTimes(on); });
    actionEditLines_ = action(search, "actionEditTextsAcrossLines", tr("Edit Texts &Across Lines…"));
    connect(actionEditLines_, &QAction::triggered, this, &FindReplaceWindow::editTextsAcrossLines);
    search->addSeparator();
    // The whole rule is in the tooltip, so that the menu stays narrower
    // than a small screen at a large font.
    actionEncodingAutomatic_ = action(search, "actionEncodingAutomatic", tr("A&utomatic Encoding"));
    actionEncodingAutomatic_->setToolTip(tr("UTF-8 where the file is valid UTF-8, else the chosen encoding"));
    search->setToolTipsVisible(true);
    actionEncodingAutomatic_->setCheckable(true);
    // Checked before the connection below is made. The other way round, this default would be
    // stored at once and replace the remembered value before restoreSettings() has read it.
    actionEncodingAutomatic_->setChecked(true);
    connect(actionEncodingAutomatic_, &QAction::toggled, this,
            [this](bool on) { settings_->setEncodingAutomatic(on); });
    QMenu* encodings = search->addMenu(tr("&Encoding for Files Without a Mark"));
    encodings->setObjectName(QStringLiteral("menuEncoding"));
    encodings->setAccessibleName(shownText(encodings->title()));
    encodingGroup_ = new QActionGroup(this);
    encodingGroup_->setExclusive(true);
    // The name is stored as the action's data, and that is what chooseEncoding() compares and what
    // the settings and presets take. The visible text can be changed or translated without harm to
    // them.
    for (const std::string& name : tressel::offeredEncodings()) {
        QAction* a = encodings->addAction(QString::fromStdString(name));
        a->setCheckable(true);
        a->setData(QString::fromStdString(name));
        encodingGroup_->addAction(a);
    }
    // Needs at least one offered encoding; with an empty list constFirst() would have nothing to
    // refer to. It leaves one action checked until chooseEncoding() applies the remembered one.
    encodingGroup_->actions().constFirst()->setChecked(true);
    connect(encodingGroup_, &QActionGroup::triggered, this,
            [this](QAction* a) {
                settings_->setEncoding(a->data().toString());
                // Saved with it, so that the choice keeps its meaning at the next start.
                settings_->setEncodingAutomatic(actionEncodingAutomatic_->isChecked());
            });
    search->addSeparator();
    QMenu* presets = search->addMenu(tr("Pre&sets"));
    presets->setObjectName(QStringLiteral("menuPresets"));
    // The menu is handed a function and not a preset, so the fields and modes are read when it
    // asks and not as they are now, before the controls have even been created.
    presets_ = new PresetMenu(presets, this, [this] { return currentPreset(); });

    QMenu* view = menu("menuView", tr("&View"));
    actionLastRunResults_ = action(view, "actionLastRunResults", tr("Last Run &Results…"),
                                   QKeySequence(Qt::CTRL | Qt::Key_R));

    QMenu* help = menu("menuHelp", tr("&Help"));
    actionAbout_ = action(help, "actionAbout", tr("&About"));

    // Commands whose windows are not there yet stay visible but disabled.
    for (QAction* a : {actionLastRunResults_})
        a->setEnabled(false);
}

// Builds the bar above the client area from actions that createMenuBar() has made. Its label is
// written by updateModes(), which also reads the Match Case box, so createControls() has to come
// first as well.
void FindReplaceWindow::createModesBar() {
    modesBar_ = new QWidget(this);
    modesBar_->setObjectName(QStringLiteral("modesBar"));
    modesBar_->setAccessibleName(tr("Search modes"));
    auto* row = new QHBoxLayout(modesBar_);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(4);
    // Each button and its menu item are one setting: either changes both.
    const auto toggle = [this, row](const char* name, const QString& text, QAction* mirror) {
        auto* b = new QToolButton(modesBar_);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(text);
        b->setCheckable(true);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // Reached by its mnemonic or the Search menu; the client area's tab
        // order stays as it is.
        b->setFocusPolicy(Qt::NoFocus);
        // Button and action set each other without going round in circles, because setChecked()
        // with the state already held emits nothing. A click on the button sets the action, the
        // action's toggled sets the button to what it is already, and there it ends.
        connect(b, &QToolButton::toggled, mirror, &QAction::setChecked);
        connect(mirror, &QAction::toggled, b, &QToolButton::setChecked);
        connect(mirror, &QAction::toggled, this, &FindReplaceWindow::updateModes);
        row->addWidget(b);
        return b;
    };
    wholeWordsButton_ = toggle("WholeWords", tr("&Whole Words"), actionWholeWords_);
    // Every letter of this caption is already another control's or menu's
    // mnemonic; the Search menu's item has one (Alt+S, C).
    preserveCaseButton_ = toggle("PreserveCase", tr("Preserve Case"), actionPreserveCase_);
    regexButton_ = toggle("RegularExpression", tr("Regular E&xpression"), actionRegex_);
    wholeWordsButton_->setToolTip(tr("Match only where the find text's edges are word edges."));
    regexButton_->setToolTip(tr("The find text is a regular expression (RE2 syntax); the replacement may use "
                                "$1 to $99, ${name} and $$."));
    row->addStretch(1);
    modesLabel_ = new QLabel(modesBar_);
    modesLabel_->setObjectName(QStringLiteral("ModesLabel"));
    // Centred in the row by the layout; its text sits at its top as every label's does.
    modesLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addWidget(modesLabel_, 0, Qt::AlignVCenter);
    updateModes();
}

// Brings the modes bar in line with the actions, the Match Case box and the rule list. Preserve
// Case is greyed out while case matters but keeps its check mark, so turning Match Case off makes
// it effective again. Code that builds settings for a run therefore has to combine the two itself.
void FindReplaceWindow::updateModes() {
    const bool caseIgnored = !matchCase_->isChecked();
    actionPreserveCase_->setEnabled(caseIgnored);
    preserveCaseButton_->setEnabled(caseIgnored);
    const QString why = caseIgnored ? tr("The replacement takes each match's case form: all lower, all upper or "
                                         "capitalised. Alt+S, C from the Search menu.")
                                    : tr("Preserve Case works with the case ignored: turn Match Case off first.");
    preserveCaseButton_->setToolTip(why);
    actionPreserveCase_->setToolTip(why);

    QStringList active;
    if (actionRegex_->isChecked())
        active << tr("regular expression");
    if (actionWholeWords_->isChecked())
        active << tr("whole words");
    if (caseIgnored && actionPreserveCase_->isChecked())
        active << tr("preserve case");
    // With rules in use the label names their number and the list of active modes is dropped, as
    // those modes belong to the fields. The early return matters: the lines below would overwrite
    // both the text and the tooltip.
    if (rulesInUse(rulesModel_->rules())) {
        modesLabel_->setText(tr("Replacing by %n rules", nullptr, enabledRuleCount(rulesModel_->rules())));
        modesLabel_->setToolTip(tr("Find and Replace and Preview run the rule list (Search → Rules…), each rule "
                                   "with its own modes; the Find and Replace fields are not used until the list "
                                   "is cleared."));
        return;
    }
    // With regular expression and whole words on, the label reads "Searching: regular expression,
    // whole words"; with neither, and Preserve Case not in effect, "Searching plain text".
    modesLabel_->setToolTip(QString());
    modesLabel_->setText(active.isEmpty() ? tr("Searching plain text") : tr("Searching: %1").arg(active.join(tr(", "))));
}

void FindReplaceWindow::updateRulesState() {
    const bool rules = rulesInUse(rulesModel_->rules());
    // During a run the fields are off; leaveRunState() calls this again.
    if (disabledForRun_.isEmpty()) {
        findText_->setEnabled(!rules);
        replaceText_->setEnabled(!rules);
    }
    const QString why = rules ? tr("Not used while the rule list is in use (Search → Rules…): clear the list to "
                                   "use this field again.")
                              : QString();
    findText_->setToolTip(why);
    replaceText_->setToolTip(why);
    updateModes();
}

RulesWindow* FindReplaceWindow::rulesWindow() const {
    return rulesWindow_;
}

void FindReplaceWindow::openRules() {
    // Made on first use and kept afterwards. It is placed beside the main window just that once,
    // so it stays where the user has moved it when it is opened again.
    if (!rulesWindow_) {
        rulesWindow_ = new RulesWindow(rulesModel_, [this] {
            // New rules start with the main window's modes.
            tressel::Rule rule;
            rule.matchCase = matchCase_->isChecked();
            rule.wholeWords = actionWholeWords_->isChecked();
            // The same combination currentSettings() makes: with Match Case on, a new rule does
            // not start with Preserve Case, even if its check mark is still set behind the
            // disabled action.
            rule.preserveCase = actionPreserveCase_->isChecked() && !rule.matchCase;
            rule.regex = actionRegex_->isChecked();
            return rule;
        }, this);
        placeBeside(rulesWindow_, this);
    }
    rulesWindow_->show();
    rulesWindow_->raise();
    rulesWindow_->activateWindow();
}

// Returns true when the action must not go on; the user has then been told and the rules window is
// open. The first enabled rule with a problem is reported and the search ends there. A disabled
// rule may stay faulty, and a list that is not in use is not examined.
bool FindReplaceWindow::refuseBadRule() {
    const std::vector<tressel::Rule>& rules = rulesModel_->rules();
    if (!rulesInUse(rules))
        return false;
    for (int row : rulesModel_->problemRows()) {
        if (!rules[static_cast<std::size_t>(row)].enabled)
            continue;
        // Rows count from 0 in the model and from 1 for the user, so row 2 is shown as rule 3. The
        // problem text is filled in last, so a percent sign with a digit inside it is not taken
        // for a placeholder.
        showWarning(tr("Rule %1 of the list cannot be run: %2").arg(row + 1).arg(rulesModel_->problem(row)));
        openRules();
        return true;
    }
    return false;
}

tressel::Preset FindReplaceWindow::currentPreset() const {
    tressel::Preset preset;
    tressel::ReplaceSettings& s = preset.settings;
    s.findText = findText_->text().toLocal8Bit().toStdString();
    s.replacement = replaceText_->text().toLocal8Bit().toStdString();
    s.matchCase = matchCase_->isChecked();
    s.wholeWords = actionWholeWords_->isChecked();
    s.preserveCase = actionPreserveCase_->isChecked();
    s.regex = actionRegex_->isChecked();
    s.passLimitText = passLimit_->text().toLocal8Bit().toStdString();
    if (const QAction* a = encodingGroup_->checkedAction())
        s.encoding = a->data().toString().toStdString();
    s.rules = rulesModel_->rules();
    // walkOptions() turns the pattern text of the Add Folder field into lists, and the preset
    // stores those lists. applyPreset() goes the other way with joinPatterns().
    const tressel::WalkOptions walk = addFolderSettings_.walkOptions();
    preset.include = walk.include;
    preset.exclude = walk.exclude;
    preset.hidden = addFolderSettings_.hidden;
    preset.binary = addFolderSettings_.binary;
    preset.gitIgnored = addFolderSettings_.gitIgnored;
    return preset;
}

// Takes over the fields, modes, rules and Add Folder options of a preset and stores them. During a
// run it does nothing, since the controls are switched off then and the run has settings of its
// own.
void FindReplaceWindow::applyPreset(const tressel::Preset& preset) {
    if (run_->isRunning())
        return;
    const tressel::ReplaceSettings& s = preset.settings;
    findText_->setText(fromLocal(s.findText));
    replaceText_->setText(fromLocal(s.replacement));
    matchCase_->setChecked(s.matchCase);
    actionWholeWords_->setChecked(s.wholeWords);
    actionPreserveCase_->setChecked(s.preserveCase);
    actionRegex_->setChecked(s.regex);
    passLimit_->setText(fromLocal(s.passLimitText));
    chooseEncoding(QString::fromStdString(s.encoding));
    // chooseEncoding() checks the action without triggering it, so the menu's handler does not
    // store the choice and it is done here. The stored name comes from the checked action, so an
    // unknown name in the preset is saved as the UTF-8 that replaced it.
    if (const QAction* a = encodingGroup_->checkedAction())
        settings_->setEncoding(a->data().toString());
    rulesModel_->setRules(s.rules);
    AddFolderSettings folders;
    folders.include = joinPatterns(preset.include);
    folders.exclude = joinPatterns(preset.exclude);
    folders.hidden = preset.hidden;
    folders.binary = preset.binary;
    folders.gitIgnored = preset.gitIgnored;
    addFolderSettings_ = folders;
    settings_->setIncludePatterns(folders.include);
    settings_->setExcludePatterns(folders.exclude);
    settings_->setAddFolderTakesHidden(folders.hidden);
    settings_->setAddFolderTakesBinary(folders.binary);
    settings_->setAddFolderTakesGitIgnored(folders.gitIgnored);
    // A dialog that is busy walking a folder keeps the options it started with; the preset's
    // options then apply from the next time openAddFolders() sets it up.
    if (addFolderDialog_ && !addFolderDialog_->isWalking())
        addFolderDialog_->setSettings(folders);
    updateRulesState();
    saveSettings();
    // The field holds 20 characters: every match shows as the largest limit, which means the same.
    if (s.passLimitText == std::to_string(tressel::kUnlimited))
        setStatus({tr("The preset replaces every match: the limit field holds the largest limit, %1.")
                       .arg(fromLocal(s.passLimitText)),
                   tr("Limit: every match")});
}

void FindReplaceWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Null while the constructor is still at work. The count caption is chosen anew after the
    // layout, because the label's width decides which wording fits.
    if (layout_) {
        layout_->layout();
        showTargetCount(targetList_->count());
    }
}

void FindReplaceWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A new desktop font or style sheet: the layout grows to the captions,
    // once every control has the new font (they get it after the window).
    if (layout_ && !refitPending_ && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)) {
        // A change of font can bring several events; the flag folds them into a single queued
        // refit. It is cleared after the refit, so that font or style events raised meanwhile do
        // not queue another one. With this as its context, the call is dropped if the window is
        // destroyed first.
        refitPending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                layout_->refit();
                showTargetCount(targetList_->count());
                refitPending_ = false;
            },
            Qt::QueuedConnection);
    }
}

void FindReplaceWindow::connectControls() {
    // A chosen drive becomes the directory list's path, and a change of that path fills the file
    // list and moves the drive chooser to match. Files activated in the file list go on to the
    // target list, whose count then picks the caption. The window itself takes part in the last
    // step alone.
    connect(driveChooser_, &DriveChooser::driveChosen, dirList_, &DirList::setPath);
    connect(dirList_, &DirList::pathChanged, fileList_, &FileList::setPath);
    connect(dirList_, &DirList::pathChanged, driveChooser_, &DriveChooser::showDriveOf);
    connect(fileList_, &FileList::filesActivated, targetList_, &TargetList::addPaths);
    connect(targetList_, &TargetList::countChanged, this, &FindReplaceWindow::showTargetCount);
    connect(clearButton_, &QPushButton::clicked, targetList_, &TargetList::clear);
    connect(findReplaceButton_, &QPushButton::clicked, this, &FindReplaceWindow::findAndReplace);
    connect(closeButton_, &QPushButton::clicked, this, &FindReplaceWindow::close);
    connect(aboutButton_, &QPushButton::clicked, this, [this] { showAboutBox(this); });
    connect(actionAddFolder_, &QAction::triggered, this, [this] { openAddFolder(dirList_->path(), false); });
    connect(dirList_, &DirList::addFolderRequested, this,
            [this](const QByteArray& folder, bool now) { openAddFolder(folder, now); });
    // Folders dropped or pasted on the list are walked at once with the last
    // settings, as "Add This Folder" does.
    targetList_->setFolderHandler([this](const std::vector<QByteArray>& folders) {
        if (addFolderDialog_ && addFolderDialog_->isWalking())
            return tr("a folder, not added: another folder is being added; drop it again when that is done");
        openAddFolders(folders, true);
        return QString();
    });
    connect(actionQuit_, &QAction::triggered, this, &FindReplaceWindow::close);
    connect(actionClearList_, &QAction::triggered, targetList_, &TargetList::clear);
    connect(actionAbout_, &QAction::triggered, this, [this] { showAboutBox(this); });
    connect(actionLastRunResults_, &QAction::triggered, this, &FindReplaceWindow::showResults);
    connect(actionUndoLastRun_, &QAction::triggered, undoActions_, &UndoActions::confirmUndoLastRun);
    connect(actionUndoHistory_, &QAction::triggered, undoActions_, &UndoActions::openHistory);
    // Refreshes the undo items whenever the Edit menu opens. The menu is found by the object name
    // createMenuBar() gave it; if one of the two names changed alone, the lookup would give null
    // and the connection would not be made.
    connect(menuBar_->findChild<QMenu*>(QStringLiteral("menuEdit")), &QMenu::aboutToShow, undoActions_,
            &UndoActions::update);
    connect(undoActions_, &UndoActions::undoRequested, this, &FindReplaceWindow::startUndo);
    connect(actionRedoLastUndo_, &QAction::triggered, this, &FindReplaceWindow::startRedo);
    connect(undoActions_, &UndoActions::warning, this, [this](const QString& text) { showWarning(text); });
    connect(stopShortcut_, &QShortcut::activated, run_.get(), &RunController::stop);
    connect(actionPreview_, &QAction::triggered, this, &FindReplaceWindow::openPreview);
    connect(matchCase_, &QCheckBox::toggled, this, &FindReplaceWindow::updateModes);
    // The limit field shows its whole value where the sentence has room.
    connect(passLimit_, &QLineEdit::textChanged, this, [this] { layout_->layout(); });
    connect(actionRules_, &QAction::triggered, this, &FindReplaceWindow::openRules);
    // Both the appearance and the stored copy follow from this one signal, so a change made in the
    // rules window is saved straight away and does not wait for the main window to close.
    connect(rulesModel_, &RulesModel::rulesChanged, this, &FindReplaceWindow::updateRulesState);
    connect(rulesModel_, &RulesModel::rulesChanged, this, &FindReplaceWindow::saveRules);
    connect(presets_, &PresetMenu::loaded, this, [this](const tressel::Preset& preset) { applyPreset(preset); });
    connect(run_.get(), &RunController::started, this, &FindReplaceWindow::enterRunState);
    connect(run_.get(), &RunController::statusChanged, this, &FindReplaceWindow::setStatus);
    connect(run_.get(), &RunController::finished, this, &FindReplaceWindow::onRunFinished);
    // Files may change from here on: a preview made before no longer holds.
    connect(run_.get(), &RunController::started, this, [this] {
        if (preview_)
            preview_->markOutOfDate();
    });
}

void FindReplaceWindow::openPaths(const std::vector<QByteArray>& paths, const QStringList& refused) {
    targetList_->addGiven(paths, refused);
}

// Opens the dialog for the folders, or sets up the one already open, and with now starts walking
// without waiting for the user. It does nothing during a run or while the dialog is still walking.
void FindReplaceWindow::openAddFolders(const std::vector<QByteArray>& folders, bool now) {
    if (run_->isRunning())
        return;
    // The dialog deletes itself when it is closed, so this test relies on the pointer reading null
    // after that; the next request then makes a new one. The options outlive it in
    // addFolderSettings_, which settingsUsed keeps up to date.
    if (!addFolderDialog_) {
        addFolderDialog_ = new AddFolderDialog(targetList_, this);
        addFolderDialog_->setAttribute(Qt::WA_DeleteOnClose);
        connect(addFolderDialog_, &AddFolderDialog::settingsUsed, this, [this](const AddFolderSettings& used) {
            addFolderSettings_ = used;
            settings_->setIncludePatterns(used.include);
            settings_->setExcludePatterns(used.exclude);
            settings_->setAddFolderTakesHidden(used.hidden);
            settings_->setAddFolderTakesBinary(used.binary);
            settings_->setAddFolderTakesGitIgnored(used.gitIgnored);
            settings_->sync();
        });
    }
    if (addFolderDialog_->isWalking())
        return;
    addFolderDialog_->setFolders(folders);
    addFolderDialog_->setSettings(addFolderSettings_);
    addFolderDialog_->open();
    if (now)
        addFolderDialog_->startWalk();
}

// Takes one message in several wordings, the complete one first. The line shows the wording picked
// for its width, and the tooltip holds the first. They are kept in statusWordings_, whose first
// entry onRunFinished() reads right after setting it, so the end of a run needs a list that is not
// empty.
void FindReplaceWindow::setStatus(const QStringList& wordings) {
    statusWordings_ = wordings;
    // The room QLineEdit leaves for its text: the text area less its margins.
    const int width = MainWindowLayout::lineEditTextArea(statusLine_).width() - 4;
    statusLine_->setText(fitText(statusLine_->fontMetrics(), width, wordings));
    statusLine_->setCursorPosition(0);  // should a text not fit after all, its start shows
    statusLine_->setToolTip(wordings.isEmpty() ? QString() : wordings.first());
}

// Switches off what must not be used during a run and writes down exactly what it switched off.
// What was disabled before, such as the status line or the fields while rules are in use, is not
// listed and so stays disabled when leaveRunState() undoes this. stoppable tells whether the
// button turns into Stop.
void FindReplaceWindow::enterRunState(bool stoppable) {
    disabledForRun_.clear();
    actionsDisabledForRun_.clear();
    // Direct children are enough, since a disabled widget disables its own children with it.
    // Listing those too would have leaveRunState() enable parts that were off for reasons of their
    // own.
    for (QWidget* w : body_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if ((stoppable && w == findReplaceButton_) || !w->isEnabled())
            continue;
        w->setEnabled(false);
        disabledForRun_ << w;
    }
    if (modesBar_->isEnabled()) {
        modesBar_->setEnabled(false);
        disabledForRun_ << modesBar_;
    }
    // Menu commands that would change the list, the files or the journal
    // wait for the run; looking, About and Quit do not.
    QList<QMenu*> menus;
    for (QAction* m : menuBar_->actions())
        if (m->menu())
            menus << m->menu();
    // Walks the menus with an index because submenus are appended to the same list while it runs;
    // iterators could be invalidated by that. An action that opens a submenu is disabled like the
    // others, and the submenu's own actions are visited later.
    for (qsizetype i = 0; i < menus.size(); ++i) {
        for (QAction* a : menus[i]->actions()) {
            if (a->menu())
                menus << a->menu();
            if (a->isSeparator() || !a->isEnabled() || a == actionQuit_ || a == actionAbout_ ||
                a == actionLastRunResults_)
                continue;
            a->setEnabled(false);
            actionsDisabledForRun_ << a;
        }
    }
    if (stoppable) {
        findReplaceButton_->setText(tr("S&top"));
        // The controls around it have just been disabled, and the focus with them. Giving it to
        // the button lets Space stop the run. It also shows why rememberFocus() has to run before
        // the run starts.
        findReplaceButton_->setFocus();
    }
    stopShortcut_->setEnabled(stoppable);
    undoActions_->setBusy(true);
    if (preview_)
        preview_->setRunInProgress(true);
    setCursor(Qt::BusyCursor);
}

void FindReplaceWindow::leaveRunState() {
    unsetCursor();
    stopShortcut_->setEnabled(false);
    findReplaceButton_->setText(tr("Find and Re&place"));
    // The pointers are guarded, so a widget or action deleted during the run reads as null and is
    // passed over.
    for (const QPointer<QWidget>& w : std::as_const(disabledForRun_))
        if (w)
            w->setEnabled(true);
    for (const QPointer<QAction>& a : std::as_const(actionsDisabledForRun_))
        if (a)
            a->setEnabled(true);
    // Cleared before updateRulesState() below, which takes an empty list to mean that no run is in
    // progress. With entries left in it, the find and replacement fields would keep the state from
    // before a change of rules.
    disabledForRun_.clear();
    actionsDisabledForRun_.clear();
    undoActions_->setBusy(false);
    if (preview_)
        preview_->setRunInProgress(false);
    updateRulesState();
}

// Collects what a run, a preview or a check of the settings needs, as a snapshot: later changes to
// the controls do not reach it. With rules in use the first enabled one fills the single find text
// and its modes. For example, with "x" disabled and "y" enabled, findText is "y" whatever the
// field holds.
tressel::ReplaceSettings FindReplaceWindow::currentSettings() const {
    tressel::ReplaceSettings settings;
    settings.findText = findLines_->text().toLocal8Bit().toStdString();
    settings.replacement = replaceLines_->text().toLocal8Bit().toStdString();
    settings.anyLineEnd = actionAnyLineEnd_->isChecked();
    settings.matchCase = matchCase_->isChecked();
    settings.wholeWords = actionWholeWords_->isChecked();
    // Match Case wins here. The Preserve Case action may still be checked while it is disabled,
    // and its mark alone must not reach the run.
    settings.preserveCase = actionPreserveCase_->isChecked() && !settings.matchCase;
    settings.regex = actionRegex_->isChecked();
    settings.passLimitText = passLimit_->text().toLocal8Bit().toStdString();
    settings.regexEngine = actionEnginePcre2_->isChecked() ? tressel::RegexEngine::Pcre2 : tressel::RegexEngine::Re2;
    if (const QAction* a = encodingGroup_->checkedAction())
        settings.encoding = a->data().toString().toStdString();
    settings.rules = rulesModel_->rules();
    // The run takes the rules' texts and modes; the fields' are not used then.
    // The first enabled rule stands in their place, so that a summary that
    // names one find text (the results' line, the journal) names a rule.
    for (const tressel::Rule& rule : settings.rules) {
        if (!rule.enabled)
            continue;
        settings.findText = rule.findText;
        settings.replacement = rule.replacement;
        settings.matchCase = rule.matchCase;
        settings.wholeWords = rule.wholeWords;
        settings.preserveCase = rule.preserveCase && !rule.matchCase;
        settings.regex = rule.regex;
        break;
    }
    settings.utf8WhereValid = actionEncodingAutomatic_->isChecked();
    return settings;
}

void FindReplaceWindow::editTextsAcrossLines() {
    auto* dialog = new LineTextsDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setTexts(findLines_->text(), replaceLines_->text());
    // The fields change on acceptance and not while the dialog is being edited, so cancelling
    // leaves them alone. Capturing dialog is sound because accepted is emitted while it still
    // exists, and the connection ends with it.
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        findLines_->setText(dialog->findText());
        replaceLines_->setText(dialog->replacement());
    });
    dialog->open();
}

// Checks the action for name and returns whether the name is known. An unknown name selects UTF-8
// and returns false. Checking does not trigger the menu's handler, so the stored setting is left
// as it was and a caller that wants it changed has to store it.
bool FindReplaceWindow::chooseEncoding(const QString& name) {
    // Also a name put in the settings file by hand, under any of its aliases.
    const auto known = tressel::TextEncoding::named(name.toStdString());
    // The encoding's own name replaces whatever alias was given, since the actions carry that form
    // and are compared with it exactly.
    const QString chosen = known ? QString::fromStdString(known->name()) : QStringLiteral("UTF-8");
    for (QAction* a : encodingGroup_->actions()) {
        if (a->data().toString() == chosen) {
            a->setChecked(true);
            return static_cast<bool>(known);
        }
    }
    // A known encoding that is not among those offered gets an entry of its own. It joins the
    // exclusive group before it is checked, so that the entry checked before is released.
    QAction* a = menuBar_->findChild<QMenu*>(QStringLiteral("menuEncoding"))->addAction(chosen);
    a->setCheckable(true);
    a->setData(chosen);
    encodingGroup_->addAction(a);
    a->setChecked(true);
    return static_cast<bool>(known);
}

// The button starts a run and, while one is in progress, asks it to stop. Before starting, the
// rules, the settings and the list are tested in that order. The texts enter the history after
// these tests, so a refused text is not remembered.
void FindReplaceWindow::findAndReplace() {
    if (run_->isRunning()) {
        run_->stop();
        return;
    }
    if (refuseBadRule())
        return;
    // Taken once, so that the settings that were checked are the ones that are remembered and run.
    const tressel::ReplaceSettings settings = currentSettings();
    if (const auto plan = tressel::ReplacePlan::prepare(settings); !plan) {
        showRefusal(plan.error());
        return;
    }
    std::vector<std::string> targets = targetList_->paths();
    if (targets.empty()) {
        // Nothing is read or written; the status says why nothing happened.
        setStatus({tr("The list is empty: double-click files to add them."), tr("The list is empty.")});
        return;
    }
    rememberTexts(settings);
    startRun(std::move(targets), settings, {});
}

// Also the answer to the preview window's request to preview again, so it reads the fields, rules
// and target list afresh on every call and reuses the one window.
void FindReplaceWindow::openPreview() {
    if (run_->isRunning())
        return;
    if (refuseBadRule())
        return;
    const tressel::ReplaceSettings settings = currentSettings();
    // Refused as the run would refuse them, before any file is read.
    if (const auto plan = tressel::ReplacePlan::prepare(settings); !plan) {
        showRefusal(plan.error());
        return;
    }
    if (preview_ == nullptr) {
        preview_ = new PreviewWindow(this);
        connect(preview_, &PreviewWindow::previewAgainRequested, this, &FindReplaceWindow::openPreview);
        // Replaces with the settings and targets the preview was made from, not with what the
        // fields say by now. The identities of the previewed files and the plans go along to the
        // run.
        connect(preview_, &PreviewWindow::replaceRequested, this,
                [this](const std::vector<std::string>& targets, const tressel::ReplaceSettings& previewSettings,
                       const std::vector<tressel::FileIdentity>& previewed,
                       const std::vector<std::optional<tressel::FilePlan>>& plans) {
                    if (!run_->isRunning())
                        rememberTexts(previewSettings);
                    startRun(targets, previewSettings, previewed, plans);
                    // Assigned after startRun(), which empties runLines_ on its way. If no run
                    // started, the matches are not taken. onRunFinished() hands them to the
                    // results window.
                    if (run_->isRunning())
                        runLines_ = preview_->handedMatches();
                });
    }
    preview_->show();
    preview_->raise();
    preview_->activateWindow();
    std::vector<std::string> targets = targetList_->paths();
    // Asked before targets is moved from in the next statement; afterwards the vector no longer
    // holds the paths.
    std::vector<tressel::WalkedTargets> walked = targetList_->walkedFor(targets);
    preview_->startPreview(std::move(targets), settings, std::move(walked));
}

// The one place a replacing run starts, with or without a preview; findAndReplace() passes an
// empty list of identities. A system that cannot give another thread is reported in a warning, and
// the window stays usable.
void FindReplaceWindow::startRun(std::vector<std::string> targets, const tressel::ReplaceSettings& settings,
                                 std::vector<tressel::FileIdentity> previewed,
                                 std::vector<std::optional<tressel::FilePlan>> plan) {
    if (run_->isRunning())
        return;
    rememberFocus();
    runLines_.clear();
    tressel::JournalLimits limits;
    // The setting is in MiB and the limit in bytes: shifting by 20 multiplies by 1048576, so 64
    // becomes 67108864.
    limits.maxKeptBytes = settings_->journalMaxKeptMiB() << 20;
    std::vector<tressel::WalkedTargets> walked = targetList_->walkedFor(targets);
    run_->setKeepTimes(actionKeepTimes_->isChecked());
    if (!run_->startRun(std::move(targets), settings, journalDir_, limits, std::move(previewed), std::move(walked),
                          std::move(plan)))
        showWarning(tr("The run could not be started: the system has no resources for another thread."));
}

// Has to be called before a run, undo or redo starts, because enterRunState() disables most
// controls and so moves the focus away from where the user was.
void FindReplaceWindow::rememberFocus() {
    // The button's mnemonic takes the focus on its way: the user was where
    // the focus came from.
    QWidget* now = focusWidget();
    if (now == findReplaceButton_ && buttonFocusedByMnemonic_ && focusBeforeButton_)
        now = focusBeforeButton_;
    focusBeforeRun_ = now;
}

void FindReplaceWindow::restoreFocus() {
    // The remembered widget may be gone, disabled, closed to focus or in another window by now;
    // the find field takes its place in these cases. leaveRunState() has to come first, or the
    // widget would still be disabled and be passed over.
    QWidget* back = focusBeforeRun_;
    if (back == nullptr || !back->isEnabled() || back->focusPolicy() == Qt::NoFocus || back->window() != this)
        back = findText_;
    back->setFocus(Qt::OtherFocusReason);
}

// The common end of a run, an undo and a redo. The controls come back before the focus is
// restored, and the status is set before the results window reads its first wording. Closing the
// window comes last, because that saves the settings and ends the program.
void FindReplaceWindow::onRunFinished(const BatchOutcome& outcome) {
    // The question about stopping is about a run that has now ended.
    if (closeQuestion_)
        closeQuestion_->reject();
    leaveRunState();
    restoreFocus();

    // True when the user chose to close the window once the work had ended. The message boxes and
    // the results window are then left out, as they would appear just as the window goes.
    const bool closing = run_->closesWhenDone();
    if (!outcome.error.isEmpty()) {
        // The whole reason in the tooltip, a short word on the line.
        setStatus({outcome.error, outcome.kind == BatchOutcome::Kind::Run    ? tr("Run stopped")
                                  : outcome.kind == BatchOutcome::Kind::Undo ? tr("Nothing undone")
                                                                             : tr("Nothing redone")});
        if (!closing)
            showWarning(outcome.error);
    } else {
        if (!results_)
            results_ = new ResultsWindow(this);
        // The time the journal keeps for the run, so that this account and
        // the undo history name the same second.
        QDateTime startedAt = outcome.startedAt;
        if (outcome.kind == BatchOutcome::Kind::Run && !outcome.report.journalRun.empty())
            for (const tressel::RunSummary& run : outcome.history)
                if (run.id == outcome.report.journalRun)
                    startedAt = QDateTime::fromSecsSinceEpoch(run.startedAt);
        const QString context = ResultsWindow::describeSettings(outcome.settings, startedAt);
        bool open = true;
        // A redo has no report in the results window: its count goes to the status line, and files
        // it left alone are named in a warning. open is therefore false, whatever the outcome.
        if (outcome.kind == BatchOutcome::Kind::Redo) {
            open = false;
            const tressel::RedoReport& redo = outcome.redo;
            setStatus({tr("Redone: %1 of %2 files").arg(redo.redoneCount()).arg(redo.files.size())});
            if (redo.leftCount() > 0 && !closing) {
                QStringList lines;
                for (const std::string& line : redo.leftLines())
                    lines << QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(line.size()));
                showWarning(tr("%n files were left as they are:", nullptr, static_cast<int>(redo.leftCount())) +
                            QLatin1Char('\n') + lines.join(QLatin1Char('\n')));
            }
        } else if (outcome.kind == BatchOutcome::Kind::Run) {
            // Comes before showReport(), which is given the complete wording just stored in
            // statusWordings_.
            setStatus(runEndStatus(outcome.report));
            results_->setRules(outcome.settings.rules);
            results_->showReport(outcome.report, statusWordings_.first(), context);
            results_->setReplacedLines(std::move(runLines_));
            runLines_.clear();
            // Also when it cannot be taken back: better said now than at Undo.
            open = outcome.report.failedCount() > 0 || outcome.report.stopped ||
                   outcome.report.notUndoableCount() > 0;
        } else {
            setStatus(undoEndStatus(outcome.undo));
            results_->showUndoReport(outcome.undo, statusWordings_.first(), tr("Undo of the run %1").arg(context));
        }
        actionLastRunResults_->setEnabled(true);
        if (open && !closing)
            showResults();
    }
    undoActions_->showHistory(outcome.history);
    // Sent after the status, results and undo history are up to date, so a receiver finds the
    // window in its final state.
    emit runFinished();
    if (closing)
        close();
}

void FindReplaceWindow::showResults() {
    if (!results_)
        return;
    placeBeside(results_, this);
    results_->show();
    results_->raise();
    results_->activateWindow();
}

// Does nothing without a journal directory, since there is then no record to undo from. The focus
// is noted first and given back by onRunFinished(), as for a replacing run.
void FindReplaceWindow::startUndo(const QString& runId) {
    if (run_->isRunning() || journalDir_.empty())
        return;
    rememberFocus();
    if (!run_->startUndo(journalDir_, runId))
        showWarning(tr("The undo could not be started: the system has no resources for another thread."));
}

void FindReplaceWindow::startRedo() {
    if (run_->isRunning() || journalDir_.empty())
        return;
    rememberFocus();
    if (!run_->startRedo(journalDir_))
        showWarning(tr("The redo could not be started: the system has no resources for another thread."));
}

void FindReplaceWindow::askToStopAndClose() {
    // One question at a time: closing the window again while the box is open brings that box to
    // the front and does not stack a second one.
    if (closeQuestion_) {
        closeQuestion_->raise();
        return;
    }
    // Read once, so that the question, the explanation and the captions agree even if the undo
    // ends while the box is being built.
    const bool undoing = run_->isUndoing();
    auto* box = new QMessageBox(QMessageBox::Question, tr("Tressel"),
                                undoing ? tr("An undo is restoring files. Close the window once it has ended?")
                                        : tr("A run is in progress. Stop it and close the window?"),
                                QMessageBox::NoButton, this);
    if (!undoing)
        box->setInformativeText(tr("Files already done stay done, the file in progress is finished or left as "
                                   "it was, and the rest are not touched."));
    box->setObjectName(QStringLiteral("closeDuringRunQuestion"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    QPushButton* yes = box->addButton(undoing ? tr("&Close When Done") : tr("&Stop and Close"), QMessageBox::AcceptRole);
    QPushButton* no = box->addButton(undoing ? tr("&Keep Open") : tr("&Keep Running"), QMessageBox::RejectRole);
    // Enter and Escape both choose to go on, so ending the run and the program takes a deliberate
    // choice.
    box->setDefaultButton(no);
    box->setEscapeButton(no);
    // When the run ends first, onRunFinished() rejects the box; no button was clicked then, so
    // this returns and the window stays open. On a yes, closeWhenDone() leaves the closing to
    // onRunFinished(), which finds it through closesWhenDone().
    connect(box, &QMessageBox::finished, this, [this, box, yes] {
        if (box->clickedButton() != yes)
            return;
        if (!run_->isRunning()) {
            close();  // it ended meanwhile
            return;
        }
        run_->closeWhenDone();
    });
    closeQuestion_ = box;
    box->open();
}

// Shows the reason and, if the error names one of the three fields, leads the user to it after the
// box is closed, however it is closed. An error in no particular field ends with the message.
void FindReplaceWindow::showRefusal(const tressel::Error& error) {
    QMessageBox* box = showWarning(refusalText(error));
    QLineEdit* field = error.field == tressel::Field::Find      ? findText_
                       : error.field == tressel::Field::Replace ? replaceText_
                       : error.field == tressel::Field::Limit   ? passLimit_
                                                                : nullptr;
    if (field == nullptr)
        return;
    // Once the message is read, the field at fault has the focus with the
    // part at fault selected (the whole text where no place is known).
    const std::optional<std::size_t> offset = error.offset;
    connect(box, &QMessageBox::finished, field, [field, offset] {
        field->setFocus(Qt::OtherFocusReason);
        const QByteArray bytes = field->text().toLocal8Bit();
        // The offset counts bytes of the text in the locale's encoding, while the selection counts
        // UTF-16 units. One that lies at or past the end of the text marks no place, and the whole
        // text is selected.
        if (!offset || *offset >= static_cast<std::size_t>(bytes.size())) {
            field->selectAll();
            return;
        }
        const auto at = static_cast<qsizetype>(*offset);
        // A group reference: the "$" and the number or {name} after it.
        qsizetype end = at + 1;
        // In "a${name}b" with the offset at 1, the search for '}' starts at the brace and the
        // selection covers "${name}". If the closing brace is missing, it runs to the end of the
        // text. In "$12x" the loop below stops at the x and selects "$12".
        if (bytes[at] == '$' && end < bytes.size() && bytes[end] == '{') {
            const qsizetype close = bytes.indexOf('}', end);
            end = close < 0 ? bytes.size() : close + 1;
        } else if (bytes[at] == '$') {
            while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9')
                ++end;
        }
        // Both lengths are found by decoding the bytes before the place and the bytes of the
        // place. For "é$1" in UTF-8 the offset is 2, as é takes two bytes; the part before decodes
        // to one character, so the selection starts at 1 and is 2 long.
        const qsizetype start = QString::fromLocal8Bit(bytes.left(at)).size();
        const qsizetype length = QString::fromLocal8Bit(bytes.mid(at, end - at)).size();
        field->setSelection(static_cast<int>(start), static_cast<int>(length));
    });
}

// open() returns at once and blocks input to the main window, so callers go on while the message
// is still showing. The box deletes itself when closed; the pointer returned is for connecting to
// its signals, as showRefusal() does, and must not be kept beyond that.
QMessageBox* FindReplaceWindow::showWarning(const QString& text, const QString& details) {
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Tressel"), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);  // paths and reasons are never markup
    if (!details.isEmpty())
        box->setDetailedText(details);
    keepOnScreen(box);
    box->open();
    return box;
}

// Called by the close button, the Quit action and the window manager alike. During a run the event
// is ignored and the question asked; the close that ends the program comes again later, from
// onRunFinished() or from the question's own handler.
void FindReplaceWindow::closeEvent(QCloseEvent* event) {
    // The window stays until the run has ended; the user decides whether it
    // is stopped first.
    if (run_->isRunning()) {
        event->ignore();
        askToStopAndClose();
        return;
    }
    // Before anything is closed, while the controls still hold the values and the window still has
    // its position.
    saveSettings();
    for (QWidget* w : {static_cast<QWidget*>(results_), static_cast<QWidget*>(undoActions_->historyWindow()),
                       static_cast<QWidget*>(rulesWindow_.data())})
        if (w)
            w->close();
    QWidget::closeEvent(event);
    // The program ends with its main window, whatever other window exists.
    QCoreApplication::quit();
}
