// SPDX-License-Identifier: Apache-2.0
#include "command_line.h"
#include "startup.h"

#include <QApplication>

// Lets the command line answer first, so a call settled there returns its status before any
// QApplication exists.
int main(int argc, char* argv[])
{
    if (const std::optional<int> status = tressel::answerCommandLine(argc, argv)) return *status;
    QApplication app(argc, argv);
    tressel::Startup startup;
    startup.start(tressel::commandLinePaths(argc, argv));
    return app.exec();
}
