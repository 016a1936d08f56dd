/*
 * Checks how a picture file becomes a DICOM image: which attributes it gets, how many bits are
 * stored, where the display window lies and what happens when the picture can't be read. The
 * fixture fills the shared settings, panel state and patient rows that creation reads, and puts
 * them back afterwards. Most tests write a small picture, create the image, save it and read it
 * back, so they judge the file and not the object in memory. The last tests call the small helper
 * functions directly, without the fixture.
 */
#include "acquisition/dicomimagecreator.h"
#include "core/panelstate.h"
#include "core/settings.h"
#include "database/currentpatient.h"
#include "platform/liberror.h"
#include "platform/libimage.h"
#include "platform/raw2tiff.h"
#include "tests/support/dicomcheck.h"
#include "tests/support/testenv.h"
#include "tests/support/testpictures.h"
#include "pictureimport.h"
#include "viewer/bodypartpresets.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLocale>
#include <QtEndian>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <cmath>
#include <functional>
#include <vector>

namespace {

// A 16 x 8 grey TIFF of 16 bits: 5 pixels at 1000 (the minimum), 100 at 2000, 20 at 2505,
// 2 at 2800 and 1 at 3000 (the maximum). Range 2000; the exposure index is 150.5. Min-is-white as
// the panel's raw conversion writes it, unless told otherwise.
void writeTiff16(const QString &path, std::vector<quint16> px = {}, uint16_t photometric = PHOTOMETRIC_MINISWHITE)
{
    // The default counts add up to 128, one value for each of the 16 x 8 pixels. A caller's own
    // vector needs as many, because the sample function below reads up to index 127.
    if (px.empty()) {
        px.insert(px.end(), 5, 1000);
        px.insert(px.end(), 100, 2000);
        px.insert(px.end(), 20, 2505);
        // Two pixels are exactly 2 % of the peak of 100 and so do not count for the exposure
        // index. The last value that counts is 2505, and (2505 - 1000) / 10 gives 150.5.
        px.insert(px.end(), 2, 2800);
        px.insert(px.end(), 1, 3000);
    }
    TiffLayout t;
    t.width = 16;
    t.height = 8;
    t.photometric = photometric;
    t.rowsPerStrip = 8;
    // Holds px by reference, so it may be used only while this function runs.
    t.sample = [&px](int x, int y, int) { return px[size_t(y) * 16 + size_t(x)]; };
    ASSERT_TRUE(WriteTestTiff(path, t));
}

// An 8 x 4 Windows bitmap of 8 bits with a grey palette, values 10 to 200.
void writeGreyBmp(const QString &path)
{
    const int w = 8, h = 4;
    QByteArray palette, pixels;
    // A palette entry has four bytes, blue, green, red and a reserved one. Equal colours in each
    // entry make the palette grey, and value i is shown with brightness i.
    for (int i = 0; i < 256; ++i) { palette.append(char(i)); palette.append(char(i)); palette.append(char(i)); palette.append(char(0)); }
    // Only the first and the last pixel differ from 100, which fixes the range at 200 - 10 = 190.
    // A row of 8 bytes is already a multiple of four, so the bitmap needs no row padding.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels.append(char(y == 0 && x == 0 ? 10 : (y == 3 && x == 7 ? 200 : 100)));
    WriteTestFile(path, TestBmp(w, h, 8, palette, pixels));
}

// Red rises to 31 * 8 = 248 and green falls to 255 - 150 = 105, so the channels stay within a byte
// and clearly differ; the picture can't pass for a grey one.
void writeColourJpeg(const QString &path)
{
    QImage img(32, 16, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgb(x * 8, 255 - y * 10, 60));
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_TRUE(img.save(path, "JPG", 95));
}

// A missing file reads as empty text, so a check for a log line fails normally when no log was
// written.
QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Everything image creation reads besides its arguments.
class CreateDicomImageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        {
            // This probe folder is gone again before the test's own folder is made.
            TempProgramFolder probe(false);
            if (!PictureImportBuilt(probe.path()))
                GTEST_SKIP() << "the toolkit layer has no picture import yet";
        }
        // From here on there is something to restore. GoogleTest calls TearDown after a skipped
        // SetUp too, and without this flag it would overwrite the settings with the empty saved
        // ones.
        m_ready = true;
        m_oldLocale = QLocale();
        // German puts the day first in dates and uses a decimal comma. The birth date must be read
        // that way, while numbers such as 0.127 must still reach the file with a point.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        m_pf = std::make_unique<TempProgramFolder>(false);
        ProgramSettings &s = Settings();
        m_oldSettings = s;
        s.PaxScanIndex = 0;
        s.SOPClassUID = "1.2.840.10008.5.1.4.1.1.1.1";
        s.Modality_Handle = "DX";
        // The literal is split because a hex escape takes every hex digit that follows, and the d
        // would become part of it.
        s.Institution = QString::fromUtf8("Tierklinik S\xc3\xbc" "d");
        s.PixelPitch = "0.127";
        m_oldSerial = PanelState().PanelSerialNumber;
        PanelState().PanelSerialNumber = "4711";
        PatientRows &rows = PatientFields();
        rows.setText(PatientRows::LastName, QString::fromUtf8("M\xc3\xbcl^ler"));
        rows.setText(PatientRows::PatientID, "P123");
        rows.setText(PatientRows::FirstName, "Re=x\\y");
        rows.setText(PatientRows::Birthdate, "12.03.2015");
        rows.setText(PatientRows::Sex, "M");
        rows.setText(PatientRows::Accessionnumber, "ACC1");
        rows.setText(PatientRows::Bodypart, "THORAX");
        rows.setText(PatientRows::Description, "Lateral view");

