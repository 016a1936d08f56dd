/*
 * Keeps one small file on disk for each import under way, so that a broken import can be completed
 * or undone later. begin() writes the entry before the stored file appears and end() deletes it;
 * an entry that outlives its run is judged by settle(), which compares the Images row, the stored
 * file and the source. Both finishJournal() at start-up and settleLeftOver() before a new import
 * go through settle(), and they drop the entry only when it gives a definite answer. ownEntries()
 * separates this run's entries from inherited ones.
 */
#include "importjournal.h"
#include "core/errorlog.h"
#include "database/currentpatient.h"
#include "exposurecontext.h"
#include "platform/filemove.h"
#include "platform/programfolder.h"
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace ImportJournal {

namespace {

const QString kSource = QStringLiteral("MainForm FinishPendingImports");

std::function<void(const char *)> &crashHook()
{
    static std::function<void(const char *)> hook;
    return hook;
}

// The name is the SHA-1 of the absolute path, so a relative and an absolute spelling of one source
// lead to the same entry. A second begin() for that source replaces its entry instead of adding
// another.
QString entryPath(const QString &source)
{
    const QByteArray key = QCryptographicHash::hash(QFile::encodeName(QFileInfo(source).absoluteFilePath()),
                                                    QCryptographicHash::Sha1).toHex();
    return folder() + QLatin1Char('/') + QString::fromLatin1(key) + QStringLiteral(".entry");
}

struct Entry
{
    QString source, uid, stored;
};

// Damaged JSON parses to an empty object, so it fails the same check as a missing field: an entry
// counts only when all three values are filled.
bool readEntry(const QString &path, Entry &e)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    e.source = o.value(QStringLiteral("source")).toString();
    e.uid = o.value(QStringLiteral("uid")).toString();
    e.stored = o.value(QStringLiteral("stored")).toString();
    return !e.source.isEmpty() && !e.uid.isEmpty() && !e.stored.isEmpty();
}

// A file that is already gone counts as removed, so settling can be repeated after a crash halfway
// through it.
bool removePath(const QString &path) { return QFile::remove(path) || !QFileInfo::exists(path); }

} // namespace

// What settling found: after Stored or RolledBack the callers delete the entry, after Unknown they
// leave it for a later try.
enum class Outcome { Stored, RolledBack, Unknown };
Outcome settle(const Entry &e);
int finishJournal();

// The entries this run has written: an entry of an earlier run is settled before its source is
// imported again.
QSet<QString> &ownEntries()
{
    static QSet<QString> entries;
    return entries;
}

QString folder() { return ProgramFolder::file(QStringLiteral("scans/.journal")); }

bool begin(const QString &source, const QString &uid, const QString &stored, QString *error)
{
    const QString dir = folder();
    if (!QDir().mkpath(dir)) {
        if (error)
            *error = QStringLiteral("Cannot create ") + dir;
        return false;
    }
    QJsonObject o;
    o.insert(QStringLiteral("source"), QFileInfo(source).absoluteFilePath());
    o.insert(QStringLiteral("uid"), uid);
    o.insert(QStringLiteral("stored"), stored);
    // A temporary file beside the entry, synced, then renamed into place.
    QSaveFile f(entryPath(source));
    // The content must reach the disk before commit() renames the file; otherwise a power cut
    // could leave an entry with its final name but no content.
    const bool written = f.open(QIODevice::WriteOnly) && f.write(QJsonDocument(o).toJson(QJsonDocument::Compact)) >= 0
                         && f.flush() && ::fsync(f.handle()) == 0;
    if (!written || !f.commit()) {
        if (error)
            *error = QStringLiteral("Cannot write the import journal: ") + f.errorString();
        return false;
    }
    // The rename itself lives in the folder, so the folder is synced too before the import may go
    // on.
    FileMove::syncFolder(dir);
    ownEntries().insert(entryPath(source));
    return true;
}

void end(const QString &source)
{
    const QString path = entryPath(source);
    ownEntries().remove(path);
    if (QFile::remove(path))
        FileMove::syncFolder(folder());
}

bool pending(const QString &source) { return QFileInfo::exists(entryPath(source)); }

// An entry in ownEntries() belongs to an import of this run and is left untouched. An unreadable
// entry is deleted and counts as none, since it cannot say which stored file to check.
LeftOver settleLeftOver(const QString &source, QString *storedUid)
{
    const QString path = entryPath(source);
    if (ownEntries().contains(path) || !QFileInfo::exists(path))
        return LeftOver::None;
    Entry e;
    if (!readEntry(path, e)) {
        QFile::remove(path);
        return LeftOver::None;
    }
    switch (settle(e)) {
    case Outcome::Unknown:
        return LeftOver::Unknown;
    case Outcome::Stored:
        QFile::remove(path);
        if (storedUid)
            *storedUid = e.uid;
        return LeftOver::Stored;
    case Outcome::RolledBack:
        break;
    }
    QFile::remove(path);
    return LeftOver::None;
}

