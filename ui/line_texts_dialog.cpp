// SPDX-License-Identifier: Apache-2.0
#include "line_texts_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTextDocument>
#include <QTextOption>

#include "line_break_field.h"
#include "window_support.h"

namespace {

// The line-end choices' data.
const QString kLf = QStringLiteral("\n");
const QString kCrLf = QStringLiteral("\r\n");
const QString kCr = QStringLiteral("\r");
// Only a marker, not a line end: textOf() has to turn it into a real one before writing breaks.
const QString kMixed = QStringLiteral("mixed");

// The pairs go first, so "a\r\nb\rc" becomes "a\nb\nc". Replacing CR first would turn each pair
// into two breaks.
QString withLfOnly(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// The first line end of text, as it is written; LF for a text without one.
QString firstLineEnd(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('\n'))
            return kLf;
        if (text.at(i) == QLatin1Char('\r'))
            return i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n') ? kCrLf : kCr;
    }
    return kLf;
}

// Whether text's line ends are of more than one style.
bool mixedLineEnds(const QString& text)
{
    QString seen;
    for (qsizetype i = 0; i < text.size(); ++i) {
        QString here;
        if (text.at(i) == QLatin1Char('\r'))
            here = i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n') ? kCrLf : kCr;
        else if (text.at(i) == QLatin1Char('\n'))
            here = kLf;
        else
            continue;
        if (!seen.isEmpty() && seen != here)
            return true;
        seen = here;
        // Steps over the LF of a CR LF. Read by itself it would count as a second style, and
        // "a\r\nb" would pass for mixed.
        i += here.size() - 1;
    }
    return false;
}

}  // namespace

LineTextsDialog::LineTextsDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("lineTextsDialog"));
    setWindowTitle(tr("Edit Texts Across Lines"));
    // On a screen too small for it the dialog scrolls rather than squeezing its texts.
    auto* grid = new QGridLayout(scrolledContent(this));
    // Each field takes four grid rows: caption, edit, line ends, description. Starting at 0 and 4
    // puts the edits in rows 1 and 5, the ones stretched below, and leaves row 8 for the buttons.
    makeField(grid, find_, QStringLiteral("find"), tr("Fi&nd:"), tr("&Line ends:"), 0);
    makeField(grid, replace_, QStringLiteral("replace"), tr("&Replace with:"), tr("L&ine ends:"), 4);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("lineTextsButtons"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    grid->addWidget(buttons, 8, 0, 1, 3);
    // Return makes a line break in the fields: Ctrl+Return is OK from anywhere.
    auto* ok = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    connect(ok, &QShortcut::activated, this, &QDialog::accept);
    grid->setRowStretch(1, 1);
    grid->setRowStretch(5, 1);
    grid->setColumnStretch(0, 1);
    const QFontMetrics fm = fontMetrics();
    fitOnScreen(this, sizeHint().expandedTo(QSize(fm.averageCharWidth() * 65, fm.lineSpacing() * 20)));
    refuseAltTyping(this);
}

