/*
 * Holds the current patient and writes patients and images to the local database. The user's
 * entries live in the patient rows; ReadPatientFields copies them into the CurrentPatient()
 * record, and the overloads without a record do so before they hand it on. The writing paths take
 * their values from patientValuesOf and imageValuesOf, so that an image and its patient are stored
 * under the same names. AddImageRecord does patient and image in one transaction, while
 * AddPatient2Database and AddImages2Database are separate steps.
 */
#include "currentpatient.h"
#include "core/errorlog.h"
#include "core/settings.h"
#include "databasetexts.h"
#include "core/datetext.h"
#include "imagedatabase.h"
#include "messageboxes.h"
#include "patientstore.h"
#include "platform/libimage.h"
#include <QDate>
#include <QSqlQuery>
#include <QSqlError>
#include <QTime>

// Only announces the patient through the caption and the ready signal; the arguments are not
// stored, so the caller fills the rows itself.
void CurrentPatientState::TakePatient(const QString &patientId, const QString &lastName, const QString &firstName)
{
    emit captionChanged(PatientWindowCaption(patientId, lastName, firstName));
    setXrayReady();
}

void CurrentPatientState::setXrayReady()
{
    // The signal goes out once, on the change from not ready to ready; further patients do not
    // repeat it until reset() clears the flag.
    if (m_xrayReady)
        return;
    m_xrayReady = true;
    emit xrayReadyChanged(true);
}

void CurrentPatientState::reset()
{
    // Assigns only the PatientRecord part of the object; the rows and the remaining members are
    // cleared one by one. No signal is sent.
    static_cast<PatientRecord &>(*this) = PatientRecord();
    m_rows.clearValues();
    PatientEditMode = 0;
    PatientIdCounter = 0;
    m_imageComment.clear();
    m_xrayReady = false;
}

CurrentPatientState &CurrentPatient()
{
    static CurrentPatientState state;
    return state;
}

PatientRows &PatientFields() { return CurrentPatient().rows(); }

QString PatientWindowCaption(const QString &patientId, const QString &lastName, const QString &firstName)
{
    return DbAppTitle() + QStringLiteral(" ") + DbVersionText() + QStringLiteral(" - ") + patientId
           + QStringLiteral(", ") + lastName + QStringLiteral(", ") + firstName;
}

void ReadPatientFields()
{
    CurrentPatientState &p = CurrentPatient();
    const PatientRows &rows = p.rows();
    p.PATID = rows.text(PatientRows::PatientID);
    p.LastName = rows.text(PatientRows::LastName);
    p.FirstName = rows.text(PatientRows::FirstName);
    p.Birthdate = rows.text(PatientRows::Birthdate);
    const QString sex = rows.text(PatientRows::Sex);
    // Keeps the first character only, and a space stands for "not given"; patientValuesOf later
    // stores that space as "O".
    p.Sex = sex.isEmpty() ? QStringLiteral(" ") : sex.left(1);
    p.Accessionnumber = rows.text(PatientRows::Accessionnumber);
    p.Bodypart = rows.text(PatientRows::Bodypart);
    // The comment is not a row of the table but is kept by the state itself.
    p.Comment = p.imageComment();
}

bool CheckPatientFields(QWidget *parent)
{
    const PatientRows &rows = PatientFields();
    // Rows 1 to 5 are required. The first empty one is named in the message and ends the check, so
    // the user hears of one missing field at a time.
    for (int row = 1; row <= 5; ++row) {
        if (rows.text(row).isEmpty()) {
            MsgBox(parent, DbMessage(6) + QStringLiteral(" ") + rows.label(row), MessageBoxes::Icon::Information,
                   MessageBoxes::Buttons::Ok, DbAppTitle());
            return false;
        }
    }
    return true;
}

void ClearTextFields() { PatientFields().clearValues(); }

