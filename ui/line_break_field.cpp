// SPDX-License-Identifier: Apache-2.0
#include "line_break_field.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>

namespace {

// Keeps a text with line breaks beside a QLineEdit, which meanwhile shows a one-line form of it.
// setText() stores the real text before it writes to the field, so the textChanged signal that
// this sets off reaches followField() and is recognised as the object's own change. Another change
// of the field is either taken up as a new text with breaks or ends the holding state through
// leaveLines(). The event filter ends that state ahead of an editing key, before the field sees
// it.
bool hasBreak(const QString& text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

}  // namespace

LineBreakField::LineBreakField(QLineEdit* field) : QObject(field), field_(field)
{
    field_->installEventFilter(this);
    connect(field_, &QLineEdit::textChanged, this, &LineBreakField::followField);
}

QString LineBreakField::text() const
{
    return holdsLines_ ? lines_ : field_->text();
}

QString LineBreakField::shownOnOneLine(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            shown += kMark;
            // CR LF is one break: "a\r\nb" becomes a, one mark, b. Without the skip its LF would
            // add a second mark.
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else {
            shown += c;
        }
    }
    return shown;
}

QString LineBreakField::lineEndStyle(const QString& text)
{
    QString style;
    for (qsizetype i = 0; i < text.size(); ++i) {
        QString here;
        if (text.at(i) == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) {
            here = tr("CR LF");
            ++i;
        } else if (text.at(i) == QLatin1Char('\r')) {
            here = tr("CR");
        } else if (text.at(i) == QLatin1Char('\n')) {
            here = tr("LF");
        } else {
            continue;
        }
        if (!style.isEmpty() && style != here)
            return tr("mixed");
        style = here;
    }
    return style;
}

void LineBreakField::setText(const QString& text)
{
    if (!hasBreak(text)) {
        // Must come first: a plain text equal to the form already shown changes nothing in the
        // field, so no textChanged would end the holding state.
        leaveLines();
        field_->setText(text);
        return;
    }
    // Saved only on entering the state. With a second such text the field already has the
    // explanation below as its tooltip, and saving that would lose the field's own.
    if (!holdsLines_)
        toolTip_ = field_->toolTip();
    lines_ = text;
    shown_ = shownOnOneLine(text);
    holdsLines_ = true;
    field_->setReadOnly(true);
    field_->setText(shown_);
    field_->setToolTip(tr("A text of several lines, with %1 line ends (each shown as %2). Search, Edit Texts "
                          "Across Lines… edits it; typing here replaces it with a text of one line.")
                           .arg(lineEndStyle(text), QString(kMark)));
}

void LineBreakField::followField(const QString& shown)
{
    if (holdsLines_ && shown == shown_)
        return;
    if (hasBreak(shown)) {
        setText(shown);  // from the history, or set on the field directly
        return;
    }
    leaveLines();
}

void LineBreakField::leaveLines()
{
    if (!holdsLines_)
        return;
    holdsLines_ = false;
    lines_.clear();
    shown_.clear();
    field_->setReadOnly(false);
    field_->setToolTip(toolTip_);
}

bool LineBreakField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == field_ && holdsLines_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Paste is matched by itself because the modifier test below leaves out Ctrl combinations,
        // so that copying, for one, keeps the text.
        const bool edits = key->matches(QKeySequence::Paste) ||
                           key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete ||
                           (!key->text().isEmpty() && key->text().at(0).isPrint() &&
                            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)));
        if (edits) {
            leaveLines();
            field_->clear();  // the key then goes in as the start of a new text
        }
    }
    return QObject::eventFilter(watched, event);
}
