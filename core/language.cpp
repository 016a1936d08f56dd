/*
 * Looks up user-interface texts in a read-only SQLite file and keeps the numbered messages in
 * memory. The lookups share one named Qt connection and go through selectText, which needs that
 * connection opened beforehand. LoadMessages opens it, copies the messages into the table behind
 * Messages() and closes it, so messages can be read later without the database. Failures travel as
 * LanguageError: component lookups pass them on, while title and message lookups turn them into an
 * empty text. The last functions choose the locale that goes with a language index.
 */
#include "language.h"
#include "errorlog.h"
#include "settings.h"
#include "platform/programfolder.h"
#include "platform/settingsstore.h"
#include <QFileInfo>
#include <QMessageBox>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

const char *const kConnectionName = "LanguageDatabase";

// The three text columns; the column of a lookup is always one of these, never built from outside text.
QString textColumn()
{
    // Language index 2 gives "SvenskaValue", index 0 "DeutschValue", and any index without a case
    // of its own "EnglishValue".
    return GetLanguageName(Settings().Language) + QStringLiteral("Value");
}

QSqlDatabase connection()
{
    // The false keeps Qt from opening a closed connection by itself, which would put it out of
    // step with m_open.
    return QSqlDatabase::database(QString::fromLatin1(kConnectionName), false);
}

// Runs "SELECT <column> FROM <table> WHERE <keyColumn> = ?" with the key bound. Returns false when
// the key has no row; throws LanguageError when the connection is closed or the statement fails.
bool selectText(const QString &table, const QString &keyColumn, const QVariant &key, QVariant *value)
{
    if (!LanguageDatabase().isOpen())
        throw LanguageError(kLanguageDatabaseNotOpen, QStringLiteral("The language database is not open."));
    QSqlQuery q(connection());
    q.setForwardOnly(true);
    // SQL can bind values but not table or column names, so the names are joined into the text.
    // They must stay fixed names from this code; only the key may come from elsewhere.
    if (!q.prepare(QStringLiteral("SELECT ") + textColumn() + QStringLiteral(" FROM ") + table + QStringLiteral(" WHERE ")
                   + keyColumn + QStringLiteral(" = ?"))) {
        throw LanguageError(kLanguageStatementFailed, q.lastError().text());
    }
    q.addBindValue(key);
    if (!q.exec())
        throw LanguageError(kLanguageStatementFailed, q.lastError().text());
    // Only the first matching row is read, so further rows with the same key have no effect.
    if (!q.next())
        return false;
    *value = q.value(0);
    // True means that a row was found, not that it holds a text: value may be null, and each
    // caller decides what that means.
    return true;
}

} // namespace

LanguageError::LanguageError(qint32 number, const QString &description)
    : std::runtime_error(description.toStdString())
    , m_number(number)
    , m_description(description)
{
}

void LanguageDatabaseConnection::setPath(const QString &path)
{
    // Takes effect at the next open(); a connection that is already open stays on its file. An
    // empty path brings back the default file.
    m_path = path;
}

QString LanguageDatabaseConnection::path() const
{
    return m_path.isEmpty() ? ProgramFolder::file(QStringLiteral("GUI/guilang.dat")) : m_path;
}

bool LanguageDatabaseConnection::isOpen() const
{
    return m_open;
}

QString LanguageDatabaseConnection::connectionName() const
{
    return m_open ? QString::fromLatin1(kConnectionName) : QString();
}

// Every failure is gathered in a text and thrown after the inner block, when the local database
// and query objects are gone. m_open becomes true only at the very end, so after a failure the
// connection still counts as closed and a later call tries again.
void LanguageDatabaseConnection::open()
{
    if (m_open)
        return;
    const QString file = path();
    if (!QFileInfo(file).isFile())
        throw LanguageError(kLanguageDatabaseOpenFailed, QStringLiteral("The language database %1 does not exist.").arg(file));
    QString failure;
    {
        // A failed attempt leaves the connection name registered, because close() does nothing
        // while m_open is false. The next attempt therefore takes up the existing connection
        // instead of adding the name twice.
        QSqlDatabase db = QSqlDatabase::contains(QString::fromLatin1(kConnectionName))
            ? QSqlDatabase::database(QString::fromLatin1(kConnectionName), false)
            : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QString::fromLatin1(kConnectionName));
        db.setDatabaseName(file);
        // Read-only: the program never writes it, and a missing file is not created.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open()) {
            failure = db.lastError().text();
        } else {
            // A file that is no database, or lacks the tables, counts as unreadable.
            QSqlQuery q(db);
            // SQLite opens a file without reading its content, so a file of another kind shows
            // itself only at this first query.
            if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                                       "name IN ('tblComponents', 'tblTitles', 'tblMessages')"))
                || !q.next()) {
                failure = q.lastError().text();
            } else if (q.value(0).toInt() != 3) {
                failure = QStringLiteral("the tables of the language texts are missing");
            }
            // Ends the statement before the connection is closed; an active one could hinder the
            // closing.
            q.finish();
            if (!failure.isEmpty())
                db.close();
        }
    }
    if (!failure.isEmpty()) {
        throw LanguageError(kLanguageDatabaseOpenFailed,
                            QStringLiteral("The language database %1 cannot be read: %2").arg(file, failure));
    }
    m_open = true;
}

void LanguageDatabaseConnection::close()
{
    if (!m_open)
        return;
    {
        QSqlDatabase db = connection();
        db.close();
    }
    // Qt wants no database object of this connection alive when its name is removed, hence the
    // block above that ends the life of db first.
    QSqlDatabase::removeDatabase(QString::fromLatin1(kConnectionName));
    m_open = false;
}