        QDir().mkpath(m_pf->file("LUT/Thorax"));
        QFile f(m_pf->file("LUT/Thorax/defaultwl.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The first line holds the width offset -250 and the level offset 40. The second comes
        // back as 1.2 in (0019,0020) and 7 in (0019,0021).
        f.write("-250 | 40\r\n12 | 7\r\n 3 \r\n 2 \r\n 1 \r\n 2 \r\n 2 \r\n 0 \r\n");
        f.close();

        // The body part is read when the creator asks, not now, so a test can still change
        // m_bodyPart after SetUp.
        m_creator.GetWindowOffset = [this] { return BodyPartPresets::ReadPreset(m_bodyPart); };
        // The study's date and time differ from those passed for the series, so a mix-up of the
        // two shows in the attributes.
        m_creator.CurrentStudyValues = [] { return DicomImageCreator::StudyValues{"20240102", "093000"}; };
    }

    void TearDown() override
    {
        if (!m_ready)
            return;
        Settings() = m_oldSettings;
        PanelState().PanelSerialNumber = m_oldSerial;
        PatientFields().clearValues();
        QLocale::setDefault(m_oldLocale);
        m_pf.reset();
    }

    // Creates the image of a picture and reads it back from the file it was written to.
    LibImagePtr createAndReread(const QString &picture, qint16 number = 7)
    {
        // The number lands in both the acquisition number and the instance number, and the 1 after
        // it in the series number. The two UIDs are those of the study and the series.
        LibImagePtr img = m_creator.CreateDicomImage(picture, number, 1, "1.2.3.4", "1.2.3.4.5", "20240103", "101500");
        if (!img) {
            // An ASSERT can't be used in a function that returns a value, so the failure is
            // recorded with the log text and null is returned. Callers must check for null before
            // they use the image.
            ADD_FAILURE() << readText(m_pf->file("Logs/Error.log")).toStdString();
            return nullptr;
        }
        // Kept in the fixture because some tests hand the written file to an outside tool or to
        // the IOD check.
        m_written = m_pf->file("dcmimg/" + img->SopInstanceUid() + ".dcm");
        QDir().mkpath(m_pf->file("dcmimg"));
        // The UID is that of explicit VR little endian, so each element is written with its value
        // representation.
        img->WriteFile(m_written, true, "1.2.840.10008.1.2.1");
        auto back = std::make_shared<LibImage>();
        back->ReadFile(m_written);
        return back;
    }

    // A null text means that the element must be absent, an empty text that it must be present
    // without a value. DICOM tells the two apart, so the tables must as well.
    struct Golden { quint16 group, element; const char *text; };
    static void expectTable(const LibImage &img, std::initializer_list<Golden> table)
    {
        for (const Golden &g : table) {
            const LibAttribute a = img.FindAttribute(g.group, g.element);
            // Adds the tag in hex to a failure message, which would otherwise not say which row of
            // the table failed.
            SCOPED_TRACE(QString("(%1,%2)").arg(g.group, 4, 16, QChar('0')).arg(g.element, 4, 16, QChar('0')).toStdString());
            if (!g.text) {
                EXPECT_FALSE(a.IsPresent());
                continue;
            }
            EXPECT_TRUE(a.IsPresent());
            // DICOM pads values to an even length, so blanks at the ends are no difference.
            EXPECT_EQ(a.Text().trimmed().toStdString(), QString::fromUtf8(g.text).toStdString());
        }
    }
    static double number(const LibImage &img, quint16 g, quint16 e) { return img.FindAttribute(g, e).toDouble(); }

    std::unique_ptr<TempProgramFolder> m_pf;
    DicomImageCreator m_creator;
    QString m_bodyPart = "Thorax";
    QString m_written;
    ProgramSettings m_oldSettings;
    QString m_oldSerial;
    QLocale m_oldLocale;
    bool m_ready = false;
};

} // namespace

