#include "startup.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    tressel::Startup startup;
    startup.start();
    return app.exec();
}
