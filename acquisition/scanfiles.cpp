#include "scanfiles.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ScanFiles {

bool move(const QString &source, const QString &target, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!QFileInfo::exists(source))
        return fail("file not found: " + source);
    if (QFileInfo::exists(target))
        return fail("file already exists: " + target);
    if (std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0)
        return true;
    if (errno != EXDEV)
        return fail(QString::fromLocal8Bit(std::strerror(errno)) + ": " + source + " -> " + target);
    // Another file system: a complete copy under a temporary name, then the rename.
    const QFileInfo info(target);
    const QString part = info.absolutePath() + "/." + info.fileName() + ".part";
    QFile::remove(part);
    if (!QFile::copy(source, part)) {
        QFile::remove(part);
        return fail("copy failed: " + source + " -> " + part);
    }
    if (QFileInfo::exists(target) || std::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(part);
        return fail("rename failed: " + part + " -> " + target);
    }
    QFile::remove(source);
    return true;
}

QString uniqueTarget(const QString &folder, const QString &name)
{
    const QString first = folder + "/" + name;
    if (!QFileInfo::exists(first))
        return first;
    const int dot = name.lastIndexOf('.');
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString suffix = dot > 0 ? name.mid(dot) : QString();
    for (int n = 1;; ++n) {
        const QString candidate = folder + "/" + base + "-" + QString::number(n) + suffix;
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

bool isValidUid(const QString &uid)
{
    if (uid.isEmpty() || uid.size() > 64 || uid.startsWith('.') || uid.endsWith('.') || uid.contains(".."))
        return false;
    for (const QChar c : uid)
        if (!(c == '.' || (c >= '0' && c <= '9')))
            return false;
    return true;
}

QString extensionOf(const QString &fileName)
{
    const int dot = fileName.lastIndexOf('.');
    return (dot >= 0 ? fileName.mid(dot + 1) : fileName).toUpper();
}

} // namespace ScanFiles
