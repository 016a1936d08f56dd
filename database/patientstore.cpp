/*
 * Holds the SQL for patient rows and for the images filed under them. Each public function makes a
 * query on the given connection and hands statement and values to run, which binds them by
 * position and reports failures through fail. Patients are looked up by ID alone or by ID and both
 * names, and the two identity helpers keep condition and values in step. Updates use the row key
 * ID, which is distinct from the patient number PATID.
 */
#include "patientstore.h"
#include "imagedatabase.h"
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace PatientStore {

namespace {

// Always returns false, so a caller can report and leave in one statement. A null error pointer is
// allowed and merely drops the details.
bool fail(const QSqlQuery &q, Error *error)
{
    if (error) {
        error->number = SqlErrorNumber(q.lastError());
        error->text = SqlErrorText(q.lastError());
    }
    return false;
}

bool run(QSqlQuery &q, const QString &statement, const QVariantList &values, Error *error)
{
    // The results are read once from front to back, so the driver need not keep earlier rows. This
    // has to be set before the query is executed.
    q.setForwardOnly(true);
    if (!q.prepare(statement))
        return fail(q, error);
    for (int i = 0; i < values.size(); ++i) {
        // An empty text is stored as text, never as a missing value.
        const QVariant &v = values[i];
        // A null QString would be bound as SQL NULL. In a WHERE clause "= NULL" matches no row, so
        // the replacement matters for lookups as well as for inserts.
        if (v.typeId() == QMetaType::QString && v.toString().isNull())
            q.bindValue(i, QStringLiteral(""));
        else
            q.bindValue(i, v);
    }
    if (!q.exec())
        return fail(q, error);
    return true;
}

QString identityWhere(bool idAlone)
{
    return idAlone ? QStringLiteral("PATID = ?") : QStringLiteral("PATID = ? AND LastName = ? AND FirstName = ?");
}

// The order must match the question marks of identityWhere, and both need the same idAlone.
QVariantList identityValues(const QString &id, const QString &last, const QString &first, bool idAlone)
{
    if (idAlone)
        return {id};
    return {id, last, first};
}

} // namespace

std::optional<int> countMatching(QSqlDatabase db, const QString &patientId, const QString &lastName,
                                 const QString &firstName, bool idAlone, Error *error)
{
    QSqlQuery q(db);
    if (!run(q, QStringLiteral("SELECT COUNT(*) AS PatCount FROM Patient WHERE ") + identityWhere(idAlone),
             identityValues(patientId, lastName, firstName, idAlone), error))
        return std::nullopt;
    // COUNT(*) yields a row even when nothing matches, so a missing row here is a failure and not
    // a count of zero.
    if (!q.next()) {
        fail(q, error);
        return std::nullopt;
    }
    return q.value(0).toInt();
}

// Has three outcomes: nothing when the statement fails, 0 when no row matches, otherwise the
// lowest row key among the matches.
std::optional<qint64> firstMatching(QSqlDatabase db, const QString &patientId, const QString &lastName,
                                    const QString &firstName, bool idAlone, Error *error)
{
    QSqlQuery q(db);
    if (!run(q, QStringLiteral("SELECT ID FROM Patient WHERE ") + identityWhere(idAlone) + QStringLiteral(" ORDER BY ID LIMIT 1"),
             identityValues(patientId, lastName, firstName, idAlone), error))
        return std::nullopt;
    return q.next() ? q.value(0).toLongLong() : 0;
}

std::optional<PatientValues> patientByKey(QSqlDatabase db, qint64 key, Error *error)
{
    QSqlQuery q(db);
    if (!run(q, QStringLiteral("SELECT PATID, LastName, FirstName, Birthdate, Sex FROM Patient WHERE ID = ?"), {key}, error))
        return std::nullopt;
    // A key without a row also gives nothing but leaves error untouched, so a caller must pass a
    // fresh Error to tell this from a failed statement.
    if (!q.next())
        return std::nullopt;
    return PatientValues{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                         q.value(3).toString(), q.value(4).toString()};
}

bool insertPatient(QSqlDatabase db, const PatientValues &v, Error *error)
{
    QSqlQuery q(db);
    // FirstName comes before LastName in this statement, unlike in PatientValues; the value list
    // follows the statement.
    return run(q, QStringLiteral("INSERT INTO Patient (PATID, FirstName, LastName, Birthdate, Sex) VALUES (?, ?, ?, ?, ?)"),
               {v.PATID, v.FirstName, v.LastName, v.Birthdate, v.Sex}, error);
}

// True means that the statement ran, even if no row has this key. The row key itself stays the
// same when the PATID changes.
bool updatePatient(QSqlDatabase db, qint64 key, const PatientValues &v, Error *error)
{
    QSqlQuery q(db);
    return run(q, QStringLiteral("UPDATE Patient SET LastName = ?, PATID = ?, FirstName = ?, Birthdate = ?, Sex = ? WHERE ID = ?"),
               {v.LastName, v.PATID, v.FirstName, v.Birthdate, v.Sex, key}, error);
}

// Selects by the old ID alone and overwrites the names on every match, whatever they were before.
bool moveImages(QSqlDatabase db, const QString &oldId, const PatientValues &now, Error *error)
{
    QSqlQuery q(db);
    return run(q, QStringLiteral("UPDATE Images SET FKeyPatID1 = ?, PatientLastName = ?, PatientFirstName = ? "
                                 "WHERE FKeyPatID1 = ?"),
               {now.PATID, now.LastName, now.FirstName, oldId}, error);
}

// Matching the old names as well as the ID leaves the images of another patient with the same ID
// alone.
bool renameImages(QSqlDatabase db, const QString &patientId, const QString &oldLastName, const QString &oldFirstName,
                  const QString &newLastName, const QString &newFirstName, Error *error)
{
    QSqlQuery q(db);
    return run(q, QStringLiteral("UPDATE Images SET PatientLastName = ?, PatientFirstName = ? "
                                 "WHERE FKeyPatID1 = ? AND PatientLastName = ? AND PatientFirstName = ?"),
               {newLastName, newFirstName, patientId, oldLastName, oldFirstName}, error);
}

bool insertImage(QSqlDatabase db, const ImageValues &v, Error *error)
{
    // PatientKey: the patient row with the image's ID and names, else the first with its ID.
    QSqlQuery q(db);
    // The twelve values are the eight plain columns, then ID and both names for the first
    // subquery, then the ID again for the second. IFNULL uses the second only if the first finds
    // no row; if neither does, PatientKey becomes NULL.
    return run(q, QStringLiteral("INSERT INTO Images (FKeyPatID1, Accessionnumber, Bodypart, InstanceUID, StudyDate, "
                                 "ImageTime, PatientLastName, PatientFirstName, PatientKey) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
                                 "IFNULL((SELECT p.ID FROM Patient p WHERE p.PATID = ? AND p.LastName = ? AND p.FirstName = ? "
                                 "ORDER BY p.ID LIMIT 1), (SELECT p.ID FROM Patient p WHERE p.PATID = ? ORDER BY p.ID LIMIT 1)))"),
               {v.FKeyPatID1, v.Accessionnumber, v.Bodypart, v.InstanceUID, v.StudyDate, v.ImageTime,
                v.PatientLastName, v.PatientFirstName, v.FKeyPatID1, v.PatientLastName, v.PatientFirstName, v.FKeyPatID1},
               error);
}

} // namespace PatientStore
