#include "platform/imagerender.h"
#include "platform/libimage.h"
#include "platform/libimagelist.h"
#include "platform/liberror.h"
#include "platform/libuidgenerator.h"
#include "acquisition/dicomhelpers.h"
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <set>

namespace {

PixelBuffer greyRamp(int w, int h, int bits = 12)
{
    PixelBuffer pb;
    pb.width = w;
    pb.height = h;
    pb.bitsStored = bits;
    pb.grey.resize(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pb.grey[size_t(y) * size_t(w) + size_t(x)] = quint16((x + y * w) % (1 << bits));
    return pb;
}

} // namespace

TEST(LibUid, NewUidsAreValidAndDistinct)
{
    std::set<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString uid = GetNewUID();
        EXPECT_TRUE(LibUidGenerator::isValidUid(uid)) << uid.toStdString();
        EXPECT_LE(uid.size(), 64);
        EXPECT_TRUE(seen.insert(uid).second);
    }
    EXPECT_FALSE(LibUidGenerator::isValidUid(QStringLiteral("1..2")));
    EXPECT_FALSE(LibUidGenerator::isValidUid(QStringLiteral(".1.2")));
    EXPECT_FALSE(LibUidGenerator::isValidUid(QStringLiteral("1.2.")));
    EXPECT_FALSE(LibUidGenerator::isValidUid(QStringLiteral("1.2/../3")));
    EXPECT_FALSE(LibUidGenerator::isValidUid(QString(65, QLatin1Char('1'))));
}

TEST(LibImageFile, WriteAndReadBackKeepsPixelsAndDisplayState)
{
    QTemporaryDir dir;
    LibImage img;
    img.SetPixels(greyRamp(37, 21));
    img.setSopInstanceUid(GetNewUID());
    img.AddAttribute(0x0019, 0x0020, 1.5);
    img.AddAttribute(0x0019, 0x0022, 3);
    img.AddAttribute(0x0019, 0x0019, QStringLiteral("Thorax"));
    const QString path = dir.filePath(QStringLiteral("a.dcm"));
    img.WriteFile(path);
    LibImageList list;
    LibImagePtr back = list.LoadFile(path);
    ASSERT_EQ(list.ItemCount(), 1);
    EXPECT_EQ(back->PixelWidth(), 37);
    EXPECT_EQ(back->PixelHeight(), 21);
    EXPECT_EQ(back->TransferSyntaxUid(), QStringLiteral("1.2.840.10008.1.2.1"));
    EXPECT_DOUBLE_EQ(back->FindAttribute(0x0019, 0x0020).toDouble(), 1.5);
    EXPECT_EQ(back->FindAttribute(0x0019, 0x0022).toInt(), 3);
    EXPECT_EQ(back->FindAttribute(0x0019, 0x0019).toText(), QStringLiteral("Thorax"));
    EXPECT_EQ(back->Pixels()->grey, img.Pixels()->grey);
    EXPECT_FALSE(back->FindAttribute(0x0010, 0x0010).IsPresent());
    EXPECT_TRUE(back->FindAttribute(0x0010, 0x0010).AttributeValue().isNull());
}
