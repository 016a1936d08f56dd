#pragma once
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>

struct SubsystemServices;

// The start-up recovery of the image store and the local database, before anything is imported
// or received: after a crash, a power cut or a damaged "local.mdb" the files of the image store
// and the rows of Images agree again. Nothing here shows a window or lets window events run.
namespace StoreRecovery {

enum class DatabaseState
{
    Sound,   // the checks passed
    Missing, // no file (and no template to make one from)
    Busy,    // another connection holds it: nothing can be told now, nothing is touched
    Damaged, // cut short, empty, garbage, or a table or column of the template missing
};

// Checks "local.mdb": PRAGMA quick_check, and every table of the template "defaultlocal.mdb"
// with its columns. *finding says what was found wrong.
DatabaseState checkDatabase(QString *finding = nullptr);

// What the old database still tells about an image (read from a damaged copy, as far as it can
// be read).
struct KnownImage
{
    int archived = 0; // -1 archived, 0 not
    QString studyDate, imageTime;
};
// The rows of Images that can still be read from the database file at path (keyed by UID).
QHash<QString, KnownImage> salvageImages(const QString &path);

struct Report
{
    QString damagedKeptAs;       // where the damaged database went; "" when it was sound
    QString finding;             // what was wrong with it
    int rowsAdded = 0;           // rows made from the headers of stored files without one
    int unreadableFiles = 0;     // stored files without a row whose header could not be read
    int rowsWithoutFile = 0;     // rows whose file is gone (logged, kept)
    int copiesReturned = 0;      // working copies of Export put back over their stored files
    int deletionsFinished = 0;   // deletions a crash interrupted, finished or undone
    int temporaryFilesRemoved = 0;
};

// Keeps the damaged database aside as "local.mdb.damaged-yyyyMMdd-HHmmss" (with its journal
// files) and puts a copy of the template in its place. False when that failed (logged).
bool replaceDamagedDatabase(Report *report);

// Gives every stored file "<uid>.dcm" of storeDir without an Images row its rows (patient and
// image) from its header. known: what an old database still told about the images (archived
// mark, dates); an image without such knowledge is not archived and dated by its header.
void addMissingRows(const QString &storeDir, Report *report, const QHash<QString, KnownImage> &known = {});

// Logs every Images row whose stored file is gone; the rows stay.
void logRowsWithoutFile(const QString &storeDir, Report *report);

// Deletions that a crash interrupted (files under their deleting name): a file whose row is
// still there gets its name back, one whose row is gone is removed.
void finishDeletions(const QString &storeDir, Report *report);

// Working copies "<uid>.dcm" left in exportDir: a copy newer than its stored file replaces it; a
// copy of an image whose stored file is missing goes into the store when its row is there.
void returnWorkingCopies(const QString &exportDir, const QString &storeDir, Report *report);

// Removes the temporary files (".*.part") that writers left in the folders.
void removeTemporaryFiles(const QStringList &folders, Report *report);

// The whole recovery in its order: the database is checked (and replaced and rebuilt when it is
// damaged); then pendingImports, the imports' own start-up step; then interrupted deletions,
// working copies, stored files without rows, rows without files; last the temporary files of
// the image store, "scans" and the storage receiver.
Report recoverAtStart(const std::function<void()> &pendingImports = {});

// The one message for the user after the recovery; "" when there is nothing to tell.
QString userMessage(const Report &report);

// Fills the start-up recovery slot (the whole recovery, then its one message to the user).
void RegisterServices(SubsystemServices &s);

} // namespace StoreRecovery
