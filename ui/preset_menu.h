// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>

#include "tressel/presets.h"

class QMenu;
class QWidget;

// Search → Presets: "Save Current Search…", one item per saved preset that
// loads it, and Rename and Delete submenus listing them too. The presets
// are the files the command line shares (tressel/presets.h); the menu is
// read again each time it opens.
//
// Saving asks for a name (a bad name is refused with the reason, an
// existing one is replaced only once the user agrees); renaming asks for the
// new name; deleting asks first. Failures are shown in a message box.
class PresetMenu : public QObject {
    Q_OBJECT
public:
    // `current` gives the search as it stands, for saving.
    PresetMenu(QMenu* menu, QWidget* window, std::function<tressel::Preset()> current);

    // The folder of the presets (presetsDir() unless set otherwise).
    const std::string& folder() const { return folder_; }
    // Reads the presets' names again and remakes the items.
    void rebuild();
    // The steps behind the items, each with its questions and messages.
    void askToSave();
    void load(const QString& name);
    void askToRename(const QString& name);
    void askToDelete(const QString& name);

signals:
    // A preset was read: the window is to take its settings.
    void loaded(const tressel::Preset& preset, const QString& name);

private:
    // Saves at once when `confirmed`; otherwise asks first whether to replace it.
    void save(const QString& name, bool confirmed);
    void warn(const QString& text);

    QMenu* menu_;
    QWidget* window_;
    std::function<tressel::Preset()> current_;
    std::string folder_;
};