void LineTextsDialog::makeField(QGridLayout* grid, TextField& field, const QString& name, const QString& label,
                                const QString& endsLabel, int row)
{
    auto* caption = new QLabel(label, this);
    field.edit = new QPlainTextEdit(this);
    field.edit->setObjectName(name + QStringLiteral("Lines"));
    field.edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab moves to the next control, so a tab character gets in by pasting rather than by typing.
    field.edit->setTabChangesFocus(true);
    // A mark at each line's end shows where the breaks are.
    QTextOption option = field.edit->document()->defaultTextOption();
    option.setFlags(option.flags() | QTextOption::ShowLineAndParagraphSeparators | QTextOption::ShowTabsAndSpaces);
    field.edit->document()->setDefaultTextOption(option);
    caption->setBuddy(field.edit);
    auto* endsCaption = new QLabel(endsLabel, this);
    field.lineEnds = new QComboBox(this);
    field.lineEnds->setObjectName(name + QStringLiteral("LineEnds"));
    // setField() relies on there being exactly three fixed choices: a count above three tells it
    // that the mixed one is present. A fourth fixed choice would need that test changed.
    field.lineEnds->addItem(tr("LF"), kLf);
    field.lineEnds->addItem(tr("CR LF"), kCrLf);
    field.lineEnds->addItem(tr("CR"), kCr);
    endsCaption->setBuddy(field.lineEnds);
    field.says = new QLabel(this);
    field.says->setObjectName(name + QStringLiteral("Says"));
    field.says->setWordWrap(true);
    grid->addWidget(caption, row, 0, 1, 3);
    grid->addWidget(field.edit, row + 1, 0, 1, 3);
    // What the text holds on a line of its own, as wide as the dialog.
    grid->addWidget(endsCaption, row + 2, 1, Qt::AlignRight);
    grid->addWidget(field.lineEnds, row + 2, 2);
    grid->addWidget(field.says, row + 3, 0, 1, 3);
    // The lambdas hold a reference to the field, so it must live as long as its widgets do; find_
    // and replace_ do, being members of the dialog.
    connect(field.edit, &QPlainTextEdit::textChanged, this, [this, &field] { describe(field); });
    connect(field.lineEnds, &QComboBox::currentIndexChanged, this, [this, &field] { describe(field); });
}

void LineTextsDialog::setTexts(const QString& find, const QString& replacement)
{
    setField(find_, find);
    setField(replace_, replacement);
}

void LineTextsDialog::setField(TextField& field, const QString& text)
{
    // Both are set before the widgets are touched, because changes there run describe(), which
    // reads them through textOf().
    field.given = text;
    field.shown = withLfOnly(text);
    // A mixed choice left from an earlier text goes first, so there is at most one and the count
    // below speaks for this text alone.
    const int mixed = field.lineEnds->findData(kMixed);
    if (mixed >= 0)
        field.lineEnds->removeItem(mixed);
    if (mixedLineEnds(text))
        field.lineEnds->addItem(tr("Mixed, as given"), kMixed);
    // For "a\r\nb\nc" the mixed choice was just added, the count is 4 and it is selected. For
    // "a\r\nb" the count stays 3 and CR LF is selected.
    field.lineEnds->setCurrentIndex(field.lineEnds->findData(field.lineEnds->count() > 3 ? kMixed
                                                                                         : firstLineEnd(text)));
    field.edit->setPlainText(field.shown);
    // Describes the finished state directly. A call set off by the choice above still saw the
    // former text in the edit.
    describe(field);
}

QString LineTextsDialog::textOf(const TextField& field) const
{
    const QString typed = withLfOnly(field.edit->toPlainText());
    QString style = field.lineEnds->currentData().toString();
    // The comparison is by content, so undoing an edit brings the given line ends back. Given
    // "a\r\nb\nc", an unedited field returns just that; with a line d added, the first line end is
    // used throughout: "a\r\nb\r\nc\r\nd".
    if (style == kMixed) {
        if (typed == field.shown)
            return field.given;
        style = firstLineEnd(field.given);
    }
    QString text = typed;
    if (style != kLf)
        text.replace(QLatin1Char('\n'), style);
    return text;
}

// Works from textOf(), so the line tells what the caller would get now, not what the edit holds
// internally.
void LineTextsDialog::describe(TextField& field)
{
    const QString text = textOf(field);
    // Counted after reducing to LF, so a CR LF counts once and a lone CR counts too.
    const qsizetype breaks = withLfOnly(text).count(QLatin1Char('\n'));
    if (breaks == 0)
        field.says->setText(tr("One line, without a line break."));
    else
        field.says->setText(tr("Line breaks: %1, written as %2.")
                                .arg(QString::number(breaks), LineBreakField::lineEndStyle(text)));
}

// Worked out from the widgets at each call, with nothing stored on OK. Cancel does not put the
// earlier texts back, so a caller should look at the dialog's result first.
QString LineTextsDialog::findText() const
{
    return textOf(find_);
}

QString LineTextsDialog::replacement() const
{
    return textOf(replace_);
}
