#pragma once

#include <QByteArray>

#include <optional>
#include <vector>

namespace tressel {

// The window program's command line: tressel [--help | --version] [FILE|FOLDER]...

// Answers --help (-h) and --version (-v), given anywhere before "--", on
// standard output, before any window system is needed; returns the exit
// status then (0, or 1 when standard output could not be written), and
// nothing when the program is to start. Every other argument is left for
// Qt's own options and for commandLinePaths().
std::optional<int> answerCommandLine(int argc, char** argv);

// The FILE and FOLDER arguments left once QApplication has taken its own
// options out of argv, in order, exactly as given but made full paths
// against `currentDir` ("--" ends the options; after it every argument is a
// name). An argument that starts with '-' before "--" is returned as it is
// (not a full path), so that the target list refuses it by name.
std::vector<QByteArray> commandLinePaths(int argc, char** argv, const QByteArray& currentDir);
// The same against the process's current directory.
std::vector<QByteArray> commandLinePaths(int argc, char** argv);

}  // namespace tressel