namespace {

const QString kUnknown = QStringLiteral("Unknown");

QString orDefault(const QString &value, const QString &fallback) { return value.isEmpty() ? fallback : value; }

// The values a patient row gets for the record; the identity is compared on the same values,
// so that a patient stored under "Unknown" is found again.
PatientStore::PatientValues patientValuesOf(const PatientRecord &p)
{
    // An empty last name becomes "Unknown", sex "f" becomes "F" and a blank one "O". The ID is
    // passed on unchanged, so callers test it for being empty first.
    PatientStore::PatientValues v;
    v.PATID = p.PATID;
    v.LastName = orDefault(p.LastName, kUnknown);
    v.FirstName = orDefault(p.FirstName, kUnknown);
    v.Birthdate = DateText::toStored(p.Birthdate);
    v.Sex = p.Sex.trimmed().isEmpty() ? QStringLiteral("O") : p.Sex.left(1).toUpper();
    return v;
}

// The Images row of image uid of the patient, dated now. It carries the names the patient row
// is stored under, so the image finds its own patient among several that share an ID.
PatientStore::ImageValues imageValuesOf(const QString &uid, const PatientRecord &p)
{
    PatientStore::ImageValues v;
    // Unlike the patient row, an image gets a substitute ID when it has none, so it can be stored
    // without a patient.
    v.FKeyPatID1 = orDefault(p.PATID, QStringLiteral("0001"));
    v.Accessionnumber = orDefault(p.Accessionnumber, QStringLiteral("000000000|000"));
    v.Bodypart = orDefault(p.Bodypart, kUnknown);
    v.InstanceUID = uid;
    // Date and time come from one reading of the clock, so an image stored around midnight cannot
    // get the date of one day and the time of the other.
    const QDateTime now = QDateTime::currentDateTime();
    // The ISO form is also the one in which the clean-up's age selection binds its cut-off date.
    v.StudyDate = now.date().toString(Qt::ISODate);
    v.ImageTime = now.time().toString(QStringLiteral("HH:mm:ss"));
    const PatientStore::PatientValues patient = patientValuesOf(p);
    v.PatientLastName = patient.LastName;
    v.PatientFirstName = patient.FirstName;
    return v;
}

void logDbError(const PatientStore::Error &e, const QString &source) { LogError(e.number, e.text, source); }

} // namespace

void AddPatient2Database()
{
    ReadPatientFields();
    AddPatient2Database(CurrentPatient());
}

// Adds the patient unless a matching one exists. There is no return value: failures are only
// logged, and an existing patient is not an error.
void AddPatient2Database(const PatientRecord &p)
{
    static const QString source = QStringLiteral("Mainform AddPatient2Database");
    if (p.PATID.isEmpty()) {
        LogError(-1, QStringLiteral("Failed to add patient to database (no patid found!)"), QStringLiteral("AddPatient2Database"));
        return;
    }
    ImageDatabase &idb = ImageDatabase::instance();
    if (!idb.open()) {
        LogError(idb.lastErrorNumber(), idb.lastErrorText(), source);
        return;
    }
    QSqlDatabase db = idb.connection();
    const PatientStore::PatientValues values = patientValuesOf(p);
    // With UniquePatientID set, the ID alone identifies a patient; otherwise the names count too,
    // as in SamePatient.
    const bool idAlone = Settings().UniquePatientID != 0;
    const bool debug = Settings().Debug == 1;

    // Count and insert as one unit: nobody can add the same patient in between.
    const bool inTransaction = db.transaction();
    PatientStore::Error error;
    const auto count = PatientStore::countMatching(db, values.PATID, values.LastName, values.FirstName, idAlone, &error);
    if (!count) {
        // Without a count nothing is known about the patient: add nothing.
        logDbError(error, source);
        if (inTransaction)
            db.rollback();
        return;
    }
    // Nothing has been written at this point; the rollback only ends the transaction before
    // leaving.
    if (*count > 0) {
        if (inTransaction)
            db.rollback();
        if (debug)
            LogDebug(QStringLiteral("Patient already exists, skipping db entry."), QString());
        return;
    }
    if (debug)
        LogDebug(QStringLiteral("Adding patient to database"), QString());
    if (!PatientStore::insertPatient(db, values, &error)) {
        logDbError(error, source);
        if (inTransaction)
            db.rollback();
        return;
    }
    if (inTransaction && !db.commit()) {
        // The error is read before the rollback, which could replace the connection's last error.
        LogError(SqlErrorNumber(db.lastError()), SqlErrorText(db.lastError()), source);
        db.rollback();
        return;
    }
    if (debug)
        LogDebug(QStringLiteral("OK"), QString());
}

