/*
 * Converts small and full-size raw frames to TIFF in a temporary folder, reads the results back
 * with libtiff, and separately measures the picture content of the synthetic radiograph. The
 * conversion tests check pixels and return codes, and two of them also list the folder, so a
 * leftover file fails them just as a wrong value does. The synthetic frame is both the input of
 * the full-size conversion and the subject of the last test, which reads it straight from memory.
 */
#include "platform/raw2tiff.h"
#include "platform/rawframe.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <cmath>
#include <gtest/gtest.h>
#include <tiffio.h>

namespace {

// Size and tags come back through the reference parameters, which keep the caller's values if the
// file does not open; the returned vector is then empty. The buffer has one quint16 per pixel, so
// this suits only 16-bit images with one sample per pixel.
std::vector<quint16> readTiff(const QString &path, uint32_t &w, uint32_t &h, uint16_t &bps, uint16_t &compression, uint16_t &photometric)
{
    std::vector<quint16> pixels;
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return pixels;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    // Widening w before the multiplication keeps the product from wrapping at 32 bits.
    pixels.resize(size_t(w) * h);
    for (uint32_t row = 0; row < h; ++row)
        TIFFReadScanline(tif, pixels.data() + size_t(row) * w, row);
    TIFFClose(tif);
    return pixels;
}

// Hidden files are listed too, so a temporary file with a leading dot would show up. Sorting by
// name makes the result comparable with a fixed list.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

TEST(Raw2Tiff, PanelFrameBecomesUncompressed16BitGreyTiff)
{
    QTemporaryDir dir;
    const auto frame = RawFrame::makeRadiograph(RawFrame::kWidth, RawFrame::kHeight, 4095, 7);
    ASSERT_TRUE(RawFrame::writeRawFile(dir.filePath("a.raw"), frame));
    // 2304 x 3200 pixels of two bytes make 14,745,600 bytes, with no room for a header.
    EXPECT_EQ(QFileInfo(dir.filePath("a.raw")).size(), RawFrame::kBytes);

    ASSERT_EQ(RAW2TIFF(dir.filePath("a.raw"), dir.filePath("b.tif"), 2304, 3200, 16, 1, 0), 1);
    EXPECT_EQ(entries(dir.path()), QStringList({"a.raw", "b.tif"})); // no temporary file left
    uint32_t w = 0, h = 0;
    // PHOTOMETRIC_MINISWHITE is 0, so a start value of 0 would match even if the tag were never
    // read; 9 cannot.
    uint16_t bps = 0, compression = 0, photometric = 9;
    const auto pixels = readTiff(dir.filePath("b.tif"), w, h, bps, compression, photometric);
    EXPECT_EQ(w, 2304u);
    EXPECT_EQ(h, 3200u);
    EXPECT_EQ(bps, 16);
    EXPECT_EQ(compression, COMPRESSION_NONE);
    EXPECT_EQ(photometric, PHOTOMETRIC_MINISWHITE);
    EXPECT_TRUE(pixels == frame);
}

TEST(Raw2Tiff, ByteOrderOfTheRawFile)
{
    QTemporaryDir dir;
    // Two pixels 0x0102 and 0xA0B0, big endian.
    QFile f(dir.filePath("be.raw"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromHex("0102A0B0"));
    // Closing flushes the buffered bytes, which the converter needs because it opens the file by
    // its path.
    f.close();
    ASSERT_EQ(RAW2TIFF(dir.filePath("be.raw"), dir.filePath("be.tif"), 2, 1, 16, 0, 0), 1);
    // The order argument decides how the same two bytes are joined: 01 02 becomes 0x0102 with 0
    // and 0x0201 with 1.
    ASSERT_EQ(RAW2TIFF(dir.filePath("be.raw"), dir.filePath("le.tif"), 2, 1, 16, 1, 0), 1);
    uint32_t w, h;
    uint16_t bps, c, p;
    EXPECT_EQ(readTiff(dir.filePath("be.tif"), w, h, bps, c, p), (std::vector<quint16>{0x0102, 0xA0B0}));
    EXPECT_EQ(readTiff(dir.filePath("le.tif"), w, h, bps, c, p), (std::vector<quint16>{0x0201, 0xB0A0}));
}

TEST(Raw2Tiff, FailuresLeaveNothingBehind)
{
    QTemporaryDir dir;
    QFile f(dir.filePath("short.raw"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // These 46,080 bytes are exactly enough for the 10-row cases, so those fail for their bad
    // argument or folder and not for missing data.
    f.write(QByteArray(2304 * 2 * 10, 'x')); // ten rows only
    f.close();
    // Expected codes: 0 when the raw file is missing or too short, -1 for an unsupported argument,
    // -2 when the output folder does not exist.
    struct Case { QString raw, tiff; int w, h, bits, order, compression, expected; } cases[] = {
        {dir.filePath("short.raw"), dir.filePath("x.tif"), 2304, 3200, 16, 1, 0, 0},  // truncated frame
        {dir.filePath("missing.raw"), dir.filePath("x.tif"), 2304, 3200, 16, 1, 0, 0}, // no raw file
        {dir.filePath("short.raw"), dir.filePath("x.tif"), 2304, 10, 8, 1, 0, -1},     // depth not supported
        {dir.filePath("short.raw"), dir.filePath("x.tif"), 2304, 10, 16, 1, 5, -1},    // compression not supported
        {dir.filePath("short.raw"), dir.filePath("x.tif"), 0, 10, 16, 1, 0, -1},
        {dir.filePath("short.raw"), dir.filePath("nofolder/x.tif"), 2304, 10, 16, 1, 0, -2},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(RAW2TIFF(c.raw, c.tiff, c.w, c.h, c.bits, c.order, c.compression), c.expected) << c.raw.toStdString() << " " << c.h;
        // Checked after each case, because the cases share one folder and a leftover would also
        // fail the later ones.
        EXPECT_EQ(entries(dir.path()), QStringList({"short.raw"}));
    }
    // A size that fits converts.
    EXPECT_EQ(RAW2TIFF(dir.filePath("short.raw"), dir.filePath("x.tif"), 2304, 10, 16, 1, 0), 1);
}

// The frame the simulated panels hand over looks like an exposure, not like random pixels.
TEST(RawFrame, RadiographLikeFrame)
{
    const int W = RawFrame::kWidth, H = RawFrame::kHeight;
    const quint16 maxValue = 4095;
    const auto f = RawFrame::makeRadiograph(W, H, maxValue, 3);
    ASSERT_EQ(f.size(), size_t(W) * H);
    auto at = [&](int x, int y) { return double(f[size_t(y) * W + x]); };
    // Averages a rectangle whose right and bottom limits are excluded, which evens out the noise
    // before regions are compared.
    auto mean = [&](int x0, int y0, int x1, int y1) {
        double s = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                s += at(x, y);
        return s / double((x1 - x0) * (y1 - y0));
    };
    quint16 lo = 65535, hi = 0;
    for (quint16 v : f) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_LE(hi, maxValue);
    EXPECT_GT(hi - lo, maxValue / 2); // uses the range

    // Open field (air) beside the leg, soft tissue, bone, and the collimated border.
    const double air = mean(int(0.70 * W), int(0.30 * H), int(0.78 * W), int(0.34 * H));
    const double tissue = mean(int(0.27 * W), int(0.20 * H), int(0.30 * W), int(0.24 * H));
    const double bone = mean(int(0.435 * W), int(0.20 * H), int(0.45 * W), int(0.24 * H));
    const double border = mean(10, int(0.5 * H), int(0.03 * W), int(0.5 * H) + 100);
    EXPECT_GT(air, tissue + 300);
    EXPECT_GT(tissue, bone + 100);
    EXPECT_LT(border, 0.1 * air);

    // Eight wedge steps, each darker (less dose) than the one before.
    double previous = 1e9;
    for (int step = 0; step < 8; ++step) {
        // The wedge spans 0.14 to 0.86 of the height. With H = 3200 a step is 288 rows; starting
        // 0.3 into it skips 86 rows, and the 60-row window ends well before the next step. Step 0
        // starts at row 534.
        const double y0 = (0.14 + (0.86 - 0.14) * (step + 0.3) / 8.0) * H;
        const double m = mean(int(0.86 * W), int(y0), int(0.91 * W), int(y0) + 60);
        // The first step passes against the huge start value; each later one must be lower by more
        // than 50.
        EXPECT_LT(m, previous - 50) << "step " << step;
        previous = m;
    }

    // Noise is there but small against the structure: neighbours differ a little, the picture a lot.
    double diff = 0, var = 0;
    const double m0 = mean(int(0.70 * W), int(0.30 * H), int(0.78 * W), int(0.34 * H));
    int n = 0;
    for (int y = int(0.30 * H); y < int(0.34 * H); ++y)
        for (int x = int(0.70 * W); x < int(0.78 * W); ++x, ++n) {
            // Reading x + 1 stays inside the row because the patch ends at 0.78 of the width.
            diff += std::abs(at(x + 1, y) - at(x, y));
            var += (at(x, y) - m0) * (at(x, y) - m0);
        }
    const double sigma = std::sqrt(var / n);
    EXPECT_GT(sigma, 5.0);
    // For 4095 the upper limit is about 123 grey values.
    EXPECT_LT(sigma, 0.03 * maxValue);
    EXPECT_LT(diff / n, 0.05 * (hi - lo));

    // The same seed gives the same frame, another seed other noise.
    EXPECT_TRUE(RawFrame::makeRadiograph(W, H, maxValue, 3) == f);
    EXPECT_FALSE(RawFrame::makeRadiograph(W, H, maxValue, 4) == f);
}
