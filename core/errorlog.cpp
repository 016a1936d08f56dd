#include "errorlog.h"
#include "platform/programfolder.h"
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

namespace {

void appendEntry(const QString &fileName, const QString &rotatedPrefix, const QString &line)
{
    const QString folder = ProgramFolder::file("Logs");
    QDir().mkpath(folder);
    const QString path = folder + "/" + fileName;
    const QFileInfo info(path);
    if (info.exists() && info.size() > kLogRotateSize) {
        // The same name is tested and written; a failed move leaves the entry in the large file.
        QFile::rename(path, folder + "/" + rotatedPrefix + GetLogTimestamp() + ".log");
    }
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    f.write((line + "\r\n").toUtf8());
}

QString now()
{
    const QLocale locale;
    const QDateTime t = QDateTime::currentDateTime();
    return locale.toString(t.date(), QLocale::ShortFormat) + " " + locale.toString(t.time(), QLocale::LongFormat);
}

} // namespace

void LogError(qint32 number, const QString &description, const QString &source)
{
    appendEntry("Error.log", "error", now() + "\t" + QString::number(number) + "\t" + description + "\t" + source);
}

void LogDebug(const QString &text1, const QString &text2)
{
    appendEntry("Debug.log", "debug", now() + "\t" + text1 + "\t" + text2);
}

QString GetLogDateString() { return QDate::currentDate().toString("yyyyMMdd"); }
QString GetLogTimeString() { return QTime::currentTime().toString("HHmmss"); }
QString GetLogTimestamp() { return QDateTime::currentDateTime().toString("yyyyMMddHHmmss"); }
QString GetDateString() { return GetLogDateString(); }
QString GetTimeString() { return GetLogTimeString(); }
QString GetTimestampString() { return GetLogTimestamp(); }
