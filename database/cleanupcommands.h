#pragma once
#include <QString>
#include <QtGlobal>
#include <functional>

class QWidget;
struct SubsystemServices;

// The main window's ways into the clean-up of old images: the free-space check (at start-up and
// after each DICOM file that the scan watcher stores), the View menu's clean-up wizard, and the
// clean-up at exit (offered or automatic).
class CleanUpCommands
{
public:
    // Bytes available to the user on the file system that holds folder; -1 when it cannot be
    // measured. Tests put a stand-in here; an empty function puts the real measure back.
    static std::function<qint64(const QString &folder)> &FreeSpace();

    // Measures the free space of the program's drive (programDrive: the program folder). Below
    // FreeSpaceLimit it runs the automatic clean-up, or with "RequestAutoDelete" 1 shows the
    // low-space message and offers the clean-up. Returns when the windows it opened have closed.
    // Nothing happens while a clean-up window is open already, or when the space cannot be
    // measured (logged).
    static void CheckFreeDiskSpace(QWidget *owner, const QString &programDrive);

    // View > CleanUp Wizard: the clean-up window as a wizard.
    static void mnuViewCleanUp_Click(QWidget *owner);

    // At exit: the request window; or the clean-up window deleting the images of the age.
    static void ShowCleanRequestForm(QWidget *owner);
    static void RunAutomaticCleanUp(QWidget *owner);
};

// Fills the clean-up slots of the application core.
void RegisterCleanUpServices(SubsystemServices &s);
