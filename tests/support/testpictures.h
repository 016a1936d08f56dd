#pragma once
#include <QByteArray>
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
    // Strips only: how many rows go into the file (-1: all). Fewer make a file whose header
    // promises more pixels than it holds.
    int rowsWritten = -1;
    // The value of sample s of pixel (x, y); alpha samples get the largest value when unset.
    std::function<quint16(int x, int y, int s)> sample;
};
// Writes the TIFF; false when libtiff refused.
bool WriteTestTiff(const QString &path, const TiffLayout &layout);

// The bytes of a Windows bitmap file (uncompressed, 40-byte info header, 2835 pixels a metre)
// that declares width x height pixels of bitsPerPixel and holds the palette (4 bytes a colour)
// and the pixel rows as given, bottom row first, each padded to 4 bytes.
QByteArray TestBmp(int width, int height, int bitsPerPixel, const QByteArray &palette, const QByteArray &pixels);

// A left-to-right ramp over the value range lo..hi (x = 0 gives lo, the last column hi).
quint16 Ramp(int x, int width, int lo, int hi);
