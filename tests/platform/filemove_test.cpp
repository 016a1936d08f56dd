// Moves between folders on different file systems: a small tmpfs where the machine lets the test
// mount one, and always a stand-in rename that answers EXDEV between folders.
#include "platform/filemove.h"
#include "tests/support/testenv.h"
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <sys/mount.h>
#include <gtest/gtest.h>

namespace {

// Hidden and system names are listed too, so a left-over temporary file whose name starts with a
// dot would show up. Sorting by name lets the result be compared with a literal list.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// The other file system: a tmpfs mounted for the test, or a folder reached through a rename
// that answers EXDEV whenever source and target lie in different folders.
struct OtherFileSystem
{
    QString folder;
    bool mounted = false;

    // When the mount is not tried or fails, usually for lack of rights, a process-wide rename hook
    // takes its place. Code that needs the real mount has to look at mounted afterwards.
    OtherFileSystem(const QString &path, bool tryMount) : folder(path)
    {
        QDir().mkpath(folder);
        if (tryMount)
            mounted = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=1m") == 0;
        if (!mounted) {
            // The hook hands back the error number as its result instead of setting errno. Renames
            // inside one folder still reach the system, so a copy made beside the target can take
            // its final name.
            FileMove::setRenameForTests([](const QByteArray &from, const QByteArray &to, bool noReplace) {
                if (QFileInfo(QFile::decodeName(from)).absolutePath() != QFileInfo(QFile::decodeName(to)).absolutePath())
                    return EXDEV;
                return FileMove::systemRename(from, to, noReplace);
            });
        }
    }
    ~OtherFileSystem()
    {
        // The hook is cleared in both cases, so it cannot leak into the next pass or test.
        // MNT_DETACH takes the mount out of the tree even while something still uses it.
        FileMove::setRenameForTests({});
        if (mounted)
            ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
    }
};

} // namespace

