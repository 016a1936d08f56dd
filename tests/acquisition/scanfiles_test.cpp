// Placing an imported file in the image store when the store lies on a full file system.
#include "acquisition/scanfiles.h"
#include "tests/support/testenv.h"
#include <QDir>
#include <QFile>
#include <sys/mount.h>
#include <gtest/gtest.h>

TEST(ScanFiles, ACopyIntoAFullStoreFailsWholeAndSaysWhy)
{
    TempProgramFolder folder(false);
    const QString scans = folder.file("scans"), store = folder.file("store");
    QDir().mkpath(scans);
    QDir().mkpath(store);
    // The tmpfs holds 64 KiB and the source is 256 KiB, so the copy must run out of space part
    // way. Where mounting is not permitted the test is skipped.
    if (::mount("tmpfs", QFile::encodeName(store).constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    // Declared after folder, so it is destroyed first: the store is detached before folder's
    // destructor runs, also when a failed ASSERT returns early.
    struct Unmount
    {
        QString path;
        ~Unmount() { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); }
    } unmount{store};
    const QByteArray content(256 * 1024, 'x');
    const QString source = scans + "/1.2.3.dcm";
    {
        // The inner scope closes the file, which flushes its content to disk before the copy reads
        // it.
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    QString error;
    EXPECT_FALSE(ScanFiles::placeCopy(source, store + "/1.2.3.dcm", &error));
    EXPECT_TRUE(error.contains("No space left on device")) << error.toStdString();
    EXPECT_EQ(QDir(store).entryList(QDir::Files | QDir::Hidden), QStringList()) << "no partial copy is left";
    QFile f(source);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), content) << "the source is kept whole";
}
