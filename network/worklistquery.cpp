/*
 * Supplies the rows of a worklist from two sources that share one row type. For a DICOM query it
 * builds the nested identifier from the settings and turns an answer into a row; for the local
 * source it reads a view of a SQLite file and appends one row per record. Both paths pass last and
 * first names through the same apostrophe replacement, while times and birth dates are normalised
 * separately because the sources store them differently. The functions keep no state between
 * calls, so the caller decides the order in which rows are gathered.
 */
#include "network/worklistquery.h"
#include "core/errorlog.h"
#include "core/datetext.h"
#include <QDateTime>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QTime>
#include <QUuid>

namespace {

// Attribute tags of the identifier and the answers.
struct Tag
{
    quint16 group, element;
};
constexpr Tag kSpecificCharacterSet{0x0008, 0x0005};
constexpr Tag kAccessionNumber{0x0008, 0x0050};
constexpr Tag kModality{0x0008, 0x0060};
constexpr Tag kInstitutionName{0x0008, 0x0080};
constexpr Tag kReferringPhysician{0x0008, 0x0090};
constexpr Tag kCodeValue{0x0008, 0x0100};
constexpr Tag kCodingSchemeDesignator{0x0008, 0x0102};
constexpr Tag kCodeMeaning{0x0008, 0x0104};
constexpr Tag kReferencedStudySequence{0x0008, 0x1110};
constexpr Tag kReferencedSOPClassUID{0x0008, 0x1150};
constexpr Tag kReferencedSOPInstanceUID{0x0008, 0x1155};
constexpr Tag kBodyPartExamined{0x0018, 0x0015};
constexpr Tag kRequestedProcedureCodeSequence{0x0032, 0x1064};
constexpr Tag kScheduledStepSequence{0x0040, 0x0100};
constexpr Tag kScheduledStartTime{0x0040, 0x0003};
constexpr Tag kScheduledProtocolCodeSequence{0x0040, 0x0008};

// Without a value the element is still added, but empty. In a DICOM query an empty key matches
// everything and asks the provider to send that attribute back.
void add(LibDataSet &ds, Tag t, const QString &value = QString()) { ds.Attributes().Add(t.group, t.element, value); }
void add(LibDataSet &ds, quint16 g, quint16 e, const QString &value = QString()) { ds.Attributes().Add(g, e, value); }

QString text(const LibDataSet &ds, Tag t) { return ds.Attributes().Item(t.group, t.element).Text(); }

// The first item of a sequence, or nothing.
bool firstItem(const LibDataSet &ds, Tag t, LibDataSet &item)
{
    const LibDataSetList list = ds.Sequence(t.group, t.element);
    // With no item to give, the caller's data set is left as it was, so the result has to be
    // tested before the item is used.
    if (list.Count() < 1)
        return false;
    // Items are counted from 1, not from 0.
    item = list.Item(1);
    return true;
}

} // namespace

QString WorklistNameText(const QString &name)
{
    QString out = name;
    out.replace(QLatin1Char('\''), QChar(0x00B4));
    return out;
}

// For example, "083015.25-120000" is cut at the "-" and then at the ".", leaving "083015", which
// becomes "08:30:15".
QString WorklistTimeText(const QString &dicomTime)
{
    QString t = dicomTime.trimmed();
    // A range gives its start; the fraction of a second is dropped.
    t = t.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('.'), 0, 0);
    // "08:30" and "0830" are the same from here on.
    t.remove(QLatin1Char(':'));
    // Only two, four or six characters can be split into hour, minute and second. "830" is refused
    // rather than guessed at, and a range without a start, such as "-1200", arrives here empty.
    if (t.isEmpty() || t.size() > 6 || t.size() % 2 != 0)
        return QString();
    // This has to come before the conversion: toInt() gives 0 for text that is no number, so "ab"
    // would otherwise be listed as midnight.
    for (const QChar c : t)
        if (!c.isDigit())
            return QString();
    const int h = t.mid(0, 2).toInt();
    // Parts that are left out count as zero, so "14" becomes "14:00:00".
    const int m = t.size() >= 4 ? t.mid(2, 2).toInt() : 0;
    const int s = t.size() >= 6 ? t.mid(4, 2).toInt() : 0;
    const QTime time(h, m, s);
    // The digits alone do not make a time: "2460" gets this far, but hour 24 is invalid and the
    // result is empty.
    return time.isValid() ? time.toString(QStringLiteral("HH:mm:ss")) : QString();
}

