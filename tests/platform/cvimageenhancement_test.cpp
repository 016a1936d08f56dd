/*
 * Tests the image enhancement on three levels: reading the parameter file, working on pixels in
 * memory, and the file-to-file call with its result codes and progress callback. Small synthetic
 * images, flat or with one vertical edge, make the expected effect known at chosen columns. The
 * file tests share a temporary folder with a valid parameter file, and the recorded progress is a
 * global that is emptied before each of them.
 */
#include "platform/cvimageenhancement.h"
#include "platform/liberror.h"
#include "platform/libimage.h"
#include "tests/support/testenv.h"
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <algorithm>
#include <vector>

namespace {

PixelBuffer flat(int w, int h, quint16 value, int bits = 12)
{
    PixelBuffer pb;
    pb.width = w;
    pb.height = h;
    pb.bitsStored = bits;
    pb.grey.assign(size_t(w) * size_t(h), value);
    return pb;
}

// Left half dark, right half bright: one vertical edge in the middle.
PixelBuffer stepEdge(int w, int h, quint16 dark, quint16 bright, int bits = 12)
{
    // The bright half starts at w / 2: with a width of 40, columns 0 to 19 are dark and 20 to 39
    // bright.
    PixelBuffer pb = flat(w, h, dark, bits);
    for (int y = 0; y < h; ++y)
        for (int x = w / 2; x < w; ++x)
            pb.grey[size_t(y) * size_t(w) + size_t(x)] = bright;
    return pb;
}

// Samples lie row by row without padding, so the index is y * width + x.
quint16 at(const PixelBuffer &pb, int x, int y) { return pb.grey[size_t(y) * size_t(pb.width) + size_t(x)]; }

// Returns nothing because gtest's ASSERT macros need a void function. An existing file is
// replaced.
void writeText(const QString &path, const QByteArray &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// Takes texts instead of numbers, so that a test can also write values such as "strong" or "10.5".
QByteArray params(const char *gain, const char *kernel, const char *noise, const char *latitude)
{
    return QByteArray("[Enhancement]\r\nEdgeGain=") + gain + "\r\nKernelSize=" + kernel + "\r\nNoiseReduction=" + noise
           + "\r\nLatitudeCompression=" + latitude + "\r\n";
}

// The callback is a plain function without a context argument, so its records have to go into a
// global.
std::vector<std::pair<qint32, qint32>> g_progress;
qint32 recordProgress(qint32 done, qint32 total)
{
    g_progress.emplace_back(done, total);
    // Returning 0 lets the enhancement go on.
    return 0;
}
qint32 cancelAtSecondPass(qint32 done, qint32)
{
    // A result other than 0 cancels. The first reports pass, so the work has already begun when it
    // is stopped.
    return done >= 2 ? 1 : 0;
}

struct CvEnhancementTest : ::testing::Test
{
    QTemporaryDir dir;
    QString par, input, output;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        par = dir.filePath("enhancement_medium.par");
        input = dir.filePath("in.dcm");
        output = dir.filePath("out.dcm");
        writeText(par, params("1.0", "11", "0.2", "0.35"));
        g_progress.clear();
    }

    void writeInput(const PixelBuffer &pb)
    {
        LibImage img;
        img.SetPixels(pb);
        // The UID and the private attribute serve as marks: they must turn up unchanged in the
        // output file.
        img.setSopInstanceUid("1.2.3.9");
        img.AddAttribute(0x0019, 0x0019, QStringLiteral("Chest Enhancement medium"));
        img.AddAttribute(0x0028, 0x1050, 2000);
        img.WriteFile(input);
    }
};

} // namespace

