#include "exportfolder.h"
#include "errorlog.h"
#include "acquisition/scanfiles.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ExportFolder {

namespace {
const QDir::Filters kFiles = QDir::Files | QDir::Hidden | QDir::System;

QString uidOf(const QString &fileName)
{
    if (fileName.size() < 5 || fileName.right(4).compare(QLatin1String(".dcm"), Qt::CaseInsensitive) != 0)
        return QString();
    const QString uid = fileName.left(fileName.size() - 4);
    return ScanFiles::isValidUid(uid) ? uid : QString();
}
} // namespace

bool IsStoredImageName(const QString &fileName)
{
    return !uidOf(fileName).isEmpty();
}

QStringList ReturnStrayImages(const QString &exportDir, const QString &storeDir)
{
    QStringList kept;
    const QDir store(storeDir);
    const QFileInfoList files = QDir(exportDir).entryInfoList(kFiles, QDir::Name);
    for (const QFileInfo &f : files) {
        const QString uid = uidOf(f.fileName());
        if (uid.isEmpty())
            continue;
        const QString target = store.filePath(uid + QStringLiteral(".dcm"));
        if (QFileInfo::exists(target) || QFileInfo::exists(store.filePath(f.fileName())))
            continue; // the stored image stays as it is; the copy goes with the rest
        QString error;
        if (!ScanFiles::move(f.absoluteFilePath(), target, &error)) {
            LogError(75, QStringLiteral("Image not returned to the image store (kept in Export): %1: %2")
                             .arg(f.absoluteFilePath(), error),
                     QStringLiteral("MainForm mnuExit_Click"));
            kept << f.absoluteFilePath();
        }
    }
    return kept;
}

void EmptyFolder(const QString &folder, const QStringList &keep)
{
    const QFileInfoList files = QDir(folder).entryInfoList(kFiles);
    for (const QFileInfo &f : files) {
        const QString path = f.absoluteFilePath();
        if (keep.contains(path))
            continue;
        QFile::setPermissions(path, f.permissions() | QFileDevice::WriteOwner);
        QFile::remove(path);
    }
}

} // namespace ExportFolder
