/*
 * Builds a small SQLite language database for each fixture test and checks which text the lookups
 * return for a language number, a missing key, a null text or a closed connection. SetUp writes
 * the rows through a connection of its own and then points the shared LanguageDatabase at the
 * file. Tests call OpenLanguageDatabase before they look up single texts, while LoadMessages opens
 * and closes the connection itself. The language number, the database path and the Messages table
 * are global, so TearDown resets them for the tests that follow.
 */
#include "core/errorlog.h"
#include "core/language.h"
#include "core/settings.h"
#include "platform/settingsstore.h"
#include "tests/support/testenv.h"
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariant>
#include <gtest/gtest.h>

namespace {

// A small language database with the shipped schema and a handful of rows.
class LanguageFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed ASSERT in SetUp makes the test body be skipped, but TearDown still runs.
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath("guilang.dat");
        {
            // db and its queries live only in this block. They must be gone before removeDatabase
            // is called below, or Qt warns that the connection is still in use.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fixture");
            db.setDatabaseName(m_path);
            ASSERT_TRUE(db.open());
            QFile schema(sourceDir() + "/data/lang/guilang.sql");
            ASSERT_TRUE(schema.open(QIODevice::ReadOnly));
            QSqlQuery q(db);
            for (const QString &line : QString::fromUtf8(schema.readAll()).split('\n')) {
                // The schema is run line by line, so each CREATE statement has to stand on a
                // single line of the file; other lines are skipped.
                if (line.trimmed().startsWith("CREATE")) {
                    ASSERT_TRUE(q.exec(line)) << qPrintable(q.lastError().text());
                }
            }
            const auto row = [&](const QString &table, const QVariant &key, const QVariant &de, const QVariant &en,
                                 const QVariant &sv) {
                QSqlQuery ins(db);
                // Messages are found by number, the other two tables by name. Table and column
                // names cannot be bound as values, so they are joined into the statement, while
                // the texts are bound.
                const QString keyColumn = table == "tblMessages" ? "ID" : "ComponentName";
                ASSERT_TRUE(ins.prepare("INSERT INTO " + table + " (" + keyColumn
                                        + ", DeutschValue, EnglishValue, SvenskaValue) VALUES (?, ?, ?, ?)"));
                ins.addBindValue(key);
                ins.addBindValue(de);
                ins.addBindValue(en);
                ins.addBindValue(sv);
                ASSERT_TRUE(ins.exec()) << qPrintable(ins.lastError().text());
            };
            // A null variant of string type is stored as SQL NULL, which the lookups treat
            // differently from a missing row.
            const QVariant null = QVariant(QMetaType(QMetaType::QString));
            row("tblComponents", "cmdApply", "Übernehmen", "Apply", "Verkställ");
            row("tblComponents", "cmdNull", null, null, null);
            row("tblComponents", "cmdBreak", "a;;;b", "a;;;b", "a;;;b");
            row("tblComponents", "O'Brien", "quote de", "quote en", "quote sv");
            row("tblTitles", "lblPeriod", "Datum:", "Exam. date:", "Datum:");
            row("tblTitles", "lblNull", null, null, null);
            row("tblTitles", "lblBreak", "x;;;y", "x;;;y", "x;;;y");
            row("tblMessages", 1, "Eins", "One", "Ett");
            row("tblMessages", 2, "Zeile 1;;;Zeile 2", "line 1;;;line 2", "rad 1;;;rad 2");
            row("tblMessages", 3, "a;;;;b", "a;;;;b", "a;;;;b");
            row("tblMessages", 4, null, null, null);
            row("tblMessages", 5, ";;;;;;x", ";;;;;;x", ";;;;;;x");
            row("tblMessages", 62, "Letzte", "Last", "Sista");
            // One row past the 62 messages, to show that LoadMessages stops at its limit and not
            // at the end of the table.
            row("tblMessages", 63, "Zu weit", "Too far", "För långt");
            db.close();
        }
        QSqlDatabase::removeDatabase("fixture");
        LanguageDatabase().setPath(m_path);
        // Language 1 is English, so tests that do not set a language expect the English column.
        Settings().Language = 1;
        Messages().clear();
    }

    void TearDown() override
    {
        // The connection is closed before m_dir deletes the file, because some platforms refuse to
        // delete an open file.
        CloseLanguageDatabase();
        LanguageDatabase().setPath(QString());
        Settings().Language = 0;
        Messages().clear();
    }

    QTemporaryDir m_dir;
    QString m_path;
};

} // namespace

