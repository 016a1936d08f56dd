#pragma once
#include <QString>
#include <QtGlobal>

// File steps of the scan directory and the image store.
namespace ScanFiles {

// The folder in "scans" where the storage server puts what peers send ("scans/received"): the
// watcher imports these files as received images, which never take over another current
// patient; files directly in "scans" (File > Open, the panel, derived images) are shown as ever.
QString receivedFolder();

// Moves source to target in one rename (replacing nothing: an existing target is a failure).
// Across file systems it copies to "." + name + ".part" beside the target, renames that into place
// and then removes the source. False with *error set when it fails; the source is then untouched.
bool move(const QString &source, const QString &target, QString *error = nullptr);

// Puts a copy of source at target and leaves the source where it is: a second name for the same
// file (a hard link) where the file system allows it, else a complete copy under "." + name +
// ".part" beside the target, synced, then given its name. An existing target is never replaced.
// The target and its folder entry are on the disk when it returns true.
bool placeCopy(const QString &source, const QString &target, QString *error = nullptr);

// folder + "/" + name, or, when that exists, the first free folder + "/" + base + "-<n>" + suffix
// (n = 1, 2, ...), so nothing in folder is ever replaced.
QString uniqueTarget(const QString &folder, const QString &name);

// A UID that may become a file name: digits and single dots, no leading or trailing dot,
// 1 to 64 characters.
bool isValidUid(const QString &uid);

// Removes a file the program no longer needs without holding the caller: it is renamed at once
// into the hidden folder ".removing" beside it (so it has left its folder when this returns) and
// deleted there by a worker thread; a large file that is on the disk can take milliseconds to
// free. What a crash leaves in ".removing" goes at the next start (clearRemovals). False when the
// file could not be renamed (it is then deleted here).
bool removeLater(const QString &path);
// Waits until every removal handed over so far has ended.
void waitForRemovals();
// Deletes what an earlier run left in folder + "/.removing".
void clearRemovals(const QString &folder);

// The extension as the watcher compares it: the text after the last ".", upper-cased; a name
// without "." is its own extension.
QString extensionOf(const QString &fileName);

} // namespace ScanFiles