// Example: for "/img/1.2.3.dcm" this removes that file, "1.2.3.jpg", ".1.2.3.dcm.part" and
// ".1.2.3.jpg.part" in "/img". completeBaseName() cuts only the last suffix; baseName() would stop
// at the first dot of the UID and give "1".
void removeStoredFile(const QString &stored)
{
    const QFileInfo info(stored);
    const QString dir = info.absolutePath() + QLatin1Char('/');
    removePath(stored);
    removePath(dir + info.completeBaseName() + QStringLiteral(".jpg"));
    removePath(dir + QLatin1Char('.') + info.fileName() + QStringLiteral(".part"));
    removePath(dir + QLatin1Char('.') + info.completeBaseName() + QStringLiteral(".jpg.part"));
    FileMove::syncFolder(info.absolutePath());
}

// The row decides. The lookup comes first and an empty result returns before any file is touched,
// because without the database a complete import cannot be told from a broken one.
Outcome settle(const Entry &e)
{
    const std::optional<bool> registered = ImageRecordExists(e.uid);
    if (!registered)
        return Outcome::Unknown;
    const bool storedThere = QFileInfo::exists(e.stored);
    const bool sourceThere = QFileInfo::exists(e.source);
    if (*registered) {
        // Stored with its row: the import is complete, the source goes.
        if (!storedThere) {
            LogError(-1, QStringLiteral("Image ") + e.uid + QStringLiteral(" has a row but no file; ") + e.source
                             + QStringLiteral(" is imported again"),
                     kSource);
            return Outcome::RolledBack;
        }
        if (sourceThere && !removePath(e.source))
            LogError(-1, QStringLiteral("Cannot delete the imported file ") + e.source, kSource);
        removePath(e.source + QStringLiteral(".done"));
        ExposureContext::drop(e.source);
        return Outcome::Stored;
    }
    if (sourceThere) {
        // No row: undone; the source stays and is imported again.
        ImportJournal::removeStoredFile(e.stored);
    } else if (storedThere) {
        // The source has gone: the stored file is the only copy and keeps its place.
        LogError(-1, QStringLiteral("Image ") + e.stored + QStringLiteral(" is kept without a row (its source has gone)"),
                 kSource);
    }
    return Outcome::RolledBack;
}

int FinishPendingImports(QStringList *keptAside)
{
    const int settled = finishJournal();
    // The frames of exposures on their way (their imports are settled now).
    const QStringList aside = ExposureContext::settleAtStartUp();
    if (keptAside)
        *keptAside = aside;
    return settled;
}

// Stops at the first entry the database cannot answer for; that one and those after it stay in the
// folder. Unreadable entries are removed but not counted, so the result covers only entries that
// settle() decided.
int finishJournal()
{
    const QDir dir(folder());
    int settled = 0;
    // Entries that were still being written never had a stored file behind them.
    for (const QString &name : dir.entryList({QStringLiteral("*")}, QDir::Files | QDir::Hidden))
        if (!name.endsWith(QStringLiteral(".entry")))
            QFile::remove(dir.filePath(name));
    for (const QString &name : dir.entryList({QStringLiteral("*.entry")}, QDir::Files)) {
        const QString path = dir.filePath(name);
        Entry e;
        if (!readEntry(path, e)) {
            LogError(-1, QStringLiteral("Unreadable import journal entry removed: ") + path, kSource);
            QFile::remove(path);
            continue;
        }
        const Outcome outcome = settle(e);
        if (outcome == Outcome::Unknown) {
            LogError(-1, QStringLiteral("The database cannot be read: the interrupted imports are settled later"), kSource);
            return settled;
        }
        QFile::remove(path);
        ++settled;
    }
    if (settled > 0) {
        FileMove::syncFolder(dir.absolutePath());
        LogDebug(QStringLiteral("Interrupted imports settled: ") + QString::number(settled));
    }
    return settled;
}

void crashPoint(const char *point)
{
    if (crashHook())
        crashHook()(point);
}

// An empty function switches the hook off again, as crashPoint() tests it before the call.
void setCrashHook(std::function<void(const char *point)> hook) { crashHook() = std::move(hook); }

} // namespace ImportJournal
