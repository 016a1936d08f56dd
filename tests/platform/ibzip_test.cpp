/*
 * Packs small folders through the IB_Zip functions and reads the archives back with libzip to
 * compare names, contents and compression. The settings live outside the calls: archive name,
 * stored folder names, recursion, compression and file pattern are set first, then IB_Zip runs
 * with a mode and returns the number of packed files or an IbZipResult code. Settings stay in
 * force between calls, so the fixture resets them before and after each test and some tests change
 * only one of them between two runs.
 */
#include "platform/ibzip.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include "tests/support/testenv.h"
#include <gtest/gtest.h>
#include <zip.h>

namespace {

struct Entry
{
    QByteArray content;
    zip_uint16_t method = 0;
};

// The entries of an archive: name -> content and compression method. Empty when it cannot be read.
QMap<QString, Entry> readArchive(const QString &path)
{
    QMap<QString, Entry> out;
    int error = 0;
    // ZIP_CHECKCONS adds consistency checks on opening, so a damaged archive gives an empty map
    // and fails the comparison of names.
    zip_t *za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!za)
        return out;
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, zip_uint64_t(i), 0, &st) != 0)
            continue;
        // Sized from the uncompressed length in the directory. If the entry cannot be opened the
        // zero bytes stay, and a comparison with real content fails.
        QByteArray data(qsizetype(st.size), '\0');
        zip_file_t *f = zip_fopen_index(za, zip_uint64_t(i), 0);
        if (f) {
            zip_fread(f, data.data(), st.size);
            zip_fclose(f);
        }
        // QMap sorts by name, which is why the expected lists put upper case before lower case, as
        // in B.JPG before a.jpg.
        out.insert(QString::fromUtf8(st.name), Entry{data, st.comp_method});
    }
    zip_close(za);
    return out;
}

// Resetting on both sides keeps a test independent of settings left by others and leaves none
// behind. The temporary folder belongs to the fixture object, which gtest creates anew for each
// test.
class IbZip : public ::testing::Test
{
protected:
    void SetUp() override { IB_ZipReset(); }
    void TearDown() override { IB_ZipReset(); }
    QString file(const QString &relative) const { return dir.path() + "/" + relative; }

