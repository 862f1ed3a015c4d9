// SPDX-License-Identifier: Apache-2.0
#include "about_box.h"

#include "tressel/version.h"
#include "window_support.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPixmap>

namespace {

// Gives the free function below a translation context of its own.
class AboutBox {
    Q_DECLARE_TR_FUNCTIONS(AboutBox)

public:
    static QString title() { return tr("Tressel"); }
    static QString text()
    {
        return tr("Tressel, \u00A9 1996 the Tressel authors, https://tressel.example.org") +
               QLatin1Char('\n') + tr("Contact: tressel@example.org");
    }
    static QString details()
    {
        return tr("Version %1. Licensed under the Apache License, Version 2.0.")
            .arg(QLatin1String(TRESSEL_VERSION));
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
    keepOnScreen(&box);
    box.exec();
}
