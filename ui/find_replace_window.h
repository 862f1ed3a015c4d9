// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "folder_walker.h"
#include "tressel/batch.h"
#include "twips.h"

class AddFolderDialog;
class DirList;
class DriveChooser;
class FileList;
class LineBreakField;
class MainWindowLayout;
class PresetMenu;
class PreviewWindow;
class QAction;
class QActionGroup;
class QCheckBox;
class QCloseEvent;
class QLabel;
class QLineEdit;
class QMenuBar;
class QMessageBox;
class QPushButton;
class QResizeEvent;
class QShortcut;
class QToolButton;
class ResultsWindow;
class RulesModel;
class RulesWindow;
class RunController;
class TargetList;
class UndoActions;
class UndoHistoryWindow;
class UserSettings;
struct BatchOutcome;

namespace tressel {
struct Error;
struct FileIdentity;
struct PreviewMatch;
struct Preset;
struct ReplaceSettings;
}  // namespace tressel

// The main window (findRfrm): the file browser on the left, the replacement
// settings, the status line, the commands and the target list on the right.
//
// The controls sit at fixed positions given in twips (MainWindowLayout). The
// client area (the `body` widget) has at least the layout's size, except on a
// screen too small for it, where the lists give up height and the rest
// scrolls; the window can be made larger, the lists taking the extra room. A menu bar above it
// holds what goes beyond the client area's commands.
//
// "Find and Replace" checks the settings, then runs the batch on a worker
// thread (RunController), keeping an undo journal under the user's state
// directory. During
// the run the button reads "Stop" and, with Esc, stops the run; the rest of
// the window takes no input but keeps painting and polls the run's progress
// for the status line. A close request during a run asks whether to stop it
// and close. The run's account goes to the results window, which opens by
// itself when something failed or the run was stopped, and otherwise is a
// menu item away. Edit → Undo Last Run and Undo History… (UndoActions) take
// runs back from the journal, on the worker thread too. Closing the window
// ends the program.
//
// Every status fits the status line: the longest wording that fits is shown,
// the full text is its tooltip and the results window's headline.
//
// Between the menu bar and the client area, a row of toggle buttons turns on
// the search modes (Whole Words, Preserve Case, Regular Expression), mirrored
// by the Search menu and shown in words at the row's end; Preserve Case is
// disabled while Match Case is on, since it needs the case ignored.
//
// Search → Rules… opens the rule list (RulesWindow). While it holds an
// enabled rule, Find and Replace and Preview run the rules and not the Find
// and Replace fields, which are disabled (keeping their texts for when the
// list is cleared); the modes row says "Replacing by N rules" and the
// fields' tooltips say why they are off. Search → Presets (PresetMenu) saves
// and loads the search with Add Folder's filters.
//
// Search → Preview… (F5) checks the settings the same way and opens the
// preview window on the list; its "Replace in Checked Files" runs here like
// "Find and Replace" (journal and results window included), over the
// checked files with the preview's settings.
class FindReplaceWindow : public QWidget {
    Q_OBJECT
public:
    explicit FindReplaceWindow(QWidget* parent = nullptr);
    ~FindReplaceWindow() override;

