/*
 * Fills the shared table of callable slots through which the application core reaches the
 * subsystems, and reports the slots left empty. RegisterServices sets a few slots itself and
 * passes the same table to the subsystems' own registration functions for the others.
 * MissingServices reads that table through Services(), so its answer means something only after
 * RegisterServices has run.
 */
#include "core/subsystemservices.h"
#include "acquisition/acquisitionservices.h"
#include "acquisition/selectpanelform.h"
#include "app/mainform.h"
#include "app/mainformcaptions.h"
#include "app/optionform.h"
#include "database/cleanupcommands.h"
#include "database/storerecovery.h"
#include "network/printdialogform.h"
#include "network/storereceiver.h"
#include "network/worklistform.h"
#include "viewer/imageenhancement.h"
#include "viewer/imageinfocontrols.h"
#include "viewer/viewerpanels.h"

// The one place where each subsystem hands its steps to the application core.
void RegisterServices()
{
    SubsystemServices &s = Services();
    // The main window of the program is a MainForm: its own steps take it as one.
    s.InitFormControls = [](MainWindow &form) { InitFormControls(static_cast<MainForm &>(form)); };
    s.LoadOptionForm = [](MainWindow &form) { LoadOptionForm(static_cast<MainForm &>(form)); };
    StoreReceiver::RegisterServices(s);
    s.mnuPrint_Click = [](MainWindow &form) { mnuPrint_Click(form); };
    RegisterAcquisitionServices(s);
    // exec() blocks the caller until the dialog is closed; the dialog lives on the stack and goes
    // when the slot returns, and its result is not passed on.
    s.SelectPanelForm = [](MainWindow &form) {
        SelectPanelForm dialog(&form);
        dialog.exec();
    };
    RegisterViewerStateServices(s);
    RegisterViewerPanelServices(s);
    RegisterImageEnhancementServices(s);
    RegisterCleanUpServices(s);
    StoreRecovery::RegisterServices(s);
    s.ShowWorklistForm = ShowWorklistForm;
}

// Returns the names of the empty slots in the order of the list below; an empty list means that
// nothing is missing. With only ShowWorklistForm unset, the result is the single text
// "ShowWorklistForm".
QStringList MissingServices()
{
    const SubsystemServices &s = Services();
    QStringList missing;
// One argument serves as both member name and reported text, so the two cannot drift apart.
#define XRAY_CHECK_SLOT(name)                                                                                          \
    if (!s.name)                                                                                                       \
        missing << QStringLiteral(#name);
    // A new slot needs a line here and a higher 27 in the assertion below, which compares the
    // count but not the names.
    XRAY_CHECK_SLOT(InitFormControls)
    XRAY_CHECK_SLOT(LoadOptionForm)
    XRAY_CHECK_SLOT(RegTifLibrary)
    XRAY_CHECK_SLOT(LoadOffsetForm)
    XRAY_CHECK_SLOT(SelectPanelForm)
    XRAY_CHECK_SLOT(LoadVarianModeSelectMenu)
    XRAY_CHECK_SLOT(InitVarianLanTexts)
    XRAY_CHECK_SLOT(InitPanel4030R)
    XRAY_CHECK_SLOT(InitPanel4030E)
    XRAY_CHECK_SLOT(ClosePanelLink)
    XRAY_CHECK_SLOT(Timer1_Timer)
    XRAY_CHECK_SLOT(mnuFileOpen_Click)
    XRAY_CHECK_SLOT(SetViewerLayout)
    XRAY_CHECK_SLOT(ShowSecondaryForm)
    XRAY_CHECK_SLOT(CloseSecondaryForm)
    XRAY_CHECK_SLOT(StartStorageServer)
    XRAY_CHECK_SLOT(StopStorageServer)
    XRAY_CHECK_SLOT(ApplyStorageServerOptions)
    XRAY_CHECK_SLOT(ShowStoreStatusForm)
    XRAY_CHECK_SLOT(ShowWorklistForm)
    XRAY_CHECK_SLOT(mnuPrint_Click)
    XRAY_CHECK_SLOT(RecoverImageStore)
    XRAY_CHECK_SLOT(FinishPendingImports)
    XRAY_CHECK_SLOT(CheckFreeDiskSpace)
    XRAY_CHECK_SLOT(ShowCleanUpWizard)
    XRAY_CHECK_SLOT(ShowCleanRequestForm)
    XRAY_CHECK_SLOT(RunAutomaticCleanUp)
#undef XRAY_CHECK_SLOT
    // Every member is a slot of the same size: a slot added to the struct but not to the list
    // above stops the build here.
    static_assert(sizeof(SubsystemServices) == 27 * sizeof(std::function<void()>),
                  "every slot of SubsystemServices is checked by MissingServices");
    return missing;
}
