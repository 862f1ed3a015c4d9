// SPDX-License-Identifier: Apache-2.0
#include "command_line.h"

#include "tressel/version.h"

#include <QCoreApplication>
#include <QString>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tressel {

namespace {

// Gives the texts below a translation context of their own.
class CommandLine {
    // Supplies the static tr() that commandLinePaths() calls as well, so its unknown-option text
    // is looked up in the same context as the texts here.
    Q_DECLARE_TR_FUNCTIONS(CommandLine)

public:
    static QString help()
    {
        return tr("usage: tressel [FILE|FOLDER]...\n"
                  "       tressel --help | --version\n"
                  "\n"
                  "Opens the Find and Replace window. Each FILE goes to the list of files to\n"
                  "replace in; each FOLDER is walked as Add Folder walks it, with the settings\n"
                  "last used there. Put \"--\" before names that start with '-'.\n"
                  "\n"
                  "  -h, --help     show this help and exit\n"
                  "  -V, --version  show the version and the licence, and exit\n"
                  "\n"
                  "The command-line tool is tressel-batch (see tressel-batch --help).\n");
    }
    static QString noDisplay()
    {
        return tr("tressel: no display to open a window on (DISPLAY is not set)\n"
                  "The command-line tool, tressel-batch, needs none (see tressel-batch --help).\n");
    }
    static QString version()
    {
        return tr("tressel (Tressel) %1\n"
                  "License: Apache-2.0 <https://www.apache.org/licenses/LICENSE-2.0>\n")
            .arg(QLatin1String(TRESSEL_VERSION));
    }
};

// Returns the exit status for the process. Output to stdout is buffered, so a full disk may only
// show at the flush; ferror() catches a write that failed before it.
int print(const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, bytes.size(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

// A variable set to the empty string counts as not set.
bool isSet(const char* variable)
{
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// Qt's "-platform NAME" (or "-platform=NAME") names the platform plugin as
// QT_QPA_PLATFORM does.
bool platformGiven(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--")
            return false;
        // The "=" in the prefix matters: "-platformtheme" also begins with "-platform" but names
        // no platform plugin, so it must not match.
        if (arg == "-platform" || arg.starts_with("-platform="))
            return true;
    }
    return false;
}

}  // namespace

std::optional<int> answerCommandLine(int argc, char** argv)
{
    // Goes through the arguments before the display is looked at, so help and version work without
    // one. The first match wins: "--version --help" prints the version. In "-- --help" the second
    // word is a file's name and is not answered.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--")
            break;
        if (arg == "--help" || arg == "-h")
            return print(CommandLine::help());
        if (arg == "--version" || arg == "-V")
            return print(CommandLine::version());
    }
    // Without this, Qt aborts with a message about its platform plugins.
    if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY") && !isSet("QT_QPA_PLATFORM") && !platformGiven(argc, argv)) {
        const QByteArray bytes = CommandLine::noDisplay().toLocal8Bit();
        std::fwrite(bytes.constData(), 1, bytes.size(), stderr);
        return 1;
    }
    return std::nullopt;
}

CommandLinePaths commandLinePaths(int argc, char** argv, const QByteArray& currentDir)
{
    // With currentDir "/home/u", the arguments "a -x -- -y --" give the paths /home/u/a,
    // /home/u/-y and /home/u/--, and refuse -x. Only the first "--" is dropped.
    CommandLinePaths given;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        QByteArray arg(argv[i]);
        if (options && arg == "--") {
            options = false;
            continue;
        }
        // A lone "-" is one character long, so it passes as a name.
        if (options && arg.startsWith('-') && arg.size() > 1) {
            given.refused << CommandLine::tr("%1: unknown option").arg(QString::fromLocal8Bit(arg));
            continue;
        }
        // With an empty currentDir, relative names stay relative. The test for a trailing slash
        // keeps "/" from giving "//name".
        if (!arg.startsWith('/') && !currentDir.isEmpty())
            arg = (currentDir.endsWith('/') ? currentDir : currentDir + '/') + arg;
        given.paths.push_back(arg);
    }
    return given;
}

CommandLinePaths commandLinePaths(int argc, char** argv)
{
    QByteArray cwd(4096, '\0');
    // ERANGE means the buffer is too small for the path, so it doubles and tries again. After any
    // other failure the names are kept as given, with no directory put before them.
    while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
        if (errno != ERANGE)
            return commandLinePaths(argc, argv, QByteArray());
        cwd.resize(cwd.size() * 2);
    }
    // Cuts the buffer at the terminating NUL; otherwise the unused bytes would become part of each
    // path built from it.
    cwd.truncate(static_cast<qsizetype>(std::strlen(cwd.constData())));
    return commandLinePaths(argc, argv, cwd);
}

}  // namespace tressel
