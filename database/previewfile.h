#pragma once
#include "platform/libimage.h"
#include <QSize>
#include <QString>

// The JPEG preview of a stored image: the file of the same name with ".jpg" beside its ".dcm"
// file, the long side 100 pixels, showing the image as it was last displayed.

// Size of the preview of an image of width x height pixels before any turn: the long side 100,
// the other side in proportion (nearest, halves to even). A square gives 100 x 100. The picture
// of an image turned a quarter has the two swapped.
QSize PreviewCopySize(int width, int height);

// The preview path of a stored image file: the same folder and name, the extension ".jpg".
QString PreviewPathFor(const QString &dcmPath);

// Applies the display state the image carries ((0019,0020) edge strength, (0019,0021) edge
// length, (0019,0022) rotation, (0019,0023) flip; a missing or empty attribute leaves its
// property), makes the reduced copy with that state burnt in and writes it as a JPEG file of
// quality 100 to path. The image keeps the display properties set here. A failure is logged
// ("MainForm  ExportFile") and writes nothing; true when the preview was written.
bool ExportFile(LibImage &image, const QString &path);
