#include "currentstudy.h"
#include "database/currentpatient.h"

CurrentStudyData &CurrentStudy()
{
    static CurrentStudyData study;
    // The next image starts a new study whenever the patient side asks for it (another patient
    // taken, the strip's study ended).
    static const bool following = [] {
        QObject::connect(&CurrentPatient(), &CurrentPatientState::studyResetRequested, [] { study.clearStudy(); });
        return true;
    }();
    (void)following;
    return study;
}
