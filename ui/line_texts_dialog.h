// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QGridLayout;
class QLabel;
class QPlainTextEdit;

// "Edit Texts Across Lines" (lineTextsDialog): the find text and the
// replacement in fields of several lines (findLines, replaceLines), each
// line end shown by a mark at the end of its line, and beside each a
// choice of the line ends its breaks are written with (findLineEnds,
// replaceLineEnds): LF, CR LF or CR, and for a text given with mixed line
// ends "Mixed, as given", which keeps them while the text is not edited
// (once edited, its breaks are written as its first line end was). A line
// under each field says what the text holds. OK (or Ctrl+Return, since
// Return makes a line break) gives the texts back through findText() and
// replacement().
class LineTextsDialog : public QDialog {
    Q_OBJECT
public:
    explicit LineTextsDialog(QWidget* parent = nullptr);

    // The texts to edit, with their line ends as they are.
    void setTexts(const QString& find, const QString& replacement);
    // The texts as edited, their line breaks written in the chosen style.
    QString findText() const;
    QString replacement() const;

private:
    // One text's field, its choice of line ends and what it was given as.
    struct TextField {
        QPlainTextEdit* edit = nullptr;
        QComboBox* lineEnds = nullptr;
        QLabel* says = nullptr;
        QString given;   // as set, line ends and all
        QString shown;   // given with every line end as LF, as the field holds it
    };

    void makeField(QGridLayout* grid, TextField& field, const QString& name, const QString& label,
                   const QString& endsLabel, int row);
    void setField(TextField& field, const QString& text);
    QString textOf(const TextField& field) const;
    void describe(TextField& field);

    TextField find_;
    TextField replace_;
};
