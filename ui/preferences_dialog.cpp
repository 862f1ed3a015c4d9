// SPDX-License-Identifier: Apache-2.0
#include "preferences_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "editor_command.h"
#include "user_settings.h"
#include "window_support.h"

// Edits the command that opens a file at a match, starting from the one stored in UserSettings.
// Picking a common editor only copies its command line into the field, where it can still be
// changed by hand. Nothing is stored until OK, which saves first and then accepts, so a caller
// told of the acceptance finds the new command in the settings already. Cancel closes the dialog
// and leaves the stored command as it was.
PreferencesDialog::PreferencesDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("preferencesDialog"));
    setWindowTitle(tr("Preferences – Tressel"));

    presets_ = new QComboBox(this);
    presets_->setObjectName(QStringLiteral("editorPresets"));
    presets_->addItem(tr("Choose a common editor…"));
    for (const EditorPreset& p : editorPresets())
        presets_->addItem(p.name, p.command);
    command_ = new QLineEdit(this);
    command_->setObjectName(QStringLiteral("editorCommand"));
    command_->setText(UserSettings().editorCommand());
    command_->setPlaceholderText(tr("The desktop's handler for the file"));
    auto* help = new QLabel(tr("The program and its arguments, quoted as in a shell (no shell runs it): "
                               "%f is the file, %l the line, %c the column. Empty: the desktop's handler, "
                               "which opens the file at its start."),
                            this);
    help->setTextFormat(Qt::PlainText);
    help->setWordWrap(true);
    // The activated signal comes only from the user's choice, not from code that sets the index.
    // Entry 0 is the prompt and carries no command, so choosing it leaves the typed text alone.
    connect(presets_, &QComboBox::activated, this, [this](int i) {
        if (i > 0)
            command_->setText(presets_->itemData(i).toString());
    });

    auto* form = new QFormLayout;
    // The field under its caption where the two cannot share a line.
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    form->addRow(tr("Open a match &with:"), command_);
    form->addRow(QString(), presets_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        save();
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(help);
    layout->addWidget(buttons);
    // As wide as 50 characters of a command where there is room; as high
    // as the wrapped help needs at that width.
    const int width = std::min(std::max(sizeHint().width(), command_->fontMetrics().averageCharWidth() * 60),
                               clientRoom(this).width());
    fitOnScreen(this, QSize(width, layout->totalHeightForWidth(width)));
    refuseAltTyping(this);
}

QString PreferencesDialog::editorCommand() const {
    return command_->text();
}

void PreferencesDialog::save() {
    // Spaces at the ends are dropped here only: editorCommand() returns the field as typed. A
    // field of nothing but spaces is therefore stored as an empty command.
    UserSettings settings;
    settings.setEditorCommand(command_->text().trimmed());
}
