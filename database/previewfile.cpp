/*
 * Writes a small JPEG preview of an image, with the longer side reduced to 100 pixels. ExportFile
 * first applies the display state stored in the image's attributes, then makes a reduced copy
 * sized by PreviewCopySize, strips the shutter attributes from it and saves it. Library and
 * standard exceptions end in the log and a false result. PreviewPathFor derives a matching file
 * name next to the DICOM file.
 */
#include "previewfile.h"
#include "core/errorlog.h"
#include "platform/liberror.h"
#include <QFileInfo>
#include <cmath>

namespace {

const QString kSource = QStringLiteral("MainForm  ExportFile");

// Nearest whole number, an exact half to the even one.
int roundHalfEven(double v) { return int(std::nearbyint(v)); }

// ExportFile calls this on the reduced copy, not on the image it was given.
void removeShutterAttributes(LibImage &image)
{
    static const quint16 elements[] = {0x1600, 0x1602, 0x1604, 0x1606, 0x1608, 0x1610, 0x1612, 0x1620};
    for (quint16 e : elements)
        image.RemoveAttribute(0x0018, e);
}

} // namespace

// Scales the shorter side by the same factor as the longer one: 800 x 500 has the factor 0.125, so
// 62.5 is rounded to the even 62 and the result is 100 x 62. A square image gives 100 x 100, and a
// side of zero or less gives an invalid size.
QSize PreviewCopySize(int width, int height)
{
    if (width <= 0 || height <= 0)
        return QSize();
    if (width > height)
        return QSize(100, roundHalfEven(double(height) * (100.0 / double(width))));
    return QSize(roundHalfEven(double(width) * (100.0 / double(height))), 100);
}

QString PreviewPathFor(const QString &dcmPath)
{
    // completeBaseName drops only the last suffix, so dots inside the name survive:
    // "img/1.2.3.dcm" gives "img/1.2.3.jpg".
    const QFileInfo info(dcmPath);
    return info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".jpg");
}

bool ExportFile(LibImage &image, const QString &path)
{
    try {
        // The state the image was last displayed with.
        const LibAttribute edge = image.FindAttribute(DisplayStateTag::Group, DisplayStateTag::EdgeEnhance);
        // A state attribute that is absent or has no value leaves the image's current setting as
        // it is. The settings applied here remain on the caller's image after the export.
        if (edge.IsPresent() && !edge.AttributeValue().isNull())
            image.setDisplayEdgeStrength(edge.toDouble());
        const LibAttribute length = image.FindAttribute(DisplayStateTag::Group, DisplayStateTag::EdgeLength);
        if (length.IsPresent() && !length.AttributeValue().isNull())
            image.setDisplayEdgeLength(length.toInt());
        const LibAttribute rotation = image.FindAttribute(DisplayStateTag::Group, DisplayStateTag::RotateState);
        if (rotation.IsPresent() && !rotation.AttributeValue().isNull())
            image.setDisplayRotation(rotation.toInt());
        const LibAttribute flip = image.FindAttribute(DisplayStateTag::Group, DisplayStateTag::FlipState);
        if (flip.IsPresent() && !flip.AttributeValue().isNull())
            image.setDisplayFlip(flip.toInt());

        const int width = image.PixelWidth();
        const int height = image.PixelHeight();
        // The checks throw inside the try block, so bad dimensions are logged and reported as
        // false like any library error.
        if (!image.HasPixelData() || width <= 0 || height <= 0)
            throw LibError(LibError::InvalidArgument, QStringLiteral("The image has no pixels"));
        if (width > 32767 || height > 32767)
            throw LibError(6, QStringLiteral("Overflow: image of %1 x %2 pixels").arg(width).arg(height));
        const QSize copy = PreviewCopySize(width, height);
        // Must use the same side as PreviewCopySize, so that the scaled image fills the requested
        // region.
        const double zoom = width > height ? 100.0 / width : 100.0 / height;

        // The region is given before the turn; the copy of a quarter-turned image comes out turned.
        LibImagePtr reduced = image.MakeReducedCopy(0, 0, copy.width(), copy.height(), zoom, 1);
        if (!reduced)
            throw LibError(LibError::InvalidArgument, QStringLiteral("No reduced copy"));
        removeShutterAttributes(*reduced);
        reduced->ExportJpeg(path, QStringLiteral("JPEG"), 100);
        return true;
    } catch (const LibError &e) {
        LogError(e.number(), e.description(), kSource);
    } catch (const std::exception &e) {
        LogError(-1, QString::fromLocal8Bit(e.what()), kSource);
    }
    return false;
}
