/*
 * Sorts the files of a working folder at exit in two passes. ReturnStrayImages moves image copies
 * into the store when the store lacks them and returns the paths of the copies that must survive;
 * EmptyFolder then deletes every file not on that list. The order matters: emptying first, or
 * without the list, would delete an image whose only good copy is the working one.
 */
#include "exportfolder.h"
#include "errorlog.h"
#include "platform/filemove.h"
#include "platform/libstoreserver.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ExportFolder {

namespace {
// Hidden and system files count too; otherwise both passes would overlook them and they would stay
// in the folder.
const QDir::Filters kFiles = QDir::Files | QDir::Hidden | QDir::System;

QString uidOf(const QString &fileName)
{
    // At least one character must stand before the ending: "1.dcm" has five characters and passes
    // on, ".dcm" alone does not.
    if (fileName.size() < 5 || fileName.right(4).compare(QLatin1String(".dcm"), Qt::CaseInsensitive) != 0)
        return QString();
    const QString uid = fileName.left(fileName.size() - 4);
    return IsValidUidFileName(uid) ? uid : QString();
}
} // namespace

bool IsStoredImageName(const QString &fileName)
{
    return !uidOf(fileName).isEmpty();
}

QStringList ReturnStrayImages(const QString &exportDir, const QString &storeDir, const RowCheck &hasRow)
{
    static const QString source = QStringLiteral("MainForm mnuExit_Click");
    QStringList kept;
    const QDir store(storeDir);
    const QFileInfoList files = QDir(exportDir).entryInfoList(kFiles, QDir::Name);
    for (const QFileInfo &f : files) {
        const QString uid = uidOf(f.fileName());
        if (uid.isEmpty())
            continue;
        const QString target = store.filePath(uid + QStringLiteral(".dcm"));
        // The name with its own ending is the second try. Where file names are case-sensitive, a
        // stored "1.2.DCM" would otherwise count as missing.
        const QFileInfo stored(QFileInfo::exists(target) ? target : store.filePath(f.fileName()));
        if (stored.exists()) {
            // The stored image stays as it is. A newer copy holds edits that did not get back.
            if (f.lastModified() > stored.lastModified()) {
                LogError(75, QStringLiteral("Working copy kept in Export for the next start: ") + f.absoluteFilePath(), source);
                kept << f.absoluteFilePath();
            }
            continue;
        }
        if (hasRow) {
            // Only a definite "no row" holds the copy back. Without a check, or with no answer
            // from it, the image goes to the store.
            const std::optional<bool> row = hasRow(uid);
            if (row.has_value() && !*row)
                continue; // a deleted image is not written back
        }
        QString error;
        if (!FileMove::move(f.absoluteFilePath(), target, FileMove::Existing::Keep, &error)) {
            LogError(75, QStringLiteral("Image not returned to the image store (kept in Export): %1: %2")
                             .arg(f.absoluteFilePath(), error),
                     source);
            // The move failed, so this may be the only copy; on the list it escapes EmptyFolder.
            kept << f.absoluteFilePath();
        } else if (!error.isEmpty()) {
            LogError(75, error, source); // copied across file systems: the source left behind goes with the rest
        }
    }
    return kept;
}

void EmptyFolder(const QString &folder, const QStringList &keep)
{
    const QFileInfoList files = QDir(folder).entryInfoList(kFiles);
    for (const QFileInfo &f : files) {
        const QString path = f.absoluteFilePath();
        // Plain text comparison: keep must hold the paths as absoluteFilePath gives them for this
        // same folder.
        if (keep.contains(path))
            continue;
        // Windows refuses to delete a read-only file, so the write permission comes first.
        QFile::setPermissions(path, f.permissions() | QFileDevice::WriteOwner);
        QFile::remove(path);
    }
}

} // namespace ExportFolder
