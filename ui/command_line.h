// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QByteArray>
#include <QStringList>

#include <optional>
#include <vector>

namespace tressel {

// The window program's command line: tressel [--help | --version] [FILE|FOLDER]...

// Answers --help (-h) and --version (-V), given anywhere before "--", on
// standard output, before any window system is needed; returns the exit
// status then (0, or 1 when standard output could not be written), and
// nothing when the program is to start. Without a display (DISPLAY,
// WAYLAND_DISPLAY and QT_QPA_PLATFORM unset or empty, and no -platform
// option) it says so on standard error and returns 1. Every other argument
// is left for Qt's own options and for commandLinePaths().
std::optional<int> answerCommandLine(int argc, char** argv);

// The FILE and FOLDER arguments left once QApplication has taken its own
// options out of argv.
struct CommandLinePaths {
    // In order, exactly as given but made full paths against the current
    // directory ("--" ends the options; after it every argument is a name).
    std::vector<QByteArray> paths;
    // "ARG: unknown option" for each other argument starting with '-' before "--".
    QStringList refused;
};
CommandLinePaths commandLinePaths(int argc, char** argv, const QByteArray& currentDir);
// The same against the process's current directory.
CommandLinePaths commandLinePaths(int argc, char** argv);

}  // namespace tressel