TEST(EnhancementParametersTest, AFileCountsOnlyWithEveryValuePresentAndInRange)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.par");
    struct Case
    {
        const char *name;
        QByteArray text;
        // The valid cases mark the inclusive limits: gain up to 10, an odd whole kernel from 3 to
        // 101, noise and latitude from 0 to 1. Each rejected case breaks just one rule.
        bool valid;
    } cases[] = {
        {"shipped medium", params("1.0", "11", "0.2", "0.35"), true},
        {"all off", params("0", "3", "0", "0"), true},
        {"upper bounds", params("10", "101", "1", "1"), true},
        {"gain above 10", params("10.5", "11", "0.2", "0.35"), false},
        {"negative noise", params("1", "11", "-0.1", "0.35"), false},
        {"latitude above 1", params("1", "11", "0.2", "1.5"), false},
        {"even kernel", params("1", "10", "0.2", "0.35"), false},
        {"fractional kernel", params("1", "10.5", "0.2", "0.35"), false},
        {"kernel too small", params("1", "1", "0.2", "0.35"), false},
        {"not a number", params("strong", "11", "0.2", "0.35"), false},
        {"missing key", "[Enhancement]\r\nEdgeGain=1\r\nKernelSize=11\r\nNoiseReduction=0.2\r\n", false},
        {"other section", "[Other]\r\nEdgeGain=1\r\nKernelSize=11\r\nNoiseReduction=0.2\r\nLatitudeCompression=0\r\n", false},
    };
    for (const Case &c : cases) {
        writeText(path, c.text);
        EnhancementParameters p;
        EXPECT_EQ(EnhancementParameters::read(path, p), c.valid) << c.name;
    }
    EnhancementParameters p;
    EXPECT_FALSE(EnhancementParameters::read(dir.filePath("missing.par"), p));
    // Four values that differ from each other, so two swapped keys would be noticed.
    writeText(path, params("1.6", "15", "0.3", "0.5"));
    ASSERT_TRUE(EnhancementParameters::read(path, p));
    EXPECT_DOUBLE_EQ(p.EdgeGain, 1.6);
    EXPECT_EQ(p.KernelSize, 15);
    EXPECT_DOUBLE_EQ(p.NoiseReduction, 0.3);
    EXPECT_DOUBLE_EQ(p.LatitudeCompression, 0.5);
}

TEST(EnhancePixelsTest, EdgesGainContrastFlatAreasStayAndValuesKeepTheirRange)
{
    EnhancementParameters p;
    p.EdgeGain = 2.0;
    p.KernelSize = 5;
    p.NoiseReduction = 0.0;
    p.LatitudeCompression = 0.0;

    // A flat image has nothing to enhance.
    PixelBuffer out;
    ASSERT_TRUE(EnhancePixels(flat(40, 30, 1234), p, out));
    EXPECT_TRUE(std::all_of(out.grey.begin(), out.grey.end(), [](quint16 v) { return v == 1234; }));

    // Beside an edge the dark side gets darker and the bright side brighter (overshoot), far from
    // it nothing changes.
    const PixelBuffer edge = stepEdge(40, 30, 1000, 2000);
    ASSERT_TRUE(EnhancePixels(edge, p, out));
    // Columns 19 and 20 are the two sides of the edge. A kernel of 5 reaches two pixels to each
    // side, so columns 2 and 37 see only flat surroundings.
    EXPECT_LT(at(out, 19, 15), 1000);
    EXPECT_GT(at(out, 20, 15), 2000);
    EXPECT_EQ(at(out, 2, 15), 1000);
    EXPECT_EQ(at(out, 37, 15), 2000);
    EXPECT_EQ(out.bitsStored, 12);

    // An edge between the ends of the 12-bit range is clamped to 0 .. 4095.
    ASSERT_TRUE(EnhancePixels(stepEdge(40, 30, 0, 4095), p, out));
    // Both sides already sit at the limits, so the overshoot has no room; without clamping it
    // would wrap around in 16 bits.
    EXPECT_EQ(at(out, 19, 15), 0);
    EXPECT_EQ(at(out, 20, 15), 4095);
    EXPECT_LE(*std::max_element(out.grey.begin(), out.grey.end()), 4095);

    // Signed data keeps its samples inside the signed range of its bits.
    PixelBuffer signedEdge = stepEdge(40, 30, 32768 - 2048, 32768 + 2047);
    signedEdge.valueOffset = -32768;
    ASSERT_TRUE(EnhancePixels(signedEdge, p, out));
    const auto [lo, hi] = std::minmax_element(out.grey.begin(), out.grey.end());
    EXPECT_GE(*lo, 32768 - 2048);
    EXPECT_LE(*hi, 32768 + 2047);
    EXPECT_EQ(out.valueOffset, -32768);

    // Latitude compression pulls a large bright region towards the mean: the contrast of the two
    // halves far from the edge shrinks.
    EnhancementParameters latitude;
    // With no edge gain and the smallest kernel, a change far from the edge can only come from the
    // latitude setting.
    latitude.EdgeGain = 0;
    latitude.KernelSize = 3;
    latitude.LatitudeCompression = 0.5;
    ASSERT_TRUE(EnhancePixels(stepEdge(200, 60, 1000, 3000), latitude, out));
    // The halves were 2000 apart. They must move closer together, but the bright one has to stay
    // brighter.
    EXPECT_LT(at(out, 190, 30) - at(out, 9, 30), 2000);
    EXPECT_GT(at(out, 190, 30), at(out, 9, 30));

    // Everything off: the pixels come back unchanged.
    EnhancementParameters off;
    off.EdgeGain = 0;
    off.KernelSize = 3;
    ASSERT_TRUE(EnhancePixels(edge, off, out));
    EXPECT_EQ(out.grey, edge.grey);
}

