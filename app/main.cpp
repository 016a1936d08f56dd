#include "core/errorlog.h"
#include "app/mainform.h"
#include "core/shutdownsignals.h"
#include "core/language.h"
#include "app/splashform.h"
#include "core/subsystemservices.h"
#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // A signal before the main window exists ends the start; afterwards the main window's
    // shut-down handles it.
    ShutdownSignals::instance().install();
    QObject::connect(&ShutdownSignals::instance(), &ShutdownSignals::shutdownRequested, &app, [](int) {
        if (!MainForm::instance())
            QCoreApplication::exit(0);
    }, Qt::QueuedConnection);
    RegisterServices();
    if (const QStringList missing = MissingServices(); !missing.isEmpty())
        LogError(-1, "Steps of the program not registered: " + missing.join(", "), "Main");
    // Dates and numbers follow the chosen language.
    ApplyLanguageLocale(ReadLanguageSetting());
    int exitCode = 0;
    if (!Main(&exitCode))
        return exitCode;
    return app.exec();
}
