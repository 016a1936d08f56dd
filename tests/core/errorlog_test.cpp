/*
 * Logs entries into a temporary program folder and reads Logs/Error.log and Logs/Debug.log back
 * from disk, so that the line format, the escaping and the rotation are checked on the real bytes.
 * The rotation tests first give a log an exact size with writeBytes, log one entry, and then look
 * for moved logs with rotated. Each test that logs makes its own TempProgramFolder before the
 * first entry, because the line counts and file sizes depend on an empty start.
 */
#include "core/errorlog.h"
#include "tests/support/testenv.h"
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

void writeBytes(const QString &path, qint64 size)
{
    // QFile does not create missing folders, so the Logs folder has to exist before the open
    // below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // Truncate makes the file exactly size bytes long even when a log already stands there. A
    // failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray(size, 'x'));
}

QStringList rotated(const TempProgramFolder &folder, const QString &prefix)
{
    // The fourteen question marks stand for the digits of yyyyMMddHHmmss, so the current Error.log
    // or Debug.log is not matched.
    return QDir(folder.file("Logs")).entryList({prefix + "??????????????.log"}, QDir::Files);
}

QByteArray content(const QString &path)
{
    QFile f(path);
    // A missing or unreadable file gives an empty array, which then fails the caller's text
    // checks.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(ErrorLog, FirstEntryCreatesFolderAndWritesOneCrLfLine)
{
    TempProgramFolder folder(false);
    LogError(-2147217900, "Syntax error", "MainForm Form_Load");
    LogDebug("Reading DICOM image.");
    const QString error = QString::fromUtf8(content(folder.file("Logs/Error.log")));
    // Only the end of the line is compared. The leading tab shows that one more field stands
    // before the number.
    EXPECT_TRUE(error.endsWith("\t-2147217900\tSyntax error\tMainForm Form_Load\r\n")) << error.toStdString();
    EXPECT_EQ(error.count("\r\n"), 1);
    const QString debug = QString::fromUtf8(content(folder.file("Logs/Debug.log")));
    // Without a second argument the last field is empty, but its tab is still written.
    EXPECT_TRUE(debug.endsWith("\tReading DICOM image.\t\r\n")) << debug.toStdString();
    // A description with line breaks still makes one line.
    LogError(5, "two\r\nlines", "Global MoveFile");
    EXPECT_EQ(QString::fromUtf8(content(folder.file("Logs/Error.log"))).count("\r\n"), 2);
}

TEST(ErrorLog, RotatesOnlyAboveOneMillionBytes)
{
    struct Case { const char *file, *prefix; bool error; };
    for (const Case c : {Case{"Error.log", "error", true}, Case{"Debug.log", "debug", false}}) {
        TempProgramFolder folder(false);
        const QString path = folder.file(QString("Logs/") + c.file);
        auto log = [&] { c.error ? LogError(1, "entry", "Test") : LogDebug("entry"); };

        // The limit itself does not rotate: the entry is appended to the 1,000,000 bytes.
        writeBytes(path, 1000000);
        log();
        EXPECT_TRUE(rotated(folder, c.prefix).isEmpty()) << c.file << ": exactly 1,000,000 bytes stays";
        EXPECT_GT(QFileInfo(path).size(), 1000000);

        // One byte more rotates. The moved file keeps exactly 1,000,001 bytes, so the size is
        // checked before the entry is written, and the entry goes into a new file.
        writeBytes(path, 1000001);
        log();
        const QStringList moved = rotated(folder, c.prefix);
        // ASSERT stops here on an empty list, because moved.first() below needs an element.
        ASSERT_EQ(moved.size(), 1) << c.file;
        EXPECT_EQ(QFileInfo(folder.file("Logs/" + moved.first())).size(), 1000001);
        EXPECT_TRUE(content(path).endsWith("entry\t" + QByteArray(c.error ? "Test" : "") + "\r\n"));
        EXPECT_LT(QFileInfo(path).size(), 200) << "the new log holds only the new entry";
    }
}

TEST(ErrorLog, SecondRotationInTheSameSecondAppendsToTheLargeLog)
{
    TempProgramFolder folder(false);
    const QString path = folder.file("Logs/Error.log");
    // A rotated log of this very second is there already (as after a first rotation).
    writeBytes(folder.file("Logs/error" + GetLogTimestamp() + ".log"), 10);
    // The clock may pass into the next second before LogError runs, so the name for that second is
    // taken as well.
    writeBytes(folder.file("Logs/error" + QDateTime::currentDateTime().addSecs(1).toString("yyyyMMddHHmmss") + ".log"), 10);
    writeBytes(path, 1000001);
    LogError(2, "kept", "Test");
    // With the target name taken, the log stays in place and grows past its limit, so neither the
    // old entries nor the new one are lost.
    EXPECT_GT(QFileInfo(path).size(), 1000001);
    EXPECT_TRUE(content(path).endsWith("kept\tTest\r\n"));
    for (const QString &name : rotated(folder, "error"))
        EXPECT_EQ(QFileInfo(folder.file("Logs/" + name)).size(), 10) << "a rotated log is never overwritten";
}

TEST(ErrorLog, TimeStampTextsArePadded)
{
    // Month, day, hour, minute and second all have one digit here, so a missing zero would shorten
    // the text.
    const QDateTime t(QDate(2024, 3, 5), QTime(7, 4, 9));
    EXPECT_EQ(LogDateText(t), "20240305");
    EXPECT_EQ(LogTimeText(t), "070409");
    EXPECT_EQ(LogTimeText(QDateTime(QDate(2024, 12, 31), QTime(23, 59, 58))), "235958");
    // The current time cannot be compared with a fixed text, so only its shape of fourteen digits
    // is checked.
    EXPECT_TRUE(QRegularExpression("^\\d{14}$").match(GetLogTimestamp()).hasMatch());
    EXPECT_TRUE(QRegularExpression("^\\d{14}$").match(GetTimestampString()).hasMatch());
    EXPECT_EQ(GetDateString().size(), 8);
    EXPECT_EQ(GetTimeString().size(), 6);
}

TEST(ErrorLog, TabsAndLineBreaksInATextKeepTheColumns)
{
    // Each entry stays one line of exactly four fields (debug: three), and the texts can be read
    // back from their escaped form.
    auto unescape = [](const QString &field) {
        QString out;
        for (int i = 0; i < field.size(); ++i) {
            // A backslash and the character after it are taken as one pair, from left to right. An
            // escaped backslash followed by t therefore gives a backslash and the letter t, not a
            // tab.
            if (field[i] == '\\' && i + 1 < field.size()) {
                const QChar n = field[++i];
                out += n == 't' ? QChar('\t') : n == 'r' ? QChar('\r') : n == 'n' ? QChar('\n') : n;
            } else {
                out += field[i];
            }
        }
        return out;
    };
    const QStringList texts = {"plain", "a\tb", "two\r\nlines", "cr\ronly", "lf\nonly", "C:\\IMAGERs\\1234",
                               "tab at end\t", "\\t is not a tab", ""};
    TempProgramFolder folder(false);
    for (const QString &text : texts) {
        LogError(7, text, "Source\twith tab");
        LogDebug(text, "second\nline");
    }
    // The CR LF after the last entry would leave an empty piece at the end, which SkipEmptyParts
    // drops.
    const QStringList errors = QString::fromUtf8(content(folder.file("Logs/Error.log"))).split("\r\n", Qt::SkipEmptyParts);
    const QStringList debugs = QString::fromUtf8(content(folder.file("Logs/Debug.log"))).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(errors.size(), texts.size());
    ASSERT_EQ(debugs.size(), texts.size());
    for (int i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i].toStdString());
        // This split keeps empty parts, since the empty text in the list must still count as a
        // field. A raw tab left in a text would give more than four.
        const QStringList e = errors[i].split('\t');
        ASSERT_EQ(e.size(), 4);
        EXPECT_EQ(e[1], "7");
        EXPECT_EQ(unescape(e[2]), texts[i]);
        EXPECT_EQ(unescape(e[3]), "Source\twith tab");
        const QStringList d = debugs[i].split('\t');
        ASSERT_EQ(d.size(), 3);
        EXPECT_EQ(unescape(d[1]), texts[i]);
        EXPECT_EQ(unescape(d[2]), "second\nline");
    }
}
