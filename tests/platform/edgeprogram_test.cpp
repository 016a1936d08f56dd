// The outside enhancement program edge.exe that the build lays into the program folder.
#include "platform/libimage.h"
#include "tests/support/testenv.h"
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Returns the exit code, or -1 when the program does not start, crashes or runs past 30 seconds,
// which no case expects. The working folder is set before the start because edge.def is looked up
// there.
int runEdge(const QString &folder)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(buildProgramDir() + "/edge.exe", {});
    if (!p.waitForFinished(30000))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// A failed ASSERT leaves only this helper, not the calling test. The file is closed, and so fully
// written, when f goes out of scope.
void writeText(const QString &path, const QByteArray &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

} // namespace

TEST(EdgeProgramTest, RunsTheJobOfEdgeDefAndRefusesABrokenOne)
{
    QTemporaryDir dir;
    const QString in = dir.filePath("in.dcm"), out = dir.filePath("out.dcm"), par = dir.filePath("p.par");
    {
        PixelBuffer pb;
        pb.width = 32;
        pb.height = 16;
        pb.bitsStored = 12;
        pb.grey.assign(32 * 16, 1000);
        // Columns 0..15 stay 1000 and 16..31 become 2000, giving one vertical edge between columns
        // 15 and 16.
        for (int y = 0; y < 16; ++y)
            for (int x = 16; x < 32; ++x)
                pb.grey[size_t(y * 32 + x)] = 2000;
        LibImage img;
        img.SetPixels(pb);
        img.setSopInstanceUid("1.2.3.77");
        img.WriteFile(in);
    }
    writeText(par, "[Enhancement]\r\nEdgeGain=1.0\r\nKernelSize=5\r\nNoiseReduction=0\r\nLatitudeCompression=0\r\n");

    struct Case
    {
        const char *name;
        QByteArray job; // "" = no edge.def
        int exitCode;
    } cases[] = {
        {"no job file", "", 1},
        {"three lines", (in + "\r\n" + out + "\r\n 32\r\n").toLocal8Bit(), 1},
        {"width not a number", (in + "\r\n" + out + "\r\n wide\r\n 16\r\n" + par + "\r\n").toLocal8Bit(), 1},
        {"wrong size", (in + "\r\n" + out + "\r\n 16\r\n 32\r\n" + par + "\r\n").toLocal8Bit(), 3},
        {"the job", (in + "\r\n" + out + "\r\n 32\r\n 16\r\n" + par + "\r\n").toLocal8Bit(), 0},
        {"the job with LF only", (in + "\n" + out + "\n32\n16\n" + par + "\n").toLocal8Bit(), 0},
    };
    for (const Case &c : cases) {
        // Leftovers must go first: an old job would spoil the case without one, and an old output
        // would look like a fresh result.
        QFile::remove(dir.filePath("edge.def"));
        QFile::remove(out);
        if (!c.job.isEmpty())
            writeText(dir.filePath("edge.def"), c.job);
        EXPECT_EQ(runEdge(dir.path()), c.exitCode) << c.name;
        EXPECT_EQ(QFile::exists(out), c.exitCode == 0) << c.name;
    }
    LibImage result;
    // This reads the output of the last case, so a successful job must stay last in the table.
    result.ReadFile(out);
    EXPECT_EQ(result.SopInstanceUid(), "1.2.3.77");
    // Enhancement overshoots on both sides of the edge: the dark side falls below 1000 and the
    // bright side rises above 2000. An unchanged copy would fail both checks.
    EXPECT_LT(result.Pixels()->value(15, 8), 1000);
    EXPECT_GT(result.Pixels()->value(16, 8), 2000);
}
