// SPDX-License-Identifier: Apache-2.0
#include "find_replace_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QResizeEvent>
#include <QWindow>
#include <QComboBox>
#include <QCompleter>
#include <QKeyEvent>
#include <QLocale>
#include <QStringListModel>
#include <QAbstractItemView>
#include <QActionGroup>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QHBoxLayout>
#include <QToolButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "about_box.h"
#include "window_support.h"
#include "add_folder_dialog.h"
#include "batch_runner.h"
#include "dir_list.h"
#include "drive_chooser.h"
#include "file_list.h"
#include "history_runner.h"
#include "preview_window.h"
#include "refusal_text.h"
#include "results_window.h"
#include "status_text.h"
#include "target_list.h"
#include "tressel/batch.h"
#include "user_settings.h"
#include "tressel/edit_buffer.h"
#include "tressel/encoding.h"
#include "tressel/journal.h"
#include "tressel/replace.h"
#include "undo_history_window.h"

namespace {

// Client area and control rectangles in twips (left, top, width, height).
constexpr int kClientWidth = 7305;
constexpr int kClientHeight = 5760;
constexpr int kWindowLeft = 1515;
constexpr int kWindowTop = 1050;
constexpr int kDividerX = 2520;

struct ControlPlace {
    const char* name;
    int left, top, width, height;
};

constexpr ControlPlace kPlaces[] = {
    {"Drive1", 120, 120, 2295, 315},    {"Dir1", 120, 480, 2295, 2505},
    {"Label4", 120, 3120, 2295, 255},   {"File1", 120, 3360, 2295, 2205},
    {"Label8", 2880, 120, 4095, 255},   {"Label1", 2640, 720, 495, 255},
    {"Text1", 3360, 720, 3855, 285},    {"Label2", 2640, 1080, 615, 255},
    {"Text2", 3360, 1080, 3855, 285},   {"Check1", 3000, 1440, 1335, 255},
    {"Label7", 4680, 1440, 615, 255},   {"Text8", 5280, 1440, 1935, 285},
    {"Label5", 2640, 1800, 1935, 255},  {"Text7", 4560, 1800, 495, 285},
    {"Label6", 5160, 1800, 2055, 255},  {"Command1", 2640, 2160, 1455, 495},
    {"C", 4200, 2160, 735, 495},        {"Command2", 5040, 2160, 855, 495},
    {"Command3", 6000, 2160, 1215, 495}, {"Label3", 2640, 2760, 4575, 255},
    {"List1", 2640, 3000, 4575, 2595},
};

// Each label and the field whose text baseline it shares.
constexpr std::pair<const char*, const char*> kLabelRows[] = {
    {"Label1", "Text1"}, {"Label2", "Text2"}, {"Label7", "Text8"},
    {"Label5", "Text7"}, {"Label6", "Text7"},
};

// Set on a find or replacement field while its restored text is still to be
// selected whole by the first click into it.
constexpr char kSelectOnFirstClick[] = "selectOnFirstClick";

// How often the status line follows a run's progress.
constexpr int kProgressIntervalMs = 200;

template <class W, class... Args>
W* makeControl(QWidget* parent, const char* name, Args&&... args) {
    auto* w = new W(std::forward<Args>(args)..., parent);
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// The room a button's caption needs, the style's margins included. The
// caption is left out of the style option so that the style's minimum
// button width, a matter of looks, does not count as a need.
QSize buttonNeed(const QPushButton* b) {
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.features = b->autoDefault() ? QStyleOptionButton::AutoDefaultButton : QStyleOptionButton::None;
    if (b->isDefault())
        opt.features |= QStyleOptionButton::DefaultButton;
    const QFontMetrics fm = b->fontMetrics();
    const QSize text = fm.size(Qt::TextShowMnemonic, b->text());
    return b->style()->sizeFromContents(QStyle::CT_PushButton, &opt,
                                        QSize(text.width(), std::max(text.height(), fm.height())), b);
}

QStyleOptionFrame lineEditOption(const QLineEdit* e) {
    QStyleOptionFrame opt;
    opt.initFrom(e);
    opt.rect = e->contentsRect();
    opt.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
    opt.midLineWidth = 0;
    opt.state |= QStyle::State_Sunken;
    return opt;
}

// The rectangle a line edit draws its text line in, in its own coordinates.
QRect lineEditTextArea(const QLineEdit* e) {
    const QStyleOptionFrame opt = lineEditOption(e);
    return e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e).marginsRemoved(e->textMargins());
}

// The height at which a line edit's text line is not cut: the font's height
// plus the frame. (The style's size hint adds a floor and padding, looks
// rather than needs.)
int lineEditNeededHeight(const QLineEdit* e) {
    return e->fontMetrics().height() + e->height() - lineEditTextArea(e).height();
}

int comboNeededHeight(const QComboBox* c) {
    QStyleOptionComboBox opt;
    opt.initFrom(c);
    opt.editable = c->isEditable();
    const QRect field = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
    return c->fontMetrics().height() + opt.rect.height() - field.height();
}

QSize contentNeed(QWidget* w) {
    if (auto* b = qobject_cast<QPushButton*>(w))
        return buttonNeed(b);
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->sizeHint();
    if (auto* c = qobject_cast<QCheckBox*>(w))
        return c->sizeHint();
    // Fields and the drive chooser: one line of text must fit in height;
    // their width is not set by a caption.
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return QSize(0, lineEditNeededHeight(e));
    if (auto* c = qobject_cast<QComboBox*>(w))
        return QSize(0, comboNeededHeight(c));
    return QSize(0, 0);
}

// Where a line edit draws the baseline of its text, in its own coordinates;
// the same computation as QLineEdit's painting with centred text.
int lineEditBaseline(const QLineEdit* e) {
    const QRect r = lineEditTextArea(e);
    const QFontMetrics fm = e->fontMetrics();
    return r.y() + (r.height() - fm.height() + 1) / 2 + fm.ascent();
}

// The text a caption shows: its mnemonic marks dropped, "&&" shown as "&".
QString shownText(const QString& caption) {
    QString text;
    text.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == QLatin1Char('&') && i + 1 < caption.size())
            ++i;
        text += caption[i];
    }
    return text;
}

