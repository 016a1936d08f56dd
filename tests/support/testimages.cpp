/*
 * Builds grey images in memory from a function of the pixel position, plus a plain rectangle
 * label, so that tests need no files.
 */
#include "testimages.h"

PixelBuffer GreyPixels(int width, int height, int bitsStored, const std::function<int(int x, int y)> &value)
{
    PixelBuffer pb;
    pb.width = width;
    pb.height = height;
    pb.bitsStored = bitsStored;
    // Pixels lie row by row: with width 10, pixel (3, 2) is element 23. Values are cut to 16 bits
    // but not limited to bitsStored, so 5000 stays 5000 in a 12-bit image.
    pb.grey.assign(size_t(width) * size_t(height), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pb.grey[size_t(y) * size_t(width) + size_t(x)] = quint16(value(x, y));
    return pb;
}

LibImagePtr StoredTestImage(const QString &uid, int width, int height, const std::function<int(int x, int y)> &value,
                            int bitsStored)
{
    auto img = std::make_shared<LibImage>();
    img->SetPixels(GreyPixels(width, height, bitsStored, value));
    img->AddAttribute(0x0008, 0x0016, QStringLiteral("1.2.840.10008.5.1.4.1.1.1.1"));
    img->setSopInstanceUid(uid);
    // Study and patient are the same for each image, so images with different uids belong
    // together.
    img->setStudyInstanceUid(QStringLiteral("1.2.3.4"));
    img->setPatientName(QStringLiteral("DOE^JOHN"));
    img->setPatientID(QStringLiteral("P1"));
    return img;
}

LibLabelPtr TestRectangle(double left, double top, double width, double height)
{
    auto r = std::make_shared<LibLabel>();
    r->LabelType = LibLabel::RectangleLabel;
    r->Left = left;
    r->Top = top;
    r->Width = width;
    r->Height = height;
    return r;
}
