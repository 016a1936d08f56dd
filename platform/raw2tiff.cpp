/*
 * Converts one raw frame, held in memory as a whole, into a TIFF file. Arguments and raw data are
 * checked before any output is opened, and the TIFF is built under a temporary name. An existing
 * target therefore stays as it was unless the final rename succeeds.
 */
#include "raw2tiff.h"
#include "rawframe.h"
#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <tiffio.h>

qint32 RAW2TIFF(const QString &rawPath, const QString &tiffPath, qint32 width, qint32 height,
                qint32 bitsPerPixel, qint32 byteOrder, qint32 compression)
{
    if (width <= 0 || height <= 0 || bitsPerPixel != 16 || (byteOrder != 0 && byteOrder != 1) || compression != 0)
        return -1;
    // Widened to 64 bits before multiplying, so large dimensions do not overflow; 2304 x 3200
    // samples make 14745600 bytes.
    const qint64 bytes = qint64(width) * height * 2;
    QFile raw(rawPath);
    if (!raw.open(QIODevice::ReadOnly) || raw.size() != bytes)
        return 0;
    // Every sample is read into it: no need to clear it first.
    const size_t count = size_t(width) * size_t(height);
    // With nothrow, a frame too large for memory ends in result 0 rather than an exception.
    std::unique_ptr<quint16[]> samples(new (std::nothrow) quint16[count]);
    if (!samples || raw.read(reinterpret_cast<char *>(samples.get()), bytes) != bytes)
        return 0;
    raw.close();
    // Swaps in place to the machine's own byte order, in which libtiff expects 16-bit samples.
    if (byteOrder == 1)
        qFromLittleEndian<quint16>(samples.get(), qsizetype(count), samples.get());
    else
        qFromBigEndian<quint16>(samples.get(), qsizetype(count), samples.get());

    const QString part = RawFrame::partFileName(tiffPath);
    // This setting is global to libtiff, so it silences warnings for the whole process.
    TIFFSetWarningHandler(nullptr);
    TIFF *tif = TIFFOpen(QFile::encodeName(part).constData(), "w");
    if (!tif)
        return -2;
    const uint32_t rowsPerStrip = 64;
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width))
        && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height))
        && TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(16))
        && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1))
        && TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, uint16_t(SAMPLEFORMAT_UINT))
        && TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISWHITE))
        && TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE))
        && TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG))
        && TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT))
        && TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    for (uint32_t strip = 0; ok && strip * rowsPerStrip < uint32_t(height); ++strip) {
        // The last strip may be shorter: 100 rows are written as 64 and 36.
        const uint32_t rows = std::min<uint32_t>(rowsPerStrip, uint32_t(height) - strip * rowsPerStrip);
        const tmsize_t size = tmsize_t(rows) * tmsize_t(width) * 2;
        ok = TIFFWriteEncodedStrip(tif, strip, samples.get() + size_t(strip) * rowsPerStrip * size_t(width), size) == size;
    }
    // Flushed separately because TIFFClose returns no result that could report a failed write.
    ok = ok && TIFFFlush(tif);
    TIFFClose(tif);
    // The file is closed before it is renamed or removed. Both names lie in the same folder, so
    // the rename does not have to cross file systems.
    if (!ok || std::rename(QFile::encodeName(part).constData(), QFile::encodeName(tiffPath).constData()) != 0) {
        QFile::remove(part);
        return -2;
    }
    return 1;
}
