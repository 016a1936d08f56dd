#pragma once
#include <QString>

// The one writable folder that holds everything the program reads and writes beside itself:
// the folder of the executable, unless the environment variable XRAY_PROGRAM_DIR names another.
namespace ProgramFolder {

// The program folder, without a trailing "/".
QString path();

// path() + "/" + relative; "\" in relative becomes "/".
QString file(const QString &relative);

// Root below which Windows drive paths are mapped: the setting "Default"/"DriveRoot" of the
// settings store, else the program folder. No trailing "/".
QString driveRoot();

// A Windows path becomes the same path with "/": "C:\newimage.raw" -> <driveRoot>/newimage.raw,
// "C:\IMAGERs\" -> <driveRoot>/IMAGERs/. A path without a drive letter only has its "\" turned.
QString mapWindowsPath(const QString &windowsPath);

// Appends "/" unless the text already ends in "/" or "\".
QString withTrailingSlash(const QString &folder);

} // namespace ProgramFolder
