/*
 * Services are registered before Main runs, and a false result from Main ends the program with its
 * exit code.
 */
#include "core/splashform.h"
#include "core/subsystemservices.h"
#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    RegisterServices();
    int exitCode = 0;
    if (!Main(&exitCode))
        return exitCode;
    return app.exec();
}
