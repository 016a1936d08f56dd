#include "subsystemservices.h"
#include "acquisition/acquisitionservices.h"
#include "acquisition/selectpanelform.h"
#include "core/mainform.h"
#include "core/mainformcaptions.h"
#include "core/optionform.h"
#include "database/cleanupcommands.h"
#include "database/storerecovery.h"
#include "network/printdialogform.h"
#include "network/storereceiver.h"
#include "network/worklistform.h"
#include "viewer/imageenhancement.h"
#include "viewer/imageinfocontrols.h"
#include "viewer/viewerpanels.h"

// The one place where each subsystem hands its steps to the application core: add one line per
// subsystem (for example `RegisterAcquisitionServices(s);`) with its header above.
void RegisterServices()
{
    SubsystemServices &s = Services();
    s.InitFormControls = InitFormControls;
    s.LoadOptionForm = LoadOptionForm;
    StoreReceiver::RegisterServices(s);
    s.mnuPrint_Click = [](MainForm &form) { mnuPrint_Click(form); };
    RegisterAcquisitionServices(s);
    s.SelectPanelForm = [](MainForm &form) {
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
