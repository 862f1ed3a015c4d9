// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "preview_runner.h"
#include "tressel/batch.h"
#include "tressel/replace.h"

class QBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QResizeEvent;
class QTimer;
class QTreeView;
class PreviewFileModel;
class PreviewMatchModel;

// The preview window: what a run with the given settings and list would do,
// file by file, before anything is written.
//
// Lists every previewed entry with its count and a check box (the files the
// run would change, all checked; apart from them, greyed, the entries it
// would not change and why), the totals, and for the selected file its
// matches, each line before and after with the change highlighted. The
// preview runs on a worker thread and the lists fill in as it goes; Stop ends
// it once the file being read is in (that file not listed). "Replace in
// Checked Files" asks for the real run over exactly the checked files, with
// the settings the preview used and the identity each file had when it was
// previewed (replaceRequested); a file changed since is then left as it is
// by the run.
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

signals:
    // The user asked to replace in the checked files (targets, in list
    // order), with the preview's settings; one identity per target.
    void replaceRequested(const std::vector<std::string>& targets, const tressel::ReplaceSettings& settings,
                          const std::vector<tressel::FileIdentity>& previewed);
    // The user asked to preview again, with the settings and list as they
    // are now in the main window.
    void previewAgainRequested();
    // The preview ended (also when stopped or refused) and the window shows
    // all of it.
    void previewFinished();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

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
    QLabel* matchesLabel_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QTimer* progressTimer_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* checkAll_ = nullptr;
    QPushButton* uncheckAll_ = nullptr;
    QPushButton* previewAgain_ = nullptr;
    QPushButton* replace_ = nullptr;
    QPushButton* close_ = nullptr;
    QTreeView* fileView_ = nullptr;
    QTreeView* matchView_ = nullptr;

    tressel::ReplaceSettings settings_;  // those of the preview shown
    std::size_t entryCount_ = 0;         // listed in the preview shown
    std::size_t entriesDone_ = 0;
    bool capped_ = false;
    bool replaced_ = false;     // the preview shown was used for a run
    bool runInProgress_ = false;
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
