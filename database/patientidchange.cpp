/*
 * Replaces the Patient ID inside stored image files in a way that can be undone while the database
 * rows are pending. FilesOf collects the paths; Apply keeps each old file under a backup name,
 * writes the new one and notes the pair in m_done. The caller then changes the rows and calls
 * Commit, which deletes the backups, or Rollback, which renames them back. After a crash m_done is
 * lost but the backups are on disk, and RecoverLeftovers compares the IDs in the files with the
 * row to settle each one.
 */
#include "patientidchange.h"
#include "core/errorlog.h"
#include "core/settings.h"
#include "imagedatabase.h"
#include "platform/liberror.h"
#include "platform/libimage.h"
#include "platform/programfolder.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// "/img/1.2.dcm" gives "/img/.1.2.dcm.idchange". Staying in the same folder lets a plain rename
// put it back, and RecoverLeftovers searches for exactly this form.
QString backupOf(const QString &path)
{
    const QFileInfo fi(path);
    return fi.absolutePath() + QStringLiteral("/.") + fi.fileName() + QStringLiteral(".idchange");
}

// std::rename replaces an existing target in one step on POSIX systems, whereas QFile::rename
// refuses when the target exists.
bool renameOver(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

QString storeFolder()
{
    QString folder = Settings().ImageStorageDir;
    if (folder.trimmed().isEmpty())
        folder = ProgramFolder::file(QStringLiteral("dcmimg"));
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

} // namespace

std::function<void(const QStringList &, const QString &)> &PatientIdRewrite::ImagesInMemoryHook()
{
    static std::function<void(const QStringList &, const QString &)> hook;
    return hook;
}

// Does nothing after Commit or Rollback, as both empty m_done. A caller that succeeds must
// therefore call Commit before the object goes out of scope.
PatientIdRewrite::~PatientIdRewrite()
{
    Rollback();
}

bool PatientIdRewrite::FilesOf(QSqlDatabase db, const QString &patientId, QStringList *files, int *archived,
                               QString *error)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT InstanceUID, Archived FROM Images WHERE FKeyPatID1 = ? ORDER BY ID"))) {
        if (error)
            *error = SqlErrorText(q.lastError());
        return false;
    }
    q.bindValue(0, patientId);
    if (!q.exec()) {
        if (error)
            *error = SqlErrorText(q.lastError());
        return false;
    }
    const QString store = storeFolder();
    const QString exportFolder = ProgramFolder::file(QStringLiteral("Export"));
    QSet<QString> seen;
    int sent = 0;
    while (q.next()) {
        const QString uid = q.value(0).toString().trimmed();
        // Counted before the UID is checked, so a sent image counts even when no file of it is
        // found.
        if (q.value(1).toInt() != 0)
            ++sent;
        // The UID becomes a file name: a slash would lead into another folder, and a leading dot
        // would give a hidden name.
        if (uid.isEmpty() || uid.contains(QLatin1Char('/')) || uid.startsWith(QLatin1Char('.')))
            continue;
        for (const QString &path : {store + uid + QStringLiteral(".dcm"), exportFolder + QLatin1Char('/') + uid + QStringLiteral(".dcm")}) {
            // A path listed twice would make Apply replace the backup with the already rewritten
            // file, losing the old content.
            if (QFileInfo(path).isFile() && !seen.contains(path)) {
                seen.insert(path);
                files->append(path);
            }
        }
    }
    if (archived)
        *archived = sent;
    return true;
}

bool PatientIdRewrite::Apply(const QStringList &files, const QString &newId, QString *failedFile, QString *error)
{
    for (const QString &path : files) {
        auto fail = [&](const QString &why) {
            if (failedFile)
                *failedFile = path;
            if (error)
                *error = why;
            Rollback();
            return false;
        };
        LibImage image;
        try {
            image.ReadFile(path);
            image.setPatientID(newId);
        } catch (const LibError &e) {
            return fail(e.description());
        }
        // The old file stays reachable under a second name until the change is committed.
        const QString backup = backupOf(path);
        // Neither link nor QFile::copy overwrites an existing file, so a leftover of the same name
        // has to go first.
        QFile::remove(backup);
        const QByteArray nativePath = QFile::encodeName(path);
        const QByteArray nativeBackup = QFile::encodeName(backup);
        // The hard link keeps the old content without copying it, which works because the file is
        // replaced by a rename and not written in place. The copy serves file systems without hard
        // links.
        if (::link(nativePath.constData(), nativeBackup.constData()) != 0 && !QFile::copy(path, backup))
            return fail(QStringLiteral("Cannot keep a copy of the file: ") + QString::fromLocal8Bit(std::strerror(errno)));
        try {
            image.WriteFile(path, true, image.TransferSyntaxUid());
        } catch (const LibError &e) {
            // This file is not in m_done yet, so the Rollback in fail would not reach its backup.
            QFile::remove(backup);
            return fail(e.description());
        }
        m_done.push_back({path, backup});
    }
    return true;
}

