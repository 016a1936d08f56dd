#include "storedimages.h"
#include "imagedatabase.h"
#include "platform/programfolder.h"
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace StoredImages {

namespace {

const QLatin1String kDeletingEnd(".deleting");

bool fail(Error *error, int number, const QString &text)
{
    if (error)
        *error = {number, text};
    return false;
}

bool isReadOnly(const QString &path)
{
    return !(QFile::permissions(path) & QFileDevice::WriteOwner);
}

int renameFile(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 ? 0 : errno;
}

} // namespace

std::optional<bool> hasRow(const QString &uid)
{
    if (!QFileInfo(ImageDatabase::filePath()).isFile())
        return std::nullopt;
    ImageDatabase &db = ImageDatabase::instance();
    if (!db.isOpen() && !db.open())
        return std::nullopt;
    QSqlQuery q(db.connection());
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT 1 FROM Images WHERE InstanceUID = ? LIMIT 1")))
        return std::nullopt;
    q.addBindValue(uid);
    if (!q.exec())
        return std::nullopt;
    if (q.next())
        return true;
    if (q.lastError().isValid())
        return std::nullopt;
    return false;
}

bool wasDeleted(const QString &storedFile)
{
    return !storedFile.isEmpty() && !QFileInfo(storedFile).isFile();
}

QString deletingName(const QString &path)
{
    const QFileInfo info(path);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + kDeletingEnd;
}

QString storedNameOfDeleting(const QString &fileName)
{
    if (!fileName.startsWith(QLatin1Char('.')) || !fileName.endsWith(kDeletingEnd))
        return QString();
    return fileName.mid(1, fileName.size() - 1 - kDeletingEnd.size());
}

bool deleteImage(const QString &uid, const QString &storeDir, Error *error, ReadOnlyFiles readOnly)
{
    // The UID names a file of the store itself: a text that could lead elsewhere names none.
    if (uid.isEmpty() || uid.startsWith(QLatin1Char('.')) || uid.contains(QLatin1Char('/')) || uid.contains(QLatin1Char('\\')))
        return fail(error, -1, QStringLiteral("The image UID \"%1\" names no file of the image store").arg(uid));
    const QString folder = ProgramFolder::withTrailingSlash(storeDir);
    const QString dcm = folder + uid + QStringLiteral(".dcm");
    const QString jpg = folder + uid + QStringLiteral(".jpg");
    // Read-only files keep the whole image (nothing of it is deleted), unless asked otherwise.
    for (const QString &path : {dcm, jpg}) {
        if (!QFileInfo::exists(path) || !isReadOnly(path))
            continue;
        if (readOnly == ReadOnlyFiles::Keep)
            return fail(error, 75, QStringLiteral("The file is read-only: ") + path);
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner);
    }
    ImageDatabase &db = ImageDatabase::instance();
    if (!db.isOpen())
        return fail(error, 3704, QStringLiteral("The local database is not open"));

    // 1. The file leaves its name: nothing finds it as stored any more, and it is still there.
    const QString deleting = deletingName(dcm);
    const bool hadFile = QFileInfo::exists(dcm);
    if (hadFile && !QFileInfo(dcm).isFile())
        return fail(error, 75, QStringLiteral("Cannot delete ") + dcm + QStringLiteral(": it is no file"));
    if (hadFile) {
        QFile::remove(deleting);
        if (const int err = renameFile(dcm, deleting))
            return fail(error, 75, QStringLiteral("Cannot delete ") + dcm + QStringLiteral(": ")
                                       + QString::fromLocal8Bit(std::strerror(err)));
    }
    // 2. The rows. When they stay, the file gets its name back.
    QSqlQuery q(db.connection());
    if (!q.prepare(QStringLiteral("DELETE FROM Images WHERE InstanceUID = ?")) || (q.addBindValue(uid), !q.exec())) {
        const QSqlError e = q.lastError();
        if (hadFile)
            renameFile(deleting, dcm); // failing, the start-up puts it back: its row is there
        return fail(error, SqlErrorNumber(e), SqlErrorText(e));
    }
    // 3. The files. One left behind under its deleting name goes at the next start.
    QString left;
    for (const QString &path : {deleting, jpg}) {
        QFile f(path);
        if (f.exists() && !f.remove())
            left += (left.isEmpty() ? QString() : QStringLiteral("; ")) + path + QStringLiteral(": ") + f.errorString();
    }
    if (!left.isEmpty() && error)
        *error = {75, QStringLiteral("Not deleted yet: ") + left};
    return true;
}

} // namespace StoredImages
