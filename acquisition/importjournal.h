#pragma once
#include <QString>
#include <QStringList>
#include <functional>

// The journal of the imports under way: one small entry per source file in "scans/.journal",
// naming the source, the SOP Instance UID it becomes and the stored file. An import writes its
// entry (synced to the disk) before the stored file appears and removes it once the image is
// stored with its row and the source has left "scans", or once the import has been undone. An
// entry found at start-up belongs to an import that a crash broke off: FinishPendingImports
// completes it (the row is in: the source goes) or rolls it back (no row: the stored file goes,
// the source stays and is imported again), so one source file yields at most one stored image.
namespace ImportJournal {

// "scans/.journal" of the program folder.
QString folder();

// Records that `source` is becoming the stored image `uid` at `stored`. False with the reason in
// *error when the entry could not be written; the import must then not go on.
bool begin(const QString &source, const QString &uid, const QString &stored, QString *error = nullptr);
// The import of `source` has ended (stored with its row and the source gone, or undone).
void end(const QString &source);
// Whether an entry for `source` is open.
bool pending(const QString &source);

// Before `source` is imported: an entry an earlier run left for it (the start-up could not settle
// it) is settled first. None: go on with the import; Stored: the source was imported already, as
// *storedUid, and has been removed; Unknown: the database cannot tell yet, try again later.
enum class LeftOver { None, Stored, Unknown };
LeftOver settleLeftOver(const QString &source, QString *storedUid = nullptr);

// Removes a stored file that has no row (and its preview and temporary copies beside it).
void removeStoredFile(const QString &stored);

// Start-up, before the scan watcher runs: finishes or rolls back every import that a crash broke
// off, and puts the frames of exposures that were on their way in order (see ExposureContext).
// Entries stay for the next start when the database cannot be read. Returns the number of
// entries that were settled; *keptAside names the frames moved into "scans/failed" because no
// patient is known for them.
int FinishPendingImports(QStringList *keptAside = nullptr);

// The points of an import where a crash leaves a state that FinishPendingImports must settle.
// Tests set a hook (to end the process there); without one nothing happens.
void crashPoint(const char *point);
void setCrashHook(std::function<void(const char *point)> hook);

} // namespace ImportJournal
