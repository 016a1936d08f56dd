#include "platform/dicomcharset.h"
#include "platform/libimage.h"
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcspchrs.h>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// The bytes of an element as they lie in the data set.
QByteArray rawValue(const LibImage &image, const DcmTagKey &key)
{
    const char *s = nullptr;
    if (image.dataset()->findAndGetString(key, s).bad() || !s)
        return QByteArray();
    return QByteArray(s);
}

} // namespace

// Each text goes out in the narrowest of the two sets that holds everything in the data set, and
// comes back as it was written, also after a round trip through a file.
TEST(DicomCharset, TextsGoOutAsLatin1OrUtf8AndComeBackTheSame)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case
    {
        const char *what;
        QString name;
        QString comment;
        QString charset;
    } cases[] = {
        {"plain ASCII", "Smith^John", "", "ISO_IR 100"},
        {"Latin-1 umlauts", QString::fromUtf8("Müller^Jörg"), QString::fromUtf8("Größe ok"), "ISO_IR 100"},
        {"Polish name", QString::fromUtf8("Łukasz^Żółć"), "", "ISO_IR 192"},
        // The Latin-1 name written first is converted when a later text needs UTF-8.
        {"Latin-1 name, Cyrillic comment", QString::fromUtf8("Müller^Jörg"), QString::fromUtf8("Рентген"), "ISO_IR 192"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LibImage image;
        image.setPatientName(c.name);
        if (!c.comment.isEmpty())
            image.AddAttribute(0x0020, 0x4000, c.comment);
        EXPECT_EQ(image.AttributeText(0x0008, 0x0005), c.charset);
        EXPECT_EQ(image.PatientName(), c.name);
        const QByteArray expected = c.charset == "ISO_IR 192" ? c.name.toUtf8() : c.name.toLatin1();
        EXPECT_EQ(rawValue(image, DCM_PatientName), expected);

        const QString path = dir.filePath(QString::fromLatin1(c.what).replace(' ', '_') + ".dcm");
        image.setSopInstanceUid("1.2.3.4");
        image.WriteFile(path);
        LibImage back;
        back.ReadFile(path);
        EXPECT_EQ(back.PatientName(), c.name);
        EXPECT_EQ(back.AttributeText(0x0020, 0x4000), c.comment);
        EXPECT_EQ(back.AttributeText(0x0008, 0x0005), c.charset);
    }
}

// Texts of a peer are read by the peer's own set; writing a text the set cannot hold moves the
// whole data set to UTF-8 without spoiling what was there.
TEST(DicomCharset, ForeignSetsAreDecodedAndConvertedWhenWrittenTo)
{
    if (!DcmSpecificCharacterSet::isConversionAvailable())
        GTEST_SKIP() << "the toolkit has no character set conversion";
    struct Case
    {
        const char *charset;
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"ISO_IR 144", QByteArray("\xB8\xD2\xD0\xDD\xDE\xD2^\xB8\xD2\xD0\xDD"), QString::fromUtf8("Иванов^Иван")},
        {"ISO_IR 100", QByteArray("M\xFCller^J\xF6rg"), QString::fromUtf8("Müller^Jörg")},
        {"ISO_IR 192", QByteArray("\xC5\x81ukasz^\xC5\xBB\xC3\xB3\xC5\x82\xC4\x87"), QString::fromUtf8("Łukasz^Żółć")},
        {"ISO_IR 148", QByteArray("Y\xFDlmaz"), QString::fromUtf8("Yılmaz")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.charset);
        auto ds = std::make_unique<DcmDataset>();
        ds->putAndInsertString(DCM_SpecificCharacterSet, c.charset);
        ds->putAndInsertString(DCM_PatientName, c.bytes.constData());
        LibImagePtr image = LibImage::fromDataset(std::move(ds));
        EXPECT_EQ(image->PatientName(), c.text);

        image->AddAttribute(0x0020, 0x4000, QString::fromUtf8("Ärger"));
        EXPECT_EQ(image->PatientName(), c.text);
        EXPECT_EQ(image->AttributeText(0x0020, 0x4000), QString::fromUtf8("Ärger"));
        const QString cs = image->AttributeText(0x0008, 0x0005);
        EXPECT_TRUE(cs == "ISO_IR 192" || (cs == "ISO_IR 100" && QByteArray(c.charset) == "ISO_IR 100")) << cs.toStdString();
    }
}
