#pragma once
#include <QDateTime>
#include <QString>

// The error log "Logs/Error.log" and the debug log "Logs/Debug.log" of the program folder.
// Each entry is one line ended by CR LF, its items separated by a tab: the local date and time
// (the locale's short date and long time), then for the error log the number, the description
// and the source, for the debug log the two texts. A log above 1,000,000 bytes is first moved
// aside as "error<stamp>.log" / "debug<stamp>.log"; when that fails (a rotated log of the same
// second exists) the entry goes into the large log. Neither routine ever reports a failure.
// Safe to call from any thread.
void LogError(qint32 number, const QString &description, const QString &source);
// Writes whenever called; callers test the setting Debug first.
void LogDebug(const QString &text1, const QString &text2 = QString());

// Date "yyyymmdd", time "hhmmss" and the fourteen-digit stamp of the present local time.
QString GetLogDateString();
QString GetLogTimeString();
QString GetLogTimestamp();
QString GetDateString();
QString GetTimeString();
QString GetTimestampString();

// The same texts for a given moment.
QString LogDateText(const QDateTime &t);
QString LogTimeText(const QDateTime &t);

// Size above which a log is rotated.
constexpr qint64 kLogRotateSize = 1000000;
