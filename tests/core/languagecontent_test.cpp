// The shipped language database holds a text in every language for every key the program looks up,
// and all 62 messages.
#include "core/language.h"
#include "core/languagekeys.h"
#include "core/settings.h"
#include "tests/support/testenv.h"
#include <QDirIterator>
#include <algorithm>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <gtest/gtest.h>

namespace {

struct Lookup
{
    QString key;
    QString where; // file of a literal key, or the list it comes from
};

// Literal keys of every lookup in the program's sources: GetComponentText("key"), GetTitleText("key"),
// and the helpers named ...ComponentText("key", ...) / ...TitleText("key").
void scanSources(QList<Lookup> *components, QList<Lookup> *titles)
{
    const QString plain = QString::fromLatin1(R"re((ComponentText|TitleText)\(\s*"((?:[^"\\]|\\.)*)"\s*[,)])re");
    const QString wrapped = QString::fromLatin1(
        R"re((ComponentText|TitleText)\(\s*(?:QStringLiteral|QString::fromUtf8|QLatin1String|QString)\(\s*"((?:[^"\\]|\\.)*)"\s*\)\s*[,)])re");
    const QRegularExpression patterns[] = {QRegularExpression(plain), QRegularExpression(wrapped)};
    for (const char *folder : {"core", "database", "acquisition", "viewer", "network"}) {
        QDirIterator it(sourceDir() + "/" + folder, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(f.readAll());
            for (const QRegularExpression &re : patterns) {
                for (auto m = re.globalMatch(text); m.hasNext();) {
                    const auto match = m.next();
                    const Lookup l{match.captured(2), QDir(sourceDir()).relativeFilePath(path)};
                    (match.captured(1) == "ComponentText" ? components : titles)->append(l);
                }
            }
        }
    }
}

class ShippedLanguageDatabase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_db = QSqlDatabase::addDatabase("QSQLITE", "shipped");
        m_db.setDatabaseName(buildProgramDir() + "/GUI/guilang.dat");
        m_db.setConnectOptions("QSQLITE_OPEN_READONLY");
        ASSERT_TRUE(m_db.open());
    }
    void TearDown() override
    {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase("shipped");
    }

    // The three texts of key in table; false when there is no row.
    bool texts(const QString &table, const QString &keyColumn, const QVariant &key, QStringList *out)
    {
        QSqlQuery q(m_db);
        q.prepare("SELECT DeutschValue, EnglishValue, SvenskaValue FROM " + table + " WHERE " + keyColumn + " = ?");
        q.addBindValue(key);
        if (!q.exec() || !q.next())
            return false;
        out->clear();
        for (int c = 0; c < 3; ++c)
            *out << (q.value(c).isNull() ? QString() : q.value(c).toString());
        return true;
    }

    void expectComplete(const QString &table, const QList<Lookup> &keys)
    {
        for (const Lookup &l : keys) {
            QStringList t;
            if (!texts(table, "ComponentName", l.key, &t)) {
                ADD_FAILURE() << qPrintable(table) << " has no row for \"" << qPrintable(l.key) << "\" ("
                              << qPrintable(l.where) << ")";
                continue;
            }
            for (int c = 0; c < 3; ++c)
                EXPECT_FALSE(t[c].trimmed().isEmpty())
                    << qPrintable(table) << " \"" << qPrintable(l.key) << "\" has no text in language " << c;
        }
    }

    QSqlDatabase m_db;
};

QList<Lookup> fixed(const QStringList &keys, const char *where)
{
    QList<Lookup> out;
    for (const QString &k : keys)
        out.append({k, QString::fromLatin1(where)});
    return out;
}

} // namespace

TEST_F(ShippedLanguageDatabase, EveryLiteralKeyOfTheSourcesHasARow)
{
    QList<Lookup> components, titles;
    scanSources(&components, &titles);
    // The scan sees the lookups of the patient editor.
    EXPECT_TRUE(std::any_of(components.begin(), components.end(), [](const Lookup &l) {
        return l.key == "cmdCancel" && l.where.startsWith("database/");
    }));
    expectComplete("tblComponents", components);
    expectComplete("tblTitles", titles);
}

TEST_F(ShippedLanguageDatabase, EveryKeyOfEveryWindowHasARow)
{
    expectComplete("tblComponents", fixed(LanguageKeys::componentKeys(), "component keys of the windows"));
    expectComplete("tblTitles", fixed(LanguageKeys::titleKeys(), "title keys of the windows"));
}

TEST_F(ShippedLanguageDatabase, AllMessagesInAllLanguages)
{
    for (int id = 1; id <= MessageTable::kCount; ++id) {
        QStringList t;
        ASSERT_TRUE(texts("tblMessages", "ID", id, &t)) << "message " << id;
        for (int c = 0; c < 3; ++c)
            EXPECT_FALSE(t[c].trimmed().isEmpty()) << "message " << id << " language " << c;
    }
    // Through the program's own loading, in each language.
    TempProgramFolder folder;
    for (qint16 language : {0, 1, 2}) {
        Settings().Language = language;
        LoadMessages();
        for (int i = 0; i < MessageTable::kCount; ++i)
            EXPECT_FALSE(Messages()[i].isEmpty()) << "index " << i << " language " << language;
    }
    // Texts the callers complete: line breaks become CR LF, and the parts that callers append follow
    // the text (the frame count after message 38, the row label after message 6).
    Settings().Language = 1;
    LoadMessages();
    EXPECT_TRUE(Messages()[42].contains("\r\n"));
    EXPECT_FALSE(Messages()[42].contains(";;;"));
    EXPECT_TRUE(Messages()[38].endsWith(' '));
    Settings().Language = 0;
    Messages().clear();
}

TEST_F(ShippedLanguageDatabase, TextsAgreeAcrossLanguages)
{
    // Placeholders that callers replace appear in all three languages or in none; captions and titles
    // carry no message line breaks.
    for (const char *table : {"tblComponents", "tblTitles", "tblMessages"}) {
        QSqlQuery q(m_db);
        ASSERT_TRUE(q.exec(QString("SELECT * FROM %1").arg(table)));
        while (q.next()) {
            const QString key = q.value(0).toString();
            QStringList t;
            for (int c = 1; c <= 3; ++c)
                t << q.value(c).toString();
            for (const char *token : {"%days", "%ImageCount"}) {
                const bool first = t[0].contains(token);
                for (int c = 1; c < 3; ++c)
                    EXPECT_EQ(t[c].contains(token), first) << table << " " << qPrintable(key) << " " << token;
            }
            if (QString(table) != "tblMessages") {
                for (int c = 0; c < 3; ++c)
                    EXPECT_FALSE(t[c].contains(";;;")) << table << " " << qPrintable(key);
            }
        }
    }
}

TEST_F(ShippedLanguageDatabase, KeyListsHaveNoDuplicatesAndCoverTheBuiltNames)
{
    const QStringList components = LanguageKeys::componentKeys();
    const QStringList titles = LanguageKeys::titleKeys();
    for (const QStringList &list : {components, titles}) {
        QSet<QString> seen;
        for (const QString &k : list) {
            EXPECT_FALSE(seen.contains(k.toLower())) << qPrintable(k);
            seen.insert(k.toLower());
        }
    }
    // A few built names the windows form at run time.
    for (const char *k : {"SSTab1_2", "SSTabOptions_7", "lvWorklist.Column_11", "lvImgList.Column_4", "qList.Column5",
                          "cboPeriod_item5", "cboAutoFilter.3", "cboAction.4", "tbImage_print", "cmdImgEnhancement_2"})
        EXPECT_TRUE(components.contains(k)) << k;
    EXPECT_FALSE(components.contains("lvWorklist.Column_4")); // column 4 keeps its design caption
    for (const char *k : {"ListView1.Item(8)", "Statusbar1.Images", "InputBoxScaleTitle", "none", "hor / ver",
                          "Status0", "Status6"})
        EXPECT_TRUE(titles.contains(k)) << k;
    EXPECT_FALSE(titles.contains("Status1"));
}

TEST_F(ShippedLanguageDatabase, NewcomerTextsAreTranslatedInEveryLanguage)
{
    // Texts that once stayed English in every language: each has three different texts.
    const char *keys[] = {"ListView1.Column(1)", "ListView1.Column(2)", "lblPanMod", "lblSerialNo", "lblSerialEx", "lvPrinter.FilmSize",
                          "lvPrinter.BitDepth", "lvPrinter.Magnification", "AccessForm", "AccessForm.lblPassword",
                          "AccessForm.cmdCancel", "AccessForm.WrongCode", "NoPatientTaken", "ExportDicomDone",
                          "Touch.Up", "Touch.Down"};
    for (const char *key : keys) {
        SCOPED_TRACE(key);
        QStringList t;
        ASSERT_TRUE(texts("tblTitles", "ComponentName", QString::fromLatin1(key), &t));
        for (int c = 0; c < 3; ++c)
            EXPECT_FALSE(t[c].trimmed().isEmpty()) << c;
        EXPECT_NE(t[0], t[1]);
        EXPECT_NE(t[1], t[2]);
        EXPECT_NE(t[0], t[2]);
    }
}

TEST(LanguageLocale, DatesFollowTheChosenLanguageUnlessTheSystemSpeaksIt)
{
    struct Case { qint16 language; QLocale system; QLocale::Language expected; QLocale::Territory territory; };
    const Case cases[] = {
        {0, QLocale::c(), QLocale::German, QLocale::Germany},
        {2, QLocale(QLocale::English, QLocale::UnitedStates), QLocale::Swedish, QLocale::Sweden},
        {1, QLocale(QLocale::German, QLocale::Austria), QLocale::English, QLocale::UnitedKingdom},
        // The system's own regional form is kept when it speaks the chosen language.
        {0, QLocale(QLocale::German, QLocale::Austria), QLocale::German, QLocale::Austria},
        {1, QLocale(QLocale::English, QLocale::UnitedStates), QLocale::English, QLocale::UnitedStates},
    };
    for (const Case &c : cases) {
        const QLocale l = LanguageLocale(c.language, c.system);
        EXPECT_EQ(l.language(), c.expected) << c.language << " " << qPrintable(c.system.name());
        EXPECT_EQ(l.territory(), c.territory) << c.language << " " << qPrintable(c.system.name());
    }
    // The birth-date example of a German screen on an English system: German month names.
    EXPECT_EQ(LanguageLocale(0, QLocale::c()).monthName(3, QLocale::ShortFormat), QString::fromUtf8("März"));
}
