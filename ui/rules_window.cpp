// SPDX-License-Identifier: Apache-2.0
#include "rules_window.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QShortcut>
#include <QTableView>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "rules_delegate.h"
#include "rules_model.h"
#include "window_support.h"

// Builds the rule list window around a model it uses but does not own, and keeps the window in
// step with it. Buttons change the rules through RulesModel, whose signals, like a change of
// current row, lead to updateState, which sets the buttons and the status line afresh. Row actions
// work from the table's current index or selection, so a method that adds or moves rows sets the
// current index afterwards. Import and export go through a chooser to importFrom and exportTo,
// which report failure through warn and a false return.
RulesWindow::RulesWindow(RulesModel* model, std::function<tressel::Rule()> defaults, QWidget* parent)
    : QWidget(parent, Qt::Window), model_(model), defaults_(std::move(defaults)) {
    prepareWindowSupport();
    setObjectName(QStringLiteral("rulesWindow"));
    setWindowTitle(tr("Rules – Tressel"));

    auto* note = new QLabel(tr("While the list holds an enabled rule, Find and Replace and Preview run its rules in "
                               "one pass over each file: where several rules match, the leftmost match wins, and "
                               "at one place the rule listed first; a replacement is never searched again."),
                            this);
    note->setObjectName(QStringLiteral("rulesNote"));
    note->setWordWrap(true);

    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("rulesTable"));
    table_->setAccessibleName(tr("Rules"));
    // Comes before the header and selection set-up below: the sections given a resize mode must
    // already exist, and the view gets its selection model here.
    table_->setModel(model_);
    // The view does not take ownership of a delegate, so the table is made its parent.
    table_->setItemDelegate(new RulesDelegate(table_));
    // removeRules depends on this: selectedRows lists only rows whose every column is selected.
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::AnyKeyPressed);
    table_->setWordWrap(false);
    QHeaderView* header = table_->horizontalHeader();
    // This overload sets every section, so the three stretched columns must be set after it.
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(RulesModel::FindColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(RulesModel::ReplacementColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(RulesModel::CheckColumn, QHeaderView::Stretch);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("rulesStatus"));
    status_->setWordWrap(true);
    // A label left at its default guesses whether its text is rich; the problem text that
    // updateState appends is to be shown as it stands.
    status_->setTextFormat(Qt::PlainText);

    const auto button = [this](const char* name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoDefault(false);
        return b;
    };
    QPushButton* add = button("rulesAdd", tr("&Add"));
    remove_ = button("rulesRemove", tr("&Remove"));
    up_ = button("rulesUp", tr("Move &Up"));
    down_ = button("rulesDown", tr("Move &Down"));
    QPushButton* import = button("rulesImport", tr("&Import…"));
    export_ = button("rulesExport", tr("&Export…"));
    clear_ = button("rulesClear", tr("C&lear All"));
    clear_->setToolTip(tr("Remove every rule: Find and Replace uses the main window's fields again."));
    QPushButton* close = button("rulesClose", tr("Cl&ose"));

    auto* editButtons = new QHBoxLayout;
    for (QPushButton* b : {add, remove_, up_, down_})
        editButtons->addWidget(b);
    editButtons->addStretch(1);
    auto* listButtons = new QHBoxLayout;
    listButtons->addStretch(1);
    for (QPushButton* b : {import, export_, clear_, close})
        listButtons->addWidget(b);
    // One row where the screen has room for it, else the two groups stacked.
    auto* buttons = new QBoxLayout(QBoxLayout::LeftToRight);
    buttons->addLayout(editButtons, 1);
    buttons->addLayout(listButtons, 1);

    // On a screen too small for it the window scrolls rather than squeezing its controls.
    auto* layout = new QVBoxLayout(scrolledContent(this));
    layout->addWidget(note);
    layout->addWidget(table_, 1);
    layout->addWidget(status_);
    layout->addLayout(buttons);

    connect(add, &QPushButton::clicked, this, &RulesWindow::addRule);
    connect(remove_, &QPushButton::clicked, this, &RulesWindow::removeRules);
    connect(up_, &QPushButton::clicked, this, [this] { move(-1); });
    connect(down_, &QPushButton::clicked, this, [this] { move(1); });
    connect(import, &QPushButton::clicked, this, &RulesWindow::chooseAndImport);
    connect(export_, &QPushButton::clicked, this, &RulesWindow::chooseAndExport);
    connect(clear_, &QPushButton::clicked, this, [this] { model_->setRules({}); });
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    // A plain QWidget, unlike a QDialog, does not close on Escape by itself.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    connect(model_, &RulesModel::rulesChanged, this, &RulesWindow::updateState);
    // Tied to the selection model made by setModel above; giving the table another model later
    // would replace it and need a new connection.
    connect(table_->selectionModel(), &QItemSelectionModel::currentChanged, this, &RulesWindow::updateState);
    // A reset clears the current index without a currentChanged signal, so it needs its own
    // connection.
    connect(model_, &QAbstractItemModel::modelReset, this, &RulesWindow::updateState);

    ensurePolished();  // measured in the style sheet's font, where one is set
    const int digit = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    const int margins = layout->contentsMargins().left() + layout->contentsMargins().right() +
                        style()->pixelMetric(QStyle::PM_ScrollBarExtent);  // the scroll bar a short screen adds
    // The width both button groups need side by side. With hints of 400 and 420, spacing 6 and
    // margins 40 this is 866, so client room of 800 stacks the groups.
    const int oneRow = editButtons->sizeHint().width() + listButtons->sizeHint().width() + buttons->spacing() + margins;
    if (oneRow > clientRoom(this).width())
        buttons->setDirection(QBoxLayout::TopToBottom);
    // At least 120 digits wide: with 8 pixel digits, 960 wins over a button row of 866.
    fitOnScreen(this, QSize(std::max(digit * 120, oneRow), fontMetrics().height() * 24));
    refuseAltTyping(this);
    // No signal has come yet, so the buttons and the status line get their first state here.
    updateState();
}