// The full set of attributes for panel index 0. The highest value is 3000, which fits in 12 bits,
// so 12 are stored in 16 allocated. The picture is min-is-white, which gives MONOCHROME1 and an
// inverse presentation.
TEST_F(CreateDicomImageTest, Panel4030RTiffGoldenAttributes)
{
    writeTiff16(m_pf->file("scans/a.tif"));
    const LibImagePtr img = createAndReread(m_pf->file("scans/a.tif"));
    ASSERT_TRUE(img);
    expectTable(*img, {
        {0x0008, 0x0005, "ISO_IR 100"},
        {0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.1.1"},
        {0x0008, 0x0020, "20240102"},
        {0x0008, 0x0021, "20240103"},
        {0x0008, 0x0030, "093000"},
        {0x0008, 0x0031, "101500"},
        {0x0008, 0x0050, "ACC1"},
        {0x0008, 0x0060, "DX"},
        {0x0008, 0x0070, "Varian"},
        {0x0008, 0x0080, "Tierklinik S\xc3\xbc" "d"},
        {0x0008, 0x1030, "Lateral view"},
        {0x0008, 0x1090, "4030-R"},
        {0x0010, 0x0010, "M\xc3\xbcller^Rexy"},
        {0x0010, 0x0020, "P123"},
        {0x0010, 0x0030, "20150312"},
        {0x0010, 0x0040, "M"},
        {0x0010, 0x1020, ""},
        {0x0010, 0x1030, ""},
        {0x0010, 0x2180, ""},
        {0x0010, 0x21B0, ""},
        {0x0018, 0x0015, "THORAX"},
        {0x0018, 0x1000, "4711"},
        {0x0018, 0x1020, "Tavorin 1.0.0"},
        {0x0018, 0x1405, "150"}, // 150.5 rounded half to even
        {0x0020, 0x000D, "1.2.3.4"},
        {0x0020, 0x000E, "1.2.3.4.5"},
        {0x0020, 0x0011, "1"},
        {0x0020, 0x0012, "7"},
        {0x0020, 0x0013, "7"},
        {0x0028, 0x0004, "MONOCHROME1"},
        {0x0028, 0x0030, "0.127\\0.127"},
        {0x0028, 0x0100, "16"},
        {0x0028, 0x0101, "12"},
        {0x0028, 0x0102, "11"},
        {0x0019, 0x0019, "Thorax"},
        {0x0019, 0x0024, "Original"},
        {0x0019, 0x0025, "2000"},
        // A DX image for presentation, complete.
        {0x0008, 0x0008, "ORIGINAL\\PRIMARY"},
        {0x0008, 0x0068, "FOR PRESENTATION"},
        {0x0028, 0x1040, "LIN"},
        {0x0028, 0x1041, "1"},
        {0x0028, 0x1052, "0"},
        {0x0028, 0x1053, "1"},
        {0x0028, 0x1054, "US"},
        {0x2050, 0x0020, "INVERSE"},
        {0x0028, 0x2110, "00"},
        {0x0028, 0x0301, "NO"},
        {0x0018, 0x1164, "0.127\\0.127"},
        {0x0020, 0x0062, "U"},
        {0x0020, 0x0020, "L\\F"},
        {0x0018, 0x7004, "SCINTILLATOR"},
        {0x0008, 0x0090, ""},
        {0x0020, 0x0010, ""},
        {0x0008, 0x2218, ""},
        {0x0040, 0x0555, ""},
    });
    // Range + 1 plus the width offset; half the range plus the level offset (1040) would leave
    // the window over less than half of the values 1000..3000: its centre moves just far enough.
    EXPECT_DOUBLE_EQ(number(*img, 0x0028, 0x1051), 2001 - 250);
    // Worked out: a width of 1751 around 1040 would end at 1915.5 and cover only 915.5 of the 2001
    // values. Half of them is 1000.5, so the window's upper end must reach 2000.5, which puts the
    // centre at 1125.
    EXPECT_DOUBLE_EQ(number(*img, 0x0028, 0x1050), 2000.5 - 1751 / 2.0);
    EXPECT_DOUBLE_EQ(number(*img, 0x0019, 0x0020), 1.2);
    EXPECT_EQ(img->FindAttribute(0x0019, 0x0021).toInt(), 7);
    EXPECT_EQ(img->FindAttribute(0x0019, 0x0022).toInt(), 1);
    EXPECT_EQ(img->FindAttribute(0x0019, 0x0023).toInt(), 2);
    // Acquisition and content date and time: one reading of the clock, today.
    EXPECT_EQ(img->AttributeText(0x0008, 0x0022), QDate::currentDate().toString("yyyyMMdd"));
    // Both dates must agree, and so must both times below; reading the clock twice could put them
    // on either side of a second or of midnight.
    EXPECT_EQ(img->AttributeText(0x0008, 0x0023), img->AttributeText(0x0008, 0x0022));
    EXPECT_EQ(img->AttributeText(0x0008, 0x0032).size(), 6);
    EXPECT_EQ(img->AttributeText(0x0008, 0x0033), img->AttributeText(0x0008, 0x0032));
    EXPECT_EQ(PatientRow8Text(*img), "Lateral view");
    // The preset stays with the creator for the import's automatic filter.
    EXPECT_EQ(m_creator.LastPreset.AutoFilter, 2);
    EXPECT_EQ(m_creator.LastPreset.Name, "Thorax");
}

// The same values as in the test above would fit in 12 bits here too. Only panel index 0 narrows
// them, so index 1 keeps all 16.
TEST_F(CreateDicomImageTest, Panel4030EKeepsTheImportedBits)
{
    Settings().PaxScanIndex = 1;
    writeTiff16(m_pf->file("scans/b.tiff"));
    const LibImagePtr img = createAndReread(m_pf->file("scans/b.tiff"));
    ASSERT_TRUE(img);
    expectTable(*img, {
        {0x0008, 0x1090, "4030-E"},
        {0x0028, 0x0004, "MONOCHROME1"},
        {0x0028, 0x0100, "16"},
        {0x0028, 0x0101, "16"},
        {0x0028, 0x0102, "15"},
        {0x0018, 0x1405, "150"},
        {0x0028, 0x0030, "0.127\\0.127"},
    });
}

// A 16-bit picture with values above 12 bits at the 4030R keeps its 16 bits stored: 12 would cut
// the values (a sawtooth on screen).
TEST_F(CreateDicomImageTest, Panel4030RKeepsSixteenBitsForLargerValues)
{
    // The first four rows are 1000 and the last four 4196, just above the 12-bit limit of 4095.
    // The range is therefore 4196 - 1000 = 3196.
    std::vector<quint16> px(128, 1000);
    std::fill(px.begin() + 64, px.end(), quint16(4096 + 100));
    writeTiff16(m_pf->file("scans/w.tif"), px);
    const LibImagePtr img = createAndReread(m_pf->file("scans/w.tif"));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->MinimumPixelValue(false), 1000);
    EXPECT_EQ(img->MaximumPixelValue(false), 4196);
    expectTable(*img, {{0x0028, 0x0101, "16"}, {0x0028, 0x0102, "15"}, {0x0019, 0x0025, "3196"}});
    // The last pixel, one of the large values, must come back whole; cut to 12 bits it would be
    // 100.
    EXPECT_EQ(img->Pixels()->grey[127], 4196);
    // At 4095 the 12 bits still hold every value.
    std::fill(px.begin() + 64, px.end(), quint16(4095));
    writeTiff16(m_pf->file("scans/x.tif"), px);
    const LibImagePtr twelve = createAndReread(m_pf->file("scans/x.tif"));
    ASSERT_TRUE(twelve);
    expectTable(*twelve, {{0x0028, 0x0101, "12"}, {0x0028, 0x0102, "11"}});
    EXPECT_EQ(twelve->MaximumPixelValue(false), 4095);
}

