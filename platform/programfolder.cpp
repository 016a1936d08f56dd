/*
 * Finds the folder the program works in and maps Windows-style paths below it. Both roots are
 * looked up again on each call and pass through stripSlash, so the callers here add the "/"
 * themselves.
 */
#include "programfolder.h"
#include "settingsstore.h"
#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>

namespace ProgramFolder {

static QString stripSlash(QString p)
{
    // The size check keeps a lone "/" from shrinking to an empty string.
    while (p.size() > 1 && (p.endsWith('/') || p.endsWith('\\')))
        p.chop(1);
    return p;
}

QString path()
{
    const QString env = qEnvironmentVariable("XRAY_PROGRAM_DIR");
    if (!env.isEmpty())
        return stripSlash(QDir::cleanPath(env));
    // applicationDirPath() needs an application object; before one exists, the current folder
    // stands in.
    if (QCoreApplication::instance())
        return stripSlash(QCoreApplication::applicationDirPath());
    return stripSlash(QDir::currentPath());
}

QString file(const QString &relative)
{
    QString rel = relative;
    rel.replace('\\', '/');
    while (rel.startsWith('/'))
        rel.remove(0, 1);
    return path() + "/" + rel;
}

QString driveRoot()
{
    const QString root = SettingsStore::instance().get("PaxScan", "Default", "DriveRoot");
    if (!root.isEmpty())
        return stripSlash(root);
    return path();
}

QString mapWindowsPath(const QString &windowsPath)
{
    QString p = windowsPath;
    // The separator is optional: "C:\newimage.raw" loses three characters, "C:newimage.raw" two,
    // and both leave "newimage.raw".
    static const QRegularExpression drive("^[A-Za-z]:[\\\\/]?");
    const auto m = drive.match(p);
    if (m.hasMatch()) {
        QString rest = p.mid(m.capturedLength());
        rest.replace('\\', '/');
        return driveRoot() + "/" + rest;
    }
    p.replace('\\', '/');
    return p;
}

QString withTrailingSlash(const QString &folder)
{
    if (folder.endsWith('/') || folder.endsWith('\\'))
        return folder;
    return folder + "/";
}

} // namespace ProgramFolder
