#pragma once
#include <QByteArray>
#include <QString>

// Windows-1252, the code page of the text files the program shares with Windows tools.
namespace TextCodec {
QString fromCp1252(const QByteArray &bytes);
// Characters outside the code page become "?".
QByteArray toCp1252(const QString &text);
} // namespace TextCodec
