#pragma once
#include <QByteArray>
#include <QString>
#include <functional>

// Moving a file between folders that may lie on different file systems (the program folder, the
// image store, the hand-over path). Within one file system a move is one rename. Across file
// systems the file is copied to "." + name + ".part" beside the target, the copy is synced to the
// disk, renamed into place, and only then is the source removed: at every moment either the old
// target or the complete new file is in place, and the source stays until its copy is safe.
namespace FileMove {

enum class Existing
{
    Replace, // one rename over the target
    Keep,    // an existing target is a failure; nothing is replaced
};

// Moves source to target. False with the reason in *error when it fails; the source and the
// target are then as they were (a temporary copy is removed). When the move succeeded but the
// source of a copy across file systems could not be removed, the result is true and *error
// names the source that is left.
bool move(const QString &source, const QString &target, Existing existing, QString *error = nullptr);

// A complete copy of source as copy (a new name: an existing file of that name is replaced),
// synced to the disk, with the source's permissions and modification time. False with the reason
// (e.g. "No space left on device") in *error; a partial copy is removed.
bool copy(const QString &source, const QString &copy, QString *error = nullptr);

// Writes a folder's entries (a rename or a new file in it) to the disk.
void syncFolder(const QString &folder);
// Writes a file's data to the disk (the next step relies on them).
void syncFile(const QString &path);
// Starts writing a file's data to the disk without waiting for it (syncFile later waits for the
// rest): the disk works while the caller does other things.
void startWriteBack(const QString &path);

// The rename that moves go through: returns 0 or the errno value of the failure. Tests replace it
// to stage a failing move or another file system (EXDEV); an empty function restores the real one.
using RenameCall = std::function<int(const QByteArray &from, const QByteArray &to, bool noReplace)>;
void setRenameForTests(RenameCall call);
// The real rename (for a test's stand-in that passes some calls on).
int systemRename(const QByteArray &from, const QByteArray &to, bool noReplace);

} // namespace FileMove