TEST_F(LanguageFixture, LanguageIndexChoosesTheColumn)
{
    // Numbers outside 0 to 2, here 7, -1 and 3, fall back to English and not to the first column.
    struct Case { qint16 index; const char *prefix; const char *text; } cases[] = {
        {0, "Deutsch", "Übernehmen"}, {1, "English", "Apply"}, {2, "Svenska", "Verkställ"},
        {7, "English", "Apply"},      {-1, "English", "Apply"}, {3, "English", "Apply"},
    };
    OpenLanguageDatabase();
    for (const Case &c : cases) {
        EXPECT_EQ(GetLanguageName(c.index), QString(c.prefix)) << c.index;
        Settings().Language = c.index; // read at the moment of each lookup
        EXPECT_EQ(GetComponentText("cmdApply"), QString::fromUtf8(c.text)) << c.index;
    }
}

TEST_F(LanguageFixture, KeysCompareWithoutCaseAndAreBoundAsValues)
{
    OpenLanguageDatabase();
    EXPECT_EQ(GetComponentText("CMDAPPLY"), "Apply");
    EXPECT_EQ(GetTitleText("LBLPERIOD"), "Exam. date:");
    // A quote in the key is part of the key, not of the statement.
    EXPECT_EQ(GetComponentText("O'Brien"), "quote en");
    // Joined into the statement, this text would make the condition true for every row. Bound as a
    // value it is just a key that no row has.
    EXPECT_EQ(GetComponentText("x' OR '1'='1"), "");
    EXPECT_EQ(GetTitleText("x' OR '1'='1"), "");
}

TEST_F(LanguageFixture, MissingKeyGivesEmptyTextInAllThreeLookups)
{
    OpenLanguageDatabase();
    EXPECT_EQ(GetComponentText("cmdNowhere"), "");
    EXPECT_EQ(GetTitleText("lblNowhere"), "");
    EXPECT_EQ(GetMessageText(40), "");
}

TEST_F(LanguageFixture, NullTextFailsOnlyForComponents)
{
    OpenLanguageDatabase();
    // A missing component row gives an empty text, but a row with a null text throws. Titles and
    // messages give an empty text in both cases.
    EXPECT_THROW(GetComponentText("cmdNull"), LanguageError);
    EXPECT_EQ(GetTitleText("lblNull"), "");
    EXPECT_EQ(GetMessageText(4), "");
}

TEST_F(LanguageFixture, LineBreaksOnlyInMessages)
{
    OpenLanguageDatabase();
    EXPECT_EQ(GetMessageText(2), "line 1\r\nline 2");
    // Three semicolons make one line break, replaced from the left: of four, the last one stays as
    // text. Six in a row, as in message 5, make two breaks.
    EXPECT_EQ(GetMessageText(3), "a\r\n;b");
    EXPECT_EQ(GetMessageText(5), "\r\n\r\nx");
    EXPECT_EQ(GetComponentText("cmdBreak"), "a;;;b");
    EXPECT_EQ(GetTitleText("lblBreak"), "x;;;y");
}

TEST_F(LanguageFixture, LookupsOnAClosedConnection)
{
    // The lookups neither open nor close the connection.
    EXPECT_FALSE(LanguageDatabase().isOpen());
    // Only the component lookup reports a closed connection. For titles and messages the result
    // looks the same as a missing row.
    EXPECT_THROW(GetComponentText("cmdApply"), LanguageError);
    EXPECT_EQ(GetTitleText("lblPeriod"), "");
    EXPECT_EQ(GetMessageText(1), "");
    EXPECT_FALSE(LanguageDatabase().isOpen());

    OpenLanguageDatabase();
    OpenLanguageDatabase(); // opens once
    EXPECT_TRUE(LanguageDatabase().isOpen());
    EXPECT_EQ(GetTitleText("lblPeriod"), "Exam. date:");
    CloseLanguageDatabase();
    CloseLanguageDatabase(); // nothing happens on a closed connection
    EXPECT_FALSE(LanguageDatabase().isOpen());
    EXPECT_EQ(GetTitleText("lblPeriod"), "");
    OpenLanguageDatabase();
    EXPECT_EQ(GetComponentText("cmdApply"), "Apply");
}