LibDataSet BuildWorklistIdentifier(const WorklistQueryKeys &keys)
{
    LibDataSet id;
    // The items first: a sequence takes copies of its items.
    LibDataSetList referencedStudy;
    LibDataSet refItem = referencedStudy.AddNew();
    add(refItem, kReferencedSOPClassUID);
    add(refItem, kReferencedSOPInstanceUID);

    LibDataSetList procedureCode;
    LibDataSet codeItem = procedureCode.AddNew();
    add(codeItem, kCodeValue);
    add(codeItem, kCodingSchemeDesignator);
    add(codeItem, kCodeMeaning);

    LibDataSetList protocolCode;
    LibDataSet protocolItem = protocolCode.AddNew();
    add(protocolItem, kCodeValue);

    // The day must be valid. A null date formats as empty text, and the date key below would then
    // consist of the "-" alone.
    const QString day = keys.day.toString(QStringLiteral("yyyyMMdd"));
    LibDataSetList scheduledStep;
    LibDataSet step = scheduledStep.AddNew();
    // The modality, AE title and station name narrow the answers only when they are set; an empty
    // one matches every scheduled step.
    add(step, kModality, keys.modality);
    add(step, 0x0032, 0x1070);                                   // Requested Contrast Agent
    add(step, 0x0040, 0x0001, keys.stationAETitle);              // Scheduled Station AE Title
    add(step, 0x0040, 0x0002, day + QLatin1Char('-') + day);     // Scheduled Procedure Step Start Date
    add(step, kScheduledStartTime, QStringLiteral("000000-235959"));
    add(step, 0x0040, 0x0006);                                   // Scheduled Performing Physician's Name
    add(step, 0x0040, 0x0007);                                   // Scheduled Procedure Step Description
    // The nesting is built from the inside out: the protocol codes go into the step here, before
    // the step itself is copied into the identifier. Anything added to the step after that copy
    // would not be part of the query.
    step.SetSequence(kScheduledProtocolCodeSequence.group, kScheduledProtocolCodeSequence.element, protocolCode);
    add(step, 0x0040, 0x0009);                                   // Scheduled Procedure Step ID
    add(step, 0x0040, 0x0010, keys.stationName);                 // Scheduled Station Name
    add(step, 0x0040, 0x0011);                                   // Scheduled Procedure Step Location
    add(step, 0x0040, 0x0012);                                   // Pre-Medication

    add(id, kSpecificCharacterSet);
    add(id, kAccessionNumber);
    // The institution is listed too: a provider returns only the keys it is asked for.
    add(id, kInstitutionName);
    add(id, kReferringPhysician);
    id.SetSequence(kReferencedStudySequence.group, kReferencedStudySequence.element, referencedStudy);
    for (quint16 element : {0x0010, 0x0020, 0x0030, 0x0040, 0x1020, 0x1030, 0x1040, 0x2000, 0x2110})
        add(id, 0x0010, element); // name, ID, birth date, sex, size, weight, address, alerts, allergies
    // Outside the scheduled step this is the one key sent with a value; the others are empty.
    add(id, 0x0010, 0x21C0, QStringLiteral("0")); // Pregnancy Status
    add(id, kBodyPartExamined);
    add(id, 0x0020, 0x000D);                    // Study Instance UID
    add(id, 0x0032, 0x1032);                    // Requesting Physician
    add(id, 0x0032, 0x1033);                    // Requesting Service
    add(id, 0x0032, 0x1060);                    // Requested Procedure Description
    id.SetSequence(kRequestedProcedureCodeSequence.group, kRequestedProcedureCodeSequence.element, procedureCode);
    for (quint16 element : {0x0010, 0x0050, 0x0300, 0x0400, 0x0500})
        add(id, 0x0038, element); // admission ID, special needs, location, residence, patient state
    id.SetSequence(kScheduledStepSequence.group, kScheduledStepSequence.element, scheduledStep);
    for (quint16 element : {0x1001, 0x1003, 0x1004})
        add(id, 0x0040, element); // requested procedure ID, priority, transport arrangements
    add(id, 0x0040, 0x3001);      // Confidentiality Constraint on Patient Data Description
    return id;
}

