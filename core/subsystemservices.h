#pragma once
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>

class MainWindow;
class QWidget;

// The steps of the subsystems that the application above them calls (start-up, main window,
// shut-down). Each is a slot that its subsystem fills in RegisterServices() (app/serviceregistry.cpp,
// the one registration point); the program's start checks that every slot is filled
// (MissingServices) and logs any that is not. Tests fill only the slots they need, so a caller
// still passes over an empty slot as over a step that failed.
struct SubsystemServices
{
    // --- Language texts ---
    // The main window's initial control state and its language texts (rows of ListView1 exist
    // already; this sets their labels and the captions).
    std::function<void(MainWindow &)> InitFormControls;
    // Loads the options dialog without showing it (its load reads the settings, once per run).
    std::function<void(MainWindow &)> LoadOptionForm;

    // --- Acquisition and import ---
    // Registers the toolkit's TIFF import; true on success (the start-up then writes tiff.done).
    std::function<bool(MainWindow &)> RegTifLibrary;
    // Loads the offset-calibration window without showing it (before the main window exists).
    std::function<void()> LoadOffsetForm;
    // The first-start panel choice, modal, owned by the main window. On OK it sets VarianPath,
    // PanelSerialNumber and PaxScanIndex and stores both "Scanner"/"VarianPath" and "PaxScanIndex".
    std::function<void(MainWindow &)> SelectPanelForm;
    std::function<void(MainWindow &)> LoadVarianModeSelectMenu;
    std::function<void()> InitVarianLanTexts;
    // Open the panel link (and show the offset calibration after a successful opening). On a
    // failed opening they clear MainWindow::MainFormLoading.
    std::function<void(MainWindow &)> InitPanel4030R;
    std::function<void(MainWindow &)> InitPanel4030E;
    // Closes the panel link when PanelLinkOpen (the close of the main window) and clears it.
    std::function<void(MainWindow &)> ClosePanelLink;
    // One tick of the scan-directory watcher (Timer1 is off while it runs).
    std::function<void(MainWindow &)> Timer1_Timer;
    // File > Open (also the general toolbar's "open"): files picked by the user go to the scans.
    std::function<void(MainWindow &)> mnuFileOpen_Click;

    // --- Viewer ---
    std::function<void(MainWindow &, qint16 rows, qint16 columns)> SetViewerLayout;
    // Shows the secondary display, not modally.
    std::function<void(MainWindow &)> ShowSecondaryForm;
    // The shut-down with the secondary display on: empties its viewer and unloads it.
    std::function<void(MainWindow &)> CloseSecondaryForm;

    // --- Network ---
    // Creates MainWindow::dcmServer when none is held and lets it listen on port. True only when
    // the server really listens; otherwise false with the reason in *error.
    std::function<bool(MainWindow &, qint32 port, QString *error)> StartStorageServer;
    // Stops listening on port and releases MainWindow::dcmServer.
    std::function<void(MainWindow &, qint32 port)> StopStorageServer;
    // After the options dialog (oldPort: ReceivingPort before it was shown): starts the server
    // with AutoListen, moves a listening server to a changed port; sets ReceiverListening.
    std::function<void(MainWindow &, qint32 oldPort)> ApplyStorageServerOptions;
    // View > DICOM.Store Status: the storage status window, modeless.
    std::function<void(MainWindow &)> ShowStoreStatusForm;
    // The modality worklist dialog, modal, owned by the main window (the worklist node or the
    // local GDT worklist is set when it is called).
    std::function<void(MainWindow &)> ShowWorklistForm;
    // The print command (Image menu and the image toolbar's "print"): when the main viewer holds
    // an image, the print dialog, modal, owned by the main window; otherwise nothing happens.
    std::function<void(MainWindow &)> mnuPrint_Click;

    // --- Database ---
    // The start-up recovery of the image store and the local database, before the first tick of
    // the watcher and before the storage server listens: the database is checked (a damaged one
    // is kept aside, replaced and rebuilt from the stored files), then FinishPendingImports
    // runs, then stored files and rows are matched and temporary files removed. At most one
    // message to the user, at the end.
    std::function<void(MainWindow &)> RecoverImageStore;
    // The imports' own start-up step (imports that a crash left half done are finished or rolled
    // back). Called by RecoverImageStore once the database is sound, before files and rows are
    // matched; nothing may show a window or let events run in it.
    std::function<void(MainWindow &)> FinishPendingImports;
    // The free-space check (may run or offer the clean-up of old images).
    std::function<void(MainWindow &)> CheckFreeDiskSpace;
    // View > CleanUp Wizard: the clean-up window as a wizard, modal, owned by the main window.
    std::function<void(MainWindow &)> ShowCleanUpWizard;
    // Clean-up at exit: the request window (wizard, automatic or none), modal, owned by the main
    // window; and the clean-up window in its automatic mode (CleanUpAutoMode = 1), modal.
    std::function<void(MainWindow &)> ShowCleanRequestForm;
    std::function<void(MainWindow &)> RunAutomaticCleanUp;
};

SubsystemServices &Services();

// Fills every slot of Services(). Called once by the program before Main; tests fill only the
// slots they need.
void RegisterServices();
// The names of the slots of Services() that are empty (none after RegisterServices()).
QStringList MissingServices();
