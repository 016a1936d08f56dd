/*
 * Brings the image store, its database and the Export folder back into agreement when the program
 * starts. recoverAtStart drives the steps: checkDatabase judges the database file, a damaged one
 * is set aside and a new one is filled from the headers of the stored files, and then deletions,
 * working copies and missing rows are settled in that order. The later steps compare file names
 * with the InstanceUID values of Images, so the order decides what they find. The steps add their
 * counts to one Report, from which userMessage makes the text that RegisterServices shows once the
 * event loop runs.
 */
#include "storerecovery.h"
#include "databasetexts.h"
#include "imagedatabase.h"
#include "patientidchange.h"
#include "patientstore.h"
#include "storedimages.h"
#include "messageboxes.h"
#include "core/appstate.h"
#include "core/errorlog.h"
#include "core/mainwindow.h"
#include "core/subsystemservices.h"
#include "core/settings.h"
#include "platform/filemove.h"
#include "platform/liberror.h"
#include "platform/libimage.h"
#include "platform/libstoreserver.h"
#include "platform/programfolder.h"
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimer>
#include <QUuid>
#include <QVariant>
#include <cstdio>

namespace StoreRecovery {

namespace {

const QString kSource = QStringLiteral("StoreRecovery");
// Rows without a file are logged one by one up to this number, then counted.
constexpr int kLoggedRowsWithoutFile = 50;

// A connection of its own to one database file, closed and removed at the end of its scope.
class Connection
{
public:
    // The random name keeps this connection apart from the others of the program, since
    // addDatabase replaces a connection of the same name. The error of a failed open is kept so
    // that checkDatabase can tell a locked file from a damaged one.
    Connection(const QString &path, const QString &options)
        : m_name(QStringLiteral("StoreRecovery-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.setConnectOptions(options);
        m_open = db.open();
        if (!m_open)
            m_error = db.lastError();
    }
    ~Connection()
    {
        {
            // The inner scope ends this handle before removeDatabase, which needs all handles and
            // queries of the connection gone. For the same reason, users of the class declare
            // their queries after the Connection object, so that they are destroyed first.
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    bool isOpen() const { return m_open; }
    QSqlError openError() const { return m_error; }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

private:
    QString m_name;
    bool m_open = false;
    QSqlError m_error;
};

QString quotedName(const QString &name)
{
    QString n = name;
    return QLatin1Char('"') + n.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

// The tables of a database with their columns; nothing when they cannot be read.
std::optional<QHash<QString, QStringList>> tablesOf(QSqlDatabase db, QSqlError *error)
{
    QHash<QString, QStringList> tables;
    QStringList names;
    {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"))) {
            *error = q.lastError();
            return std::nullopt;
        }
        while (q.next())
            names << q.value(0).toString();
        // next() returns false at the end of the rows and on an error alike. Without this test a
        // list cut short by a lock or a bad page would look like missing tables.
        if (q.lastError().isValid()) {
            *error = q.lastError();
            return std::nullopt;
        }
    }
    for (const QString &name : names) {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("PRAGMA table_info(") + quotedName(name) + QLatin1Char(')'))) {
            *error = q.lastError();
            return std::nullopt;
        }
        QStringList columns;
        // Column 1 of table_info is the column's name. Table and column names are kept in lower
        // case so that checkDatabase compares them without regard to case.
        while (q.next())
            columns << q.value(1).toString().toLower();
        tables.insert(name.toLower(), columns);
    }
    return tables;
}

bool isBusy(const QSqlError &error)
{
    // SQLITE_BUSY and SQLITE_LOCKED, also as extended codes.
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    // The low byte of an extended code is its primary code: 261 & 0xff is 5, which is busy. An
    // error without a numeric code does not count as busy.
    return ok && ((code & 0xff) == 5 || (code & 0xff) == 6);
}

// "<uid>" of a stored file name "<uid>.dcm" (the ending in any case); "" for any other name.
QString uidOfStoredName(const QString &fileName)
{
    // Five characters are the shortest possible name, one before the ending. "1.2.3.DCM" gives
    // "1.2.3" if IsValidUidFileName accepts that; callers skip a file for which the result is
    // empty.
    if (fileName.size() < 5 || fileName.right(4).compare(QLatin1String(".dcm"), Qt::CaseInsensitive) != 0)
        return QString();
    const QString uid = fileName.left(fileName.size() - 4);
    return IsValidUidFileName(uid) ? uid : QString();
}

// uid -> path of every stored file of storeDir.
QHash<QString, QString> storedFiles(const QString &storeDir)
{
    QHash<QString, QString> files;
    const QFileInfoList entries = QDir(storeDir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &f : entries) {
        const QString uid = uidOfStoredName(f.fileName());
        // Two names that differ only in the case of the ending share one key, and the later one in
        // name order stays in the map.
        if (!uid.isEmpty())
            files.insert(uid, f.absoluteFilePath());
    }
    return files;
}

// Every InstanceUID of Images; nothing when it cannot be read.
std::optional<QSet<QString>> rowUids(QSqlDatabase db)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT InstanceUID FROM Images"))) {
        LogError(SqlErrorNumber(q.lastError()), SqlErrorText(q.lastError()), kSource);
        return std::nullopt;
    }
    QSet<QString> uids;
    while (q.next())
        uids.insert(q.value(0).toString());
    // A partly read set must not be returned: addMissingRows would take the images whose rows were
    // not reached for files without a row and insert them a second time.
    if (q.lastError().isValid()) {
        LogError(SqlErrorNumber(q.lastError()), SqlErrorText(q.lastError()), kSource);
        return std::nullopt;
    }
    return uids;
}

QString orDefault(const QString &value, const QString &fallback)
{
    return value.trimmed().isEmpty() ? fallback : value.trimmed();
}

QString storedBirthDate(const QString &dicomDate)
{
    // Only a full date is taken: "19701231" gives "1970-12-31", while "1970" or an empty text
    // gives an empty birth date.
    const QDate d = QDate::fromString(dicomDate.trimmed().left(8), QStringLiteral("yyyyMMdd"));
    return d.isValid() ? d.toString(Qt::ISODate) : QString();
}

// The rows of one stored file from its header. False with the reason logged.
bool addRowsOf(QSqlDatabase db, const QString &uid, const QString &path, const KnownImage *known, bool idAlone)
{
    LibImage header;
    try {
        header.ReadHeader(path);
    } catch (const LibError &e) {
        LogError(e.number(), QStringLiteral("Stored file without a row cannot be read: ") + e.description(), kSource);
        return false;
    }
    const QString headerUid = header.SopInstanceUid().trimmed();
    // The row has to carry the file's name, because files and rows are matched by it. Under the
    // header's UID the file would still count as lacking a row at the next start.
    if (headerUid != uid)
        LogError(-1, QStringLiteral("Stored file %1 carries the SOP Instance UID \"%2\"; its row takes the file's name")
                         .arg(path, headerUid),
                 kSource);

    // The patient as the header names it, with the defaults the program stores.
    const QString name = header.PatientName();
    // "Müller^Anna^Maria" gives the last name "Müller" and the first name "Anna"; further parts
    // are dropped. Without a caret the whole text is the last name and the first name becomes
    // "Unknown".
    const int caret = name.indexOf(QLatin1Char('^'));
    const QString last = caret >= 0 ? name.left(caret) : name;
    const QString first = caret >= 0 ? name.mid(caret + 1).section(QLatin1Char('^'), 0, 0) : QString();
    PatientStore::PatientValues patient;
    patient.PATID = header.PatientID().trimmed();
    patient.LastName = orDefault(last, QStringLiteral("Unknown"));
    patient.FirstName = orDefault(first, QStringLiteral("Unknown"));
    patient.Birthdate = storedBirthDate(header.PatientBirthDate());
    const QString sex = header.PatientSex().trimmed();
    patient.Sex = sex.isEmpty() ? QStringLiteral("O") : sex.left(1).toUpper();

    PatientStore::Error error;
    // Without a patient ID no patient row is looked for or made, and the image row takes the key
    // "0001" below. With an ID, a patient is inserted only when the count is exactly 0; a count
    // that could not be taken ends the work on this file.
    if (!patient.PATID.isEmpty()) {
        const auto count = PatientStore::countMatching(db, patient.PATID, patient.LastName, patient.FirstName, idAlone, &error);
        if (!count || (*count == 0 && !PatientStore::insertPatient(db, patient, &error))) {
            LogError(error.number, error.text, kSource);
            return false;
        }
    }

    PatientStore::ImageValues image;
    image.FKeyPatID1 = orDefault(patient.PATID, QStringLiteral("0001"));
    image.Accessionnumber = orDefault(header.AttributeText(0x0008, 0x0050), QStringLiteral("000000000|000"));
    image.Bodypart = orDefault(header.AttributeText(0x0018, 0x0015), QStringLiteral("Unknown"));
    image.InstanceUID = uid;
    // The date the image was stored: what the old row said, else the file's last write (never
    // earlier than the storing, so the clean-up of old images takes nothing too soon).
    const QDateTime written = QFileInfo(path).lastModified();
    image.StudyDate = known && !known->studyDate.isEmpty() ? known->studyDate : written.date().toString(Qt::ISODate);
    image.ImageTime = known && !known->imageTime.isEmpty() ? known->imageTime : written.time().toString(QStringLiteral("HH:mm:ss"));
    image.PatientLastName = patient.LastName;
    image.PatientFirstName = patient.FirstName;
    if (!PatientStore::insertImage(db, image, &error)) {
        LogError(error.number, error.text, kSource);
        return false;
    }
    // The archived mark is carried over from the old row by a statement of its own. If that fails
    // it is logged, but the image row stays and the file counts as added.
    if (known && known->archived != 0) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("UPDATE Images SET Archived = -1 WHERE InstanceUID = ?"));
        q.addBindValue(uid);
        if (!q.exec())
            LogError(SqlErrorNumber(q.lastError()), SqlErrorText(q.lastError()), kSource);
    }
    return true;
}