QString AddImages2Database(const QString &uid)
{
    ReadPatientFields();
    return AddImages2Database(uid, CurrentPatient());
}

// Writes only the image row and adds no patient. Returns the uid on success and an empty string on
// failure; the database is closed after the insert either way.
QString AddImages2Database(const QString &uid, const PatientRecord &p)
{
    static const QString source = QStringLiteral("Mainform AddImages2Database");
    ImageDatabase &idb = ImageDatabase::instance();
    if (!idb.open()) {
        LogError(idb.lastErrorNumber(), idb.lastErrorText(), source);
        return QString();
    }
    PatientStore::Error error;
    if (!PatientStore::insertImage(idb.connection(), imageValuesOf(uid, p), &error)) {
        logDbError(error, source);
        idb.setLastError(error.number, error.text);
        CloseImageDatabase();
        return QString();
    }
    CloseImageDatabase();
    return uid;
}

PatientRecord PatientRecordOf(const LibImage &image)
{
    PatientRecord p;
    // DICOM separates the parts of a name with "^": "A^B^C" gives last name A and first name B,
    // and C is dropped. value() returns an empty string for a missing part, so a name without "^"
    // leaves the first name empty.
    const QStringList name = image.PatientName().split(QLatin1Char('^'));
    p.LastName = name.value(0).trimmed();
    p.FirstName = name.value(1).trimmed();
    p.PATID = image.PatientID();
    // The record holds the display form of the date; patientValuesOf turns it back into the stored
    // form when writing.
    p.Birthdate = DateText::toDisplay(image.PatientBirthDate().trimmed());
    const QString sex = image.PatientSex().trimmed();
    p.Sex = sex.isEmpty() ? QStringLiteral(" ") : sex.left(1);
    p.Accessionnumber = image.AttributeText(0x0008, 0x0050);
    p.Bodypart = image.AttributeText(0x0018, 0x0015);
    return p;
}

// May be repeated for the same image: a uid already registered adds nothing and is still returned.
// An empty result means failure, with the error set on the database object and logged together
// with the uid.
QString AddImageRecord(const PatientRecord &p, const QString &uid)
{
    static const QString source = QStringLiteral("Mainform AddImages2Database");
    ImageDatabase &idb = ImageDatabase::instance();
    if (!idb.open()) {
        LogError(idb.lastErrorNumber(), idb.lastErrorText(), source);
        return QString();
    }
    QSqlDatabase db = idb.connection();
    // The common way out for failures after BEGIN: it notes the error, rolls back and yields the
    // empty result. A patient row added in this call is thereby undone when its image cannot be
    // stored.
    auto failed = [&](const PatientStore::Error &e) {
        idb.setLastError(e.number, e.text);
        LogError(e.number, e.text + QStringLiteral(" (image ") + uid + QStringLiteral(")"), source);
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return QString();
    };
    auto sqlError = [](const QSqlQuery &q) {
        return PatientStore::Error{SqlErrorNumber(q.lastError()), SqlErrorText(q.lastError())};
    };
    // The write lock first: one wait for a database held elsewhere, and nobody adds the same
    // patient in between.
    QSqlQuery begin(db);
    // Started by statement because db.transaction() begins a deferred transaction on SQLite, which
    // takes the write lock only at the first write. A failure here does not use failed(), as there
    // is no transaction to roll back.
    if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        const PatientStore::Error e = sqlError(begin);
        idb.setLastError(e.number, e.text);
        LogError(e.number, e.text + QStringLiteral(" (image ") + uid + QStringLiteral(")"), source);
        return QString();
    }
    QSqlQuery known(db);
    known.prepare(QStringLiteral("SELECT 1 FROM Images WHERE InstanceUID = ? LIMIT 1"));
    known.addBindValue(uid);
    if (!known.exec())
        return failed(sqlError(known));
    const bool registered = known.next();
    // The SELECT stays active after next(); finish() releases it before the inserts and the
    // COMMIT. The answer has to be taken first.
    known.finish();
    if (!registered) {
        const PatientStore::PatientValues patient = patientValuesOf(p);
        PatientStore::Error error;
        // Without an ID no patient row is looked for or added; the image alone is stored, under
        // the substitute ID from imageValuesOf.
        if (!p.PATID.isEmpty()) {
            const auto count = PatientStore::countMatching(db, patient.PATID, patient.LastName, patient.FirstName,
                                                           Settings().UniquePatientID != 0, &error);
            if (!count)
                return failed(error);
            if (*count == 0 && !PatientStore::insertPatient(db, patient, &error))
                return failed(error);
        }
        if (!PatientStore::insertImage(db, imageValuesOf(uid, p), &error))
            return failed(error);
    }
    QSqlQuery commit(db);
    if (!commit.exec(QStringLiteral("COMMIT")))
        return failed(sqlError(commit));
    return uid;
}