TEST_F(CvEnhancementTest, WritesTheEnhancedImageWithTheInputsAttributesAndReportsProgress)
{
    writeInput(stepEdge(64, 48, 1000, 2000));
    ASSERT_EQ(CV_ImageEnhancement(input, output, 64, 48, par, &recordProgress), CvResult::Success);

    LibImage out;
    out.ReadFile(output);
    EXPECT_EQ(out.SopInstanceUid(), "1.2.3.9");
    EXPECT_EQ(out.AttributeText(0x0019, 0x0019), "Chest Enhancement medium");
    EXPECT_EQ(out.PixelWidth(), 64);
    EXPECT_EQ(out.PixelHeight(), 48);
    EXPECT_EQ(out.FindAttribute(0x0028, 0x0101).toInt(), 12);
    const auto px = out.Pixels();
    // With a width of 64 the edge lies between columns 31 and 32.
    EXPECT_LT(at(*px, 31, 20), 1000);
    EXPECT_GT(at(*px, 32, 20), 2000);
    // No temporary file is left beside the output.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(".part").size(), 0);

    ASSERT_FALSE(g_progress.empty());
    // Reports run from 0 of 4 to 4 of 4. Pairs compare by their first number, so the sort check
    // shows that progress never goes back.
    EXPECT_EQ(g_progress.front(), std::make_pair(0, 4));
    EXPECT_EQ(g_progress.back(), std::make_pair(4, 4));
    EXPECT_TRUE(std::is_sorted(g_progress.begin(), g_progress.end()));
}

TEST_F(CvEnhancementTest, FailuresGiveTheirResultAndWriteNoOutput)
{
    writeInput(stepEdge(64, 48, 1000, 2000));
    const QString colourInput = dir.filePath("colour.dcm");
    {
        PixelBuffer rgb;
        rgb.width = 8;
        rgb.height = 8;
        rgb.samplesPerPixel = 3;
        rgb.bitsStored = 8;
        rgb.rgb.assign(8 * 8 * 3, 100);
        LibImage img;
        img.SetPixels(rgb);
        img.WriteFile(colourInput);
    }
    const QString notDicom = dir.filePath("text.dcm");
    writeText(notDicom, "not an image");

    struct Case
    {
        const char *name;
        QString input, output;
        qint32 width, height;
        QString parameters;
        CV_ProgressCallback progress;
        // Each case departs from a working call in one respect. The swapped size has the same
        // number of pixels, 3072, so comparing only the total would miss it.
        qint32 result;
    } cases[] = {
        {"parameter file missing", input, output, 64, 48, dir.filePath("none.par"), nullptr, CvResult::ParameterFile},
        {"input missing", dir.filePath("none.dcm"), output, 64, 48, par, nullptr, CvResult::InputUnreadable},
        {"input not DICOM", notDicom, output, 64, 48, par, nullptr, CvResult::InputUnreadable},
        {"width and height swapped", input, output, 48, 64, par, nullptr, CvResult::SizeMismatch},
        {"colour image", colourInput, output, 8, 8, par, nullptr, CvResult::Unsupported},
        {"output folder missing", input, dir.filePath("no/such/out.dcm"), 64, 48, par, nullptr, CvResult::OutputUnwritable},
        {"cancelled", input, output, 64, 48, par, &cancelAtSecondPass, CvResult::Cancelled},
    };
    for (const Case &c : cases) {
        // Removes what an earlier case may have left, so the existence check speaks for this call
        // alone.
        QFile::remove(output);
        EXPECT_EQ(CV_ImageEnhancement(c.input, c.output, c.width, c.height, c.parameters, c.progress), c.result) << c.name;
        EXPECT_FALSE(QFile::exists(c.output)) << c.name;
    }
}

TEST(EnhancementParametersTest, EveryShippedParameterFileIsAccepted)
{
    QDirIterator it(buildProgramDir() + "/LUT", {"*.par"}, QDir::Files, QDirIterator::Subdirectories);
    int count = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        EnhancementParameters p;
        EXPECT_TRUE(EnhancementParameters::read(path, p)) << path.toStdString();
        ++count;
    }
    // Without this, a missing or empty LUT folder would let the test pass with nothing checked.
    EXPECT_GT(count, 0);
}