// Gives -1 when the table has no current cell; callers test for that before using the row.
int RulesWindow::currentRow() const {
    const QModelIndex current = table_->selectionModel()->currentIndex();
    return current.isValid() ? current.row() : -1;
}

// Appends a rule that takes its modes from defaults_, then opens its find cell for typing. Until
// text is entered, the enabled row counts as one a run would refuse.
void RulesWindow::addRule() {
    tressel::Rule rule = defaults_ ? defaults_() : tressel::Rule{};
    // These four fields are overwritten whatever the callback returned; the rest of the rule is
    // kept.
    rule.findText.clear();
    rule.replacement.clear();
    rule.enabled = true;
    rule.sourceLine = 0;
    const int row = model_->append({rule});
    const QModelIndex find = model_->index(row, RulesModel::FindColumn);
    table_->setCurrentIndex(find);
    table_->setFocus();
    table_->edit(find);
}

// Removes the selected rows, or the current one when no whole row is selected. The row numbers are
// all collected before the first removal, because removing changes the selection.
void RulesWindow::removeRules() {
    std::vector<int> rows;
    for (const QModelIndex& i : table_->selectionModel()->selectedRows())
        rows.push_back(i.row());
    if (rows.empty() && currentRow() >= 0)
        rows.push_back(currentRow());
    // Sorting through reverse iterators gives descending order. With rows 1 and 3 selected, 3 goes
    // first; removing 1 first would turn row 3 into row 2 and the wrong rule would go.
    std::sort(rows.rbegin(), rows.rend());
    for (int row : rows)
        model_->removeRows(row, 1);
}

// Moves the current rule and makes it current again at its new place, so repeated presses carry
// the same rule along: row 2 with delta -1 ends as row 1. The name hides QWidget::move, so placing
// the window from inside this class takes the qualified name.
void RulesWindow::move(int delta) {
    const int row = currentRow();
    // Read before the move; an invalid index has column -1, hence the lower bound.
    const int column = std::max(0, table_->selectionModel()->currentIndex().column());
    if (row < 0 || !model_->moveRule(row, delta))
        return;
    table_->setCurrentIndex(model_->index(row + delta, column));
}

void RulesWindow::chooseAndImport() {
    const QString path = chooser_ ? chooser_(Choose::Import)
                                  : QFileDialog::getOpenFileName(this, tr("Import Rules – Tressel"), QString(),
                                                                 tr("Rules files (*.tsv *.txt *.rules);;All files (*)"));
    // An empty path means the choice was cancelled, which is not reported.
    if (!path.isEmpty())
        importFrom(path);
}

void RulesWindow::chooseAndExport() {
    const QString path = chooser_ ? chooser_(Choose::Export)
                                  : QFileDialog::getSaveFileName(this, tr("Export Rules – Tressel"), QString(),
                                                                 tr("Rules files (*.tsv *.txt *.rules);;All files (*)"));
    if (!path.isEmpty())
        exportTo(path);
}

