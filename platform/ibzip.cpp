/*
 * Packs files into a zip archive with libzip, driven by process-wide settings that earlier calls
 * have filled in. The setters and IB_Zip take the same mutex, and IB_Zip holds it until the
 * archive is finished, so a setter in another thread waits for a running pack. filesOf() turns the
 * file pattern into a sorted list of paths and entry names, and IB_Zip registers each one with
 * libzip. The file contents are read only in zip_close, so the files must stay in place until it
 * returns.
 */
#include "ibzip.h"
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <mutex>
#include <zip.h>

namespace {

struct ZipSettings
{
    QString archive;
    QString fileSpec;
    qint32 storedDirNames = 0;
    qint32 recurse = 0;
    qint32 compress = 1;
};

// Must be held around every use of settings(), which does no locking of its own.
std::mutex &zipMutex()
{
    static std::mutex m;
    return m;
}

ZipSettings &settings()
{
    static ZipSettings s;
    return s;
}

QString slashes(const QString &path)
{
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return p;
}

struct FileToPack
{
    QString path;      // absolute
    QString entryName; // name in the archive, "/" separated
};

// The files the file pattern takes, sorted by their entry names.
QList<FileToPack> filesOf(const ZipSettings &s, const QString &archiveAbsolute)
{
    const QString wanted = slashes(s.fileSpec);
    const int cut = wanted.lastIndexOf(QLatin1Char('/'));
    const QString folder = cut >= 0 ? wanted.left(cut + 1) : QStringLiteral(".");
    QString pattern = cut >= 0 ? wanted.mid(cut + 1) : wanted;
    // Taken literally, "*.*" would demand a dot and miss names without an extension. A pattern
    // that ends in "/" also takes every name.
    if (pattern.isEmpty() || pattern == QLatin1String("*.*"))
        pattern = QStringLiteral("*");
    // The expression is anchored, so it must match the whole file name, not a part of it.
    const QRegularExpression match(QRegularExpression::wildcardToRegularExpression(pattern),
                                   QRegularExpression::CaseInsensitiveOption);
    // A missing folder yields an empty list, which IB_Zip reports as NoFiles.
    const QDir base(folder);
    if (!base.exists())
        return {};

    const QDirIterator::IteratorFlags flags = s.recurse == 1 ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags;
    QDirIterator it(base.absolutePath(), QDir::Files | QDir::NoSymLinks, flags);
    QList<FileToPack> files;
    QSet<QString> names;
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.fileName().startsWith(QLatin1Char('.')) || !match.match(info.fileName()).hasMatch())
            continue;
        const QString absolute = info.absoluteFilePath();
        if (absolute == archiveAbsolute)
            continue;
        const QString relative = base.relativeFilePath(absolute);
        // Nothing from hidden folders below the file pattern's folder.
        if (relative.contains(QLatin1String("/.")))
            continue;
        QString entry;
        // For the folder /x and the file /x/a/b.jpg, mode 1 gives "x/a/b.jpg", mode 2 "a/b.jpg"
        // and mode 0 "b.jpg".
        switch (s.storedDirNames) {
        case 1: entry = absolute.mid(1); break;
        case 2: entry = relative; break;
        default: entry = info.fileName(); break;
        }
        if (names.contains(entry))
            continue; // names only from several folders: the first file of a name is packed
        names.insert(entry);
        files.append({absolute, entry});
    }
    // The folder walk promises no order; sorting makes the entry order depend on the names alone.
    std::sort(files.begin(), files.end(),
              [](const FileToPack &a, const FileToPack &b) { return a.entryName < b.entryName; });
    return files;
}

} // namespace

qint32 IB_ZipArchiveFile(const QString &archivePath)
{
    std::lock_guard<std::mutex> lock(zipMutex());
    // Stored even when empty: that clears the earlier path, and IB_Zip then answers BadArgument.
    settings().archive = slashes(archivePath);
    return settings().archive.isEmpty() ? IbZipResult::BadArgument : IbZipResult::Ok;
}

