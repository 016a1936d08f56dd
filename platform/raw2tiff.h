#pragma once
#include <QString>
#include <QtGlobal>

// The imaging library's raw-to-TIFF conversion.
//
// Reads rawPath: width x height samples of bitsPerPixel bits (16 is the one depth supported),
// little endian when byteOrder is 1 (0: big endian), rows from the top, no header; the file must
// hold exactly that many bytes. Writes tiffPath as an uncompressed 16-bit grey TIFF (min-is-white:
// more dose gives higher values, shown darker; one sample per pixel): first under "." + name + ".part" in the target's folder, then renamed
// into place. compression must be 0 (none).
// Returns 1 when the TIFF file has been written; 0 for a raw file that cannot be read or has the
// wrong size, -1 for arguments it does not support, -2 when the TIFF cannot be written (nothing
// is left behind in these cases).
qint32 RAW2TIFF(const QString &rawPath, const QString &tiffPath, qint32 width, qint32 height,
                qint32 bitsPerPixel, qint32 byteOrder, qint32 compression);
