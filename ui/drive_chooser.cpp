// SPDX-License-Identifier: Apache-2.0
#include "drive_chooser.h"

#include "file_list.h"

#include <QFile>
#include <QSignalBlocker>
#include <QStorageInfo>

#include <algorithm>
#include <utility>
#include <vector>

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

// Fills a combo box with the mounted volumes and turns the user's pick into driveChosen once the
// volume's root has been opened as a test. refresh rebuilds the items, indexHolding maps a path to
// the deepest volume that holds it, and choose vets a pick. Two fields carry state between them:
// shownIndex_ is the last accepted item, which a refused pick falls back to, and shownPath_ is the
// path that refresh selects by after the items were rebuilt.
DriveChooser::DriveChooser(QWidget* parent) : QComboBox(parent) {
    refresh();
    connect(this, &QComboBox::activated, this, &DriveChooser::choose);
}

QByteArray DriveChooser::currentDrive() const { return currentData(Qt::UserRole).toByteArray(); }

void DriveChooser::showDriveOf(const QByteArray& path) {
    shownPath_ = absoluteCleanPath(path);
    const int index = indexHolding(shownPath_);
    if (index < 0) return;
    const QSignalBlocker blocker(this);
    setCurrentIndex(index);
    shownIndex_ = index;
}

void DriveChooser::refresh() {
    const QByteArray previous = currentDrive();
    std::vector<std::pair<QByteArray, QString>> volumes;
    bool haveRoot = false;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid()) continue;
        const QByteArray root = QFile::encodeName(volume.rootPath());
        // Mounts stacked on one mount point are one volume to browse.
        if (std::any_of(volumes.begin(), volumes.end(), [&](const auto& v) { return v.first == root; })) continue;
        // A bind-mounted file is a mount point too, but nothing to browse.
        struct stat st {};
        // A root that stat cannot examine stays in the list; choose reports the trouble when it is
        // picked.
        if (::stat(root.constData(), &st) == 0 && !S_ISDIR(st.st_mode)) continue;
        const QString name = volume.name();
        volumes.emplace_back(root, name.isEmpty() || name == volume.rootPath()
                                       ? volume.rootPath()
                                       : tr("%1 [%2]").arg(volume.rootPath(), name));
        haveRoot = haveRoot || root == "/";
    }
    // The selection at the end of refresh falls back to "/", so that item has to exist.
    if (!haveRoot) volumes.emplace_back("/", QStringLiteral("/"));
    std::sort(volumes.begin(), volumes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    // Clearing and refilling moves the current index, which listeners must not take for a change
    // of volume.
    const QSignalBlocker blocker(this);
    clear();
    for (const auto& [root, text] : volumes) addItem(text, root);
    // If /mnt/usb has gone, a shown path /mnt/usb/a now selects the volume around it, in the end
    // "/".
    int index = shownPath_.isEmpty() ? findData(previous) : indexHolding(shownPath_);
    if (index < 0) index = findData(QByteArray("/"));
    setCurrentIndex(index);
    shownIndex_ = index;
}

void DriveChooser::showPopup() {
    refresh();
    QComboBox::showPopup();
}

int DriveChooser::indexHolding(const QByteArray& path) const {
    int best = -1;
    qsizetype bestLength = -1;
    for (int i = 0; i < count(); ++i) {
        const QByteArray root = itemData(i, Qt::UserRole).toByteArray();
        // The root is compared with a slash behind it, so "/mnt/a" holds "/mnt/a/x" but not
        // "/mnt/ab".
        const bool holds = root == "/" || path == root || path.startsWith(joinPath(root, {}));
        if (holds && root.size() > bestLength) {
            best = i;
            bestLength = root.size();
        }
    }
    return best;
}

void DriveChooser::choose(int index) {
    const QByteArray root = itemData(index, Qt::UserRole).toByteArray();
    // For a directory that is no longer a mount point QStorageInfo describes the volume around it,
    // hence the comparison of root paths below.
    const QStorageInfo volume(QFile::decodeName(root));
    QString problem;
    // The root directory is always there to browse, even where it is not itself a mount point (a chroot).
    const bool mounted = root == "/" || (volume.isValid() && volume.isReady() && QFile::encodeName(volume.rootPath()) == root);
    if (!mounted) {
        problem = tr("The volume \"%1\" is not ready or is no longer mounted.").arg(QFile::decodeName(root));
    } else if (DIR* handle = ::opendir(root.constData())) {
        ::closedir(handle);
    } else {
        // Saved at once, since building the message may change errno.
        const int error = errno;
        problem = tr("The volume \"%1\" cannot be read: %2.").arg(QFile::decodeName(root), qt_error_string(error));
    }
    if (!problem.isEmpty()) {
        {
            const QSignalBlocker blocker(this);
            // The combo box already displays the refused pick when activated arrives.
            setCurrentIndex(shownIndex_);
        }
        showBrowserWarning(this, problem);
        return;
    }
    shownIndex_ = index;
    emit driveChosen(root);
}
