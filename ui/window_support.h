// SPDX-License-Identifier: Apache-2.0
#pragma once

class QWidget;

// What every Tressel window needs of the application before it is built:
// the accessible role of a window for Tressel's own top-level windows, and
// the program's translations. Each window's constructor calls it; the work
// is done once per application, later calls return at once.
//
// Roles: Qt reports a plain QWidget window as a client area ("filler" to a
// screen reader); the main, preview, results and undo history windows and
// the splash are reported as windows (frames) instead.
//
// Translations: the English texts' plural forms always, then the translation
// for the user's locale (QLocale::system()) when one is installed: built into
// the program, or as tressel_<locale>.qm in a "translations" folder of the
// XDG data directories (for example /usr/share/tressel/translations).
void prepareWindowSupport();

// Moves a window of the program's own next to anchor before it is first
// shown (once: a window placed or visible stays where it is).
void placeBeside(QWidget* w, const QWidget* anchor);