// The list is touched only by the one append near the end, so every failure before it leaves the
// rules as they were.
bool RulesWindow::importFrom(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // Both values go into a single arg call: with chained calls, a path containing %2 would
        // have the error text put inside it.
        warn(tr("The rules in %1 could not be read: %2").arg(path, file.errorString()));
        return false;
    }
    const QByteArray text = file.readAll();
    // readAll returns whatever it got before a failure, so without this test a partly read file
    // could be imported as if complete.
    if (file.error() != QFileDevice::NoError) {
        warn(tr("The rules in %1 could not be read: %2").arg(path, file.errorString()));
        return false;
    }
    const tressel::Rule defaults = defaults_ ? defaults_() : tressel::Rule{};
    // Kept in a local, like text, because the parser is handed views of the bytes, which must
    // outlive the call.
    const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
    const auto rules = tressel::parseRules(std::string_view(text.constData(), static_cast<std::size_t>(text.size())),
                                           defaults, std::string_view(name.constData(), static_cast<std::size_t>(name.size())));
    if (!rules) {
        warn(tr("No rule was imported from %1: %2").arg(path, QString::fromLocal8Bit(rules.error().message)));
        return false;
    }
    // Parsing can succeed with no rules; going on would select a row that was never added.
    if (rules->empty()) {
        warn(tr("%1 holds no rule: each rule is a line FIND, a tab, REPLACEMENT and, optionally, a tab and its "
                "flags (i, w, p, r).")
                 .arg(path));
        return false;
    }
    // With three rules already listed, the first imported one is row 3, counted from 0.
    const int first = model_->append(*rules);
    table_->setCurrentIndex(model_->index(first, RulesModel::FindColumn));
    return true;
}

bool RulesWindow::exportTo(const QString& path) {
    const std::string text = tressel::formatRules(model_->rules());
    // Written beside the file and renamed over it: the old file or the whole new one.
    QSaveFile file(path);
    // The order matters: commit is reached only after a full write, so a short write never
    // replaces the old file.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) !=
                                                static_cast<qint64>(text.size()) || !file.commit()) {
        // Read before cancelWriting, which sets an error text of its own.
        const QString reason = file.errorString();
        file.cancelWriting();
        warn(tr("The rules could not be written to %1: %2").arg(path, reason));
        return false;
    }
    return true;
}

// Works everything out from the model and the current row, keeping no state between calls, so it
// can be run after any change. With three rows and row 2 current, Move Up is enabled and Move Down
// is not.
void RulesWindow::updateState() {
    const int rows = model_->rowCount();
    const int row = currentRow();
    // Follows the current row, which removeRules falls back on when no whole row is selected.
    remove_->setEnabled(rows > 0 && row >= 0);
    up_->setEnabled(row > 0);
    down_->setEnabled(row >= 0 && row + 1 < rows);
    export_->setEnabled(rows > 0);
    clear_->setEnabled(rows > 0);

    const int enabled = enabledRuleCount(model_->rules());
    QString text = rows == 0      ? tr("No rules: Find and Replace uses the main window's Find and Replace fields.")
                   : enabled == 0 ? tr("Every rule is switched off: Find and Replace uses the main window's fields.")
                                  : tr("Find and Replace runs %n rules.", nullptr, enabled);
    // The first entry is reported as the first bad row, so the rows must come in ascending order;
    // the erase below keeps it. With problems in rows 1 and 4 and rule 1 switched off, the line
    // counts one and names row 5.
    std::vector<int> bad = model_->problemRows();
    // A rule switched off is not run, so it is not refused either.
    std::erase_if(bad, [this](int r) { return !model_->rules()[static_cast<std::size_t>(r)].enabled; });
    // The problem text is filled in last, so a percent sign in it is not taken for a marker.
    if (!bad.empty())
        text += QLatin1Char(' ') + tr("%n rules would be refused; the first is in row %1: %2", nullptr,
                                      static_cast<int>(bad.size()))
                                       .arg(bad.front() + 1)
                                       .arg(model_->problem(bad.front()));
    status_->setText(text);
}

// open returns at once, so callers carry on before the box is dismissed; the box therefore lives
// on the heap and deletes itself when closed.
void RulesWindow::warn(const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Tressel"), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("rulesWarning"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Paths and error texts may hold angle brackets, which must not be read as markup.
    box->setTextFormat(Qt::PlainText);
    keepOnScreen(box);
    box->open();
}
