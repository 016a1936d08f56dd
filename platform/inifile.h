#pragma once
#include <QString>
#include <QStringList>

// INI files with Windows profile semantics: sections and keys compare without regard to case,
// the first match wins, blanks around a value and one pair of enclosing quotes are removed,
// a value is cut to bufferSize - 1 characters, a missing file or key gives the default, and a
// write keeps every other line. Files are Windows-1252 with CR LF; LF alone is read too.
namespace IniFile {

QString GetPrivateProfileString(const QString &section, const QString &key, const QString &def,
                                const QString &file, int bufferSize = 256);
// Writes key=value into section (created at the end of the file when missing). The file is
// replaced through a temporary file. False when it cannot be written.
bool WritePrivateProfileString(const QString &section, const QString &key, const QString &value,
                               const QString &file);
// Section names in file order, and the key names of one section (first spelling of each).
QStringList sectionNames(const QString &file);
QStringList keyNames(const QString &section, const QString &file);

} // namespace IniFile
