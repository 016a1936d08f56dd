#include "core/appstate.h"
#include "core/mainform.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    RegisterServices();
    auto *form = new MainForm;
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->Form_Load();
    return app.exec();
}
