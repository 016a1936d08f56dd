#pragma once
#include <QString>
#include <QtGlobal>
#include <functional>

// Small picture files for import tests.
struct TiffLayout
{
    int width = 16;
    int height = 8;
    int bitsPerSample = 16;
    int samplesPerPixel = 1;          // 1 grey, 2 grey + alpha, 3 RGB, 4 RGB + alpha
    int photometric = 1;              // PHOTOMETRIC_MINISBLACK (0 = MINISWHITE, 2 = RGB)
    int compression = 1;              // COMPRESSION_NONE, LZW 5, ADOBE_DEFLATE 8, PACKBITS 32773
    bool tiled = false;               // 16 x 16 tiles instead of strips
    int rowsPerStrip = 3;
    // The value of sample s of pixel (x, y); alpha samples get the largest value when unset.
    std::function<quint16(int x, int y, int s)> sample;
};
// Writes the TIFF; false when libtiff refused.
bool WriteTestTiff(const QString &path, const TiffLayout &layout);

// A left-to-right ramp over the value range lo..hi (x = 0 gives lo, the last column hi).
quint16 Ramp(int x, int width, int lo, int hi);
