#pragma once

#include <QByteArray>
#include <QComboBox>

// The drive chooser (Drive1): the mounted volumes on Linux, the drives on
// Windows. Choosing a volume that can be read emits driveChosen with its root;
// one that is not ready or cannot be read shows a message and the chooser
// goes back to the volume it had.
class DriveChooser : public QComboBox {
    Q_OBJECT
public:
    explicit DriveChooser(QWidget* parent = nullptr);

    // Root path of the chosen volume, as raw file-name bytes.
    QByteArray currentDrive() const;
    // Selects, without emitting driveChosen, the volume that holds path.
    void showDriveOf(const QByteArray& path);
    // Reloads the list of volumes.
    void refresh();

signals:
    void driveChosen(const QByteArray& rootPath);
};
