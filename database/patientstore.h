#pragma once
#include <QSqlDatabase>
#include <QString>
#include <optional>

// The statements on the tables Patient and Images, each with bound values. Every function works
// on the given open connection and reports a failure through `error` (number and text).
namespace PatientStore {

struct Error
{
    int number = 0;
    QString text;
};

struct PatientValues
{
    QString PATID, LastName, FirstName, Birthdate, Sex;
};

// Number of Patient rows with this ID (and, unless idAlone, these names).
std::optional<int> countMatching(QSqlDatabase db, const QString &patientId, const QString &lastName,
                                 const QString &firstName, bool idAlone, Error *error);
// Row key of the first such row; 0 when there is none.
std::optional<qint64> firstMatching(QSqlDatabase db, const QString &patientId, const QString &lastName,
                                    const QString &firstName, bool idAlone, Error *error);
std::optional<PatientValues> patientByKey(QSqlDatabase db, qint64 key, Error *error);
bool insertPatient(QSqlDatabase db, const PatientValues &values, Error *error);
bool updatePatient(QSqlDatabase db, qint64 key, const PatientValues &values, Error *error);
// Files every Images row of oldId under the patient `now` (its ID and names). Only for an ID
// that no other patient shares.
bool moveImages(QSqlDatabase db, const QString &oldId, const PatientValues &now, Error *error);

// The images filed under `patientId` with the old names take the new names.
bool renameImages(QSqlDatabase db, const QString &patientId, const QString &oldLastName, const QString &oldFirstName,
                  const QString &newLastName, const QString &newFirstName, Error *error);

struct ImageValues
{
    QString FKeyPatID1, Accessionnumber, Bodypart, InstanceUID, StudyDate, ImageTime;
    QString PatientLastName, PatientFirstName;
};
bool insertImage(QSqlDatabase db, const ImageValues &values, Error *error);

} // namespace PatientStore
