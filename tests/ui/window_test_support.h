// SPDX-License-Identifier: Apache-2.0
#pragma once

// Helpers shared by the window tests.

#include <QFile>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstdlib>

// How long a window test waits for what should happen (a window shown, a
// worker done): long enough for a loaded machine under a sanitizer. A passing
// test goes on as soon as the condition holds, so it costs nothing there.
constexpr int kWaitMs = 60000;

// Points the program's settings at a fresh temporary directory for as long as
// it lives, so a test never reads or writes the user's own. Create it before
// any window.
class TemporarySettings {
public:
    TemporarySettings() {
        if (!dir_.isValid()) qFatal("no temporary directory for the settings");
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, dir_.path());
        ::setenv("XDG_CONFIG_HOME", QFile::encodeName(dir_.path()).constData(), 1);
    }
    QString path() const { return dir_.path(); }
    // Forgets everything saved so far.
    void clear() const {
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("tressel"),
                           QStringLiteral("tressel"));
        settings.clear();
        settings.sync();
    }

private:
    QTemporaryDir dir_;
};

// The text a caption shows: mnemonic marks dropped, "&&" shown as "&".
inline QString shownText(const QString& caption) {
    QString text;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == QLatin1Char('&') && i + 1 < caption.size()) ++i;
        text += caption[i];
    }
    return text;
}