bool PatientIdRewrite::Rollback()
{
    bool all = true;
    for (auto it = m_done.rbegin(); it != m_done.rend(); ++it) {
        if (!renameOver(it->backup, it->path)) {
            // The old content stays under the backup name; nothing is deleted.
            all = false;
            LogError(-1, QStringLiteral("Cannot put back ") + it->path + QStringLiteral(" (kept as ") + it->backup
                             + QStringLiteral("): ") + QString::fromLocal8Bit(std::strerror(errno)),
                     QStringLiteral("FieldEditForm cmdApply"));
        }
    }
    // Cleared even after a failed rename, so a second Rollback does not retry; that backup is left
    // for RecoverLeftovers.
    m_done.clear();
    return all;
}

int PatientIdRewrite::RecoverLeftovers(QSqlDatabase db, const QStringList &folders)
{
    static const QString source = QStringLiteral("Start-up recovery patient ID");
    static const QString suffix = QStringLiteral(".idchange");
    int putBack = 0;
    for (const QString &folder : folders) {
        const QDir dir(folder);
        // The backup names start with a dot, so without QDir::Hidden none would be listed.
        const QFileInfoList kept = dir.entryInfoList({QStringLiteral(".*.dcm.idchange")}, QDir::Files | QDir::Hidden);
        for (const QFileInfo &backup : kept) {
            // ".1.2.dcm.idchange" has 17 characters; dropping the dot and the 9 of the suffix
            // leaves the 7 of "1.2.dcm", and the UID below becomes "1.2".
            const QString name = backup.fileName().mid(1, backup.fileName().size() - 1 - suffix.size());
            const QString path = dir.filePath(name);
            const QString uid = QFileInfo(name).completeBaseName();
            QString oldId, fileId;
            try {
                LibImage old;
                old.ReadFile(backup.absoluteFilePath());
                oldId = old.PatientID();
            } catch (const LibError &e) {
                LogError(e.number(), e.description(), source);
                continue; // unreadable: left as it is
            }
            const bool fileThere = QFileInfo(path).isFile();
            if (fileThere) {
                try {
                    LibImage now;
                    now.ReadFile(path);
                    fileId = now.PatientID();
                } catch (const LibError &) {
                    // An empty ID cannot count as committed, so an unreadable rewritten file is
                    // replaced by the old one.
                    fileId.clear();
                }
            }
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT FKeyPatID1 FROM Images WHERE InstanceUID = ? LIMIT 1"));
            q.bindValue(0, uid);
            if (!q.exec()) {
                LogError(SqlErrorNumber(q.lastError()), SqlErrorText(q.lastError()), source);
                continue; // nothing known: nothing touched
            }
            const QString rowId = q.next() ? q.value(0).toString() : QString();
            q.finish();
            // With old ID "A1" and "A2" in the rewritten file, a row holding "A2" means committed
            // and a row holding "A1" means undo. Without a row rowId is empty, which also leads to
            // undo.
            const bool committed = fileThere && !fileId.isEmpty() && rowId.compare(fileId, Qt::CaseInsensitive) == 0
                                   && rowId.compare(oldId, Qt::CaseInsensitive) != 0;
            if (committed) {
                QFile::remove(backup.absoluteFilePath());
                continue;
            }
            if (renameOver(backup.absoluteFilePath(), path)) {
                ++putBack;
                LogError(-1, QStringLiteral("An interrupted patient ID change was undone for ") + path, source);
            } else {
                LogError(-1, QStringLiteral("Cannot put back ") + path + QStringLiteral(" from ") + backup.absoluteFilePath(), source);
            }
        }
    }
    return putBack;
}

// Call only once the rows are committed. If a crash interrupts the loop, RecoverLeftovers finds
// the new ID in the row and deletes the remaining backups.
void PatientIdRewrite::Commit()
{
    for (const Done &d : m_done)
        QFile::remove(d.backup);
    m_done.clear();
}