QString datedName(const QString &path)
{
    const QString base = path + QStringLiteral(".damaged-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = base;
    // The number is always put after the same base, giving "-1", then "-2", so a second
    // replacement within one second still finds a free name.
    for (int n = 1; QFileInfo::exists(name); ++n)
        name = base + QLatin1Char('-') + QString::number(n);
    return name;
}

// Returns 0 or the errno of the failure. On POSIX systems rename replaces an existing target
// without notice, so datedName looks for a free name and finishDeletions first checks that the
// stored name is not taken.
int renameFile(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 ? 0 : errno;
}

} // namespace

// Goes from the cheapest test to the dearest, and the first finding decides. Busy is kept apart
// from Damaged at each step that reads the local file, because recoverAtStart sets a damaged file
// aside and a mere lock must not lead to that.
DatabaseState checkDatabase(QString *finding)
{
    auto say = [finding](DatabaseState state, const QString &text) {
        if (finding)
            *finding = text;
        return state;
    };
    const QString path = ImageDatabase::filePath();
    if (!QFileInfo(path).isFile())
        return say(DatabaseState::Missing, QStringLiteral("The database file does not exist: ") + path);
    // SQLite opens a file of zero bytes as a valid database without tables, so the size is tested
    // before anything is opened.
    if (QFileInfo(path).size() == 0)
        return say(DatabaseState::Damaged, QStringLiteral("The database file is empty"));

    // What the template holds is what the program expects.
    QHash<QString, QStringList> expected;
    if (QFileInfo(ImageDatabase::templatePath()).isFile()) {
        Connection templ(ImageDatabase::templatePath(), QStringLiteral("QSQLITE_OPEN_READONLY"));
        QSqlError error;
        if (templ.isOpen())
            if (const auto tables = tablesOf(templ.db(), &error))
                expected = *tables;
    }
    // Without a readable template only the two tables themselves are required. Their empty column
    // lists make the column loop at the end pass over them.
    if (expected.isEmpty()) {
        expected.insert(QStringLiteral("patient"), {});
        expected.insert(QStringLiteral("images"), {});
    }

    // Unlike the template this file is opened for writing, since SQLite may have to roll back a
    // leftover journal before it can read. Such an open would create a missing file, which the
    // test at the top rules out. A lock is waited for up to 1000 ms before it counts as busy.
    Connection local(path, QStringLiteral("QSQLITE_BUSY_TIMEOUT=1000"));
    if (!local.isOpen())
        return say(isBusy(local.openError()) ? DatabaseState::Busy : DatabaseState::Damaged, SqlErrorText(local.openError()));
    {
        QSqlQuery q(local.db());
        if (!q.exec(QStringLiteral("PRAGMA quick_check"))) {
            const QSqlError e = q.lastError();
            return say(isBusy(e) ? DatabaseState::Busy : DatabaseState::Damaged, SqlErrorText(e));
        }
        QStringList problems;
        while (q.next())
            problems << q.value(0).toString();
        if (q.lastError().isValid()) {
            const QSqlError e = q.lastError();
            return say(isBusy(e) ? DatabaseState::Busy : DatabaseState::Damaged, SqlErrorText(e));
        }
        // A sound file gives exactly one row, "ok". Any other answer, even none at all, is damage;
        // the finding quotes at most the first five rows.
        if (problems != QStringList{QStringLiteral("ok")})
            return say(DatabaseState::Damaged, QStringLiteral("quick_check: ") + problems.mid(0, 5).join(QStringLiteral("; ")));
    }
    QSqlError error;
    const auto tables = tablesOf(local.db(), &error);
    if (!tables)
        return say(isBusy(error) ? DatabaseState::Busy : DatabaseState::Damaged, SqlErrorText(error));
    // The comparison goes one way only: each expected table and column has to be there, while
    // additional ones in the local file are accepted.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (!tables->contains(it.key()))
            return say(DatabaseState::Damaged, QStringLiteral("The table %1 is missing").arg(it.key()));
        const QStringList &have = tables->value(it.key());
        for (const QString &column : it.value())
            if (!have.contains(column))
                return say(DatabaseState::Damaged, QStringLiteral("The column %1 of %2 is missing").arg(column, it.key()));
    }
    return say(DatabaseState::Sound, QString());
}

