// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QComboBox>

// The drive chooser (Drive1): the mounted volumes on Linux, the drives on
// Windows. Choosing a volume that can be read emits driveChosen with its root;
// one that is not ready or cannot be read shows a message and the chooser
// goes back to the volume it had.
//
// The volumes are those QStorageInfo::mountedVolumes() reports as valid whose
// root is a directory, each root once, ordered by root path; "/" is always among them. The
// list is read again each time the chooser opens. Each item holds its root
// path's bytes in Qt::UserRole.
class DriveChooser : public QComboBox {
    Q_OBJECT
public:
    explicit DriveChooser(QWidget* parent = nullptr);

    // Root path of the chosen volume, as raw file-name bytes.
    QByteArray currentDrive() const;
    // Selects, without emitting driveChosen, the volume that holds path: the
    // one whose root is the longest leading run of path's components.
    void showDriveOf(const QByteArray& path);
    // Reloads the list of volumes, keeping the volume of the last path given
    // to showDriveOf (else the one shown) selected.
    void refresh();

    void showPopup() override;

signals:
    void driveChosen(const QByteArray& rootPath);

private:
    void choose(int index);
    int indexHolding(const QByteArray& path) const;

    int shownIndex_ = -1;
    QByteArray shownPath_;
};
