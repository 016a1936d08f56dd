#include "core/appstate.h"
#include "core/language.h"
#include "core/mainform.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    RegisterServices();
    // The language texts come first: without them the program cannot talk to the user.
    Settings().Language = ReadLanguageSetting();
    if (!LoadLanguageTextsAtStart())
        return 1;
    auto *form = new MainForm;
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->Form_Load();
    return app.exec();
}
