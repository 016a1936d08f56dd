/*
 * Follows the marker tiff.done through its life in one folder: copied from tiff.reg, kept while it
 * exists, and not made when both files are gone.
 */
#include "acquisition/dicomhelpers.h"
#include "tests/support/testenv.h"
#include <QFile>
#include <gtest/gtest.h>

TEST(TiffImportRegistration, MarkerWrittenOnceFromTiffReg)
{
    TempProgramFolder folder(false);
    const QString reg = folder.file(QStringLiteral("tiff.reg"));
    const QString done = folder.file(QStringLiteral("tiff.done"));
    {
        QFile f(reg);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("REGEDIT4\r\n");
    }
    ASSERT_FALSE(QFile::exists(done));
    EXPECT_TRUE(EnsureTiffImportRegistered());
    ASSERT_TRUE(QFile::exists(done));
    QFile d(done);
    ASSERT_TRUE(d.open(QIODevice::ReadOnly));
    EXPECT_EQ(d.readAll(), QByteArray("REGEDIT4\r\n"));
    // Closed before the marker is removed below, since Windows does not delete a file that is
    // open.
    d.close();
    // Present: left alone.
    ASSERT_TRUE(QFile::remove(reg));
    EXPECT_TRUE(EnsureTiffImportRegistered());
    EXPECT_TRUE(QFile::exists(done));
    // Deleted, and nothing to copy from: no marker, tried again at the next start.
    ASSERT_TRUE(QFile::remove(done));
    EXPECT_FALSE(EnsureTiffImportRegistered());
    EXPECT_FALSE(QFile::exists(done));
    // A failed attempt must not leave a partial copy behind either.
    EXPECT_FALSE(QFile::exists(done + QStringLiteral(".part")));
}