    // The factor the layout was scaled by (across, where the height has a
    // factor of its own) so that every caption fits in the user's font (>= 1).
    double layoutScale() const { return metrics().scale(); }
    // The conversion used for the layout: the screen's DPI and layoutScale().
    const TwipsMetrics& metrics() const;
    // Whether the screen is too narrow for the table even squeezed, so that
    // the right column's rows wrap.
    bool layoutReflowed() const;
    // True from the moment a run starts until its outcome has been shown.
    bool isRunning() const;
    // The client area: every control of the fixed layout, below the menu bar
    // and the search modes' row.
    QWidget* clientArea() const { return body_; }
    // The row of search-mode toggles between the menu bar and the client area.
    QWidget* modesBar() const { return modesBar_; }
    // The add-folder settings last used (kept for a folder added otherwise,
    // such as by a drop); all empty and off at first.
    const AddFolderSettings& addFolderSettings() const { return addFolderSettings_; }
    void setAddFolderSettings(const AddFolderSettings& settings) { addFolderSettings_ = settings; }
    // Opens the add-folder window (File, Add Folder…) on folder with the last
    // settings; with `now` its walk starts at once. Nothing during a run or
    // while that window walks.
    void openAddFolder(const QByteArray& folder, bool now) { openAddFolders({folder}, now); }
    // The same for several folders, walked one after the other (a drop).
    void openAddFolders(const std::vector<QByteArray>& folders, bool now);
    // Adds full paths as a drop on the target list does: files to the list,
    // folders walked at once with the last add-folder settings, the rest
    // refused with a message that lists `refused` first.
    void openPaths(const std::vector<QByteArray>& paths, const QStringList& refused = {});
    // The window holding the last run's account, once there was a run.
    ResultsWindow* resultsWindow() const { return results_; }
    // The undo history window, once it was opened.
    UndoHistoryWindow* undoHistoryWindow() const;
    // The status line's whole text (what its tooltip shows).
    QString fullStatus() const;
    // The preview window, once Preview... has opened it.
    PreviewWindow* previewWindow() const { return preview_; }
    // The rule list, and its window once Search → Rules… has opened it.
    RulesModel* rulesModel() const { return rulesModel_; }
    RulesWindow* rulesWindow() const;
    // Search → Presets.
    PresetMenu* presetMenu() const { return presets_; }
    // The search as it stands with Add Folder's filters, as a preset holds it.
    tressel::Preset currentPreset() const;
    // Takes a preset's search and filters into the fields, modes, rule list
    // and Add Folder's settings.
    void applyPreset(const tressel::Preset& preset);

signals:
    // Emitted when a run has ended and the window takes input again, after
    // the status line shows the last status and any message box is open.
    void runFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls();
    void createMenuBar();
    void createModesBar();
    // Follows Match Case and the toggles: Preserve Case's state, the words
    // that name the active modes.
    void updateModes();
    // Follows the rule list: the fields' state and the modes row.
    void updateRulesState();
    void openRules();
    // A rule of the list in use that the run would refuse: shown, true.
    bool refuseBadRule();
    // Checks the encoding `name` in its menu, adding it when it is not
    // offered there but is a known encoding; UTF-8 otherwise, and false.
    bool chooseEncoding(const QString& name);
    // Says in the status line which remembered settings cannot be used (an
    // unknown encoding, a pattern that no longer parses); nothing when all can.
    void sayUnusableSettings(bool encodingKnown);
    void connectControls();
    void findAndReplace();
    tressel::ReplaceSettings currentSettings() const;
    void openPreview();
    void editTextsAcrossLines();
    void startRun(std::vector<std::string> targets, const tressel::ReplaceSettings& settings,
                  std::vector<tressel::FileIdentity> previewed,
                  std::vector<std::optional<tressel::FilePlan>> plan = {});
    void startUndo(const QString& runId);
    void startRedo();
    // Everything but the Stop button (when there is one) and the commands
    // that only look takes no input while a run or an undo is in progress.
    void enterRunState(bool stoppable);
    void leaveRunState();
    void setStatus(const QStringList& wordings);
    void onRunFinished(const BatchOutcome& outcome);
    void showResults();
    void askToStopAndClose();
    QMessageBox* showWarning(const QString& text, const QString& details = QString());
    // A refused setting: its words, then the focus in the field at fault.
    void showRefusal(const tressel::Error& error);
    // Where the focus goes back to after a run or an undo: where the user
    // was, else the find field.
    void rememberFocus();
    void restoreFocus();
    // targetCountLabel_'s caption for a list of count entries.
    QString targetCountText(int count) const;
    void showTargetCount(int count);
    // Fields, folder and position as saved by an earlier start; the initial
    // state where nothing was saved.
    void restoreSettings();
    void saveSettings();
    // Puts the find and replacement texts of a run about to start (from
    // here or from the preview) into their histories, the find text with its
    // modes, and saves.
    void rememberTexts(const tressel::ReplaceSettings& used);
    // A find text picked from the history brings back the modes it was used with.
    void applyFindModes(const QString& text);
    // The rules window's list, kept in the settings between starts.
    void restoreRules();
    void saveRules();