// The largest coordinate up to `logical` that lands on a whole device pixel
// at ratio (itself where none does within a few pixels).
int wholeDevicePixel(int logical, qreal ratio) {
    for (int v = logical; v > logical - 8; --v) {
        const qreal device = v * ratio;
        if (std::abs(device - std::round(device)) < 0.01)
            return v;
    }
    return logical;
}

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
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (!ec) {
        const std::string& native = cwd.native();
        const QByteArray bytes(native.data(), static_cast<qsizetype>(native.size()));
        if (QDir(QFile::decodeName(bytes)).isReadable())
            return bytes;
    }
    if (QDir home = QDir::home(); home.isReadable())
        return QFile::encodeName(home.absolutePath());
    return QByteArrayLiteral("/");
}

}  // namespace

FindReplaceWindow::FindReplaceWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      metrics_(TwipsMetrics::forScreen(screen())),
      settings_(std::make_unique<UserSettings>()),
      journalDir_(tressel::Journal::defaultDir()),
      runner_(std::make_unique<BatchRunner>()) {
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
    progressTimer_ = new QTimer(this);
    progressTimer_->setInterval(kProgressIntervalMs);
    stopShortcut_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    stopShortcut_->setEnabled(false);
    createMenuBar();
    createControls();
    createModesBar();
    placeControls();
    connectControls();
    restoreSettings();
    updateUndoActions();
    text1_->setFocus();
}

FindReplaceWindow::~FindReplaceWindow() {
    runner_.reset();
}

bool FindReplaceWindow::isRunning() const {
    return runner_->isRunning();
}

QString FindReplaceWindow::fullStatus() const {
    return statusWordings_.isEmpty() ? text8_->text() : statusWordings_.first();
}

