#pragma once
#include "platform/libdataset.h"
#include <QDate>
#include <QString>
#include <QVector>
#include <array>

// One row of the worklist window: the eleven cells of its columns and, when the birth-date cell
// holds a date, that date (the patient rows take it in the program's own date form).
struct WorklistRow
{
    enum Column { Time, LastName, FirstName, MiddleName, Birthdate, PatientID, Sex, Accession, Bodypart,
                  ReferringPhysician, Institution, ColumnCount };
    std::array<QString, ColumnCount> cells;
    QDate birthDate;
};

// The values of a worklist query that come from the settings.
struct WorklistQueryKeys
{
    QString modality;        // Modality of the scheduled step
    QString stationAETitle;  // Scheduled Station AE Title
    QString stationName;     // Scheduled Station Name
    QDate day;               // the day whose scheduled steps are asked for
};

// The identifier of the worklist query: every return key empty (the institution name among
// them, which the list shows), Pregnancy Status "0", and one
// item each in the Referenced Study, Requested Procedure Code, Scheduled Procedure Step and
// Scheduled Protocol Code sequences; the scheduled step asks for keys.day (as a range of one
// day, the whole day long), the modality, the station's AE title and name.
LibDataSet BuildWorklistIdentifier(const WorklistQueryKeys &keys);

// A worklist row from one answer. Values that are missing or cannot be read leave their cell
// empty: a patient name split at "^" (the alphabetic form only) into last, first and middle
// name; the start time of the first scheduled step as "hh:mm:ss"; the accession number, or
// the code value of the requested procedure (without surrounding blanks) when there is one;
// the birth date as "dd.mm.yyyy" when it is a date.
WorklistRow WorklistRowFromAnswer(const LibDataSet &answer);

// A DICOM time ("HHMMSS", "HHMM", "HH", with fraction or ":" separators) as "hh:mm:ss";
// "" when it is no time.
QString WorklistTimeText(const QString &dicomTime);

// The apostrophe becomes the acute accent in names.
QString WorklistNameText(const QString &name);

// Appends the appointments of the GDT database file (view "view_termin") to rows, in the order
// of the view. The file is only read (a missing file is not created). A missing file, a
// database that cannot be read and empty required fields are logged with logSource; the other
// appointments are read all the same. False when the file could not be read at all.
bool ReadGdtWorklist(const QString &file, QVector<WorklistRow> &rows, const QString &logSource);
