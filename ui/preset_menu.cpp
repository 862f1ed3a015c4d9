// SPDX-License-Identifier: Apache-2.0
#include "preset_menu.h"

#include <QAction>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <utility>
#include <vector>

#include "window_support.h"

namespace {

// A long question (or a long name in it) wraps instead of widening the
// dialog past the screen.
void wrapLabel(QInputDialog* dialog) {
    // Has an effect only once the dialog has made its label, so it is called after setLabelText().
    // Without a label it does nothing.
    if (auto* label = dialog->findChild<QLabel*>())
        label->setWordWrap(true);
}

// Preset names are treated as file names: the core's bytes become text by the file system's
// encoding, and nameBytes() is the way back for every call into the core.
QString nameText(const std::string& name) {
    return QFile::decodeName(QByteArray(name.data(), static_cast<qsizetype>(name.size())));
}

std::string nameBytes(const QString& name) {
    return QFile::encodeName(name).toStdString();
}

// A menu item's text showing `name` as it is: '&' is no mnemonic there.
QString itemText(const QString& name) {
    // Works on a copy because replace() changes the string in place: "R&D" becomes "R&&D", which
    // the menu draws as "R&D". The result is for display only; the slots get the name itself.
    QString text = name;
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString fromCore(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// The menu is the parent, so this object goes when the menu does. The presets' folder is asked for
// once, here, and every later call uses that value. The menu is filled at once, so its items exist
// before it is first opened, and then again on each aboutToShow.
PresetMenu::PresetMenu(QMenu* menu, QWidget* window, std::function<tressel::Preset()> current)
    : QObject(menu), menu_(menu), window_(window), current_(std::move(current)), folder_(tressel::presetsDir()) {
    connect(menu_, &QMenu::aboutToShow, this, &PresetMenu::rebuild);
    rebuild();
}

void PresetMenu::rebuild() {
    menu_->clear();
    // clear() removes the actions but not the submenus, which are child widgets of the menu.
    // Without this loop each opening would leave another pair of Rename and Delete menus behind.
    for (QMenu* old : menu_->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
        delete old;
    QAction* save = menu_->addAction(tr("&Save Current Search…"));
    save->setObjectName(QStringLiteral("actionSavePreset"));
    connect(save, &QAction::triggered, this, &PresetMenu::askToSave);
    menu_->addSeparator();

    // A folder that cannot be read and one without presets both leave the list empty; a greyed
    // item tells which it is. Saving stays possible in either case, while Rename and Delete are
    // greyed below.
    const auto names = tressel::listPresets(folder_);
    QMenu* rename = new QMenu(tr("&Rename"), menu_);
    rename->setObjectName(QStringLiteral("menuRenamePreset"));
    QMenu* remove = new QMenu(tr("&Delete"), menu_);
    remove->setObjectName(QStringLiteral("menuDeletePreset"));
    if (!names) {
        menu_->addAction(fromCore(names.error().message))->setEnabled(false);
    } else if (names->empty()) {
        menu_->addAction(tr("No presets saved"))->setEnabled(false);
    }
    QStringList shown;
    for (const std::string& bytes : names ? *names : std::vector<std::string>{})
        shown << nameText(bytes);
    // In the user's order of letters ("cats" before "Pet swap"), not by bytes.
    std::sort(shown.begin(), shown.end(), [](const QString& a, const QString& b) { return a.localeAwareCompare(b) < 0; });
    for (const QString& name : std::as_const(shown)) {
        QAction* load = menu_->addAction(itemText(name));
        load->setObjectName(QStringLiteral("actionLoadPreset"));
        // The item's text has its '&' doubled, so the plain name is kept as data. The slots hold
        // their own copy of it, since the list of names ends with this function.
        load->setData(name);
        connect(load, &QAction::triggered, this, [this, name] { this->load(name); });
        QAction* r = rename->addAction(itemText(name));
        r->setData(name);
        connect(r, &QAction::triggered, this, [this, name] { askToRename(name); });
        QAction* d = remove->addAction(itemText(name));
        d->setData(name);
        connect(d, &QAction::triggered, this, [this, name] { askToDelete(name); });
    }
    menu_->addSeparator();
    const bool any = names && !names->empty();
    menu_->addMenu(rename)->setEnabled(any);
    menu_->addMenu(remove)->setEnabled(any);
}

void PresetMenu::askToSave() {
    auto* dialog = new QInputDialog(window_);
    dialog->setObjectName(QStringLiteral("presetNameDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("Save Current Search – Tressel"));
    dialog->setLabelText(tr("Save the search, its modes, limit, encoding and Add Folder's filters as the preset:"));
    wrapLabel(dialog);
    // Sent only when the dialog is accepted. The presets are listed afresh at that moment, since
    // one may have been added after the menu was built. If the listing fails, the name counts as
    // new and save() goes ahead, reporting its own failure.
    connect(dialog, &QInputDialog::textValueSelected, this, [this](const QString& name) {
        if (auto ok = tressel::checkPresetName(nameBytes(name)); !ok) {
            warn(fromCore(ok.error().message));
            return;
        }
        const auto names = tressel::listPresets(folder_);
        const bool exists = names && std::find(names->begin(), names->end(), nameBytes(name)) != names->end();
        save(name, !exists);
    });
    keepOnScreen(dialog);
    dialog->open();
}

// Runs up to twice for one name: unconfirmed it only opens the question and returns, and the
// answer "Replace" calls it again with confirmed set. Enter and Escape both mean "Keep It".
void PresetMenu::save(const QString& name, bool confirmed) {
    if (!confirmed) {
        auto* box = new QMessageBox(QMessageBox::Question, tr("Tressel"),
                                    tr("There is a preset named “%1” already. Replace it?").arg(name),
                                    QMessageBox::NoButton, window_);
        box->setObjectName(QStringLiteral("presetReplaceQuestion"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setTextFormat(Qt::PlainText);
        QPushButton* yes = box->addButton(tr("&Replace"), QMessageBox::AcceptRole);
        QPushButton* no = box->addButton(tr("&Keep It"), QMessageBox::RejectRole);
        box->setDefaultButton(no);
        box->setEscapeButton(no);
        connect(box, &QMessageBox::finished, this, [this, box, yes, name] {
            if (box->clickedButton() == yes)
                save(name, true);
        });
        keepOnScreen(box);
        box->open();
        return;
    }
    // The search is taken from the window only now, after any question has been answered, so what
    // is saved is its state at this moment.
    if (auto saved = tressel::savePreset(folder_, nameBytes(name), current_()); !saved)
        warn(fromCore(saved.error().message));
}

// Only reads the preset and hands it on by the signal; nothing is applied here. On failure the
// signal is not sent, so the window keeps its settings.
void PresetMenu::load(const QString& name) {
    auto preset = tressel::loadPreset(folder_, nameBytes(name));
    if (!preset) {
        warn(fromCore(preset.error().message));
        return;
    }
    emit loaded(*preset, name);
}

void PresetMenu::askToRename(const QString& name) {
    auto* dialog = new QInputDialog(window_);
    dialog->setObjectName(QStringLiteral("presetNameDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("Rename Preset – Tressel"));
    dialog->setLabelText(tr("New name for the preset “%1”:").arg(name));
    dialog->setTextValue(name);
    wrapLabel(dialog);
    // The old name is captured by value because the dialog is open after this function has
    // returned. The new name goes to renamePreset() unchecked, and a refusal comes back as its
    // error message.
    connect(dialog, &QInputDialog::textValueSelected, this, [this, name](const QString& to) {
        if (auto renamed = tressel::renamePreset(folder_, nameBytes(name), nameBytes(to)); !renamed)
            warn(fromCore(renamed.error().message));
    });
    keepOnScreen(dialog);
    dialog->open();
}

void PresetMenu::askToDelete(const QString& name) {
    auto* box = new QMessageBox(QMessageBox::Question, tr("Tressel"), tr("Delete the preset “%1”?").arg(name),
                                QMessageBox::NoButton, window_);
    box->setObjectName(QStringLiteral("presetDeleteQuestion"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    QPushButton* yes = box->addButton(tr("&Delete"), QMessageBox::AcceptRole);
    QPushButton* no = box->addButton(tr("&Keep It"), QMessageBox::RejectRole);
    box->setDefaultButton(no);
    box->setEscapeButton(no);
    // Closing the box in any way ends here; only the Delete button itself goes on to remove the
    // preset.
    connect(box, &QMessageBox::finished, this, [this, box, yes, name] {
        if (box->clickedButton() != yes)
            return;
        if (auto deleted = tressel::deletePreset(folder_, nameBytes(name)); !deleted)
            warn(fromCore(deleted.error().message));
    });
    keepOnScreen(box);
    box->open();
}

void PresetMenu::warn(const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Tressel"), text, QMessageBox::Ok, window_);
    box->setObjectName(QStringLiteral("presetWarning"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Plain text, because the message may hold a preset's name, and characters such as '<' in it
    // must be shown and not read as markup.
    box->setTextFormat(Qt::PlainText);
    keepOnScreen(box);
    box->open();
}
