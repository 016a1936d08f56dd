/*
 * Moves and copies files with plain system calls, so a failure can be reported with the text of
 * its errno. move() first tries one rename through renameFile(), which tests can redirect; only
 * when that answers EXDEV does copySynced() write a hidden copy beside the target, which a second
 * rename puts in place. The order matters: data synced, copy renamed, folder synced, source
 * unlinked. The three sync helpers return nothing, so a caller cannot learn from them that a flush
 * failed.
 */
#include "filemove.h"
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileMove {

namespace {

// Holds the one replacement for the process. Access takes no lock, so set it while no other thread
// is moving files.
RenameCall &renameOverride()
{
    static RenameCall call;
    return call;
}

int renameFile(const QByteArray &from, const QByteArray &to, bool noReplace)
{
    const RenameCall &call = renameOverride();
    // An empty std::function tests as false, which selects the real rename.
    return call ? call(from, to, noReplace) : systemRename(from, to, noReplace);
}

QString reason(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// The result is always false, so a caller can write "return fail(...)"; error may be null.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// A complete copy of source as `copy`, synced to the disk, with the source's permissions and
// modification time. False with the reason in *why; a partial copy is removed.
bool copySynced(const QByteArray &source, const QByteArray &copy, QString *why)
{
    const int in = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *why = reason(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        *why = reason(errno);
        ::close(in);
        return false;
    }
    ::unlink(copy.constData());
    // O_EXCL together with the unlink above guarantees a new file: nothing is written through a
    // link or into a file that reappeared under this name.
    const int out = ::open(copy.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, (st.st_mode & 07777) | S_IWUSR);
    if (out < 0) {
        *why = reason(errno);
        ::close(in);
        return false;
    }
    bool ok = true;
    static constexpr size_t kChunk = 1 << 20;
    QByteArray buffer(int(kChunk), Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), kChunk);
        if (n == 0)
            break;
        if (n < 0) {
            // A signal interrupted the call before any data arrived; the same read is simply
            // repeated.
            if (errno == EINTR)
                continue;
            *why = reason(errno);
            ok = false;
            break;
        }
        // write() may take less than it was offered. With n = 1000 and a first write of 600, the
        // second offers the 400 bytes from offset 600.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.constData() + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                *why = reason(errno);
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    if (ok) {
        // Set after the last write, which would itself change the modification time, and before
        // fsync so that the times reach the disk too.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
        if (::fsync(out) != 0) {
            *why = reason(errno);
            ok = false;
        }
    }
    // close() can report a late write error. It runs first in the condition, so the descriptor is
    // closed after a failure as well, while the earlier reason is kept.
    if (::close(out) != 0 && ok) {
        *why = reason(errno);
        ok = false;
    }
    ::close(in);
    if (!ok)
        ::unlink(copy.constData());
    return ok;
}

} // namespace

void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

void syncFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Length 0 stands for "to the end of the file". File metadata is not written by this call, so it
// does not replace syncFile().
void startWriteBack(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    ::close(fd);
}

int systemRename(const QByteArray &from, const QByteArray &to, bool noReplace)
{
    if (noReplace) {
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return 0;
        // Only these two errors mean that the flag is not supported. Any other, such as EEXIST, is
        // the final answer.
        if (errno != EINVAL && errno != ENOSYS)
            return errno;
        // A file system without the flag: look first, then the plain rename.
        struct stat st {};
        // lstat() does not follow links, so a dangling link also counts as an existing target.
        if (::lstat(to.constData(), &st) == 0)
            return EEXIST;
    }
    return std::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

bool copy(const QString &source, const QString &copy, QString *error)
{
    QString why;
    if (copySynced(QFile::encodeName(source), QFile::encodeName(copy), &why))
        return true;
    return fail(error, QStringLiteral("Copy failed (") + why + QStringLiteral("): ") + source + QStringLiteral(" -> ") + copy);
}

void setRenameForTests(RenameCall call) { renameOverride() = std::move(call); }

bool move(const QString &source, const QString &target, Existing existing, QString *error)
{
    const bool keep = existing == Existing::Keep;
    if (!QFileInfo(source).isFile())
        return fail(error, QStringLiteral("File not found: ") + source);
    // Gives the clear message early; the renames below still get keep, for a target that appears
    // after this look.
    if (keep && QFileInfo::exists(target))
        return fail(error, QStringLiteral("File already exists: ") + target);
    const QFileInfo targetInfo(target);
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    const int err = renameFile(from, to, keep);
    if (err == 0) {
        syncFolder(targetInfo.absolutePath());
        return true;
    }
    if (err != EXDEV)
        return fail(error, reason(err) + QStringLiteral(": ") + source + QStringLiteral(" -> ") + target);

    // Another file system: a complete, synced copy beside the target, then one rename.
    const QString part = targetInfo.absolutePath() + QStringLiteral("/.") + targetInfo.fileName() + QStringLiteral(".part");
    // For /store/a.dcm the copy is /store/.a.dcm.part. Lying in the target's own folder, it can be
    // put in place by a rename.
    const QByteArray partName = QFile::encodeName(part);
    QString why;
    if (!copySynced(from, partName, &why))
        return fail(error, QStringLiteral("Copy failed (") + why + QStringLiteral("): ") + source + QStringLiteral(" -> ") + part);
    const int renamed = renameFile(partName, to, keep);
    if (renamed != 0) {
        ::unlink(partName.constData());
        return fail(error, reason(renamed) + QStringLiteral(": ") + part + QStringLiteral(" -> ") + target);
    }
    syncFolder(targetInfo.absolutePath());
    // The new file is already in place and its folder synced, so a source that cannot be removed
    // is only noted in *error and the move still counts as done.
    if (::unlink(from.constData()) != 0 && error)
        *error = QStringLiteral("Source not removed (") + reason(errno) + QStringLiteral("): ") + source;
    return true;
}

} // namespace FileMove
