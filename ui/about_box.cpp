// SPDX-License-Identifier: Apache-2.0
#include "about_box.h"

#include "tressel/version.h"
#include "window_support.h"

#include <QCoreApplication>
#include <QLabel>
#include <QList>
#include <QMessageBox>
#include <QPixmap>
#include <QTextLayout>
#include <algorithm>

namespace {

// Gives the free function below a translation context of its own.
class AboutBox {
    Q_DECLARE_TR_FUNCTIONS(AboutBox)

public:
    static QString title() { return tr("Tressel"); }
    static QString text()
    {
        return tr("Tressel, \u00A9 1996 the Tressel authors, https://tressel.org/") +
               QLatin1Char('\n') + tr("Contact: maintainers@tressel.org");
    }
    static QString details()
    {
        return tr("Version %1. Licensed under the Apache License, Version 2.0.")
                   .arg(QLatin1String(TRESSEL_VERSION)) +
               QLatin1Char('\n') + tr("Report bugs at https://tressel.org/issues");
    }
};

// The largest width up to `most` at which every label's text wraps only at
// blanks (an address is broken at a '/' otherwise); `most` where none is.
int wholeWordsWidth(const QList<QLabel*>& labels, int most)
{
    const auto wrapsAtBlanks = [](const QLabel* label, int width) {
        QString text = label->text();
        text.replace(QLatin1Char('\n'), QChar::LineSeparator);
        QTextLayout layout(text, label->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        bool whole = true;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            const int end = line.textStart() + line.textLength();
            if (end > 0 && end < text.size() && !text[end - 1].isSpace() && !text[end].isSpace())
                whole = false;
        }
        layout.endLayout();
        return whole;
    };
    for (int width = most; width > most / 2; width -= 4)
        if (std::all_of(labels.begin(), labels.end(), [&](const QLabel* l) { return wrapsAtBlanks(l, width); }))
            return width;
    return most;
}

}  // namespace

void showAboutBox(QWidget* parent)
{
    QMessageBox box(parent);
    box.setObjectName(QStringLiteral("AboutBox"));
    box.setWindowTitle(AboutBox::title());
    box.setTextFormat(Qt::PlainText);
    box.setText(AboutBox::text());
    box.setInformativeText(AboutBox::details());
    box.setIconPixmap(QPixmap(QStringLiteral(":/images/tressel-32.png")));
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    // The labels take a style sheet's font when polished; the box decides
    // on wrapping when shown, which must be with that font.
    box.ensurePolished();
    // A message box wraps its texts at half the screen's width, which breaks
    // an address at a '/' and at a large font makes the box taller than the
    // screen: each line is kept whole where three quarters of the screen's
    // width hold it.
    const QRect room = clientRoom(&box);
    // The texts share one column: one width for them all.
    QList<QLabel*> texts;
    int widest = 0;
    for (QLabel* label : box.findChildren<QLabel*>()) {
        if (!label->objectName().startsWith(QLatin1String("qt_msgbox_")) || !label->pixmap().isNull())
            continue;
        texts << label;
        for (const QString& line : label->text().split(QLatin1Char('\n')))
            widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
    }
    const int width = wholeWordsWidth(texts, std::min(widest + 1, room.width() * 3 / 4));
    for (QLabel* label : texts)
        label->setMinimumWidth(width);
    keepOnScreen(&box);
    box.exec();
}