// Without a panel there is no model name and no narrowing to 12 bits, but the exposure index is
// still worked out from the pixels. The upper-case extension must be accepted as well.
TEST_F(CreateDicomImageTest, NoPanelWritesNoModel)
{
    Settings().PaxScanIndex = -1;
    writeTiff16(m_pf->file("scans/c.TIF"));
    const LibImagePtr img = createAndReread(m_pf->file("scans/c.TIF"));
    ASSERT_TRUE(img);
    expectTable(*img, {{0x0008, 0x1090, nullptr}, {0x0028, 0x0101, "16"}, {0x0018, 0x1405, "150"}});
}

// The panel index is still 0, so the model is written, but a picture of 8 bits is not widened to
// 12. Low values are dark in a bitmap, hence the identity presentation.
TEST_F(CreateDicomImageTest, GreyBitmapKeepsItsEightBits)
{
    writeGreyBmp(m_pf->file("scans/d.bmp"));
    const LibImagePtr img = createAndReread(m_pf->file("scans/d.bmp"));
    ASSERT_TRUE(img);
    expectTable(*img, {
        {0x0008, 0x1090, "4030-R"},
        {0x0028, 0x0004, "MONOCHROME2"}, // a bitmap's low values are dark
        {0x2050, 0x0020, "IDENTITY"},
        {0x0028, 0x1041, "-1"},
        {0x0028, 0x0100, "8"},
        {0x0028, 0x0101, "8"},
        {0x0028, 0x0102, "7"},
        {0x0019, 0x0025, "190"},
        {0x0028, 0x0030, "0.127\\0.127"},
    });
    // The preset's width offset (-250) would leave a width of 1: the window keeps half the range.
    EXPECT_DOUBLE_EQ(number(*img, 0x0028, 0x1050), 95 + 40);
    // Range + 1 is 191, and 191 - 250 is below zero, so the width is raised to half, 95.5. Around
    // 135 that covers 87.25 to 182.75, all within the values 10 to 200, and the centre does not
    // have to move.
    EXPECT_DOUBLE_EQ(number(*img, 0x0028, 0x1051), 191 / 2.0);
}

