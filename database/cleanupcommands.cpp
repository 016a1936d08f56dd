/*
 * Connects the application core to the clean-up windows: RegisterCleanUpServices fills the service
 * slots with lambdas that call the static methods of CleanUpCommands. The methods that open the
 * clean-up window themselves write CleanUpAutoMode first, since the window reads it on
 * construction.
 */
#include "cleanupcommands.h"
#include "cleanrequestform.h"
#include "cleanupform.h"
#include "cleanupselection.h"
#include "databasetexts.h"
#include "messageboxes.h"
#include "core/errorlog.h"
#include "core/mainwindow.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include <QStorageInfo>

namespace {

qint64 measureFreeSpace(const QString &folder)
{
    const QStorageInfo storage(folder);
    if (!storage.isValid() || !storage.isReady())
        return -1;
    return storage.bytesAvailable();
}

qint64 freeSpaceOf(const QString &folder)
{
    const auto &standIn = CleanUpCommands::FreeSpace();
    return standIn ? standIn(folder) : measureFreeSpace(folder);
}

void showLowSpaceMessage(QWidget *owner)
{
    MsgBox(owner, DbMessage(56), MessageBoxes::Icon::Exclamation, MessageBoxes::Buttons::Ok, DbAppTitle());
}

} // namespace

std::function<qint64(const QString &)> &CleanUpCommands::FreeSpace()
{
    // A static inside the function is built on first use, so it can be reached from other static
    // initialisers.
    static std::function<qint64(const QString &)> standIn;
    return standIn;
}

void CleanUpCommands::CheckFreeDiskSpace(QWidget *owner, const QString &programDrive)
{
    // A watcher tick inside a running clean-up must not start a second one.
    if (CleanUpForm::anyOpen() || CleanRequestForm::anyOpen())
        return;
    const qint64 available = freeSpaceOf(programDrive);
    if (available < 0) {
        // An unknown free space is no low free space: nothing is deleted on it.
        LogError(-1, QStringLiteral("The free disk space of ") + programDrive + QStringLiteral(" cannot be measured"),
                 QStringLiteral("MainForm CheckFreeDiskSpace"));
        return;
    }
    // The limit itself is enough: 100000000 bytes pass, 99999999 are low.
    if (available >= FreeSpaceLimit)
        return;
    // Any value other than 1 deletes without asking first.
    if (Settings().RequestAutoDelete != 1) {
        CleanUpState().CleanUpAutoMode = 1;
        OpenCleanUpForm(owner);
        // Measured again because the run may have been cancelled or have freed too little. The
        // message appears only when the space is still known to be low; a failed second
        // measurement stays silent.
        const qint64 after = freeSpaceOf(programDrive);
        if (after >= 0 && after < FreeSpaceLimit)
            showLowSpaceMessage(owner);
        return;
    }
    showLowSpaceMessage(owner);
    OpenCleanRequestForm(owner);
}

void CleanUpCommands::mnuViewCleanUp_Click(QWidget *owner)
{
    CleanUpState().CleanUpAutoMode = 0;
    OpenCleanUpForm(owner);
}

void CleanUpCommands::ShowCleanRequestForm(QWidget *owner)
{
    OpenCleanRequestForm(owner);
}

void CleanUpCommands::RunAutomaticCleanUp(QWidget *owner)
{
    CleanUpState().CleanUpAutoMode = 1;
    OpenCleanUpForm(owner);
}

void RegisterCleanUpServices(SubsystemServices &s)
{
    // The lambdas capture nothing and read ProgramDrive from the window at the time of the call.
    s.CheckFreeDiskSpace = [](MainWindow &form) { CleanUpCommands::CheckFreeDiskSpace(&form, form.ProgramDrive); };
    s.ShowCleanUpWizard = [](MainWindow &form) { CleanUpCommands::mnuViewCleanUp_Click(&form); };
    s.ShowCleanRequestForm = [](MainWindow &form) { CleanUpCommands::ShowCleanRequestForm(&form); };
    s.RunAutomaticCleanUp = [](MainWindow &form) { CleanUpCommands::RunAutomaticCleanUp(&form); };
}