WorklistRow WorklistRowFromAnswer(const LibDataSet &answer)
{
    WorklistRow row;
    auto &c = row.cells;
    // Only the alphabetic form of the name; its components are last, first and middle name.
    const QString name = answer.PatientName().section(QLatin1Char('='), 0, 0);
    // A name may have fewer than three components: value() gives an empty string past the end of
    // the list, so "LAST^FIRST" leaves the middle name empty. Components after the third are
    // ignored.
    const QStringList parts = name.split(QLatin1Char('^'));
    c[WorklistRow::LastName] = WorklistNameText(parts.value(0).trimmed());
    c[WorklistRow::FirstName] = WorklistNameText(parts.value(1).trimmed());
    c[WorklistRow::MiddleName] = WorklistNameText(parts.value(2).trimmed());
    // Provisional: a requested procedure code further down replaces it.
    c[WorklistRow::Accession] = text(answer, kAccessionNumber);
    c[WorklistRow::Bodypart] = text(answer, kBodyPartExamined);
    c[WorklistRow::ReferringPhysician] = WorklistNameText(text(answer, kReferringPhysician));
    c[WorklistRow::Institution] = text(answer, kInstitutionName);

    LibDataSet step;
    // Further scheduled steps in the same answer are ignored; without any step the time stays
    // empty.
    if (firstItem(answer, kScheduledStepSequence, step))
        c[WorklistRow::Time] = WorklistTimeText(text(step, kScheduledStartTime));

    LibDataSet code;
    if (firstItem(answer, kRequestedProcedureCodeSequence, code)) {
        const QString value = text(code, kCodeValue).trimmed();
        // A code of blanks only must not wipe out the accession number already in the cell.
        if (!value.isEmpty())
            c[WorklistRow::Accession] = value;
    }

    const QVariant birth = answer.DateOfBirth();
    // Without a birth date both the cell and row.birthDate stay unset. A value that does not
    // convert gives an invalid date, whose text is empty, so the two still agree.
    if (!birth.isNull()) {
        row.birthDate = birth.toDate();
        c[WorklistRow::Birthdate] = row.birthDate.toString(QStringLiteral("dd.MM.yyyy"));
    }
    c[WorklistRow::PatientID] = answer.PatientID();
    c[WorklistRow::Sex] = answer.Sex();
    return row;
}

