// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "preview_models.h"
#include "preview_runner.h"
#include "tressel/batch.h"
#include "tressel/preview.h"
#include "tressel/replace.h"

class QAbstractItemView;
class QAction;
class QBoxLayout;
class QLineEdit;
class QLabel;
class QProgressBar;
class QPushButton;
class QResizeEvent;
class QTimer;
class QTreeView;
class WrappedLabel;

class PreviewMatchModel;

// The preview window: what a run with the given settings and list would do,
// file by file, before anything is written.
//
// Lists every previewed entry with its count and a check box (the files the
// run would change, all checked; apart from them, greyed, the entries it
// would not change and why), the totals, and for the selected file its
// matches, each line before and after with the change highlighted. Each file
// row expands into its matches, each with a check box (the file's box is
// checked, unchecked or partly checked over them); a filter narrows the list
// to files or lines holding a text. The preview runs on a worker thread and
// the lists fill in as it goes; Stop ends it once the file being read is in
// (that file not listed). "Replace Checked" asks for the real run over the
// files with a checked match, with the settings the preview used, the
// identity each file had when it was previewed and the plan of its checked
// matches (replaceRequested); a file changed since is then left as it is by
// the run. Once any run or undo has happened since the preview was made
// (markOutOfDate), it says so and replaces nothing.
//
// A match opens in the user's editor (UserSettings::editorCommand) on a
// double-click, Enter or from the context menu; "Save as Patch…" writes the
// checked changes as a unified diff; Copy puts the selected rows on the
// clipboard.
class PreviewWindow : public QWidget {
    Q_OBJECT
public:
    explicit PreviewWindow(QWidget* parent = nullptr);
    ~PreviewWindow() override;

    // Shows what a run of settings over targets would do, replacing what
    // the window showed. A preview in progress is stopped first.
    // `walked`: see tressel::PreviewOptions::walked.
    void startPreview(std::vector<std::string> targets, const tressel::ReplaceSettings& settings,
                      std::vector<tressel::WalkedTargets> walked = {});
    bool isPreviewing() const;
    // While a run is in progress no other run can be asked for.
    void setRunInProgress(bool running);
    // A run or undo has happened since the preview shown was made: it no
    // longer tells what a run would do, and is not replaced from.
    void markOutOfDate();
    bool isOutOfDate() const { return outOfDate_; }
    // The checked matches of the last Replace Checked, one list per target
    // handed to the run, as the preview showed them.
    const std::vector<std::shared_ptr<const std::vector<tressel::PreviewMatch>>>& handedMatches() const {
        return handed_;
    }
    // The selected rows as plain text, one line each, as Copy puts them.
    QString selectedText() const;

signals:
    // The user asked to replace in the checked files (targets, in list
    // order), with the preview's settings; one identity per target.
    // `plans`: one per target, the checked matches.
    void replaceRequested(const std::vector<std::string>& targets, const tressel::ReplaceSettings& settings,
                          const std::vector<tressel::FileIdentity>& previewed,
                          const std::vector<std::optional<tressel::FilePlan>>& plans);
    // The user asked to preview again, with the settings and list as they
    // are now in the main window.
    void previewAgainRequested();
    // The preview ended (also when stopped or refused) and the window shows
    // all of it.
    void previewFinished();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Space on any column of a row sets the row's box.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The button row in one line where the window is wide enough, else its
    // two groups (checking, commands) one above the other, each also upright
    // when even that is too narrow.
    void arrangeButtons();
    void createControls();
    void begin(std::vector<std::string> targets, const tressel::ReplaceSettings& settings,
               std::vector<tressel::WalkedTargets> walked);
    void onEntries(std::vector<PreviewRunner::Entry>& entries);
    void onFinished(const PreviewRunner::Outcome& outcome);
    void showMatchesOf(const QModelIndex& index);
    // Until the user picks a file, the top row (the first file the run
    // would change, once one is in) is the selected one.
    void selectTopRow();
    void replaceChecked();
    void savePatch();
    void copySelected();
    // The match at index of either list (or the current one's), opened in
    // the editor; nothing for a file row.
    void openMatch(const QModelIndex& index);
    void showContextMenu(QAbstractItemView* view, const QPoint& at);
    // The file row and the match of index in either list; nullopt for none.
    struct MatchAt {
        int fileRow = -1;
        std::size_t match = 0;
    };
    std::optional<MatchAt> matchAt(const QModelIndex& index) const;
    std::optional<MatchAt> currentMatch() const;
    void checkLine(bool on);
    void checkFile(bool on);
    // Refuses, saying why, a plan that cannot be exact, and completes the
    // plans of the checked files whose matches were not all listed.
    bool planIsExact(PreviewFileModel::Plan& plan, const QString& title);
    void updateTotals();
    void updateButtons();
    // Shows how far the preview is within a large file being read.
    void pollProgress();

    PreviewRunner runner_;
    PreviewFileModel* files_ = nullptr;
    PreviewMatchModel* matches_ = nullptr;
    QLabel* settingsLabel_ = nullptr;
    QLabel* totalsLabel_ = nullptr;
    QLabel* progressLabel_ = nullptr;
    WrappedLabel* matchesLabel_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QTimer* progressTimer_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* checkAll_ = nullptr;
    QPushButton* uncheckAll_ = nullptr;
    QPushButton* previewAgain_ = nullptr;
    QPushButton* replace_ = nullptr;
    QPushButton* savePatch_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QAction* checkLine_ = nullptr;
    QAction* uncheckLine_ = nullptr;
    QAction* checkFile_ = nullptr;
    QAction* uncheckFile_ = nullptr;
    QAction* openInEditor_ = nullptr;
    QAction* copy_ = nullptr;
    QAbstractItemView* menuView_ = nullptr;  // the list the context menu is for
    QPushButton* close_ = nullptr;
    QTreeView* fileView_ = nullptr;
    QTreeView* matchView_ = nullptr;

    tressel::ReplaceSettings settings_;  // those of the preview shown
    std::size_t entryCount_ = 0;         // listed in the preview shown
    std::size_t entriesDone_ = 0;
    bool capped_ = false;
    bool replaced_ = false;     // the preview shown was used for a run
    bool runInProgress_ = false;
    bool outOfDate_ = false;
    std::vector<std::shared_ptr<const std::vector<tressel::PreviewMatch>>> handed_;
    bool followTop_ = true;       // no file picked by the user since the preview began
    bool movingSelection_ = false;  // the window, not the user, moves the current row
    QString endNote_;
    // A preview asked for while one was still stopping.
    struct Request {
        std::vector<std::string> targets;
        tressel::ReplaceSettings settings;
        std::vector<tressel::WalkedTargets> walked;
    };
    std::optional<Request> next_;
    QWidget* content_ = nullptr;  // holds the controls, inside a scroll area
    QBoxLayout* buttonRows_ = nullptr;
    QBoxLayout* checkButtons_ = nullptr;
    QBoxLayout* commandButtons_ = nullptr;
};
