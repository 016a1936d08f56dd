#pragma once
#include <QString>
#include <QStringList>

// dciodvfy (dicom3tools) over one DICOM file: the errors it reports about the IOD that the file's
// SOP class names, except those about the program's private display-state group (0019,xxxx).
// When dciodvfy is not installed the result holds one error that says so: the check is part of the
// test set-up (scripts/setup.sh installs it), never skipped.
QStringList DicomIodErrors(const QString &path);
