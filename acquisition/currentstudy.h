#pragma once
#include <QString>
#include <QtGlobal>

// The study that new images of the program join. Empty at start; ImportImage starts a new study
// when StudyUID is empty and a new series whenever the study has changed since the series began.
struct CurrentStudyData
{
    QString StudyDate;      // "yyyymmdd"
    QString StudyTime;      // "HHMMSS"
    QString StudyUID;       // "" = the next image starts a new study
    QString SeriesUID;      // "" = no series yet
    qint32 ImageCounter = 0; // images created in the study (acquisition and instance number)
    // The study the series belongs to: a series never spans two studies.
    QString SeriesStudyUID;

    // The next image starts a new study (another patient, the study cleared).
    void clearStudy() { StudyUID.clear(); }
    // The study of the image on display becomes the current one (the viewer calls this).
    void takeFromImage(const QString &studyUid, const QString &studyDate, const QString &studyTime)
    {
        StudyUID = studyUid;
        StudyDate = studyDate;
        StudyTime = studyTime;
    }
    void reset() { *this = CurrentStudyData(); }
};

CurrentStudyData &CurrentStudy();