// Collects what the headers of the files cannot tell: the archived mark and the date and time of
// storing. An empty result is no failure; addRowsOf then takes date and time from the file's last
// write.
QHash<QString, KnownImage> salvageImages(const QString &path)
{
    QHash<QString, KnownImage> known;
    if (!QFileInfo(path).isFile() || QFileInfo(path).size() == 0)
        return known;
    Connection old(path, QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (!old.isOpen())
        return known;
    QSqlQuery q(old.db());
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT InstanceUID, Archived, StudyDate, ImageTime FROM Images")))
        return known;
    // Every row that can be read before the damage stops the reading.
    while (q.next()) {
        KnownImage k;
        // Any value other than 0 becomes -1, the value addRowsOf writes back.
        k.archived = q.value(1).toInt() != 0 ? -1 : 0;
        k.studyDate = q.value(2).toString();
        k.imageTime = q.value(3).toString();
        known.insert(q.value(0).toString(), k);
    }
    return known;
}

bool replaceDamagedDatabase(Report *report)
{
    const QString path = ImageDatabase::filePath();
    // The template is looked for before anything is moved, so that the old file keeps its name
    // when no new one could take its place.
    if (!QFileInfo(ImageDatabase::templatePath()).isFile()) {
        LogError(53, QStringLiteral("The damaged database cannot be replaced: file not found: ") + ImageDatabase::templatePath(), kSource);
        return false;
    }
    // The program's own connection has to end before the rename, as an open one could go on using
    // the file under its new name.
    ImageDatabase::instance().shutdown();
    const QString keptAs = datedName(path);
    if (const int err = renameFile(path, keptAs)) {
        LogError(75, QStringLiteral("The damaged database cannot be kept aside: ") + QString::fromLocal8Bit(strerror(err)), kSource);
        return false;
    }
    // Its journal belongs to it: left beside a new file it would be played into that one.
    for (const char *suffix : {"-journal", "-wal", "-shm"}) {
        const QString side = path + QLatin1String(suffix);
        // SQLite finds a journal by the database name plus the suffix. Renamed in the same way, it
        // still serves the kept copy when salvageImages opens that. One that cannot be renamed is
        // deleted rather than left beside the new file.
        if (QFileInfo::exists(side) && renameFile(side, keptAs + QLatin1String(suffix)) != 0)
            QFile::remove(side);
    }
    if (report)
        report->damagedKeptAs = keptAs;
    LogError(-1, QStringLiteral("The damaged database was kept as ") + keptAs, kSource);
    return CreateLocalDatabase();
}

// Makes rows for the stored files whose names are not among the InstanceUID values of Images.
// Files that have a row are not touched, so a second call is harmless; known is filled only after
// a damaged database was replaced.
void addMissingRows(const QString &storeDir, Report *report, const QHash<QString, KnownImage> &known)
{
    ImageDatabase &idb = ImageDatabase::instance();
    if (!idb.open())
        return;
    QSqlDatabase db = idb.connection();
    const auto rows = rowUids(db);
    if (!rows)
        return;
    const QHash<QString, QString> files = storedFiles(storeDir);
    QStringList missing;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        if (!rows->contains(it.key()))
            missing << it.key();
    if (missing.isEmpty())
        return;
    // A hash has no fixed order; sorting makes the inserts and the log entries follow the UIDs.
    missing.sort();
    const bool idAlone = Settings().UniquePatientID != 0;
    // One transaction spares a disk sync for each row and lets the new rows appear together. If it
    // cannot be started, each insert stands by itself and there is nothing to commit.
    const bool inTransaction = db.transaction();
    int added = 0, unreadable = 0;
    for (const QString &uid : missing) {
        const auto k = known.constFind(uid);
        if (addRowsOf(db, uid, files.value(uid), k != known.cend() ? &*k : nullptr, idAlone))
            ++added;
        else
            ++unreadable;
    }
    // After a failed commit the function returns before the counts reach the report. The files
    // still lack their rows then, and the next start finds them again.
    if (inTransaction && !db.commit()) {
        LogError(SqlErrorNumber(db.lastError()), SqlErrorText(db.lastError()), kSource);
        db.rollback();
        return;
    }
    if (added > 0)
        LogError(0, QStringLiteral("%1 stored images without a row got their rows from their headers").arg(added), kSource);
    if (report) {
        report->rowsAdded += added;
        report->unreadableFiles += unreadable;
    }
}

// The reverse comparison of addMissingRows. It only logs and counts: the rows stay, as they may be
// all that is known of those images.
void logRowsWithoutFile(const QString &storeDir, Report *report)
{
    ImageDatabase &idb = ImageDatabase::instance();
    if (!idb.open())
        return;
    const auto rows = rowUids(idb.connection());
    if (!rows)
        return;
    const QHash<QString, QString> files = storedFiles(storeDir);
    QStringList gone;
    for (const QString &uid : *rows)
        if (!files.contains(uid))
            gone << uid;
    gone.sort();
    for (int i = 0; i < gone.size() && i < kLoggedRowsWithoutFile; ++i)
        LogError(-1, QStringLiteral("Image row without its stored file: ") + gone.at(i), kSource);
    // With 60 such rows, 50 are named and one more entry gives the total of 60.
    if (gone.size() > kLoggedRowsWithoutFile)
        LogError(-1, QStringLiteral("%1 image rows in all are without their stored file").arg(gone.size()), kSource);
    if (report)
        report->rowsWithoutFile += int(gone.size());
}

void finishDeletions(const QString &storeDir, Report *report)
{
    const QDir store(storeDir);
    // The names begin with a dot, which makes the files hidden on Unix systems; without the Hidden
    // flag none of them would be listed.
    const QFileInfoList entries = store.entryInfoList({QStringLiteral(".*.deleting")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &f : entries) {
        const QString storedName = StoredImages::storedNameOfDeleting(f.fileName());
        const QString uid = uidOfStoredName(storedName);
        if (uid.isEmpty())
            continue;
        const std::optional<bool> row = StoredImages::hasRow(uid);
        if (!row)
            continue; // nothing can be told now: a later start finishes it
        const QString stored = store.filePath(storedName);
        // The row tells how far deleteImage came. With a row and no stored file, the rows were not
        // deleted yet, so the file gets its name back. Without a row the deletion had passed that
        // step and is completed.
        if (*row && !QFileInfo::exists(stored)) {
            if (renameFile(f.absoluteFilePath(), stored) != 0)
                continue;
            LogError(0, QStringLiteral("Interrupted deletion undone (its row is there): ") + stored, kSource);
        } else {
            QFile::remove(f.absoluteFilePath());
            // The preview goes only when the row is gone. When row and stored file both exist, the
            // image is still in use and just the leftover under the deleting name is removed.
            if (!*row)
                QFile::remove(store.filePath(uid + QStringLiteral(".jpg")));
            LogError(0, QStringLiteral("Interrupted deletion finished: ") + stored, kSource);
        }
        if (report)
            ++report->deletionsFinished;
    }
}

// Moves an image left in Export back to the store in two cases: its stored file exists but is
// older, or the stored file is gone while its row is still there. Anything else stays in Export.
void returnWorkingCopies(const QString &exportDir, const QString &storeDir, Report *report)
{
    const QDir store(storeDir);
    const QFileInfoList entries = QDir(exportDir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo &f : entries) {
        const QString uid = uidOfStoredName(f.fileName());
        if (uid.isEmpty())
            continue;
        const QString target = store.filePath(uid + QStringLiteral(".dcm"));
        const QFileInfo stored(target);
        bool replace = false;
        if (stored.exists()) {
            // Equal times count as unchanged, so only a copy written after the stored file can
            // replace it.
            if (!(f.lastModified() > stored.lastModified()))
                continue; // the stored file is as new: the copy goes with the rest of Export
            replace = true;
        } else if (StoredImages::hasRow(uid) != std::optional<bool>(true)) {
            continue; // a deleted image (or nothing can be told now) is not written back
        }
        // Only a complete image of that UID goes into the store.
        try {
            LibImage header;
            header.ReadHeader(f.absoluteFilePath());
            // The header has to confirm the file name, since the move may replace a stored file: a
            // copy with another UID would put a different image under this name.
            if (header.SopInstanceUid().trimmed() != uid) {
                LogError(-1, QStringLiteral("Working copy not returned: it carries another UID: ") + f.absoluteFilePath(), kSource);
                continue;
            }
        } catch (const LibError &e) {
            LogError(e.number(), QStringLiteral("Working copy not returned: ") + e.description(), kSource);
            continue;
        }
        QString error;
        if (!FileMove::move(f.absoluteFilePath(), target, replace ? FileMove::Existing::Replace : FileMove::Existing::Keep, &error)) {
            LogError(75, QStringLiteral("Working copy not returned (kept in Export): ") + error, kSource);
            continue;
        }
        LogError(0, QStringLiteral("Working copy returned to the image store: ") + target, kSource);
        if (report)
            ++report->copiesReturned;
    }
}

void removeTemporaryFiles(const QStringList &folders, Report *report)
{
    for (const QString &folder : folders) {
        const QDir dir(folder);
        // Only the folder itself is searched, not its subfolders. A file that cannot be removed is
        // logged and the others are still tried.
        const QFileInfoList entries = dir.entryInfoList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden | QDir::System);
        for (const QFileInfo &f : entries) {
            if (!QFile::remove(f.absoluteFilePath())) {
                LogError(75, QStringLiteral("Temporary file not removed: ") + f.absoluteFilePath(), kSource);
                continue;
            }
            if (report)
                ++report->temporaryFilesRemoved;
        }
    }
}

// Pending imports run whatever the state of the database, but after a damaged one was replaced, so
// that they meet the new file. The steps that weigh rows against files need a usable database and
// are otherwise left to a later start.
Report recoverAtStart(const std::function<void()> &pendingImports)
{
    Report report;
    const QString store = Settings().ImageStorageDir;
    QString finding;
    const DatabaseState state = checkDatabase(&finding);
    bool usable = state == DatabaseState::Sound;
    if (state == DatabaseState::Busy)
        LogError(-1, QStringLiteral("The local database is busy; the stored files are matched with it at the next start: ") + finding, kSource);
    if (state == DatabaseState::Damaged) {
        report.finding = finding;
        LogError(-1, QStringLiteral("The local database is damaged: ") + finding, kSource);
        if (replaceDamagedDatabase(&report)) {
            usable = true;
            // The old rows are read from the kept copy, since the original path now belongs to the
            // new database.
            addMissingRows(store, &report, salvageImages(report.damagedKeptAs));
        }
    }
    if (pendingImports)
        pendingImports();
    if (usable) {
        if (ImageDatabase::instance().open())
            PatientIdRewrite::RecoverLeftovers(ImageDatabase::instance().connection(),
                                               {store, ProgramFolder::file(QStringLiteral("Export"))});
        // Deletions come first, because undoing one restores the stored file whose time the
        // working copies are compared with. Copies return before the last two steps, so that a row
        // whose file has just come back is not logged as lacking it.
        finishDeletions(store, &report);
        returnWorkingCopies(ProgramFolder::file(QStringLiteral("Export")), store, &report);
        addMissingRows(store, &report);
        logRowsWithoutFile(store, &report);
    }
    // Nothing writes yet: the watcher and the storage receiver start after this.
    removeTemporaryFiles({store, ProgramFolder::file(QStringLiteral("scans"))}, &report);
    ImageDatabase::instance().close();
    return report;
}

QString userMessage(const Report &report)
{
    // Only a damaged database is told to the user; repairs made on a sound one appear in the log
    // alone. A finding without a kept file means that the damaged database could not be set aside.
    if (report.finding.isEmpty())
        return QString();
    if (report.damagedKeptAs.isEmpty())
        return DbComponentText(QStringLiteral("msgDatabaseDamaged"),
                               QStringLiteral("The image database \"local.mdb\" is damaged and could not be replaced. "
                                              "Images may be stored without being found. Please call the service."));
    QString text = DbComponentText(QStringLiteral("msgDatabaseRebuilt"),
                                   QStringLiteral("The image database was damaged. It has been kept as \"%1\" and a new one "
                                                  "has been built from the %2 images of the image store."));
    text = text.replace(QStringLiteral("%1"), QFileInfo(report.damagedKeptAs).fileName())
               .replace(QStringLiteral("%2"), QString::number(report.rowsAdded));
    if (report.unreadableFiles > 0)
        text += QLatin1Char(' ')
                + DbComponentText(QStringLiteral("msgImagesUnreadable"),
                                  QStringLiteral("%1 files of the image store could not be read and are not listed."))
                      .replace(QStringLiteral("%1"), QString::number(report.unreadableFiles));
    return text;
}

void RegisterServices(SubsystemServices &s)
{
    // FinishPendingImports is looked up when the recovery runs, not here, so the services may be
    // registered in any order. The inner function may hold form by reference because
    // recoverAtStart calls it before returning.
    s.RecoverImageStore = [](MainWindow &form) {
        const Report report = recoverAtStart([&form] {
            if (Services().FinishPendingImports)
                Services().FinishPendingImports(form);
        });
        // Told once, when the start-up has ended: a message box lets window events run, which
        // must not happen in the middle of the main window's load.
        const QString text = userMessage(report);
        if (!text.isEmpty()) {
            // The timer fires after this function has returned, so the text is captured by value
            // and the window through a QPointer, which turns null if the window is destroyed
            // first.
            QPointer<MainWindow> owner(&form);
            QTimer::singleShot(0, &form, [owner, text] {
                if (owner)
                    MsgBox(owner, text, MessageBoxes::Icon::Exclamation, MessageBoxes::Buttons::Ok, AppState().AppTitle);
            });
        }
    };
}

} // namespace StoreRecovery
