// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>
#include <QString>

class QLineEdit;

// Lets a single-line field hold a text of several lines without losing its
// line breaks: the field shows such a text on one line, each line break
// (CR LF, LF or CR) as the mark U+21B5, and takes no editing of it there;
// text() is the real text, breaks and all. The first key that would edit it
// (a character, Backspace, Delete, a paste) empties the field and goes in
// as the start of a plain single-line text. A text with line breaks that
// reaches the field any other way (its history, setText on the field) is
// taken as such a text.
class LineBreakField : public QObject {
    Q_OBJECT
public:
    static constexpr QChar kMark{0x21B5};

    explicit LineBreakField(QLineEdit* field);

    // What the field holds: the real text.
    QString text() const;
    void setText(const QString& text);
    // Whether the field holds a text with line breaks.
    bool holdsLines() const { return holdsLines_; }
    // `text` on one line, its line breaks as kMark.
    static QString shownOnOneLine(const QString& text);
    // The style of a text's line ends in words: "LF", "CR LF", "CR",
    // "mixed"; empty for a text without any.
    static QString lineEndStyle(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followField(const QString& shown);
    void leaveLines();

    QLineEdit* field_;
    QString lines_;   // the real text while holdsLines_
    QString shown_;   // what the field shows for it
    QString toolTip_;  // the field's own tooltip, given back after
    bool holdsLines_ = false;
};
