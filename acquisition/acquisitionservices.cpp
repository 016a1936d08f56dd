#include "acquisitionservices.h"
#include "core/mainform.h"
#include "core/subsystemservices.h"
#include "currentstudy.h"
#include "database/currentpatient.h"
#include "scanwatcher.h"

void RegisterAcquisitionServices(SubsystemServices &services)
{
    services.Timer1_Timer = [](MainForm &form) { ScanWatcher::of(form).Timer1_Timer(); };
    static bool followed = false;
    if (!followed) {
        followed = true;
        QObject::connect(&CurrentPatient(), &CurrentPatientState::studyResetRequested, [] { CurrentStudy().clearStudy(); });
    }
}
