// SPDX-License-Identifier: Apache-2.0
#include "window_support.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QScreen>
#include <QStandardPaths>
#include <QStringList>
#include <QTranslator>
#include <QWidget>
#include <algorithm>

namespace {

QAccessibleInterface* windowRoleFactory(const QString& className, QObject* object) {
    static const QStringList windows{QStringLiteral("FindReplaceWindow"), QStringLiteral("PreviewWindow"),
                                     QStringLiteral("ResultsWindow"), QStringLiteral("UndoHistoryWindow"),
                                     QStringLiteral("tressel::SplashWindow")};
    if (object == nullptr || !object->isWidgetType() || !windows.contains(className))
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
}

// Loads name for the user's locale from the built-in translations or the
// data directories into a translator owned by the application.
bool installTranslation(const QString& name, bool userLocale) {
    auto* translator = new QTranslator(QCoreApplication::instance());
    bool loaded = false;
    if (userLocale) {
        const QLocale locale = QLocale::system();
        // Installed ones first: a locale whose languages end in English
        // would otherwise stop at the built-in English plural forms.
        QStringList folders;
        for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
            folders << data + QStringLiteral("/tressel/translations");
        folders << QStringLiteral(":/i18n");
        for (const QString& folder : folders)
            if ((loaded = translator->load(locale, name, QStringLiteral("_"), folder)))
                break;
    } else {
        loaded = translator->load(name, QStringLiteral(":/i18n"));
    }
    if (loaded)
        loaded = QCoreApplication::installTranslator(translator);
    if (!loaded)
        delete translator;
    return loaded;
}

}  // namespace

void prepareWindowSupport() {
    static bool done = false;
    if (done || QCoreApplication::instance() == nullptr)
        return;
    done = true;
    QAccessible::installFactory(windowRoleFactory);
    // Installed later, searched first: the user's language before English.
    installTranslation(QStringLiteral("tressel_en"), false);
    const QLocale locale = QLocale::system();
    if (locale.language() != QLocale::English && locale.language() != QLocale::C) {
        installTranslation(QStringLiteral("tressel"), true);
        // Qt's own texts (standard buttons, context menus of fields).
        auto* qt = new QTranslator(QCoreApplication::instance());
        if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QCoreApplication::installTranslator(qt);
        else
            delete qt;
    }
}

void placeBeside(QWidget* w, const QWidget* anchor) {
    if (w->isVisible() || w->property("placed").toBool())
        return;
    w->setProperty("placed", true);
    // Right of the anchor where the screen has room, else over its lower
    // part; always on the screen.
    const QRect frame = anchor->frameGeometry();
    const QRect avail = anchor->screen() ? anchor->screen()->availableGeometry() : QRect(QPoint(0, 0), frame.size() * 2);
    // A size set in characters may be too large for a small screen at a high DPI.
    w->resize(w->size().boundedTo(avail.size() * 0.9));
    QPoint pos(frame.right() + 1, frame.top());
    if (pos.x() + w->width() > avail.right() + 1)
        pos = frame.topLeft() + QPoint(frame.width() / 8, frame.height() / 3);
    pos.setX(std::max(avail.left(), std::min(pos.x(), avail.right() + 1 - w->width())));
    pos.setY(std::max(avail.top(), std::min(pos.y(), avail.bottom() + 1 - w->height())));
    w->move(pos);
}
