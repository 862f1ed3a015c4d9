// SPDX-License-Identifier: Apache-2.0
#include "about_box.h"

#include "tressel/version.h"
#include "window_support.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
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
    // A message box wraps its texts at half a small screen's width, which
    // at a large font makes it taller than the screen: on a short screen the
    // texts may take the screen's width instead.
    const QRect room = clientRoom(&box);
    if (room.height() < 600) {
        for (QLabel* label : box.findChildren<QLabel*>()) {
            if (!label->objectName().startsWith(QLatin1String("qt_msgbox_")) || !label->pixmap().isNull())
                continue;
            int widest = 0;
            for (const QString& line : label->text().split(QLatin1Char('\n')))
                widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
            label->setMinimumWidth(std::min(widest + 1, room.width() * 3 / 4));
        }
    }
    keepOnScreen(&box);
    box.exec();
}