TEST_F(LanguageFixture, LoadMessagesFillsAll62Entries)
{
    Settings().Language = 2;
    LoadMessages();
    EXPECT_FALSE(LanguageDatabase().isOpen());
    EXPECT_EQ(Messages().size(), 62);
    // The index is the message number minus one: message 1 is at 0 and message 62 at 61.
    EXPECT_EQ(Messages()[0], "Ett");
    EXPECT_EQ(Messages()[1], "rad 1\r\nrad 2");
    EXPECT_EQ(Messages()[3], "");  // null text
    EXPECT_EQ(Messages()[10], ""); // no row
    EXPECT_EQ(Messages()[61], "Sista");
    EXPECT_EQ(Messages()[62], ""); // row 63 is never read
    // An index outside the table, on either side, gives an empty text.
    EXPECT_EQ(Messages()[-1], "");
    // The table keeps the language of the moment it was loaded.
    Settings().Language = 0;
    EXPECT_EQ(Messages()[0], "Ett");
}

TEST_F(LanguageFixture, MissingOrUnreadableDatabase)
{
    const QString missing = m_dir.filePath("none/guilang.dat");
    LanguageDatabase().setPath(missing);
    // This marker shows whether a failed load has touched the table.
    Messages().set(0, "kept");
    EXPECT_THROW(LoadMessages(), LanguageError);
    EXPECT_EQ(Messages()[0], "kept"); // fails before any entry is filled
    EXPECT_FALSE(QFile::exists(missing)); // never created
    EXPECT_FALSE(LanguageDatabase().isOpen());

    const QString garbage = m_dir.filePath("garbage.dat");
    {
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // These bytes lack the header of an SQLite database. SQLite can open such a file without
        // noticing, so OpenLanguageDatabase has to find the problem before it reports success.
        f.write(QByteArray(4096, 'x'));
    }
    LanguageDatabase().setPath(garbage);
    EXPECT_THROW(OpenLanguageDatabase(), LanguageError);
    EXPECT_FALSE(LanguageDatabase().isOpen());
    EXPECT_EQ(GetTitleText("lblPeriod"), "");

    // After a failure the right file opens normally.
    LanguageDatabase().setPath(m_path);
    OpenLanguageDatabase();
    EXPECT_EQ(GetComponentText("cmdApply"), "Apply");
}

TEST_F(LanguageFixture, StartWithoutLanguageDatabaseReportsAndRefuses)
{
    TempProgramFolder folder(false);
    LanguageDatabase().setPath(QString()); // the program folder's GUI/guilang.dat, which is missing
    QString shown;
    // The message box runs its own event loop inside LoadLanguageTextsAtStart, so the step that
    // reads and closes it must be queued before that call. Without it the test would wait for a
    // click.
    QTimer::singleShot(0, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    EXPECT_FALSE(LoadLanguageTextsAtStart());
    EXPECT_TRUE(shown.contains("language texts")) << qPrintable(shown);
    EXPECT_TRUE(QFile::exists(folder.file("Logs/Error.log")));
}

TEST(LanguageSetting, ReadOnceFromTheSettingsStore)
{
    TempProgramFolder folder(false);
    // A null pointer stands for a key that is not stored. Spaces around a number are ignored; 1.5
    // and x are no whole numbers and give 0, as does 70000, which is beyond the 32767 of qint16. 7
    // and -1 are returned unchanged, since the fallback to English happens only at the lookup.
    struct Case { const char *stored; qint16 expected; } cases[] = {
        {nullptr, 0}, {"2", 2}, {" 1 ", 1}, {"7", 7}, {"-1", -1}, {"x", 0}, {"1.5", 0}, {"70000", 0},
    };
    for (const Case &c : cases) {
        if (c.stored)
            SettingsStore::instance().set("PaxScan", "GUI", "Language", c.stored);
        else
            SettingsStore::instance().deleteKey("PaxScan", "GUI", "Language");
        EXPECT_EQ(ReadLanguageSetting(), c.expected) << (c.stored ? c.stored : "(none)");
    }
}
