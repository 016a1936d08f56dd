/*
 * Produces small picture files whose layout a test controls in detail. WriteTestTiff hands a
 * TiffLayout to libtiff, first the tags and then the pixels as tiles or as rows, while TestBmp
 * puts the header together byte by byte. Both can yield files that declare more pixels than they
 * hold. Ramp supplies predictable sample values.
 */
#include "tests/support/testpictures.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <tiffio.h>
#include <algorithm>
#include <cstring>
#include <vector>

quint16 Ramp(int x, int width, int lo, int hi)
{
    // The product is taken in 64 bits and the division truncates: for 0..4095 over 16 columns, x =
    // 1 gives 4095 / 15 = 273 and x = 15 gives 4095. The max keeps a width of 1 from dividing by
    // zero.
    return quint16(lo + (qint64(hi - lo) * x) / std::max(1, width - 1));
}

bool WriteTestTiff(const QString &path, const TiffLayout &layout)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    TIFF *t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!t)
        return false;
    const int spp = layout.samplesPerPixel;
    const bool alpha = spp == 2 || spp == 4;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(layout.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(layout.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(layout.bitsPerSample));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(spp));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(layout.photometric));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(layout.compression));
    // Without this tag a reader could not tell what the sample beyond grey or RGB means.
    if (alpha) {
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
    }
    const int bytes = layout.bitsPerSample / 8;
    const quint16 top = layout.bitsPerSample == 16 ? 65535 : 255;
    // The last sample of an alpha layout is always opaque; layout.sample is not asked for it.
    auto value = [&](int x, int y, int s) -> quint16 {
        if (alpha && s == spp - 1)
            return top;
        return layout.sample ? layout.sample(x, y, s) : quint16(0);
    };
    // The position at counts samples, not bytes. Two-byte values go in host byte order, as libtiff
    // expects them.
    auto put = [&](std::vector<uint8_t> &buf, size_t at, quint16 v) {
        if (bytes == 2)
            std::memcpy(buf.data() + at * 2, &v, 2);
        else
            buf[at] = uint8_t(v);
    };
    bool ok = true;
    if (layout.tiled) {
        const int tw = 16, th = 16;
        TIFFSetField(t, TIFFTAG_TILEWIDTH, uint32_t(tw));
        TIFFSetField(t, TIFFTAG_TILELENGTH, uint32_t(th));
        std::vector<uint8_t> tile(size_t(tw) * th * spp * bytes);
        for (int ty = 0; ok && ty < layout.height; ty += th)
            for (int tx = 0; ok && tx < layout.width; tx += tw) {
                // The buffer is reused, so it is cleared to keep the previous tile's pixels out of
                // the part beyond the image edge. A 16 x 8 image fills only the upper 8 rows of
                // its one tile.
                std::fill(tile.begin(), tile.end(), 0);
                for (int y = 0; y < th; ++y)
                    for (int x = 0; x < tw; ++x)
                        for (int s = 0; s < spp; ++s)
                            if (tx + x < layout.width && ty + y < layout.height)
                                put(tile, (size_t(y) * tw + x) * spp + s, value(tx + x, ty + y, s));
                ok = TIFFWriteTile(t, tile.data(), uint32_t(tx), uint32_t(ty), 0, 0) >= 0;
            }
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(layout.rowsPerStrip));
        std::vector<uint8_t> line(size_t(layout.width) * spp * bytes);
        // The header keeps the full height. With 8 rows, 3 per strip and rowsWritten 3, only the
        // first of three strips gets data.
        const int rows = layout.rowsWritten < 0 ? layout.height : std::min(layout.rowsWritten, layout.height);
        for (int y = 0; ok && y < rows; ++y) {
            for (int x = 0; x < layout.width; ++x)
                for (int s = 0; s < spp; ++s)
                    put(line, size_t(x) * spp + s, value(x, y, s));
            ok = TIFFWriteScanline(t, line.data(), uint32_t(y), 0) >= 0;
        }
    }
    TIFFClose(t);
    return ok;
}

QByteArray TestBmp(int width, int height, int bitsPerPixel, const QByteArray &palette, const QByteArray &pixels)
{
    QByteArray b;
    auto u16 = [&](quint16 v) { b.append(char(v & 0xff)); b.append(char(v >> 8)); };
    auto u32 = [&](quint32 v) { for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xff)); };
    // Pixel data follow the 14-byte file header, the 40-byte info header and the palette: two
    // colours take 8 bytes, so the offset is 62.
    const quint32 offset = 14 + 40 + quint32(palette.size());
    b.append("BM");
    // Sizes come from the bytes passed in, not from width and height, so a test can declare a
    // picture larger than its data.
    u32(offset + quint32(pixels.size())); u16(0); u16(0); u32(offset);
    u32(40); u32(quint32(width)); u32(quint32(height)); u16(1); u16(quint16(bitsPerPixel)); u32(0);
    u32(quint32(pixels.size())); u32(2835); u32(2835); u32(quint32(palette.size() / 4)); u32(0);
    return b + palette + pixels;
}
