#pragma once
#include <QByteArray>
#include <QString>
#include <optional>

// The patient number counter "PatID.txt" of the program folder: one line with the number in
// decimal, a leading blank (a minus sign in its place for a negative number), a trailing blank
// and CR LF, Windows-1252. Read as whole numbers separated by blanks and line ends; the last
// number counts, anything that is not a 32-bit whole number is passed over.
namespace PatientIdFile {

constexpr qint32 kFirstNumber = 110;

QString path();
QByteArray format(qint32 number);
std::optional<qint32> parse(const QByteArray &content);

bool exists();
// The number in the file; nothing when the file is missing, unreadable or holds no number.
std::optional<qint32> read();
// Rewrites the file whole (written beside it, then renamed over it). False on failure.
bool write(qint32 number);
// Start-up: creates the file with 110 when it is missing. False when that failed.
bool CreateIfMissing();

} // namespace PatientIdFile