    std::unique_ptr<MainWindowLayout> layout_;
    bool refitPending_ = false;  // a change of font or style is to be laid out
    QWidget* body_ = nullptr;  // holds every control; disabled during a run
    QMenuBar* menuBar_ = nullptr;
    // Menu commands, each also found by its object name.
    QAction* actionAddFolder_ = nullptr;
    QAction* actionQuit_ = nullptr;
    QAction* actionUndoLastRun_ = nullptr;
    QAction* actionUndoHistory_ = nullptr;
    QAction* actionClearList_ = nullptr;
    QAction* actionPreview_ = nullptr;
    QAction* actionRules_ = nullptr;
    QAction* actionLastRunResults_ = nullptr;
    QAction* actionAbout_ = nullptr;
    QAction* actionWholeWords_ = nullptr;
    QAction* actionPreserveCase_ = nullptr;
    QAction* actionRegex_ = nullptr;
    // Search → Line Ends Match Any Style, and Edit Texts Across Lines…,
    // which opens a LineTextsDialog on the find and replacement texts.
    QAction* actionAnyLineEnd_ = nullptr;
    QAction* actionKeepTimes_ = nullptr;
    QAction* actionRedoLastUndo_ = nullptr;  // Edit → Redo Last Undo  // Search → Keep Files' Times
    QAction* actionEditLines_ = nullptr;
    QWidget* modesBar_ = nullptr;
    QToolButton* wholeWordsButton_ = nullptr;
    QToolButton* preserveCaseButton_ = nullptr;
    QToolButton* regexButton_ = nullptr;
    QLabel* modesLabel_ = nullptr;
    // Search → Encoding for Files Without a Mark: one checkable action per
    // encoding, its name as data.
    QActionGroup* encodingGroup_ = nullptr;
    // Search → Automatic Encoding, above it: UTF-8 where a file is valid UTF-8.
    QAction* actionEncodingAutomatic_ = nullptr;
    // Search → Regular Expression Engine: RE2 and PCRE2, exclusive.
    QAction* actionEngineRe2_ = nullptr;
    QAction* actionEnginePcre2_ = nullptr;
    // The client area's controls (object names Drive1, Dir1, File1, List1,
    // Text1, Text2, Text7, Text8, Check1, Command1, Command2, Command3, C,
    // Label3).
    DriveChooser* driveChooser_ = nullptr;
    DirList* dirList_ = nullptr;
    FileList* fileList_ = nullptr;
    TargetList* targetList_ = nullptr;
    QLineEdit* findText_ = nullptr;
    QLineEdit* replaceText_ = nullptr;
    // The texts the find and replacement fields hold, line breaks and all.
    LineBreakField* findLines_ = nullptr;
    LineBreakField* replaceLines_ = nullptr;
    QLineEdit* passLimit_ = nullptr;
    QLineEdit* statusLine_ = nullptr;
    QCheckBox* matchCase_ = nullptr;
    QPushButton* findReplaceButton_ = nullptr;  // reads "Stop" during a run
    QPushButton* closeButton_ = nullptr;
    QPushButton* aboutButton_ = nullptr;
    QPushButton* clearButton_ = nullptr;
    QLabel* targetCountLabel_ = nullptr;
    QPointer<QWidget> focusBeforeRun_;
    QPointer<QWidget> focusBeforeButton_;  // what had the focus before Find and Replace took it
    QMetaObject::Connection focusWatch_;    // follows the focus for focusBeforeButton_
    bool buttonFocusedByMnemonic_ = false;
    PreviewWindow* preview_ = nullptr;  // a child window, made on first use
    // The matches a reviewed run in progress was handed, one list per entry.
    std::vector<std::shared_ptr<const std::vector<tressel::PreviewMatch>>> runLines_;
    RulesModel* rulesModel_ = nullptr;
    QPointer<RulesWindow> rulesWindow_;  // made on first use
    PresetMenu* presets_ = nullptr;
    QPointer<AddFolderDialog> addFolderDialog_;
    AddFolderSettings addFolderSettings_;

    std::unique_ptr<UserSettings> settings_;
    std::string journalDir_;  // empty: no journal is kept
    ResultsWindow* results_ = nullptr;
    QShortcut* stopShortcut_ = nullptr;
    QPointer<QMessageBox> closeQuestion_;
    QStringList statusWordings_;
    // What a run disabled, to be enabled again after it.
    QList<QPointer<QWidget>> disabledForRun_;
    QList<QPointer<QAction>> actionsDisabledForRun_;

    std::unique_ptr<RunController> run_;
    UndoActions* undoActions_ = nullptr;
};