    // The calls of the e-mail export: relative names, no recursion, deflated, new archive.
    qint32 zipFolder(const QString &folder, const QString &archive, const QString &pattern = "*.*")
    {
        // Each setting is given on every call, so the result does not depend on what an earlier
        // call left in force.
        IB_ZipArchiveFile(archive);
        IB_ZipStoredDirNames(2);
        IB_ZipRecurseDirs(0);
        IB_ZipCompressType(1);
        IB_ZipFileSpec(folder + "/" + pattern);
        return IB_Zip(1);
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(IbZip, PacksTheFilesOfTheFolderButNotItselfTemporaryFilesOrSubFolders)
{
    const QByteArray jpeg = QByteArray(20000, 'j') + "end";
    WriteTestFile(file("out/1.2.3.jpg"), jpeg);
    WriteTestFile(file("out/1.2.4.JPG"), "second");
    WriteTestFile(file("out/README"), "no dot in the name");
    WriteTestFile(file("out/.1.2.5.jpg.part"), "half a file");
    WriteTestFile(file("out/sub/deeper.jpg"), "below");
    WriteTestFile(file("out/images.zip"), "an old archive");
    QFile::link(file("out/1.2.3.jpg"), file("out/link.jpg"));

    // Six files and a link lie directly or indirectly in the folder, yet three are counted: the
    // hidden .part file, the file in sub, the link and the old archive itself stay out. README
    // shows that *.* also takes names without a dot.
    EXPECT_EQ(zipFolder(file("out"), file("out/images.zip")), 3);
    const QMap<QString, Entry> entries = readArchive(file("out/images.zip"));
    EXPECT_EQ(entries.keys(), (QStringList{"1.2.3.jpg", "1.2.4.JPG", "README"}));
    EXPECT_EQ(entries.value("1.2.3.jpg").content, jpeg);
    EXPECT_EQ(entries.value("1.2.3.jpg").method, ZIP_CM_DEFLATE);
    EXPECT_EQ(entries.value("README").content, QByteArray("no dot in the name"));
    EXPECT_TRUE(QFile::exists(file("out/1.2.3.jpg"))) << "the packed files stay";
}

TEST_F(IbZip, FilePatternPicksNamesWithoutRegardToCase)
{
    WriteTestFile(file("in/a.jpg"), "a");
    WriteTestFile(file("in/B.JPG"), "b");
    WriteTestFile(file("in/c.jpeg"), "c");
    WriteTestFile(file("in/d.txt"), "d");
    // The names are in the order of the map's keys. The third pattern takes c.jpeg as well,
    // because the star between JP and G stands for the e.
    struct Case { const char *pattern; QStringList names; } cases[] = {
        {"/*.jpg", {"B.JPG", "a.jpg"}},
        {"/?.txt", {"d.txt"}},
        {"/*.JP*G", {"B.JPG", "a.jpg", "c.jpeg"}},
        {"/*", {"B.JPG", "a.jpg", "c.jpeg", "d.txt"}},
    };
    for (const Case &c : cases) {
        QFile::remove(file("a.zip"));
        IB_ZipArchiveFile(file("a.zip"));
        IB_ZipFileSpec(file("in") + c.pattern);
        EXPECT_EQ(IB_Zip(1), c.names.size()) << c.pattern;
        EXPECT_EQ(readArchive(file("a.zip")).keys(), c.names) << c.pattern;
    }
    // A Windows pattern with backslashes names the same folder.
    QString windows = file("in") + "\\*.txt";
    // Turns the slashes of the whole path as well, not only the one before the pattern.
    windows.replace('/', '\\');
    IB_ZipArchiveFile(file("b.zip"));
    IB_ZipFileSpec(windows);
    EXPECT_EQ(IB_Zip(1), 1);
    EXPECT_EQ(readArchive(file("b.zip")).keys(), QStringList{"d.txt"});
}

TEST_F(IbZip, FolderNamesAndRecursionFollowTheSettings)
{
    WriteTestFile(file("tree/top.txt"), "top");
    WriteTestFile(file("tree/sub/inner.txt"), "inner");
    WriteTestFile(file("tree/.hidden/secret.txt"), "temporary");
    // Stored names by first setting: 2 gives the path below the searched folder, 0 the bare file
    // name, 1 the full path without its leading slash, hence mid(1). With recursion on, sub is
    // entered but .hidden is not.
    struct Case { qint32 dirNames, recurse; QStringList names; } cases[] = {
        {2, 1, {"sub/inner.txt", "top.txt"}},
        {0, 1, {"inner.txt", "top.txt"}},
        {2, 0, {"top.txt"}},
        {1, 0, {QString(file("tree/top.txt")).mid(1)}},
    };
    for (const Case &c : cases) {
        QFile::remove(file("t.zip"));
        IB_ZipArchiveFile(file("t.zip"));
        IB_ZipStoredDirNames(c.dirNames);
        IB_ZipRecurseDirs(c.recurse);
        IB_ZipFileSpec(file("tree/*.*"));
        EXPECT_EQ(IB_Zip(1), c.names.size()) << c.dirNames << "/" << c.recurse;
        EXPECT_EQ(readArchive(file("t.zip")).keys(), c.names) << c.dirNames << "/" << c.recurse;
    }
}

TEST_F(IbZip, ModeOneReplacesTheArchiveModeTwoAddsToIt)
{
    WriteTestFile(file("src/a.txt"), "first a");
    WriteTestFile(file("src/b.txt"), "b");
    IB_ZipArchiveFile(file("x.zip"));
    IB_ZipCompressType(0);
    IB_ZipFileSpec(file("src/a.txt"));
    ASSERT_EQ(IB_Zip(1), 1);
    EXPECT_EQ(readArchive(file("x.zip")).value("a.txt").method, ZIP_CM_STORE);

    WriteTestFile(file("src/a.txt"), "second a");
    // Archive name and compression still hold from the first run; only the pattern changes.
    IB_ZipFileSpec(file("src/*.txt"));
    // Mode 2 counts both packed files: a.txt takes the place of the entry with the same name and
    // b.txt is new.
    ASSERT_EQ(IB_Zip(2), 2);
    QMap<QString, Entry> entries = readArchive(file("x.zip"));
    EXPECT_EQ(entries.keys(), (QStringList{"a.txt", "b.txt"}));
    EXPECT_EQ(entries.value("a.txt").content, QByteArray("second a"));

    // Packing b.txt alone with mode 1 must drop a.txt, which shows that the old archive is not
    // carried over.
    IB_ZipFileSpec(file("src/b.txt"));
    ASSERT_EQ(IB_Zip(1), 1);
    EXPECT_EQ(readArchive(file("x.zip")).keys(), QStringList{"b.txt"});
}

TEST_F(IbZip, NothingToPackBadSettingsAndUnwritableArchivesAreTold)
{
    QDir().mkpath(file("empty"));
    WriteTestFile(file("full/a.txt"), "a");

    EXPECT_EQ(zipFolder(file("empty"), file("empty/images.zip")), IbZipResult::NoFiles);
    EXPECT_FALSE(QFile::exists(file("empty/images.zip")));
    EXPECT_EQ(zipFolder(file("missing"), file("m.zip")), IbZipResult::NoFiles);
    EXPECT_EQ(zipFolder(file("full"), file("full/images.zip"), "*.jpg"), IbZipResult::NoFiles);

    // The archive's folder does not exist, or the archive's name is taken by a folder.
    EXPECT_EQ(zipFolder(file("full"), file("nowhere/images.zip")), IbZipResult::WriteFailed);
    // A folder that is not empty sits under the archive's name. The call has to fail and leave the
    // folder with its content in place.
    QDir().mkpath(file("full/taken.zip/inside"));
    EXPECT_EQ(zipFolder(file("full"), file("full/taken.zip")), IbZipResult::WriteFailed);
    EXPECT_TRUE(QFileInfo(file("full/taken.zip/inside")).isDir());

    // Each value lies just or well outside the accepted ones; the setter itself reports it, before
    // any packing.
    EXPECT_EQ(IB_ZipStoredDirNames(3), IbZipResult::BadArgument);
    EXPECT_EQ(IB_ZipRecurseDirs(-1), IbZipResult::BadArgument);
    EXPECT_EQ(IB_ZipCompressType(7), IbZipResult::BadArgument);
    IB_ZipArchiveFile(file("ok.zip"));
    IB_ZipFileSpec(file("full/*.*"));
    // Archive and files are named properly here, so the refusal can only come from the mode.
    EXPECT_EQ(IB_Zip(0), IbZipResult::BadArgument);
    EXPECT_EQ(IB_Zip(3), IbZipResult::BadArgument);
    // Clears the archive name set above, so that this run lacks the name alone; the next one has
    // the name but no files.
    IB_ZipReset();
    IB_ZipFileSpec(file("full/*.*"));
    EXPECT_EQ(IB_Zip(1), IbZipResult::BadArgument) << "no archive named";
    IB_ZipReset();
    IB_ZipArchiveFile(file("ok.zip"));
    EXPECT_EQ(IB_Zip(1), IbZipResult::BadArgument) << "no files named";
    EXPECT_FALSE(QFile::exists(file("ok.zip")));
}