LanguageDatabaseConnection &LanguageDatabase()
{
    static LanguageDatabaseConnection db;
    return db;
}

void OpenLanguageDatabase()
{
    LanguageDatabase().open();
}

void CloseLanguageDatabase()
{
    LanguageDatabase().close();
}

QString GetLanguageName(qint16 languageIndex)
{
    switch (languageIndex) {
    case 0:
        return QStringLiteral("Deutsch");
    case 2:
        return QStringLiteral("Svenska");
    default:
        return QStringLiteral("English");
    }
}

QString GetComponentText(const QString &key)
{
    QVariant value;
    if (!selectText(QStringLiteral("tblComponents"), QStringLiteral("ComponentName"), key, &value))
        return QString();
    // A missing row and an empty field differ here: the first gives "", the second throws.
    // GetTitleText gives "" for both.
    if (value.isNull())
        throw LanguageError(kLanguageNullText, QStringLiteral("Invalid use of Null (component text \"%1\")").arg(key));
    return value.toString();
}

QString GetTitleText(const QString &key)
{
    try {
        QVariant value;
        if (!selectText(QStringLiteral("tblTitles"), QStringLiteral("ComponentName"), key, &value))
            return QString();
        return value.isNull() ? QString() : value.toString();
    } catch (const LanguageError &) {
        return QString();
    }
}

QString GetMessageText(qint32 id)
{
    try {
        QVariant value;
        if (!selectText(QStringLiteral("tblMessages"), QStringLiteral("ID"), id, &value))
            return QString();
        QString text = value.isNull() ? QString() : value.toString();
        // "Line one;;;Line two" becomes two lines. The search runs from the left, so of four
        // semicolons the last one stays in the text.
        text.replace(QStringLiteral(";;;"), QStringLiteral("\r\n"));
        return text;
    } catch (const LanguageError &) {
        return QString();
    }
}

const QString &MessageTable::operator[](int index) const
{
    // The method returns a reference, so the empty text must outlive the call; a local one would
    // be gone.
    static const QString empty;
    if (index < 0 || index >= kCount)
        return empty;
    return m_texts[static_cast<size_t>(index)];
}

void MessageTable::set(int index, const QString &text)
{
    // An index outside the table is ignored, which matches the empty text that reading it gives.
    if (index >= 0 && index < kCount)
        m_texts[static_cast<size_t>(index)] = text;
}

void MessageTable::clear()
{
    for (QString &t : m_texts)
        t.clear();
}

MessageTable &Messages()
{
    static MessageTable table;
    return table;
}

// The texts are copied in the language set at this moment, so a later change of language reaches
// the table only through another call. A connection the caller had already opened is closed at the
// end as well.
void LoadMessages()
{
    OpenLanguageDatabase();
    // IDs start at 1 and the table at 0: ID 1 goes to index 0 and ID 62 to index 61.
    // GetMessageText turns a LanguageError into "", so one failing message neither stops the loop
    // nor skips the closing.
    for (int index = 0; index < MessageTable::kCount; ++index)
        Messages().set(index, GetMessageText(index + 1));
    CloseLanguageDatabase();
}

qint16 ReadLanguageSetting()
{
    bool ok = false;
    const QString value = SettingsStore::instance().get(QStringLiteral("PaxScan"), QStringLiteral("GUI"),
                                                        QStringLiteral("Language"), QStringLiteral("0"));
    // " 2 " gives 2; "abc", an empty text and "70000", which is too large for 16 bits, give 0. A
    // number such as 7 is returned as it is and later counts as English.
    const qint16 language = value.trimmed().toShort(&ok);
    return ok ? language : 0;
}

bool LoadLanguageTextsAtStart(QWidget *parent)
{
    try {
        LoadMessages();
        return true;
    } catch (const LanguageError &e) {
        LogError(e.number(), e.description(), QStringLiteral("Global LoadMessages"));
        QMessageBox box(QMessageBox::Critical, QStringLiteral("PaxScan"),
                        QStringLiteral("The program cannot start because its language texts cannot be read.\n\n%1\n\n"
                                       "Please reinstall the program or restore the file GUI/guilang.dat.")
                            .arg(e.description()),
                        QMessageBox::Ok, parent);
        // The description contains a file path or a database error; as plain text, characters such
        // as "<" or "&" in it are shown and not read as markup.
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return false;
    }
}

QLocale LanguageLocale(qint16 languageIndex, const QLocale &system)
{
    const QLocale::Language wanted = languageIndex == 0   ? QLocale::German
                                     : languageIndex == 2 ? QLocale::Swedish
                                                          : QLocale::English;
    // Keeps the user's regional habits: for index 0 an Austrian German system keeps its Austrian
    // locale, while an American English system gets German (Germany).
    if (system.language() == wanted)
        return system;
    switch (wanted) {
    case QLocale::German: return QLocale(QLocale::German, QLocale::Germany);
    case QLocale::Swedish: return QLocale(QLocale::Swedish, QLocale::Sweden);
    default: return QLocale(QLocale::English, QLocale::UnitedKingdom);
    }
}

// Reaches only QLocale objects that are default-constructed afterwards; existing ones keep their
// locale. The choice starts from the system locale and not from the present default, so repeated
// calls do not build on each other.
void ApplyLanguageLocale(qint16 languageIndex) { QLocale::setDefault(LanguageLocale(languageIndex, QLocale::system())); }
