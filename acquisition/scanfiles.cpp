#include "scanfiles.h"
#include "platform/filemove.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ScanFiles {

bool move(const QString &source, const QString &target, QString *error)
{
    QString why;
    const bool moved = FileMove::move(source, target, FileMove::Existing::Keep, &why);
    if (!moved && error)
        *error = why;
    return moved;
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
