#pragma once
#include <QLocale>
#include <QString>
#include <QtGlobal>
#include <array>
#include <stdexcept>

class QWidget;

// The language texts of the user interface: captions, titles and messages in German, English and
// Swedish, read from the language database GUI/guilang.dat of the program folder.
//
// A window opens the database, makes all its lookups and closes it again, as one batch:
//     OpenLanguageDatabase(); ... GetComponentText("cmdApply") ...; CloseLanguageDatabase();
// The lookups neither open nor close the connection. The text column is the one of the language
// index Settings().Language at the moment of each lookup.

// A failure of the language database that reaches the caller (OpenLanguageDatabase,
// GetComponentText, LoadMessages). number and description go to LogError as they stand.
class LanguageError : public std::runtime_error
{
public:
    LanguageError(qint32 number, const QString &description);
    qint32 number() const { return m_number; }
    QString description() const { return m_description; }

private:
    qint32 m_number;
    QString m_description;
};

// Error numbers of LanguageError.
constexpr qint32 kLanguageDatabaseNotOpen = 3704;    // lookup on a closed connection
constexpr qint32 kLanguageDatabaseOpenFailed = 3044; // missing or unreadable file
constexpr qint32 kLanguageStatementFailed = 3001;    // a statement did not run
constexpr qint32 kLanguageNullText = 94;             // the text field holds no value

// The one connection to the language database, created on first use.
class LanguageDatabaseConnection
{
public:
    // The database file; unless set, GUI/guilang.dat of the program folder at the time of opening.
    void setPath(const QString &path);
    QString path() const;

    bool isOpen() const;
    void open();  // throws LanguageError; nothing happens when open
    void close(); // nothing happens when closed

    // The connection name of the open database (Qt SQL); empty when closed.
    QString connectionName() const;

private:
    QString m_path;
    bool m_open = false;
};

LanguageDatabaseConnection &LanguageDatabase();

void OpenLanguageDatabase();  // throws LanguageError
void CloseLanguageDatabase();

// Column prefix of a language index: 0 "Deutsch", 2 "Svenska", every other value "English".
QString GetLanguageName(qint16 languageIndex);

// Text of key in tblComponents in the current language; "" when the key has no row.
// Throws LanguageError when the database is closed, the statement fails or the text is null.
QString GetComponentText(const QString &key);

// Text of key in tblTitles; "" when the key has no row and on any failure. Never throws.
QString GetTitleText(const QString &key);

// Text of the tblMessages row with that ID, every ";;;" turned into CR LF; "" when the row is
// missing and on any failure. Never throws.
QString GetMessageText(qint32 id);

// The 62 message texts (IDs 1 to 62 of tblMessages), index 0 to 61, loaded once at start.
class MessageTable
{
public:
    static constexpr int kCount = 62;
    // Entry k, "" for an index outside 0 to 61.
    const QString &operator[](int index) const;
    const QString &operator()(int index) const { return (*this)[index]; }
    int size() const { return kCount; }
    void set(int index, const QString &text);
    void clear();

private:
    std::array<QString, kCount> m_texts;
};

MessageTable &Messages();

// Fills Messages from the database: open, IDs 1 to 62, close. Throws LanguageError when the
// database cannot be opened (no entry is filled then).
void LoadMessages();

// The language index of the settings store ("PaxScan"/"GUI"/"Language", default "0"), read once at
// start; a value that is no 16-bit whole number gives 0.
qint16 ReadLanguageSetting();

// The locale of dates and numbers for a language index (0 German, 1 English, 2 Swedish): the
// system's own locale when it speaks that language, else that language's usual locale. So a
// German screen shows German month names and date order even on an English system.
QLocale LanguageLocale(qint16 languageIndex, const QLocale &system);
// Makes LanguageLocale(languageIndex, QLocale::system()) the program's default locale.
void ApplyLanguageLocale(qint16 languageIndex);

// Start-up: loads Messages; when the language database is missing or unreadable it logs the
// failure, shows a critical message box (parent may be null) and returns false, and the program
// should end. Texts of that box are fixed English: there is no language database to take them from.
bool LoadLanguageTextsAtStart(QWidget *parent = nullptr);
