/*
 * Checks reading and writing of INI files in the manner of the Windows profile functions. Each
 * test writes raw bytes to a temporary file, so line ends, encoding and comments are under its
 * control, and compares the value or the whole file afterwards.
 */
#include "platform/inifile.h"
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
QString writeFile(const QTemporaryDir &dir, const QByteArray &content)
{
    const QString path = dir.filePath("t.ini");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content);
    return path;
}
QByteArray readFile(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}
} // namespace

TEST(IniFile, ProfileReadSemantics)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, "[Main]\r\nTitle =  \"Hello World\"  \r\ntitle=second\r\n[main]\r\nOther=x\r\n"
                                        "[Lf]\nKey=lf only\n[Long]\nV=" + QByteArray(300, 'a') + "\r\n[W]\r\nK=\xe4\x80\r\n");
    // The V entry holds 300 characters and the size is 256, so 255 come back, one place being kept
    // for the terminator. The bytes e4 and 80 are the a-umlaut and the euro sign in Windows-1252.
    struct Case { const char *section, *key, *def; int size; QString expected; } cases[] = {
        {"MAIN", "title", "d", 256, "Hello World"},   // case, blanks, quotes, first wins
        {"Main", "Other", "d", 256, "d"},              // second [main] section is not read
        {"Lf", "Key", "d", 256, "lf only"},
        {"Long", "V", "d", 256, QString(255, 'a')},   // cut at buffer size - 1
        {"Main", "Missing", "dflt", 256, "dflt"},
        {"W", "K", "", 256, QString::fromUtf8("\xc3\xa4\xe2\x82\xac")}, // Windows-1252
    };
    for (const Case &c : cases)
        EXPECT_EQ(IniFile::GetPrivateProfileString(c.section, c.key, c.def, path, c.size), c.expected) << c.section << "/" << c.key;
    EXPECT_EQ(IniFile::GetPrivateProfileString("A", "B", "missing file", dir.filePath("none.ini")), "missing file");
}

TEST(IniFile, WriteKeepsOtherLines)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, "; comment\r\n[One]\r\nA=1\r\nB=2\r\n\r\n[Two]\r\nC=3\r\n");
    // The section and key are found without regard to case, but the line takes the caller's
    // spelling: B=2 becomes b=20 under the unchanged [One].
    ASSERT_TRUE(IniFile::WritePrivateProfileString("one", "b", "20", path));
    // A new key goes behind the last entry of its section, before the blank line.
    ASSERT_TRUE(IniFile::WritePrivateProfileString("One", "New", "n", path));
    ASSERT_TRUE(IniFile::WritePrivateProfileString("Three", "D", "4", path));
    EXPECT_EQ(readFile(path), QByteArray("; comment\r\n[One]\r\nA=1\r\nb=20\r\nNew=n\r\n\r\n[Two]\r\nC=3\r\n[Three]\r\nD=4\r\n"));
}