// Has three answers: true, false, and empty when the database could not be asked. Callers must
// tell the last two apart, and a plain test of the optional is true even when it holds false.
std::optional<bool> ImageRecordExists(const QString &uid)
{
    ImageDatabase &idb = ImageDatabase::instance();
    if (!idb.open())
        return std::nullopt;
    auto q = OpenImageDatabaseRecordset(QStringLiteral("SELECT 1 FROM Images WHERE InstanceUID = ? LIMIT 1"), {uid});
    if (!q)
        return std::nullopt;
    return q->next();
}

bool SamePatient(const QString &id1, const QString &last1, const QString &first1,
                 const QString &id2, const QString &last2, const QString &first2)
{
    // Upper and lower case do not matter: "a12" and "A12" are the same ID. If the names differ,
    // they are still one patient when UniquePatientID is set, and two when it is 0.
    if (id1.compare(id2, Qt::CaseInsensitive) != 0)
        return false;
    if (Settings().UniquePatientID != 0)
        return true;
    return last1.compare(last2, Qt::CaseInsensitive) == 0 && first1.compare(first2, Qt::CaseInsensitive) == 0;
}

// Fills the rows from a search hit, not the record, which takes the values over at the next
// ReadPatientFields.
void SetPatientFromSearchRow(const QString &patientId, const QString &lastName, const QString &firstName,
                             const QString &tag)
{
    CurrentPatientState &state = CurrentPatient();
    PatientRows &rows = state.rows();
    state.ResetStudy();
    // The tag holds the stored birth date and the sex, separated by "|"; a missing part is read as
    // empty.
    const QStringList parts = tag.split(QLatin1Char('|'));
    // Has to be decided before the rows are overwritten; afterwards the new patient would be
    // compared with itself and the old study details would stay.
    const bool otherPatient = !SamePatient(rows.text(PatientRows::PatientID), rows.text(PatientRows::LastName),
                                           rows.text(PatientRows::FirstName), patientId, lastName, firstName);
    rows.setText(PatientRows::LastName, lastName);
    rows.setText(PatientRows::PatientID, patientId);
    rows.setText(PatientRows::FirstName, firstName);
    rows.setText(PatientRows::Birthdate, DateText::toDisplay(parts.value(0)));
    rows.setText(PatientRows::Sex, parts.value(1).toUpper());
    if (otherPatient) {
        // The previous patient's accession number and description do not belong to this one.
        rows.setText(PatientRows::Accessionnumber, QString());
        rows.setText(PatientRows::Description, QString());
    }
    // Comes last, so that receivers of its signals find the rows already filled with the new
    // patient.
    state.TakePatient(patientId, lastName, firstName);
}
