#pragma once
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>
#include <optional>

// The one connection of the program to the local database "local.mdb" in the program folder
// (SQLite). It is opened on demand and stays open for the run: opening an open connection does
// nothing, and closing it around a batch only ends the batch. Each thread that uses the database
// gets its own connection to the same file.
class ImageDatabase
{
public:
    static ImageDatabase &instance();

    // "local.mdb" of the program folder (followed when the program folder changes).
    static QString filePath();
    // "defaultlocal.mdb" of the program folder: the empty template.
    static QString templatePath();

    // Opens the connection of the calling thread when it is closed. A missing file is never
    // created empty: it leaves the connection closed (false). Failures are logged.
    bool open();
    // Ends a batch; the connection stays open for the run.
    void close();
    // Really closes the connection of the calling thread (shut-down, tests).
    void shutdown();
    bool isOpen() const;
    // 0 closed, 1 open.
    int State() const { return isOpen() ? 1 : 0; }

    // The connection of the calling thread (opened or not).
    QSqlDatabase connection() const;

    // Text and number of the last failure of open() or of a statement run through this class.
    QString lastErrorText() const { return m_lastErrorText; }
    int lastErrorNumber() const { return m_lastErrorNumber; }
    void setLastError(int number, const QString &text);

    // The longest a statement waits for a database that another connection holds (ms, about a
    // second). Takes effect at the next opening of a connection.
    int busyTimeoutMs() const { return m_busyTimeoutMs; }
    void setBusyTimeoutMs(int ms) { m_busyTimeoutMs = ms; }

private:
    ImageDatabase() = default;
    QString m_lastErrorText;
    int m_lastErrorNumber = 0;
    int m_busyTimeoutMs = 1000;
};

// Module-level routines of the old code.
void OpenImageDatabase();
void CloseImageDatabase();
// Runs a statement with bound values on the open connection and returns its result rows
// (forward only), or nothing when the statement fails. The caller opens the connection first.
std::optional<QSqlQuery> OpenImageDatabaseRecordset(const QString &statement, const QVariantList &values = {});

// Start-up: copies the template to "local.mdb" when that is missing (never over an existing file).
// False when the copy failed; the failure is logged.
bool CreateLocalDatabase();

// True for the failure numbers of a database that another connection holds (busy, locked): the
// step can be tried again later.
bool IsDatabaseBusy(int number);

// A database failure as one number and one text, for logs and message boxes.
int SqlErrorNumber(const class QSqlError &error);
QString SqlErrorText(const class QSqlError &error);
