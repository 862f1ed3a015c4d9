// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QDialog>

class QComboBox;
class QLineEdit;

// The preferences: the command that opens a file at a match, typed or taken
// from the common editors' command lines. OK saves it to UserSettings.
class PreferencesDialog : public QDialog {
    Q_OBJECT
public:
    explicit PreferencesDialog(QWidget* parent = nullptr);

    QString editorCommand() const;

private:
    void save();

    QComboBox* presets_ = nullptr;
    QLineEdit* command_ = nullptr;
};
