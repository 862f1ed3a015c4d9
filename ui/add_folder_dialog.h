// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QPointer>
#include <vector>

#include "folder_walker.h"

class QCheckBox;
class QCloseEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TargetList;

// The "Add Folder" window (addFolderDialog): a folder, include and exclude
// patterns and what else to take; "Add" walks the folder in the background
// with a live count of files found, and appends every file found to the
// target list in walk order, the target list refusing those already listed.
// It then says how many were added, how many were already listed, and how
// many were skipped for each reason; folders and files that could not be
// read are listed with the system's reason.
//
// "Stop" ends the walk early and adds the files found until then. Closing
// the window during a walk stops it and adds nothing. The window stays open
// after a walk, for another folder.
class AddFolderDialog : public QDialog {
    Q_OBJECT
public:
    AddFolderDialog(TargetList* targets, QWidget* parent = nullptr);
    ~AddFolderDialog() override;

    // The folder shown; its exact bytes are kept while its text is not edited.
    void setFolder(const QByteArray& folder) { setFolders({folder}); }
    // Several folders, walked one after the other, shown separated by "; ".
    void setFolders(const std::vector<QByteArray>& folders);
    // The folders set, or the one typed once the text was edited.
    std::vector<QByteArray> folders() const;
    void setSettings(const AddFolderSettings& settings);
    // The patterns and choices as they stand in the window.
    AddFolderSettings settings() const;
    bool isWalking() const;

public slots:
    // Walks the folder shown, as "Add" does.
    void startWalk();

signals:
    // A walk started with these settings.
    void settingsUsed(const AddFolderSettings& settings);
    // A walk ended and its files are in the target list (or it failed), and
    // the summary is shown.
    void walkFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void browse();
    void onProgress(quint64 found);
    void onFinished(const FolderWalkOutcome& outcome);
    void setWalking(bool walking);
    // Grows the window when a longer status or the problems list needs more
    // height than it has, so that no row is squeezed.
    void growToFit();

    QPointer<TargetList> targets_;
    FolderWalker walker_;
    std::vector<QByteArray> folders_;  // exact bytes behind folderEdit_'s text
    QString foldersText_;              // the text shown for folders_
    bool discardWalk_ = false;         // the window was closed during the walk
    QLineEdit* folderEdit_ = nullptr;
    QPushButton* browseButton_ = nullptr;
    QLineEdit* includeEdit_ = nullptr;
    QLineEdit* excludeEdit_ = nullptr;
    QCheckBox* hiddenCheck_ = nullptr;
    QCheckBox* binaryCheck_ = nullptr;
    QCheckBox* gitIgnoredCheck_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QPlainTextEdit* problemsView_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
};

// The summary shown after a walk: files added, already listed, and skipped
// by reason (only reasons that occurred), e.g. "Added 12 files; 3 were
// already listed. Skipped 5: 4 hidden, 1 binary."
QString addFolderSummary(const FolderWalkOutcome& outcome, int added);
