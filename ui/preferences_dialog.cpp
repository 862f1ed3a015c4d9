// SPDX-License-Identifier: Apache-2.0
#include "preferences_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "editor_command.h"
#include "user_settings.h"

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
    command_->setMinimumWidth(command_->fontMetrics().averageCharWidth() * 50);
    auto* help = new QLabel(tr("The program and its arguments, quoted as in a shell (no shell runs it): "
                               "%f is the file, %l the line, %c the column. Empty: the desktop's handler, "
                               "which opens the file at its start."),
                            this);
    help->setTextFormat(Qt::PlainText);
    help->setWordWrap(true);
    connect(presets_, &QComboBox::activated, this, [this](int i) {
        if (i > 0)
            command_->setText(presets_->itemData(i).toString());
    });

    auto* form = new QFormLayout;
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
}

QString PreferencesDialog::editorCommand() const {
    return command_->text();
}

void PreferencesDialog::save() {
    UserSettings settings;
    settings.setEditorCommand(command_->text().trimmed());
}
