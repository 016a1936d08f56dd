#include "errorlog.h"
#include "platform/programfolder.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <cstdio>
#include <mutex>

namespace {

std::mutex &logMutex()
{
    static std::mutex m;
    return m;
}

void appendEntry(const QString &fileName, const QString &rotatedPrefix, const QString &line)
{
    std::lock_guard lock(logMutex());
    const QString folder = ProgramFolder::file("Logs");
    if (!QFileInfo(folder).isDir())
        QDir().mkpath(folder);
    const QString path = folder + "/" + fileName;
    const QFileInfo info(path);
    if (info.exists() && info.size() > kLogRotateSize) {
        // The same name is tested and written. A rotated log of the same second is never
        // overwritten: the move fails and the entry goes into the large file.
        const QString rotated = folder + "/" + rotatedPrefix + GetLogTimestamp() + ".log";
        if (!QFileInfo::exists(rotated))
            std::rename(QFile::encodeName(path).constData(), QFile::encodeName(rotated).constData());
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

QString oneLine(QString text)
{
    text.replace("\r\n", " ");
    text.replace('\r', ' ');
    text.replace('\n', ' ');
    return text;
}

} // namespace

void LogError(qint32 number, const QString &description, const QString &source)
{
    appendEntry("Error.log", "error",
                now() + "\t" + QString::number(number) + "\t" + oneLine(description) + "\t" + oneLine(source));
}

void LogDebug(const QString &text1, const QString &text2)
{
    appendEntry("Debug.log", "debug", now() + "\t" + oneLine(text1) + "\t" + oneLine(text2));
}

QString LogDateText(const QDateTime &t) { return t.date().toString("yyyyMMdd"); }
QString LogTimeText(const QDateTime &t) { return t.time().toString("HHmmss"); }

QString GetLogDateString() { return LogDateText(QDateTime::currentDateTime()); }
QString GetLogTimeString() { return LogTimeText(QDateTime::currentDateTime()); }
QString GetLogTimestamp()
{
    const QDateTime t = QDateTime::currentDateTime(); // one reading for date and time
    return LogDateText(t) + LogTimeText(t);
}
QString GetDateString() { return GetLogDateString(); }
QString GetTimeString() { return GetLogTimeString(); }
QString GetTimestampString() { return GetLogTimestamp(); }