namespace {

// The appointment time as "hh:mm:ss": a time, or a date and time, as text; other text as it is.
QString gdtTimeText(const QVariant &value)
{
    // Values the driver already delivers as a time or a date and time need no parsing; the rest is
    // treated as text.
    if (value.typeId() == QMetaType::QTime)
        return value.toTime().toString(QStringLiteral("HH:mm:ss"));
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime().toString(QStringLiteral("HH:mm:ss"));
    const QString t = value.toString().trimmed();
    // A format has to fit the whole text, so the forms are tried in turn. "8:05" fails on the
    // two-digit hour and is taken by "H:mm", giving "08:05:00".
    for (const char *format : {"HH:mm:ss", "H:mm:ss", "HH:mm", "H:mm", "HH:mm:ss.zzz"}) {
        const QTime time = QTime::fromString(t, QLatin1String(format));
        if (time.isValid())
            return time.toString(QStringLiteral("HH:mm:ss"));
    }
    // The date part serves only to recognise the text and is then dropped.
    for (const char *format : {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-dd HH:mm", "yyyy-MM-ddTHH:mm"}) {
        const QDateTime dt = QDateTime::fromString(t, QLatin1String(format));
        if (dt.isValid())
            return dt.time().toString(QStringLiteral("HH:mm:ss"));
    }
    // Unlike a DICOM time that cannot be read, which leaves its cell empty, unknown text stays
    // visible in the list.
    return t;
}

} // namespace

// Rows are added behind those already in the list. When reading breaks off halfway the result is
// false, yet the rows read up to then remain.
bool ReadGdtWorklist(const QString &file, QVector<WorklistRow> &rows, const QString &logSource)
{
    if (!QFileInfo(file).isFile()) {
        LogError(53, QStringLiteral("File not found: ") + file, logSource);
        return false;
    }
    // Qt keeps connections under their name, and adding one under a name in use replaces the
    // earlier one. A fresh name per call keeps calls apart.
    const QString connection = QStringLiteral("gdtworklist-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    bool ok = true;
    {
        // The database and query objects live in this inner block because they must be gone before
        // removeDatabase() is called; otherwise Qt warns that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(file);
        // Connect options take effect only when set before open().
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open()) {
            LogError(db.lastError().nativeErrorCode().toInt(), db.lastError().text(), logSource);
            ok = false;
        } else {
            QSqlQuery q(db);
            // Has to be set before exec(). The records are read once from front to back, so the
            // driver need not keep them.
            q.setForwardOnly(true);
            if (!q.exec(QStringLiteral("SELECT * FROM view_termin"))) {
                LogError(q.lastError().nativeErrorCode().toInt(), q.lastError().text(), logSource);
                ok = false;
            } else {
                const QSqlRecord rec = q.record();
                // Gives -1 for a column the view does not have; the code below relies on that.
                const auto column = [&rec](const char *name) { return rec.indexOf(QLatin1String(name)); };
                struct Field
                {
                    const char *name;
                    int column;
                    WorklistRow::Column cell;
                    bool required;
                };
                // Columns are looked up once for the whole result. "Required" governs only the
                // logging: a row lacking such a value is still listed. Middle name, referring
                // physician and institution have no entry here, so those cells stay empty for
                // local appointments.
                const Field fields[] = {
                    {"TerminZeit", column("TerminZeit"), WorklistRow::Time, true},
                    {"LastName", column("LastName"), WorklistRow::LastName, true},
                    {"FirstName", column("FirstName"), WorklistRow::FirstName, true},
                    {"Birthdate", column("Birthdate"), WorklistRow::Birthdate, true},
                    {"PATID", column("PATID"), WorklistRow::PatientID, true},
                    {"Sex", column("Sex"), WorklistRow::Sex, true},
                    {"AccessionNumber", column("AccessionNumber"), WorklistRow::Accession, false},
                    {"TerminBodypart", column("TerminBodypart"), WorklistRow::Bodypart, false},
                };
                // Missing required columns are reported once, ahead of the records, and do not
                // make the call fail.
                QStringList absent;
                for (const Field &f : fields)
                    if (f.required && f.column < 0)
                        absent << QLatin1String(f.name);
                if (!absent.isEmpty())
                    LogError(3265, QStringLiteral("view_termin has no field ") + absent.join(QStringLiteral(", ")),
                             logSource);
                int record = 0;
                while (q.next()) {
                    ++record;
                    WorklistRow row;
                    QStringList empty;
                    for (const Field &f : fields) {
                        // A missing column and a NULL in the record are treated alike: the cell
                        // stays empty.
                        const QVariant v = f.column >= 0 ? q.value(f.column) : QVariant();
                        if (v.isNull()) {
                            // A column the view lacks was already reported above, so only a real
                            // NULL is noted for this record.
                            if (f.required && f.column >= 0)
                                empty << QLatin1String(f.name);
                            continue;
                        }
                        QString cell;
                        switch (f.cell) {
                        case WorklistRow::Time:
                            cell = gdtTimeText(v);
                            break;
                        case WorklistRow::LastName:
                        case WorklistRow::FirstName:
                            cell = WorklistNameText(v.toString());
                            break;
                        case WorklistRow::Birthdate: {
                            const QString stored = v.toString().trimmed();
                            // The first ten characters hold the date of an ISO value, so a time
                            // behind it does no harm. If they are no date, row.birthDate stays
                            // invalid and the cell shows the stored text as DateText::toDisplay
                            // gives it.
                            const QDate date = QDate::fromString(stored.left(10), Qt::ISODate);
                            if (date.isValid())
                                row.birthDate = date;
                            cell = date.isValid() ? DateText::toShortDate(date) : DateText::toDisplay(stored);
                            break;
                        }
                        default:
                            cell = v.toString();
                            break;
                        }
                        row.cells[f.cell] = cell;
                    }
                    // One entry per record names all its empty required fields; the record number
                    // counts from 1 in the order of the view.
                    if (!empty.isEmpty())
                        LogError(94, QStringLiteral("Invalid use of Null: appointment %1 has no %2")
                                         .arg(record)
                                         .arg(empty.join(QStringLiteral(", "))),
                                 logSource);
                    rows.append(row);
                }
                // next() returns false at the end of the data and also on an error; only
                // lastError() tells the two apart.
                if (q.lastError().isValid()) {
                    LogError(q.lastError().nativeErrorCode().toInt(), q.lastError().text(), logSource);
                    ok = false;
                }
            }
            q.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return ok;
}
