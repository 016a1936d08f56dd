#pragma once
#include <QString>

// The error log "Logs/Error.log" and the debug log "Logs/Debug.log" of the program folder.
// Neither routine ever reports a failure; a log above 1,000,000 bytes is first moved aside as
// "error<stamp>.log" / "debug<stamp>.log".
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

// Size above which a log is rotated.
constexpr qint64 kLogRotateSize = 1000000;