// A colour picture does not come from the panel, so model, exposure index and pixel spacing must
// be absent even though a panel is set. Patient, study and display-state attributes are written as
// for a grey one.
TEST_F(CreateDicomImageTest, ColourJpegGetsNoGreyAttributes)
{
    writeColourJpeg(m_pf->file("scans/e.jpg"));
    const LibImagePtr img = createAndReread(m_pf->file("scans/e.jpg"));
    ASSERT_TRUE(img);
    EXPECT_NE(img->AttributeText(0x0028, 0x0004).left(10), "MONOCHROME");
    expectTable(*img, {
        {0x0008, 0x1090, nullptr},
        {0x0018, 0x1405, nullptr},
        {0x0028, 0x0030, nullptr},
        {0x0028, 0x0101, "8"},
        {0x0010, 0x0010, "M\xc3\xbcller^Rexy"},
        {0x0008, 0x0020, "20240102"},
        {0x0019, 0x0019, "Thorax"},
        {0x0019, 0x0024, "Original"},
    });
    // DX allows no colour: a colour picture is a secondary capture.
    expectTable(*img, {
        {0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.7"},
        {0x0008, 0x0064, "WSD"},
        {0x0008, 0x0068, nullptr},
        {0x2050, 0x0020, nullptr},
        {0x0028, 0x2110, "01"}, // it came through JPEG
        {0x0028, 0x2114, "ISO_10918_1"},
    });
    // JPEG loses detail, so the exact range can't be foretold. The test asks only that there is
    // one and that the window is at least half as wide.
    const double range = img->AttributeText(0x0019, 0x0025).toDouble();
    EXPECT_GT(range, 0);
    EXPECT_GE(number(*img, 0x0028, 0x1051), (range + 1) / 2);
}

TEST_F(CreateDicomImageTest, MissingPresetAndEmptyRows)
{
    // No preset exists under this name, so all offsets are zero. The window becomes the plain 2001
    // wide around 1000; it ends at 2000.5 and covers exactly half of the values, so it is not
    // moved.
    m_bodyPart = "Nowhere";
    PatientRows &rows = PatientFields();
    rows.setText(PatientRows::Accessionnumber, "");
    rows.setText(PatientRows::Bodypart, "");
    rows.setText(PatientRows::Description, "");
    // A date that can't be parsed must leave the birth date present but empty, and must not stop
    // the image.
    rows.setText(PatientRows::Birthdate, "not a date");
    rows.setText(PatientRows::FirstName, "");
    writeTiff16(m_pf->file("scans/f.tif"));
    const LibImagePtr img = createAndReread(m_pf->file("scans/f.tif"));
    ASSERT_TRUE(img);
    expectTable(*img, {
        {0x0008, 0x0050, ""}, // Type 2: present, empty
        {0x0018, 0x0015, nullptr},
        {0x0008, 0x1030, nullptr},
        {0x0010, 0x0030, ""},
        {0x0010, 0x0010, "M\xc3\xbcller^"}, // the separator stays, so readers find both parts
        {0x0019, 0x0019, ""},
        {0x0019, 0x0024, "Original"},
    });
    EXPECT_DOUBLE_EQ(number(*img, 0x0019, 0x0020), 0);
    EXPECT_EQ(img->FindAttribute(0x0019, 0x0021).toInt(), 0);
    EXPECT_EQ(img->FindAttribute(0x0019, 0x0022).toInt(), 0);
    EXPECT_EQ(img->FindAttribute(0x0019, 0x0023).toInt(), 0);
    EXPECT_DOUBLE_EQ(number(*img, 0x0028, 0x1050), 1000);
    EXPECT_DOUBLE_EQ(number(*img, 0x0028, 0x1051), 2001);
    // A preset that was not found counts as a default one, not as the last one that was.
    EXPECT_EQ(m_creator.LastPreset, BodyPartPreset());
}

TEST_F(CreateDicomImageTest, MissingOrBrokenPictureGivesNoImage)
{
    // A value that the preset file does not give, so it shows whether a failed creation has
    // touched the preset.
    m_creator.LastPreset.AutoFilter = 3;
    EXPECT_FALSE(m_creator.CreateDicomImage(m_pf->file("scans/none.tif"), 1, 1, "1.2", "1.2.3", "20240101", "000000"));
    EXPECT_TRUE(readText(m_pf->file("Logs/Error.log")).contains("File does not exists " + m_pf->file("scans/none.tif") + " (import failed)"));
    EXPECT_EQ(m_creator.LastPreset.AutoFilter, 3); // no preset read for an image that never was

    // No picture has been written in this test yet, so the folder is still missing, and opening a
    // file does not create it.
    QDir().mkpath(m_pf->file("scans"));
    QFile f(m_pf->file("scans/broken.tif"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The extension is a valid one, so this failure comes from the content, unlike the missing
    // file above.
    f.write("this is no picture");
    f.close();
    EXPECT_FALSE(m_creator.CreateDicomImage(m_pf->file("scans/broken.tif"), 1, 1, "1.2", "1.2.3", "20240101", "000000"));
    EXPECT_TRUE(readText(m_pf->file("Logs/Error.log")).contains("MainForm CreateDicomImage"));
}

// A picture whose header declares far more pixels than it holds gives no image and a log line;
// the watcher then sets it aside.
TEST_F(CreateDicomImageTest, OversizePictureHeaderGivesNoImage)
{
    const QString path = m_pf->file("scans/huge.tif");
    // 60000 x 60000 pixels of 16 bits declared, one row written.
    TiffLayout t;
    // The declared size would need 60000 * 60000 * 2 bytes, about 7.2 GB. A single row written
    // keeps the test file itself small.
    t.width = 60000;
    t.height = 60000;
    t.photometric = PHOTOMETRIC_MINISWHITE;
    t.compression = COMPRESSION_ADOBE_DEFLATE;
    t.rowsPerStrip = 64;
    t.rowsWritten = 1;
    ASSERT_TRUE(WriteTestTiff(path, t));
    EXPECT_FALSE(m_creator.CreateDicomImage(path, 1, 1, "1.2", "1.2.3", "20240101", "000000"));
    const QString log = readText(m_pf->file("Logs/Error.log"));
    // The log names the declared size, so the refusal can be traced to the header.
    EXPECT_TRUE(log.contains("60000 x 60000")) << log.toStdString();
    EXPECT_TRUE(log.contains("MainForm CreateDicomImage")) << log.toStdString();
}

TEST_F(CreateDicomImageTest, WrittenFileParsesWithMetaHeaderAndExplicitLittleEndian)
{
    // Reads the file with a separate DICOM toolkit, because an error made alike in writing and
    // reading would pass unnoticed in the other tests.
    const QString dcmdump = QStandardPaths::findExecutable("dcmdump");
    if (dcmdump.isEmpty())
        GTEST_SKIP() << "dcmdump not installed";
    writeTiff16(m_pf->file("scans/g.tif"));
    ASSERT_TRUE(createAndReread(m_pf->file("scans/g.tif")));
    QProcess p;
    // The option keeps very long values such as the pixel data from being loaded; only the
    // attributes matter here.
    p.start(dcmdump, {"-M", m_written});
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString out = QString::fromLatin1(p.readAllStandardOutput());
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_TRUE(out.contains("# Dicom-Meta-Information-Header")) << out.toStdString();
    EXPECT_TRUE(out.contains("(0002,0010) UI =LittleEndianExplicit")) << out.toStdString();
    EXPECT_TRUE(out.contains("(0002,0002) UI =DigitalXRayImageStorageForPresentation")) << out.toStdString();
    EXPECT_TRUE(out.contains("# Used TransferSyntax: Little Endian Explicit")) << out.toStdString();
    // The display-state group carries its own value representations.
    for (const char *line : {"(0019,0019) LO [Thorax]", "(0019,0020) FD 1.2", "(0019,0021) SL 7", "(0019,0022) SL 1",
                             "(0019,0023) SL 2", "(0019,0024) LO [Original]", "(0019,0025) LO [2000]",
                             "(0008,0005) CS [ISO_IR 100]", "(0028,0030) DS [0.127\\0.127]", "(0018,1405) IS [150]"})
        EXPECT_TRUE(out.contains(line)) << line << "\n" << out.toStdString();
}

TEST_F(CreateDicomImageTest, DisplayStateGroupSurvivesAnImplicitReencoding)
{
    const QString dcmconv = QStandardPaths::findExecutable("dcmconv");
    if (dcmconv.isEmpty())
        GTEST_SKIP() << "dcmconv not installed";
    writeTiff16(m_pf->file("scans/h.tif"));
    ASSERT_TRUE(createAndReread(m_pf->file("scans/h.tif")));
    // A peer that stores implicit VR little endian: the private elements lose their VRs.
    const QString implicitFile = m_pf->file("implicit.dcm");
    QProcess p;
    p.start(dcmconv, {"+ti", m_written, implicitFile});
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    LibImage back;
    back.ReadFile(implicitFile);
    // Implicit files store just tag and length, and a private group is in no public dictionary.
    // Reading must therefore supply the types itself, for instance to get 1.2 back from the eight
    // bytes of a double.
    EXPECT_EQ(back.FindAttribute(0x0019, 0x0019).toText(), "Thorax");
    EXPECT_DOUBLE_EQ(back.FindAttribute(0x0019, 0x0020).toDouble(), 1.2);
    EXPECT_EQ(back.FindAttribute(0x0019, 0x0021).toInt(), 7);
    EXPECT_EQ(back.FindAttribute(0x0019, 0x0022).toInt(), 1);
    EXPECT_EQ(back.FindAttribute(0x0019, 0x0023).toInt(), 2);
    EXPECT_EQ(back.FindAttribute(0x0019, 0x0024).toText(), "Original");
    EXPECT_EQ(back.FindAttribute(0x0019, 0x0025).toText(), "2000");
}

// Creates two images from one picture, in the same study and series. The fixture names files by
// the instance UID, so with equal UIDs the second image would overwrite the first.
TEST_F(CreateDicomImageTest, EveryImageGetsItsOwnInstanceUid)
{
    writeTiff16(m_pf->file("scans/i.tif"));
    const LibImagePtr a = m_creator.CreateDicomImage(m_pf->file("scans/i.tif"), 1, 1, "1.2", "1.2.3", "20240101", "000000");
    const LibImagePtr b = m_creator.CreateDicomImage(m_pf->file("scans/i.tif"), 2, 1, "1.2", "1.2.3", "20240101", "000000");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->SopInstanceUid(), b->SopInstanceUid());
    EXPECT_FALSE(a->SopInstanceUid().isEmpty());
    EXPECT_EQ(b->AttributeText(0x0020, 0x0013), "2");
}

namespace {

// One picture of each kind the import takes, a left-to-right ramp, and how it looks: darkToLight
// when its left edge is shown darker than its right one.
struct PictureCase
{
    // Also the file name, so its extension decides how the picture is imported.
    const char *name;
    std::function<void(const QString &)> write;
    bool darkToLight;
    const char *photometric;
    // Compared as text with the stored attribute, as is the photometric above.
    const char *bitsStored;
    // Decides which SOP class is expected, and leaves out the window check, which is made for grey
    // images only.
    bool colour;
};

void writeQtPicture(const QString &path, const char *format, bool colour)
{
    QImage img(40, 12, colour ? QImage::Format_RGB32 : QImage::Format_Grayscale8);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            // In colour the mean of the three channels rises from about 88 at v = 10 to 165 at v =
            // 240, so the colour picture also runs from dark to light.
            const int v = Ramp(x, img.width(), 10, 240);
            img.setPixel(x, y, colour ? qRgb(v, v / 2, 255 - v / 2) : qRgb(v, v, v));
        }
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_TRUE(img.save(path, format, 95));
}

std::vector<PictureCase> pictureCases()
{
    // Returns a writer that runs only later, in the test's loop. It copies the four arguments,
    // since they no longer exist by then.
    auto tiff = [](int bits, int photometric, int lo, int hi) {
        return [=](const QString &path) {
            TiffLayout t;
            t.width = 40;
            t.height = 12;
            t.bitsPerSample = bits;
            t.photometric = photometric;
            t.sample = [=](int x, int, int) { return Ramp(x, 40, lo, hi); };
            ASSERT_TRUE(WriteTestTiff(path, t));
        };
    };
    return {
        // The panel's frame as its raw conversion writes it: min-is-white, low values light.
        {"panel.tif", [](const QString &path) {
             // The ramp ends at 4000, below 4095, which makes this the one case expected with 12
             // bits. The bytes are put in little-endian order whatever the machine's own order is.
             std::vector<quint16> raw;
             for (int y = 0; y < 12; ++y)
                 for (int x = 0; x < 40; ++x)
                     raw.push_back(qToLittleEndian(Ramp(x, 40, 100, 4000)));
             // The raw file is opened before anything else has made the folder.
             QDir().mkpath(QFileInfo(path).absolutePath());
             QFile f(path + ".raw");
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(reinterpret_cast<const char *>(raw.data()), qint64(raw.size() * 2));
             f.close();
             // The raw file carries an extra suffix, so the converted picture gets the name and
             // extension of the case.
             ASSERT_EQ(RAW2TIFF(path + ".raw", path, 40, 12, 16, 1, 0), 1);
         }, false, "MONOCHROME1", "12", false},
        {"white16.tif", tiff(16, PHOTOMETRIC_MINISWHITE, 100, 50000), false, "MONOCHROME1", "16", false},
        {"deep.tif", tiff(16, PHOTOMETRIC_MINISBLACK, 200, 60000), true, "MONOCHROME2", "16", false},
        {"grey8.tiff", tiff(8, PHOTOMETRIC_MINISBLACK, 5, 250), true, "MONOCHROME2", "8", false},
        {"white8.tif", tiff(8, PHOTOMETRIC_MINISWHITE, 5, 250), false, "MONOCHROME1", "8", false},
        {"grey.jpeg", [](const QString &p) { writeQtPicture(p, "JPG", false); }, true, "MONOCHROME2", "8", false},
        {"grey.bmp", [](const QString &p) { writeQtPicture(p, "BMP", false); }, true, "MONOCHROME2", "8", false},
        {"colour.jpg", [](const QString &p) { writeQtPicture(p, "JPG", true); }, true, "RGB", "8", true},
    };
}

// Mean brightness of a column of what the image shows (its window and photometric applied).
double shownColumn(const LibImage &img, int x)
{
    // Stored values alone don't tell how a picture looks, since a low one is light in MONOCHROME1
    // and dark in MONOCHROME2. Only the rendered picture can be compared across the cases.
    const LibImagePtr shown = img.RenderWithLabels(8, 1, false, 1.0);
    const auto px = shown->Pixels();
    double sum = 0;
    for (int y = 0; y < px->height; ++y) {
        const size_t i = size_t(y) * size_t(px->width) + size_t(x);
        // Colour pixels lie as three bytes in a row, so their index is tripled and the three
        // channels averaged. Grey ones are taken as they are.
        sum += px->isColour() ? (px->rgb[i * 3] + px->rgb[i * 3 + 1] + px->rgb[i * 3 + 2]) / 3.0 : px->grey[i];
    }
    return sum / px->height;
}

} // namespace

// Every kind of picture becomes an image that passes the IOD check of its class, keeps its depth
// and tones, and shows dark-to-light the way the picture did.
TEST_F(CreateDicomImageTest, EveryPictureKindPassesTheIodCheckAndLooksAsItDid)
{
    for (const PictureCase &c : pictureCases()) {
        // Names the picture in every failure below, as all the cases share the same checks.
        SCOPED_TRACE(c.name);
        const QString path = m_pf->file(QString("scans/") + c.name);
        c.write(path);
        const LibImagePtr img = createAndReread(path);
        ASSERT_TRUE(img);
        // Reads the file that createAndReread has just written, so it must come after that call.
        const QStringList errors = DicomIodErrors(m_written);
        EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
        EXPECT_EQ(img->AttributeText(0x0028, 0x0004), c.photometric);
        EXPECT_EQ(img->AttributeText(0x0028, 0x0101), c.bitsStored);
        EXPECT_EQ(img->AttributeText(0x0008, 0x0016),
                  c.colour ? "1.2.840.10008.5.1.4.1.1.7" : "1.2.840.10008.5.1.4.1.1.1.1");
        const double left = shownColumn(*img, 0), right = shownColumn(*img, img->PixelWidth() - 1);
        if (c.darkToLight)
            EXPECT_LT(left, right);
        else
            EXPECT_GT(left, right);
        // The window lies over at least half of the values.
        const double lo = img->MinimumPixelValue(false), hi = img->MaximumPixelValue(false);
        const double w = number(*img, 0x0028, 0x1051), ce = number(*img, 0x0028, 0x1050);
        if (!c.colour) {
            // The overlap of window and values, with hi + 1 as the end because hi itself counts.
            // For panel.tif the window runs from 164.5 to 3815.5 within 100 to 4001, so it covers
            // 3651 where 1950.5 are needed. The 0.01 allows for rounding in the stored text.
            EXPECT_GE(std::min(hi + 1, ce + w / 2) - std::max(lo, ce - w / 2), (hi - lo + 1) / 2 - 0.01);
        }
    }
}

TEST(HistogramUpperLimit, Table)
{
    // The threshold is 2 % of the highest count, rounded half to even. The result is a tenth of
    // the index of the last bin whose count lies above it, not equal to it. In the last row the 14
    // empty bins do not end the search: the 9 at index 15 gives 1.5.
    struct Case { std::vector<qint32> counts; double result; } cases[] = {
        {{0, 5, 100, 3, 2}, 0.3},   // peak 100, threshold 2
        {{}, 0.0},
        {{0, 0, 0}, 0.0},           // threshold 0, no count above it
        {{1}, 0.0},
        {{0, 0, 7}, 0.2},
        {{125, 3, 3}, 0.2},         // 2.5 rounds to 2 (half to even): 3 counts
        {{175, 4, 0}, 0.0},         // 3.5 rounds to 4: 4 does not count
        {{100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}, 1.5},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(GetHistogramUpperLimit(c.counts), c.result) << c.counts.size();
}

TEST(CreationHelpers, PictureKinds)
{
    // Only the last extension of the file name counts, in any case. A dot in a folder name is not
    // one, and a picture already renamed to .done is no longer a picture.
    struct Case { const char *path; const char *kind; } cases[] = {
        {"/s/a.tif", "TIF"}, {"/s/a.TIFF", "TIF"}, {"/s/a.jpg", "JPG"}, {"/s/a.Jpeg", "JPG"}, {"/s/a.bmp", "BMP"},
        {"/s/a.png", ""}, {"/s/noext", ""}, {"/s.d/noext", ""}, {"/s/a.tif.done", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DicomImageCreator::PictureKind(c.path), c.kind) << c.path;
}

TEST(CreationHelpers, PersonNamesBirthDatesAndIntegerStrings)
{
    // The DICOM separators are removed and not replaced, so the letters around them close up.
    EXPECT_EQ(PersonNameComponent("a^b=c\\d"), "abcd");
    EXPECT_EQ(PersonNameComponent("O'Neil-Smith"), "O'Neil-Smith");
    const QLocale old;
    // The dotted form needs a German locale; the ISO form is accepted under it too. Text that is
    // no date gives an empty string.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(DicomBirthDate("12.03.2015"), "20150312");
    EXPECT_EQ(DicomBirthDate("2015-03-12"), "20150312");
    EXPECT_EQ(DicomBirthDate(""), "");
    EXPECT_EQ(DicomBirthDate("unknown"), "");
    // Put back before the rest of the test, since the default locale holds for the whole process.
    QLocale::setDefault(old);
    // Exact halves go to the even neighbour, so 1.5 and 2.5 both give 2, while 150.5 gives 150 and
    // 151.5 gives 152. Other values go to the nearest integer.
    struct Case { double v; const char *text; } cases[] = {
        {0.5, "0"}, {1.5, "2"}, {2.5, "2"}, {150.5, "150"}, {151.5, "152"}, {0.3, "0"}, {12.7, "13"}, {0, "0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IntegerStringHalfEven(c.v), c.text) << c.v;
}