TEST(FileMove, AcrossFileSystemsTheTargetIsWholeAndTheSourceGoesLast)
{
    for (const bool tryMount : {true, false}) {
        TempProgramFolder folder(false);
        const QString here = folder.file("Export");
        QDir().mkpath(here);
        // Declared after folder and therefore destroyed before it: the mount is gone by the time
        // the temporary folder is cleaned up.
        OtherFileSystem other(folder.file("store"), tryMount);
        if (tryMount && !other.mounted) {
            std::printf("[ SKIPPED  ] no tmpfs can be mounted here: the stand-in rename alone\n");
            continue;
        }
        SCOPED_TRACE(other.mounted ? "tmpfs" : "stand-in rename");
        const QString source = here + "/1.2.3.dcm", target = other.folder + "/1.2.3.dcm";
        // An hour back, so that a time carried over from the source cannot be mistaken for the
        // moment the copy was written.
        const QDateTime written = QDateTime::currentDateTime().addSecs(-3600);

        struct Case
        {
            const char *name;
            bool targetThere;
            FileMove::Existing existing;
            bool moved;
        };
        const Case cases[] = {
            {"replace", true, FileMove::Existing::Replace, true},
            {"new target", false, FileMove::Existing::Keep, true},
            {"existing target kept", true, FileMove::Existing::Keep, false},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            // Each case starts from a known state: a target left by the case before is removed,
            // and the source is written again because a successful move has taken it away.
            QFile::remove(target);
            WriteTestFile(source, QByteArray(300000, 'n'));
            {
                // The time is set only after the content was written, since writing would renew
                // it, and the block closes the file before the move starts.
                QFile f(source);
                ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                f.setFileTime(written, QFileDevice::FileModificationTime);
            }
            if (c.targetThere)
                WriteTestFile(target, "old");
            QString error;
            EXPECT_EQ(FileMove::move(source, target, c.existing, &error), c.moved) << error.toStdString();
            EXPECT_EQ(ReadTestFile(target), c.moved ? QByteArray(300000, 'n') : QByteArray("old"));
            EXPECT_EQ(QFileInfo::exists(source), !c.moved);
            if (c.moved) {
                EXPECT_TRUE(error.isEmpty()) << error.toStdString();
                // Whole seconds are compared because file systems may keep times at different
                // resolutions.
                EXPECT_EQ(QFileInfo(target).lastModified().toSecsSinceEpoch(), written.toSecsSinceEpoch())
                    << "the copy keeps the time of its source";
            }
            EXPECT_EQ(entries(other.folder), c.moved || c.targetThere ? QStringList{"1.2.3.dcm"} : QStringList{})
                << "no temporary file is left";
        }

        // The last rename fails: the old target and the source both stay, the copy goes.
        WriteTestFile(source, "new");
        WriteTestFile(target, "old");
        // The move from source to target crosses folders and gets EXDEV, so the content is copied
        // first. The copy's own rename starts from a name ending in .part and gets EIO, which
        // makes the very last step fail. The hook applies on the tmpfs as well.
        FileMove::setRenameForTests([](const QByteArray &from, const QByteArray &to, bool noReplace) {
            if (QFileInfo(QFile::decodeName(from)).absolutePath() != QFileInfo(QFile::decodeName(to)).absolutePath())
                return EXDEV;
            return from.endsWith(".part") ? EIO : FileMove::systemRename(from, to, noReplace);
        });
        QString error;
        EXPECT_FALSE(FileMove::move(source, target, FileMove::Existing::Replace, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(ReadTestFile(target), "old");
        EXPECT_EQ(ReadTestFile(source), "new");
        EXPECT_EQ(entries(other.folder), QStringList{"1.2.3.dcm"});
        FileMove::setRenameForTests({});
    }
}

TEST(FileMove, WithinOneFileSystemItIsOneRename)
{
    TempProgramFolder folder(false);
    const QString source = folder.file("a.dcm"), target = folder.file("b.dcm");
    int renames = 0;
    // The lambda holds a reference to the local counter, so the hook has to be cleared before the
    // test returns.
    FileMove::setRenameForTests([&renames](const QByteArray &from, const QByteArray &to, bool noReplace) {
        ++renames;
        return FileMove::systemRename(from, to, noReplace);
    });
    WriteTestFile(source, "new");
    WriteTestFile(target, "old");
    EXPECT_FALSE(FileMove::move(source, target, FileMove::Existing::Keep));
    EXPECT_EQ(ReadTestFile(target), "old");
    EXPECT_TRUE(FileMove::move(source, target, FileMove::Existing::Replace));
    EXPECT_EQ(ReadTestFile(target), "new");
    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_FALSE(FileMove::move(source, target, FileMove::Existing::Replace)) << "a missing source";
    // Three moves were asked for, but only the successful one reached the rename: the kept target
    // and the missing source are both turned down before it.
    EXPECT_EQ(renames, 1);
    FileMove::setRenameForTests({});
}

TEST(FileMove, AFullFileSystemKeepsTheSourceAndSaysWhy)
{
    TempProgramFolder folder(false);
    const QString here = folder.file("Export"), full = folder.file("full");
    QDir().mkpath(here);
    QDir().mkpath(full);
    if (::mount("tmpfs", QFile::encodeName(full).constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    // Defined only after the mount succeeded, so the skip above unmounts nothing. It is destroyed
    // before folder, as the clean-up of the folder needs.
    struct Unmount
    {
        QString path;
        ~Unmount() { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); }
    } unmount{full};
    // 256 KiB against a file system of 64 KiB: the copy must run out of room part of the way.
    const QByteArray content(256 * 1024, 'x');
    const QString source = here + "/1.2.3.dcm";
    WriteTestFile(source, content);

    QString error;
    EXPECT_FALSE(FileMove::copy(source, full + "/.1.2.3.dcm.part", &error));
    EXPECT_TRUE(error.contains("No space left on device")) << error.toStdString();
    error.clear();
    EXPECT_FALSE(FileMove::move(source, full + "/1.2.3.dcm", FileMove::Existing::Keep, &error));
    EXPECT_TRUE(error.contains("No space left on device")) << error.toStdString();
    // Covers both failures at once, the direct copy to a hidden .part name and the move, since the
    // two wrote into this folder.
    EXPECT_EQ(entries(full), QStringList()) << "no partial copy is left";
    EXPECT_EQ(ReadTestFile(source), content) << "the source is kept whole";
}
