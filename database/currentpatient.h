#pragma once
#include "patientrows.h"
#include <QObject>
#include <optional>
#include <QString>

class QWidget;
class LibImage;

// A copy of the patient rows, made by ReadPatientFields.
struct PatientRecord
{
    QString PATID;           // row 2
    QString LastName;        // row 1
    QString FirstName;       // row 3
    QString Birthdate;       // row 4
    QString Sex = QStringLiteral(" "); // row 5: its first character, a blank when it is empty
    QString Accessionnumber; // row 6
    QString Bodypart;        // row 7
    QString Comment;         // the image comment box
};

// The current patient: the patient to whom new images belong. Its truth is the patient rows
// (PatientFields(), shown by ListView1); the record fields are the copy ReadPatientFields makes.
// The main window follows the signals: the caption, the X-ray button picture, the study that
// must start anew.
class CurrentPatientState : public QObject, public PatientRecord
{
    Q_OBJECT
public:
    PatientRows &rows() { return m_rows; }

    // 1 = the patient editor edits the current patient, 0 = it enters a new one.
    qint16 PatientEditMode = 0;
    // The next automatic patient number (the patient editor keeps it with "PatID.txt").
    qint32 PatientIdCounter = 0;

    // Text of the image comment box; the main window keeps it up to date.
    QString imageComment() const { return m_imageComment; }
    void setImageComment(const QString &text) { m_imageComment = text; }

    // False until a patient is taken for the first time (X-ray button shows "xraygray"); the
    // X-ray command does nothing while it is false. Nothing makes it false again.
    bool xrayReady() const { return m_xrayReady; }

    // A patient was taken (editor, search list, display of an image): the window caption shows
    // it and the X-ray button becomes ready.
    void TakePatient(const QString &patientId, const QString &lastName, const QString &firstName);
    // Sets the X-ray button ready without touching the caption (worklist, image list).
    void setXrayReady();
    // The next new image starts a new study (CurrentStudy.StudyUID emptied by its owner).
    void ResetStudy() { emit studyResetRequested(); }

    // Forgets everything (tests).
    void reset();

signals:
    void captionChanged(const QString &caption);
    void xrayReadyChanged(bool ready);
    void studyResetRequested();

private:
    PatientRows m_rows;
    QString m_imageComment;
    bool m_xrayReady = false;
};

CurrentPatientState &CurrentPatient();
// The patient rows 1 to 8 of ListView1.
PatientRows &PatientFields();

// The main window's caption with a patient: AppTitle, " ", VersionText, " - ", ID, ", ",
// last name, ", ", first name.
QString PatientWindowCaption(const QString &patientId, const QString &lastName, const QString &firstName);

// Copies rows 1 to 7 and the comment into the record of CurrentPatient().
void ReadPatientFields();
// True when rows 1 to 5 hold text (blanks count); else names the first empty row in a message.
bool CheckPatientFields(QWidget *parent = nullptr);
// Empties every row's value; the labels stay.
void ClearTextFields();

// Adds the patient of the rows to Patient unless the identity rule finds it there.
// Failures reach only the error log.
void AddPatient2Database();
// The same for a patient that is not the current one (an image received for another patient).
void AddPatient2Database(const PatientRecord &patient);
// Appends the Images row of the image `uid` for the patient of the rows, dated now and not
// archived. Returns uid, or "" when the row could not be written (logged; the caller reports it).
QString AddImages2Database(const QString &uid);
// The same for an image of the given patient, whoever the current patient is.
QString AddImages2Database(const QString &uid, const PatientRecord &patient);

// The patient rows an image carries, as showing it takes them over (rows 1 to 7; no comment).
PatientRecord PatientRecordOf(const LibImage &image);
// Registers a stored image as one unit: the Patient row of `patient` when the identity rule finds
// none, and the Images row of `uid` (dated now, not archived). An image that has its row already
// keeps it. Returns uid, or "" when nothing could be written (logged; ImageDatabase's last error
// tells why, IsDatabaseBusy of its number when another connection held the database). The
// database is waited for once, at most its busy time-out.
QString AddImageRecord(const PatientRecord &patient, const QString &uid);
// Whether the image `uid` has its Images row; nothing when the database cannot say.
std::optional<bool> ImageRecordExists(const QString &uid);

// Takes a patient of the search list into rows 1 to 5 (tag: birth date as stored, "|", sex).
// When that is another patient than the rows held, the accession number (row 6) and the
// description (row 8) are emptied; the body part stays. Starts a new study, sets the caption
// and the X-ray button.
void SetPatientFromSearchRow(const QString &patientId, const QString &lastName, const QString &firstName,
                             const QString &tag);

// Identity rule: the ID alone when "UniquePatientID" is not 0, else ID and both names
// (letter case ignored, as the database compares).
bool SamePatient(const QString &id1, const QString &last1, const QString &first1,
                 const QString &id2, const QString &last2, const QString &first2);
