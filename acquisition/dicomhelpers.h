#pragma once
#include <QDateTime>
#include <QString>

// Small DICOM helpers that acquisition and import share.

// A new DICOM UID (digits and dots, at most 64 characters), different for every call.
QString GetNewUID();
// Today as "yyyymmdd" and now as "HHMMSS" (local time, zero-padded, no fraction).
QString GetDicomDate();
QString GetDicomTime();

// Date and time of one clock reading, for callers that need both of the same moment.
struct DicomDateTime
{
    QString date;   // "yyyymmdd"
    QString time;   // "HHMMSS"
};
DicomDateTime GetDicomDateTime();
DicomDateTime GetDicomDateTime(const QDateTime &moment);

// The toolkit's TIFF import needs no registration on this platform (libtiff is linked in); the
// function stays so that start-up keeps its once-per-installation marker "tiff.done".
// Always true.
bool RegTifLibrary();
// Start-up step: when "tiff.done" is missing in the program folder, runs RegTifLibrary and on true
// copies "tiff.reg" over "tiff.done". True when the marker exists afterwards. Failures are logged
// with the source "MainForm_RegTifLibrary".
bool EnsureTiffImportRegistered();
