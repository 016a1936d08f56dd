#include "dialogrunner.h"
#include <QDialog>

namespace {

DialogRunner::Runner &standIn()
{
    static DialogRunner::Runner runner;
    return runner;
}

} // namespace

int DialogRunner::exec(QDialog &dialog)
{
    if (standIn())
        return standIn()(dialog);
    return dialog.exec();
}

void DialogRunner::setStandIn(Runner runner)
{
    standIn() = std::move(runner);
}
