// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

#include "tressel/rules.h"

class QLabel;
class QPushButton;
class QTableView;
class RulesModel;

// Search → Rules…: the rule list Find and Replace runs in one pass, as a
// table (RulesModel, owned by the main window) with Add, Remove, Move Up,
// Move Down, Import…, Export… and Clear All. Each row is checked as it is
// typed; the line below the table says how many rules are in use and names
// the first row with a problem.
//
// Import reads a rules file (FIND<TAB>REPLACEMENT[<TAB>FLAGS] lines, see
// tressel/rules.h) and adds its rules at the end, rows without flags taking
// the main window's modes; a file it refuses adds nothing and the reason,
// with its line, is shown. Export writes the list in that format, whole or
// not at all (disabled rules as comment lines).
class RulesWindow : public QWidget {
    Q_OBJECT
public:
    // What a file chooser is asked for; it returns the path, empty for none.
    enum class Choose { Import, Export };
    using FileChooser = std::function<QString(Choose)>;

    // `defaults` gives the modes of new rules and of imported rows without flags.
    RulesWindow(RulesModel* model, std::function<tressel::Rule()> defaults, QWidget* parent = nullptr);

    RulesModel* model() const { return model_; }
    // Replaces the file dialogs (for tests).
    void setFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }
    // Reads rules from the file at path and adds them; false, with the
    // reason shown, when it cannot.
    bool importFrom(const QString& path);
    // Writes the list to path; false, with the reason shown, when it cannot.
    bool exportTo(const QString& path);

private:
    void addRule();
    void removeRules();
    void move(int delta);
    void chooseAndImport();
    void chooseAndExport();
    void updateState();
    void warn(const QString& text);
    int currentRow() const;

    RulesModel* model_;
    std::function<tressel::Rule()> defaults_;
    FileChooser chooser_;
    QTableView* table_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* up_ = nullptr;
    QPushButton* down_ = nullptr;
    QPushButton* export_ = nullptr;
    QPushButton* clear_ = nullptr;
};
