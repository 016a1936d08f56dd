#include "imagedatabase.h"
#include "core/errorlog.h"
#include "platform/programfolder.h"
#include "sqlitetext.h"
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QThread>

namespace {

QString connectionName()
{
    return QStringLiteral("ImageDatabase-%1").arg(reinterpret_cast<quintptr>(QThread::currentThread()), 0, 16);
}

} // namespace

ImageDatabase &ImageDatabase::instance()
{
    static ImageDatabase db;
    return db;
}

QString ImageDatabase::filePath() { return ProgramFolder::file("local.mdb"); }
QString ImageDatabase::templatePath() { return ProgramFolder::file("defaultlocal.mdb"); }

QSqlDatabase ImageDatabase::connection() const
{
    const QString name = connectionName();
    if (QSqlDatabase::contains(name))
        return QSqlDatabase::database(name, false);
    return QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
}

bool ImageDatabase::isOpen() const
{
    const QString name = connectionName();
    return QSqlDatabase::contains(name) && QSqlDatabase::database(name, false).isOpen();
}

void ImageDatabase::setLastError(int number, const QString &text)
{
    m_lastErrorNumber = number;
    m_lastErrorText = text;
}

bool ImageDatabase::open()
{
    const QString path = filePath();
    QSqlDatabase db = connection();
    if (db.isOpen()) {
        if (db.databaseName() == path)
            return true;
        // The program folder moved (tests): follow it.
        db.close();
    }
    if (!QFileInfo(path).isFile()) {
        setLastError(-1, QStringLiteral("The database file does not exist: ") + path);
        LogError(-1, m_lastErrorText, QStringLiteral("OpenImageDatabase"));
        return false;
    }
    db.setDatabaseName(path);
    // A database held by another program makes a statement wait this long at most, then fail:
    // the window's thread never freezes for long, and the caller tries again later.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_busyTimeoutMs));
    if (!db.open()) {
        setLastError(SqlErrorNumber(db.lastError()), SqlErrorText(db.lastError()));
        LogError(m_lastErrorNumber, m_lastErrorText, QStringLiteral("OpenImageDatabase"));
        return false;
    }
    // Names compare without regard to case beyond ASCII too ("MÜLLER" is "Müller").
    QString textError;
    if (!SqliteText::Install(db, &textError))
        LogError(-1, QStringLiteral("Unicode text comparison not available: ") + textError, QStringLiteral("OpenImageDatabase"));
    // The searches and lists read many pages: keep them in memory rather than asking the file
    // system for each.
    QSqlQuery pragma(db);
    pragma.exec(QStringLiteral("PRAGMA cache_size = -65536"));
    // Never a memory map of the file: when another program cuts it short, or the disk fails, a
    // mapped read ends the program (SIGBUS) in the middle of an import instead of failing it.
    pragma.exec(QStringLiteral("PRAGMA mmap_size = 0"));
    return true;
}

void ImageDatabase::close()
{
    // The connection stays open for the run; a batch leaves nothing pending.
}

void ImageDatabase::shutdown()
{
    const QString name = connectionName();
    if (!QSqlDatabase::contains(name))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

bool IsDatabaseBusy(int number)
{
    // SQLITE_BUSY and SQLITE_LOCKED, with their extended codes.
    return (number & 0xff) == 5 || (number & 0xff) == 6;
}

void OpenImageDatabase() { ImageDatabase::instance().open(); }
void CloseImageDatabase() { ImageDatabase::instance().close(); }

std::optional<QSqlQuery> OpenImageDatabaseRecordset(const QString &statement, const QVariantList &values)
{
    ImageDatabase &idb = ImageDatabase::instance();
    if (!idb.isOpen())
        return std::nullopt;
    QSqlQuery q(idb.connection());
    q.setForwardOnly(true);
    if (!q.prepare(statement)) {
        idb.setLastError(SqlErrorNumber(q.lastError()), SqlErrorText(q.lastError()));
        return std::nullopt;
    }
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values[i]);
    if (!q.exec()) {
        idb.setLastError(SqlErrorNumber(q.lastError()), SqlErrorText(q.lastError()));
        return std::nullopt;
    }
    return q;
}

bool CreateLocalDatabase()
{
    const QString target = ImageDatabase::filePath();
    if (QFileInfo::exists(target))
        return true;
    const QString source = ImageDatabase::templatePath();
    const QString part = ProgramFolder::file(".local.mdb.part");
    QFile::remove(part);
    if (!QFile::copy(source, part)) {
        LogError(-1, QStringLiteral("Cannot copy the database template ") + source, QStringLiteral("MainForm Form_Load"));
        return false;
    }
    QFile::setPermissions(part, QFile::permissions(part) | QFileDevice::WriteOwner | QFileDevice::ReadOwner);
    if (!QFile::rename(part, target)) {
        QFile::remove(part);
        LogError(-1, QStringLiteral("Cannot create ") + target, QStringLiteral("MainForm Form_Load"));
        return false;
    }
    return true;
}

int SqlErrorNumber(const QSqlError &error)
{
    bool ok = false;
    const int n = error.nativeErrorCode().toInt(&ok);
    return ok ? n : -1;
}

QString SqlErrorText(const QSqlError &error)
{
    QString text = error.text().trimmed();
    return text.isEmpty() ? QStringLiteral("Database failure") : text;
}
