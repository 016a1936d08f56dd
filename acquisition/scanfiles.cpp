/*
 * Moves, copies and deletes image files for the scan directory and makes or checks the names they
 * get. Moving and copying refuse a target that exists, and uniqueTarget supplies a free name where
 * a clash is expected. removeLater renames a file out of its folder and leaves the unlinking to an
 * asynchronous task, whose future goes into a mutex-guarded list. waitForRemovals empties that
 * list, while clearRemovals works on the disk alone, on files an earlier run left behind.
 */
#include "scanfiles.h"
#include "core/errorlog.h"
#include "platform/filemove.h"
#include "importjournal.h"
#include "platform/programfolder.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <system_error>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace ScanFiles {

QString receivedFolder() { return ProgramFolder::file(QStringLiteral("scans/received")); }

bool move(const QString &source, const QString &target, QString *error)
{
    QString why;
    const bool moved = FileMove::move(source, target, FileMove::Existing::Keep, &why);
    if (!moved && error)
        *error = why;
    // A successful move can still return a text. It is a warning, so it goes to the log and *error
    // stays untouched.
    if (moved && !why.isEmpty())
        LogError(75, why, QStringLiteral("ScanFiles move")); // copied across file systems; the source is left
    return moved;
}

bool placeCopy(const QString &source, const QString &target, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    const QString folder = QFileInfo(target).absolutePath();
    // link() fails with EEXIST instead of replacing, so testing for the target and creating it are
    // one step.
    if (::link(from.constData(), to.constData()) == 0) {
        FileMove::syncFolder(folder);
        return true;
    }
    if (errno == EEXIST)
        return fail("file already exists: " + target);
    // ENOENT can also mean that the target's folder is missing, so the source is looked for before
    // it is blamed.
    if (errno == ENOENT && !QFileInfo::exists(source))
        return fail("file not found: " + source);
    // No second name here (another file system, or none allowed): a copy.
    const QFileInfo info(target);
    const QString part = info.absolutePath() + "/." + info.fileName() + ".part";
    // Synced and checked: a copy cut short by a full disk never becomes the stored image.
    QString why;
    if (!FileMove::copy(source, part, &why))
        return fail(why);
    const QByteArray partName = QFile::encodeName(part);
    // The finished copy is linked into place too, because rename() would replace a target.
    // Renaming is tried only when linking failed for another reason and no target is there.
    int rc = ::link(partName.constData(), to.constData());
    if (rc != 0 && errno != EEXIST && !QFileInfo::exists(target))
        rc = std::rename(partName.constData(), to.constData());
    // Removing the part file may overwrite errno, so it is saved first. After a link the part is
    // merely a second name; after a failure it is waste.
    const int saved = errno;
    QFile::remove(part);
    if (rc != 0)
        return fail(QString::fromLocal8Bit(std::strerror(saved)) + ": " + part + " -> " + target);
    FileMove::syncFolder(folder);
    return true;
}

namespace {

struct Removals
{
    std::mutex mutex;
    std::vector<std::future<void>> running; // a future of std::async waits for its task when it goes
};

Removals &removals()
{
    // Created on first use. Its destruction at program end waits for the futures still held, so
    // pending deletions finish.
    static Removals r;
    return r;
}

} // namespace

bool removeLater(const QString &path)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath() + QStringLiteral("/.removing");
    QDir().mkpath(folder);
    // An earlier file of the same name may still await deletion: with "a.raw" there, the next
    // becomes "a-1.raw".
    const QString target = uniqueTarget(folder, info.fileName());
    if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(path);
        return false;
    }
    QByteArray name = QFile::encodeName(target);
    Removals &r = removals();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Futures of finished tasks are dropped here, or the list would grow with every file; the zero
    // wait only asks for the state.
    r.running.erase(std::remove_if(r.running.begin(), r.running.end(),
                                   [](const std::future<void> &f) {
                                       return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                                   }),
                    r.running.end());
    try {
        r.running.push_back(std::async(std::launch::async, [name] { ::unlink(name.constData()); }));
    } catch (const std::system_error &) {
        ::unlink(name.constData()); // no thread to be had: here and now
    }
    return true;
}

void waitForRemovals()
{
    // Swapped out under the lock but awaited outside it, so removeLater is not held up meanwhile.
    // Removals added after the swap are not waited for.
    std::vector<std::future<void>> running;
    {
        Removals &r = removals();
        std::lock_guard<std::mutex> lock(r.mutex);
        running.swap(r.running);
    }
    for (std::future<void> &f : running)
        f.wait();
}

void clearRemovals(const QString &folder)
{
    const QDir dir(folder + QStringLiteral("/.removing"));
    if (!dir.exists())
        return;
    // Names starting with "." count as hidden and would be skipped without that filter.
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        QFile::remove(dir.filePath(name));
}

QString uniqueTarget(const QString &folder, const QString &name)
{
    const QString first = folder + "/" + name;
    if (!QFileInfo::exists(first))
        return first;
    const int dot = name.lastIndexOf('.');
    // A dot in first place belongs to the base: "a.tif" gives "a-1.tif", but ".part" gives
    // ".part-1".
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString suffix = dot > 0 ? name.mid(dot) : QString();
    for (int n = 1;; ++n) {
        const QString candidate = folder + "/" + base + "-" + QString::number(n) + suffix;
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

bool isValidUid(const QString &uid)
{
    if (uid.isEmpty() || uid.size() > 64 || uid.startsWith('.') || uid.endsWith('.') || uid.contains(".."))
        return false;
    // Compared with '0' to '9' directly, since QChar::isDigit() also accepts digits of other
    // scripts.
    for (const QChar c : uid)
        if (!(c == '.' || (c >= '0' && c <= '9')))
            return false;
    return true;
}

QString extensionOf(const QString &fileName)
{
    const int dot = fileName.lastIndexOf('.');
    return (dot >= 0 ? fileName.mid(dot + 1) : fileName).toUpper();
}

} // namespace ScanFiles