void FindReplaceWindow::createControls() {
    QWidget* b = body_;
    drive1_ = makeControl<DriveChooser>(b, "Drive1");
    dir1_ = makeControl<DirList>(b, "Dir1");
    auto* label4 = makeControl<QLabel>(b, "Label4", tr("&DoubleClick to add to list"));
    file1_ = makeControl<FileList>(b, "File1");

    auto* line1 = makeControl<QFrame>(b, "Line1");
    line1->setFrameShape(QFrame::VLine);
    line1->setFrameShadow(QFrame::Sunken);

    makeControl<QLabel>(b, "Label8", tr("Use this program to find and replace text in multiple files."));
    auto* label1 = makeControl<QLabel>(b, "Label1", tr("Fi&nd"));
    text1_ = makeControl<QLineEdit>(b, "Text1");
    auto* label2 = makeControl<QLabel>(b, "Label2", tr("&Replace "));
    text2_ = makeControl<QLineEdit>(b, "Text2");
    check1_ = makeControl<QCheckBox>(b, "Check1", tr("&Match Case"));
    check1_->setChecked(true);
    auto* label7 = makeControl<QLabel>(b, "Label7", tr("Status:"));
    text8_ = makeControl<QLineEdit>(b, "Text8");
    auto* label5 = makeControl<QLabel>(b, "Label5", tr("Find and Replace &the first"));
    text7_ = makeControl<QLineEdit>(b, "Text7", tr("99"));
    makeControl<QLabel>(b, "Label6", tr("matching items in each file."));
    command1_ = makeControl<QPushButton>(b, "Command1", tr("Find and Re&place"));
    clear_ = makeControl<QPushButton>(b, "C", tr("&Clear"));
    command2_ = makeControl<QPushButton>(b, "Command2", tr("Cl&ose"));
    command3_ = makeControl<QPushButton>(b, "Command3", tr("&About"));
    label3_ = makeControl<QLabel>(b, "Label3", targetCountText(0));
    list1_ = makeControl<TargetList>(b, "List1");
    // A run rewrites files without asking: Enter in a field never presses
    // the button, only a click, Space on it or its mnemonic does.
    for (QPushButton* button : {command1_, clear_, command2_, command3_}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    for (QLabel* label : body_->findChildren<QLabel*>())
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // The status line shows the run's texts only: no focus, no typing, on a
    // grey background. Its text keeps the normal colour so it stays legible
    // on that grey (the disabled text colour nearly matches it).
    text8_->setEnabled(false);
    text8_->setReadOnly(true);
    text8_->setFocusPolicy(Qt::NoFocus);
    QPalette statusPalette = text8_->palette();
    const QColor grey(192, 192, 192);
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        statusPalette.setColor(g, QPalette::Base, grey);
    statusPalette.setColor(QPalette::Disabled, QPalette::Text, statusPalette.color(QPalette::Active, QPalette::Text));
    text8_->setPalette(statusPalette);

    label1->setBuddy(text1_);
    label2->setBuddy(text2_);
    label5->setBuddy(text7_);
    label7->setBuddy(text8_);
    label4->setBuddy(file1_);
    label3_->setBuddy(list1_);
    text1_->setAccessibleName(tr("Find"));
    text2_->setAccessibleName(tr("Replace"));
    text7_->setAccessibleName(tr("Find and Replace the first"));
    text7_->setAccessibleDescription(tr("matching items in each file."));
    text8_->setAccessibleName(tr("Status"));
    drive1_->setAccessibleName(tr("Drive"));
    dir1_->setAccessibleName(tr("Directories"));
    file1_->setAccessibleName(tr("Files"));
    file1_->setAccessibleDescription(shownText(label4->text()));
    list1_->setAccessibleName(tr("Files to process"));
    list1_->setAccessibleDescription(shownText(label3_->text()));

    QWidget* const focusOrder[] = {text1_,   text2_,    list1_,  dir1_,     drive1_, file1_,
                                   command1_, command2_, check1_, command3_, text7_,  clear_};
    for (std::size_t i = 0; i + 1 < std::size(focusOrder); ++i)
        setTabOrder(focusOrder[i], focusOrder[i + 1]);
}

QString FindReplaceWindow::targetCountText(int count) const {
    if (count == 0)
        return tr("Find and replace &in all these files, DblClick to remove.");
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
    const QFontMetrics fm = label3_->fontMetrics();
    const int room = label3_->contentsRect().width();
    QString chosen = wordings.last();
    for (const QString& w : wordings) {
        if (fm.size(Qt::TextShowMnemonic, w).width() <= room) {
            chosen = w;
            break;
        }
    }
    label3_->setText(chosen);
    label3_->setToolTip(chosen == full ? QString() : shownText(full));
    list1_->setAccessibleDescription(shownText(full));
}

void FindReplaceWindow::restoreSettings() {
    text1_->setText(settings_->findText());
    text2_->setText(settings_->replacementText());
    check1_->setChecked(settings_->matchCase());
    actionWholeWords_->setChecked(settings_->wholeWords());
    actionPreserveCase_->setChecked(settings_->preserveCase());
    actionRegex_->setChecked(settings_->regex());
    updateModes();
    text7_->setText(settings_->passLimitText());
    chooseEncoding(settings_->encoding());
    text1_->selectAll();  // typing replaces what is remembered
    // A click into a restored text selects it whole too, the first time,
    // instead of placing the cursor in it.
    for (QLineEdit* field : {text1_, text2_})
        field->setProperty(kSelectOnFirstClick, !field->text().isEmpty());

    const auto attachHistory = [this](QLineEdit* field, const QStringList& history) {
        auto* completer = new QCompleter(new QStringListModel(history, field), field);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        completer->setCompletionMode(QCompleter::PopupCompletion);
        field->setCompleter(completer);
        field->installEventFilter(this);
    };
    attachHistory(text1_, settings_->findHistory());
    attachHistory(text2_, settings_->replacementHistory());

    dir1_->setPath(startDirectory(settings_->lastFolder()));
    addFolderSettings_.include = settings_->includePatterns();
    addFolderSettings_.exclude = settings_->excludePatterns();
    addFolderSettings_.hidden = settings_->addFolderTakesHidden();
    addFolderSettings_.binary = settings_->addFolderTakesBinary();
    addFolderSettings_.gitIgnored = settings_->addFolderTakesGitIgnored();

    if (const std::optional<QPoint> saved = settings_->windowPosition()) {
        // Only onto a screen that is there now, and wholly on it.
        if (const QScreen* s = QGuiApplication::screenAt(*saved)) {
            const QRect avail = s->availableGeometry();
            QPoint pos = *saved;
            pos.setX(std::max(avail.left(), std::min(pos.x(), avail.right() + 1 - width())));
            pos.setY(std::max(avail.top(), std::min(pos.y(), avail.bottom() + 1 - height())));
            move(pos);
        }
    }
}

void FindReplaceWindow::saveSettings() {
    settings_->setFindText(text1_->text());
    settings_->setReplacementText(text2_->text());
    settings_->setMatchCase(check1_->isChecked());
    settings_->setWholeWords(actionWholeWords_->isChecked());
    settings_->setPreserveCase(actionPreserveCase_->isChecked());
    settings_->setRegex(actionRegex_->isChecked());
    settings_->setPassLimitText(text7_->text());
    settings_->setLastFolder(dir1_->path());
    settings_->setWindowPosition(pos());
    settings_->sync();
}

void FindReplaceWindow::rememberTexts() {
    settings_->rememberFind(text1_->text());
    settings_->rememberReplacement(text2_->text());
    const auto update = [](QLineEdit* field, const QStringList& history) {
        if (auto* model = qobject_cast<QStringListModel*>(field->completer()->model()))
            model->setStringList(history);
    };
    update(text1_, settings_->findHistory());
    update(text2_, settings_->replacementHistory());
    saveSettings();
}

bool FindReplaceWindow::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == text1_ || watched == text2_) && watched->property(kSelectOnFirstClick).toBool()) {
        auto* field = static_cast<QLineEdit*>(watched);
        if (event->type() == QEvent::KeyPress) {
            field->setProperty(kSelectOnFirstClick, false);
        } else if (event->type() == QEvent::MouseButtonRelease) {
            field->setProperty(kSelectOnFirstClick, false);
            if (!field->hasSelectedText())  // a drag chose its own part
                field->selectAll();
        }
    }
    // Down in a find or replacement field opens its whole history.
    if (event->type() == QEvent::KeyPress && (watched == text1_ || watched == text2_)) {
        auto* field = static_cast<QLineEdit*>(watched);
        const auto* key = static_cast<QKeyEvent*>(event);
        QCompleter* completer = field->completer();
        if (key->key() == Qt::Key_Down && key->modifiers() == Qt::NoModifier && completer != nullptr &&
            !completer->popup()->isVisible() && completer->model()->rowCount() > 0) {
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
    const auto menu = [this](const char* name, const QString& title) {
        QMenu* m = menuBar_->addMenu(title);
        m->setObjectName(QString::fromLatin1(name));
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
    actionUndoHistory_ = action(edit, "actionUndoHistory", tr("Undo &History…"), QKeySequence(Qt::CTRL | Qt::Key_H));
    edit->addSeparator();
    actionClearList_ = action(edit, "actionClearList", tr("C&lear List"),
                              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete));

    QMenu* search = menu("searchMenu", tr("&Search"));
    actionPreview_ = action(search, "actionPreview", tr("&Preview…"), QKeySequence(Qt::Key_F5));
    search->addSeparator();
    actionWholeWords_ = action(search, "actionWholeWords", tr("&Whole Words"));
    actionPreserveCase_ = action(search, "actionPreserveCase", tr("Preserve &Case"));
    actionRegex_ = action(search, "actionRegularExpression", tr("Regular E&xpression"));
    for (QAction* a : {actionWholeWords_, actionPreserveCase_, actionRegex_})
        a->setCheckable(true);
    search->addSeparator();
    QMenu* encodings = search->addMenu(tr("&Encoding for Files Without a Mark"));
    encodings->setObjectName(QStringLiteral("menuEncoding"));
    encodingGroup_ = new QActionGroup(this);
    encodingGroup_->setExclusive(true);
    for (const std::string& name : tressel::offeredEncodings()) {
        QAction* a = encodings->addAction(QString::fromStdString(name));
        a->setCheckable(true);
        a->setData(QString::fromStdString(name));
        encodingGroup_->addAction(a);
    }
    encodingGroup_->actions().constFirst()->setChecked(true);
    connect(encodingGroup_, &QActionGroup::triggered, this,
            [this](QAction* a) { settings_->setEncoding(a->data().toString()); });

    QMenu* view = menu("menuView", tr("&View"));
    actionLastRunResults_ = action(view, "actionLastRunResults", tr("Last Run &Results…"),
                                   QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(edit, &QMenu::aboutToShow, this, &FindReplaceWindow::updateUndoActions);

    QMenu* help = menu("menuHelp", tr("&Help"));
    actionAbout_ = action(help, "actionAbout", tr("&About"));

    // Commands whose windows are not there yet stay visible but disabled.
    for (QAction* a : {actionLastRunResults_})
        a->setEnabled(false);
}

void FindReplaceWindow::createModesBar() {
    modesBar_ = new QWidget(this);
    modesBar_->setObjectName(QStringLiteral("modesBar"));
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

void FindReplaceWindow::updateModes() {
    const bool caseIgnored = !check1_->isChecked();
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
    modesLabel_->setText(active.isEmpty() ? tr("Searching plain text") : tr("Searching: %1").arg(active.join(tr(", "))));
}

double FindReplaceWindow::scaleForCaptions() const {
    std::vector<TwipsFit> fits;
    for (const ControlPlace& p : kPlaces) {
        auto* w = body_->findChild<QWidget*>(QString::fromLatin1(p.name));
        fits.push_back({QRect(p.left, p.top, p.width, p.height), contentNeed(w)});
    }
    return layoutScaleToFit(metrics_.withScale(1.0), fits);
}

void FindReplaceWindow::placeControls() {
    double scale = scaleForCaptions();
    // The window never exceeds the screen's available room: where the
    // layout scaled to the font would not fit, the scale is the largest that
    // fits and the font shrinks by as much, so that captions still fit.
    if (const QScreen* s = screen()) {
        const QRect avail = s->availableGeometry();
        // Before the window is first shown its frame is not known: a title
        // bar's worth is kept free.
        QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
        if (frame.isNull()) {
            const int title = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
            frame = QMargins(4, title + 4, 4, 4);
        }
        const QSize unit = metrics_.withScale(1.0).size(kClientWidth, kClientHeight);
        const auto largestFitting = [&] {
            const int barsHeight = menuBar_->sizeHint().height() + modesBar_->sizeHint().height();
            return std::min(double(avail.width() - frame.left() - frame.right()) / unit.width(),
                            double(avail.height() - frame.top() - frame.bottom() - barsHeight) / unit.height());
        };
        const QFont baseFont = font();
        for (int round = 0; round < 4 && scale > largestFitting(); ++round) {
            QFont smaller = body_->font();
            const double points = smaller.pointSizeF() > 0 ? smaller.pointSizeF() : baseFont.pointSizeF();
            if (points <= 0)
                break;
            smaller.setPointSizeF(std::max(4.0, points * largestFitting() / scale * (round == 0 ? 1.0 : 0.97)));
            body_->setFont(smaller);
            menuBar_->setFont(smaller);
            modesBar_->setFont(smaller);
            scale = scaleForCaptions();
        }
        scale = std::min(scale, largestFitting());
    }
    metrics_ = metrics_.withScale(scale);

    const QSize client = metrics_.size(kClientWidth, kClientHeight);
    const QSize window(client.width(),
                       client.height() + menuBar_->sizeHint().height() + modesBar_->sizeHint().height());
    // Larger is allowed, the lists taking the extra room; smaller is not.
    setMinimumSize(window);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    resize(window);
    layoutControls(QSize(0, 0));

    // Placed in twips from the screen's top-left corner, kept on the screen.
    const TwipsMetrics unscaled = metrics_.withScale(1.0);
    QPoint pos(unscaled.x(kWindowLeft), unscaled.y(kWindowTop));
    if (const QScreen* s = screen()) {
        const QRect avail = s->availableGeometry();
        pos += s->geometry().topLeft();
        pos.setX(std::max(avail.left(), std::min(pos.x(), avail.right() + 1 - window.width())));
        pos.setY(std::max(avail.top(), std::min(pos.y(), avail.bottom() + 1 - window.height())));
    }
    move(pos);
}

void FindReplaceWindow::layoutControls(QSize extra) {
    extra = extra.expandedTo(QSize(0, 0));
    const int dx = extra.width();
    const int dy = extra.height();
    const int dirGrows = dy / 2;
    for (const ControlPlace& p : kPlaces) {
        QRect r = metrics_.rect(p.left, p.top, p.width, p.height);
        const std::string_view name(p.name);
        // The directory and file lists share the extra height, the target
        // list takes all the extra width and height.
        if (name == "Dir1") {
            r.setHeight(r.height() + dirGrows);
        } else if (name == "Label4") {
            r.translate(0, dirGrows);
        } else if (name == "File1") {
            r.translate(0, dirGrows);
            r.setHeight(r.height() + dy - dirGrows);
        } else if (name == "List1") {
            r.setSize(r.size() + QSize(dx, dy));
        } else if (name == "Label3") {
            r.setWidth(r.width() + dx);
        }
        // Under a fractional device pixel ratio (1.5 at QT_FONT_DPI=144) a
        // frame whose bottom edge falls between device pixels loses its
        // bottom line: the lists end on a whole device pixel.
        if (name == "Dir1" || name == "File1" || name == "List1")
            r.setBottom(wholeDevicePixel(r.bottom() + 1, devicePixelRatioF()) - 1);
        body_->findChild<QWidget*>(QString::fromLatin1(p.name))->setGeometry(r);
    }
    // The divider runs the full height of the client area, centred on its x.
    const QSize client = metrics_.size(kClientWidth, kClientHeight) + extra;
    auto* line1 = body_->findChild<QFrame*>(QStringLiteral("Line1"));
    line1->setGeometry(metrics_.x(kDividerX) - 1, 0, 3, client.height());
    alignLabelsWithFields();

    const int menuHeight = menuBar_->sizeHint().height();
    const int modesHeight = modesBar_->sizeHint().height();
    menuBar_->setGeometry(0, 0, client.width(), menuHeight);
    modesBar_->setGeometry(0, menuHeight, client.width(), modesHeight);
    body_->setGeometry(QRect(QPoint(0, menuHeight + modesHeight), client));
    if (label3_)
        showTargetCount(list1_->count());
}

void FindReplaceWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (body_ && list1_)
        layoutControls(size() - minimumSize());
}

void FindReplaceWindow::alignLabelsWithFields() {
    for (const auto& [labelName, fieldName] : kLabelRows) {
        auto* label = body_->findChild<QLabel*>(QString::fromLatin1(labelName));
        auto* field = body_->findChild<QLineEdit*>(QString::fromLatin1(fieldName));
        const QFontMetrics fm = label->fontMetrics();
        const int textTop = field->y() + lineEditBaseline(field) - fm.ascent();
        QRect r = label->geometry();
        if (textTop < r.top())
            r.moveTop(textTop);
        const int margin = textTop - r.top();
        label->setContentsMargins(0, margin, 0, 0);
        r.setHeight(std::max(r.height(), margin + fm.height()));
        label->setGeometry(r);
    }
    // The check box centres its caption, as the status line centres its
    // text: sharing the line's top and height puts both on one baseline.
    QRect check = check1_->geometry();
    check.setTop(text8_->y());
    check.setHeight(std::max(text8_->height(), check1_->height()));
    check1_->setGeometry(check);
}

void FindReplaceWindow::connectControls() {
    connect(drive1_, &DriveChooser::driveChosen, dir1_, &DirList::setPath);
    connect(dir1_, &DirList::pathChanged, file1_, &FileList::setPath);
    connect(dir1_, &DirList::pathChanged, drive1_, &DriveChooser::showDriveOf);
    connect(file1_, &FileList::filesActivated, list1_, &TargetList::addPaths);
    connect(list1_, &TargetList::countChanged, this, &FindReplaceWindow::showTargetCount);
    connect(clear_, &QPushButton::clicked, list1_, &TargetList::clear);
    connect(command1_, &QPushButton::clicked, this, &FindReplaceWindow::findAndReplace);
    connect(command2_, &QPushButton::clicked, this, &FindReplaceWindow::close);
    connect(command3_, &QPushButton::clicked, this, [this] { showAboutBox(this); });
    connect(actionAddFolder_, &QAction::triggered, this, [this] { openAddFolder(dir1_->path(), false); });
    connect(dir1_, &DirList::addFolderRequested, this,
            [this](const QByteArray& folder, bool now) { openAddFolder(folder, now); });
    // Folders dropped or pasted on the list are walked at once with the last
    // settings, as "Add This Folder" does.
    list1_->setFolderHandler([this](const std::vector<QByteArray>& folders) {
        if (addFolderDialog_ && addFolderDialog_->isWalking())
            return tr("a folder, not added: another folder is being added; drop it again when that is done");
        openAddFolders(folders, true);
        return QString();
    });
    connect(actionQuit_, &QAction::triggered, this, &FindReplaceWindow::close);
    connect(actionClearList_, &QAction::triggered, list1_, &TargetList::clear);
    connect(actionAbout_, &QAction::triggered, this, [this] { showAboutBox(this); });
    connect(actionLastRunResults_, &QAction::triggered, this, &FindReplaceWindow::showResults);
    connect(actionUndoLastRun_, &QAction::triggered, this, &FindReplaceWindow::confirmUndoLastRun);
    connect(actionUndoHistory_, &QAction::triggered, this, &FindReplaceWindow::openUndoHistory);
    connect(stopShortcut_, &QShortcut::activated, this, &FindReplaceWindow::stopRun);
    connect(progressTimer_, &QTimer::timeout, this, &FindReplaceWindow::pollProgress);
    // Only an undo reports its progress by texts; a run is polled.
    connect(actionPreview_, &QAction::triggered, this, &FindReplaceWindow::openPreview);
    connect(check1_, &QCheckBox::toggled, this, &FindReplaceWindow::updateModes);
    connect(runner_.get(), &BatchRunner::statusChanged, this, [this](const QString& status) {
        if (runner_->isUndoing())
            setStatus({groupDigits(status)});
    });
    connect(runner_.get(), &BatchRunner::finished, this, &FindReplaceWindow::onRunFinished);
    if (!journalDir_.empty()) {
        historyReader_ = new HistoryRunner(journalDir_, this);
        historyReader_->setObjectName(QStringLiteral("historyReader"));
        connect(historyReader_, &HistoryRunner::finished, this, [this](const HistoryRunner::Outcome& read) {
            showUndoActions(read.runs);
            if (askUndoWhenRead_) {
                askUndoWhenRead_ = false;
                askUndoLastRun(read);
            }
        });
    }
}

void FindReplaceWindow::openPaths(const std::vector<QByteArray>& paths, const QStringList& refused) {
    list1_->addGiven(paths, refused);
}

void FindReplaceWindow::openAddFolders(const std::vector<QByteArray>& folders, bool now) {
    if (runner_->isRunning())
        return;
    if (!addFolderDialog_) {
        addFolderDialog_ = new AddFolderDialog(list1_, this);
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

void FindReplaceWindow::setStatus(const QStringList& wordings) {
    statusWordings_ = wordings;
    // The room QLineEdit leaves for its text: the text area less its margins.
    const int width = lineEditTextArea(text8_).width() - 4;
    text8_->setText(fitText(text8_->fontMetrics(), width, wordings));
    text8_->setCursorPosition(0);  // should a text not fit after all, its start shows
    text8_->setToolTip(wordings.isEmpty() ? QString() : wordings.first());
}

void FindReplaceWindow::pollProgress() {
    if (!runner_->isRunning() || runner_->isUndoing())
        return;
    const std::size_t entry = std::max<std::size_t>(1, runner_->currentEntry());
    if (runner_->stopRequested()) {
        setStatus(stoppingStatus(entry, runCount_));
        return;
    }
    const int percent = runner_->currentFileBytes() >= kShowPercentFrom ? runner_->percentOfFile() : -1;
    setStatus(workingStatus(entry, runCount_, percent));
}

void FindReplaceWindow::enterRunState(bool stoppable) {
    disabledForRun_.clear();
    actionsDisabledForRun_.clear();
    for (QWidget* w : body_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if ((stoppable && w == command1_) || !w->isEnabled())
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
        command1_->setText(tr("S&top"));
        command1_->setFocus();
    }
    stopShortcut_->setEnabled(stoppable);
    if (history_)
        history_->setBusy(true);
    if (preview_)
        preview_->setRunInProgress(true);
    setCursor(Qt::BusyCursor);
    progressTimer_->start();
}

void FindReplaceWindow::leaveRunState() {
    progressTimer_->stop();
    unsetCursor();
    stopShortcut_->setEnabled(false);
    command1_->setText(tr("Find and Re&place"));
    for (const QPointer<QWidget>& w : std::as_const(disabledForRun_))
        if (w)
            w->setEnabled(true);
    for (const QPointer<QAction>& a : std::as_const(actionsDisabledForRun_))
        if (a)
            a->setEnabled(true);
    disabledForRun_.clear();
    actionsDisabledForRun_.clear();
    if (history_)
        history_->setBusy(false);
    if (preview_)
        preview_->setRunInProgress(false);
}

void FindReplaceWindow::stopRun() {
    if (!runner_->isRunning() || runner_->isUndoing() || runner_->stopRequested())
        return;
    runner_->requestStop();
    pollProgress();
}

tressel::ReplaceSettings FindReplaceWindow::currentSettings() const {
    tressel::ReplaceSettings settings;
    settings.findText = text1_->text().toLocal8Bit().toStdString();
    settings.replacement = text2_->text().toLocal8Bit().toStdString();
    settings.matchCase = check1_->isChecked();
    settings.wholeWords = actionWholeWords_->isChecked();
    settings.preserveCase = actionPreserveCase_->isChecked() && !settings.matchCase;
    settings.regex = actionRegex_->isChecked();
    settings.passLimitText = text7_->text().toLocal8Bit().toStdString();
    if (const QAction* a = encodingGroup_->checkedAction())
        settings.encoding = a->data().toString().toStdString();
    return settings;
}

void FindReplaceWindow::chooseEncoding(const QString& name) {
    // Also a name put in the settings file by hand, under any of its aliases.
    const auto known = tressel::TextEncoding::named(name.toStdString());
    const QString chosen = known ? QString::fromStdString(known->name()) : QStringLiteral("UTF-8");
    for (QAction* a : encodingGroup_->actions()) {
        if (a->data().toString() == chosen) {
            a->setChecked(true);
            return;
        }
    }
    QAction* a = menuBar_->findChild<QMenu*>(QStringLiteral("menuEncoding"))->addAction(chosen);
    a->setCheckable(true);
    a->setData(chosen);
    encodingGroup_->addAction(a);
    a->setChecked(true);
}

void FindReplaceWindow::findAndReplace() {
    if (runner_->isRunning()) {
        stopRun();
        return;
    }
    const tressel::ReplaceSettings settings = currentSettings();
    if (const auto plan = tressel::ReplacePlan::prepare(settings); !plan) {
        showWarning(refusalText(plan.error()));
        return;
    }
    std::vector<std::string> targets = list1_->paths();
    if (targets.empty()) {
        // Nothing is read or written; the status says why nothing happened.
        setStatus({tr("The list is empty: double-click files to add them."), tr("The list is empty.")});
        return;
    }
    rememberTexts();
    startRun(std::move(targets), settings, {});
}

void FindReplaceWindow::openPreview() {
    if (runner_->isRunning())
        return;
    const tressel::ReplaceSettings settings = currentSettings();
    // Refused as the run would refuse them, before any file is read.
    if (const auto plan = tressel::ReplacePlan::prepare(settings); !plan) {
        showWarning(refusalText(plan.error()));
        return;
    }
    if (preview_ == nullptr) {
        preview_ = new PreviewWindow(this);
        connect(preview_, &PreviewWindow::previewAgainRequested, this, &FindReplaceWindow::openPreview);
        connect(preview_, &PreviewWindow::replaceRequested, this,
                [this](const std::vector<std::string>& targets, const tressel::ReplaceSettings& previewSettings,
                       const std::vector<tressel::FileIdentity>& previewed) {
                    startRun(targets, previewSettings, previewed);
                });
    }
    preview_->show();
    preview_->raise();
    preview_->activateWindow();
    preview_->startPreview(list1_->paths(), settings);
}

void FindReplaceWindow::startRun(std::vector<std::string> targets, const tressel::ReplaceSettings& settings,
                                 std::vector<tressel::FileIdentity> previewed) {
    if (runner_->isRunning())
        return;
    focusBeforeRun_ = focusWidget();
    runCount_ = targets.size();
    tressel::JournalLimits limits;
    limits.maxKeptBytes = settings_->journalMaxKeptMiB() << 20;
    runner_->setJournalLimits(limits);
    if (!runner_->start(std::move(targets), settings, journalDir_, std::move(previewed))) {
        showWarning(tr("The run could not be started: the system has no resources for another thread."));
        return;
    }
    enterRunState(true);
    setStatus(workingStatus(1, runCount_));
}

void FindReplaceWindow::onRunFinished(const BatchOutcome& outcome) {
    leaveRunState();
    if (focusBeforeRun_)
        focusBeforeRun_->setFocus();

    const bool closing = closeAfterRun_;
    if (!outcome.error.isEmpty()) {
        // The whole reason in the tooltip, a short word on the line.
        setStatus({outcome.error, outcome.kind == BatchOutcome::Kind::Run ? tr("Run stopped") : tr("Nothing undone")});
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
        if (outcome.kind == BatchOutcome::Kind::Run) {
            setStatus(runEndStatus(outcome.report));
            results_->showReport(outcome.report, statusWordings_.first(), context);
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
    showUndoActions(outcome.history);
    if (history_)
        history_->refresh();
    emit runFinished();
    if (closing)
        close();
}

void FindReplaceWindow::placeBeside(QWidget* w) const {
    if (w->isVisible() || w->property("placed").toBool())
        return;
    w->setProperty("placed", true);
    // Right of this window where the screen has room, else over its lower
    // part; always on the screen.
    const QRect frame = frameGeometry();
    const QRect avail = screen() ? screen()->availableGeometry() : QRect(QPoint(0, 0), frame.size() * 2);
    // A size set in characters may be too large for a small screen at a high DPI.
    w->resize(w->size().boundedTo(avail.size() * 0.9));
    QPoint pos(frame.right() + 1, frame.top());
    if (pos.x() + w->width() > avail.right() + 1)
        pos = frame.topLeft() + QPoint(frame.width() / 8, frame.height() / 3);
    pos.setX(std::max(avail.left(), std::min(pos.x(), avail.right() + 1 - w->width())));
    pos.setY(std::max(avail.top(), std::min(pos.y(), avail.bottom() + 1 - w->height())));
    w->move(pos);
}

void FindReplaceWindow::showResults() {
    if (!results_)
        return;
    placeBeside(results_);
    results_->show();
    results_->raise();
    results_->activateWindow();
}

void FindReplaceWindow::updateUndoActions() {
    if (runner_->isRunning())
        return;  // the run state holds them disabled
    actionUndoHistory_->setEnabled(!journalDir_.empty());
    if (historyReader_)
        historyReader_->read();  // Undo Last Run follows what it finds
    else
        actionUndoLastRun_->setEnabled(false);
}

void FindReplaceWindow::showUndoActions(const std::vector<tressel::RunSummary>& history) {
    if (runner_->isRunning())
        return;  // the run state holds them disabled
    actionUndoHistory_->setEnabled(!journalDir_.empty());
    actionUndoLastRun_->setEnabled(!history.empty());
}

void FindReplaceWindow::openUndoHistory() {
    if (journalDir_.empty())
        return;
    if (!history_) {
        history_ = new UndoHistoryWindow(journalDir_, this);
        connect(history_, &UndoHistoryWindow::undoRequested, this, &FindReplaceWindow::startUndo);
        connect(history_, &UndoHistoryWindow::historyForgotten, this, &FindReplaceWindow::updateUndoActions);
    }
    history_->setBusy(runner_->isRunning());
    placeBeside(history_);
    history_->show();
    history_->refresh();
    history_->raise();
    history_->activateWindow();
}

void FindReplaceWindow::confirmUndoLastRun() {
    if (runner_->isRunning() || !historyReader_)
        return;
    // The question names the newest run as the journal has it now.
    askUndoWhenRead_ = true;
    historyReader_->read();
}

void FindReplaceWindow::askUndoLastRun(const HistoryRunner::Outcome& read) {
    if (runner_->isRunning())
        return;
    if (!read.newest) {
        if (!read.readError.isEmpty())
            showWarning(tr("The undo history cannot be read: %1").arg(read.readError));
        else if (read.newestError.isEmpty() || read.newestError == QLatin1String(tressel::Journal::kNoRunToUndo))
            showWarning(tr("There is no run to undo."));
        else
            showWarning(tr("The last run cannot be undone: %1").arg(read.newestError));
        return;
    }
    const tressel::RunSummary& run = *read.newest;
    const QString what = tr("“%1” → “%2”")
                             .arg(QString::fromLocal8Bit(run.findText.data(), static_cast<qsizetype>(run.findText.size())),
                                  QString::fromLocal8Bit(run.replacement.data(),
                                                         static_cast<qsizetype>(run.replacement.size())));
    auto* box = new QMessageBox(QMessageBox::Question, tr("Tressel"),
                                tr("Undo the last run, %1 in %2, from %3?")
                                    .arg(what,
                                         tr("%1 files", nullptr,
                                            static_cast<int>(std::min<std::uint64_t>(run.filesRewritten, INT_MAX)))
                                             .arg(groupedNumber(run.filesRewritten)),
                                         QLocale().toString(QDateTime::fromSecsSinceEpoch(run.startedAt),
                                                            QLocale::ShortFormat)),
                                QMessageBox::NoButton, this);
    box->setInformativeText(tr("Each file still exactly as the run left it gets its old content back; "
                               "a file changed since is left as it is."));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setObjectName(QStringLiteral("undoLastRunQuestion"));
    QPushButton* yes = box->addButton(tr("&Undo Run"), QMessageBox::AcceptRole);
    box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(yes);
    const QString runId = QString::fromStdString(run.id);
    connect(box, &QMessageBox::finished, this, [this, box, yes, runId] {
        if (box->clickedButton() == yes)
            startUndo(runId);
    });
    box->open();
}

void FindReplaceWindow::startUndo(const QString& runId) {
    if (runner_->isRunning() || journalDir_.empty())
        return;
    focusBeforeRun_ = focusWidget();
    if (!runner_->startUndo(journalDir_, runId.toStdString())) {
        showWarning(tr("The undo could not be started: the system has no resources for another thread."));
        return;
    }
    enterRunState(false);
    setStatus({tr("Undoing…")});
}

void FindReplaceWindow::askToStopAndClose() {
    if (closeQuestion_) {
        closeQuestion_->raise();
        return;
    }
    const bool undoing = runner_->isUndoing();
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
    box->setDefaultButton(no);
    box->setEscapeButton(no);
    connect(box, &QMessageBox::finished, this, [this, box, yes] {
        if (box->clickedButton() != yes)
            return;
        if (!runner_->isRunning()) {
            close();  // it ended meanwhile
            return;
        }
        closeAfterRun_ = true;
        stopRun();
    });
    closeQuestion_ = box;
    box->open();
}

void FindReplaceWindow::showWarning(const QString& text, const QString& details) {
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Tressel"), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);  // paths and reasons are never markup
    if (!details.isEmpty())
        box->setDetailedText(details);
    box->open();
}

void FindReplaceWindow::closeEvent(QCloseEvent* event) {
    // The window stays until the run has ended; the user decides whether it
    // is stopped first.
    if (runner_->isRunning()) {
        event->ignore();
        askToStopAndClose();
        return;
    }
    saveSettings();
    for (QWidget* w : {static_cast<QWidget*>(results_), static_cast<QWidget*>(history_)})
        if (w)
            w->close();
    QWidget::closeEvent(event);
    // The program ends with its main window, whatever other window exists.
    QCoreApplication::quit();
}
