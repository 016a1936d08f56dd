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

// A field of a log line: tabs separate the fields and CR LF ends the line, so a tab or a line
// break of its own is written escaped ("\t", "\r", "\n"), and so is the escape character, so
// that a reader can take every line apart into its columns and get the texts back.
QString oneField(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\n': out += QLatin1String("\\n"); break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

void LogError(qint32 number, const QString &description, const QString &source)
{
    appendEntry("Error.log", "error",
                now() + "\t" + QString::number(number) + "\t" + oneField(description) + "\t" + oneField(source));
}

void LogDebug(const QString &text1, const QString &text2)
{
    appendEntry("Debug.log", "debug", now() + "\t" + oneField(text1) + "\t" + oneField(text2));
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
