#pragma once
#include <QDateTime>
#include <QString>

// New DICOM UIDs: digits and dots, at most 64 characters, unique for each call (DCMTK's generator
// under the program's root, with a process-wide counter so that two calls in the same instant differ).
class LibUidGenerator
{
public:
    QString NewUID() const;
    // True for a valid UID: digits and single dots, no leading or trailing dot, no leading zero in a
    // component of more than one digit, 1..64 characters.
    static bool isValidUid(const QString &uid);
};

// DICOM date "yyyyMMdd" and time "HHmmss" of one moment.
namespace DicomClock {
QString date(const QDateTime &t);
QString time(const QDateTime &t);
}