qint32 IB_ZipStoredDirNames(qint32 mode)
{
    // A rejected mode leaves the previous setting in force.
    if (mode < 0 || mode > 2)
        return IbZipResult::BadArgument;
    std::lock_guard<std::mutex> lock(zipMutex());
    settings().storedDirNames = mode;
    return IbZipResult::Ok;
}

qint32 IB_ZipRecurseDirs(qint32 mode)
{
    if (mode < 0 || mode > 1)
        return IbZipResult::BadArgument;
    std::lock_guard<std::mutex> lock(zipMutex());
    settings().recurse = mode;
    return IbZipResult::Ok;
}

qint32 IB_ZipCompressType(qint32 mode)
{
    if (mode < 0 || mode > 2)
        return IbZipResult::BadArgument;
    std::lock_guard<std::mutex> lock(zipMutex());
    settings().compress = mode;
    return IbZipResult::Ok;
}

qint32 IB_ZipFileSpec(const QString &fileSpec)
{
    std::lock_guard<std::mutex> lock(zipMutex());
    // As with the archive path, an empty pattern is stored and replaces the earlier one.
    settings().fileSpec = fileSpec;
    return fileSpec.isEmpty() ? IbZipResult::BadArgument : IbZipResult::Ok;
}

void IB_ZipReset()
{
    std::lock_guard<std::mutex> lock(zipMutex());
    settings() = ZipSettings();
}

qint32 IB_Zip(qint32 mode)
{
    std::lock_guard<std::mutex> lock(zipMutex());
    const ZipSettings s = settings();
    if ((mode != 1 && mode != 2) || s.archive.isEmpty() || s.fileSpec.isEmpty())
        return IbZipResult::BadArgument;

    const QString archive = QFileInfo(s.archive).absoluteFilePath();
    const QList<FileToPack> files = filesOf(s, archive);
    if (files.isEmpty())
        return IbZipResult::NoFiles;

    // libzip writes the archive under a temporary name beside it and renames it into place at
    // zip_close, so an archive of that name stays as it was until the new one is complete.
    int error = 0;
    // ZIP_TRUNCATE ignores the entries of an existing archive; without it they are kept and added
    // to.
    const int openFlags = mode == 1 ? (ZIP_CREATE | ZIP_TRUNCATE) : ZIP_CREATE;
    zip_t *za = zip_open(QFile::encodeName(archive).constData(), openFlags, &error);
    if (!za)
        return IbZipResult::WriteFailed;

    const zip_int32_t method = s.compress == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
    const zip_uint32_t level = s.compress == 2 ? 9 : 0; // 0: libzip's default level
    for (const FileToPack &f : files) {
        // Start 0 and length -1 select the whole file.
        zip_source_t *source = zip_source_file(za, QFile::encodeName(f.path).constData(), 0, -1);
        if (!source) {
            // Drops all pending changes and frees the handle; an existing archive is not touched.
            zip_discard(za);
            return IbZipResult::WriteFailed;
        }
        const QByteArray name = f.entryName.toUtf8();
        // On success the archive owns the source, and only on failure must it be freed here.
        // ZIP_FL_OVERWRITE makes an entry of the same name be replaced rather than refused.
        const zip_int64_t index = zip_file_add(za, name.constData(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            zip_discard(za);
            return IbZipResult::WriteFailed;
        }
        if (zip_set_file_compression(za, zip_uint64_t(index), method, level) != 0) {
            zip_discard(za);
            return IbZipResult::WriteFailed;
        }
        const QDateTime modified = QFileInfo(f.path).lastModified();
        if (modified.isValid())
            zip_file_set_mtime(za, zip_uint64_t(index), time_t(modified.toSecsSinceEpoch()), 0);
    }
    // The real work happens here: reading, compressing and the final rename. A failed zip_close
    // leaves the handle open, so zip_discard has to free it.
    if (zip_close(za) != 0) {
        zip_discard(za);
        return IbZipResult::WriteFailed;
    }
    // At least 1, because an empty list has returned NoFiles above.
    return qint32(files.size());
}
