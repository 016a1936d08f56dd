/*
 * Exercises the image class from identifiers and attributes over files, imports and rendering to
 * copies, histograms and labels. Most tests build a small PixelBuffer with values that follow from
 * a formula, put it into a LibImage, take it through a file, an import or an edit, and compare
 * pixels, range and window with values worked out independently. Decoded pixels are cached and
 * shared between images, so several tests compare buffer addresses to tell a kept buffer from a
 * newly decoded one. Failures are expected as LibError, and tests that use outside command-line
 * tools look for them first.
 */
#include "acquisition/dicomhelpers.h"
#include "platform/imagerender.h"
#include "platform/liberror.h"
#include "platform/libimage.h"
#include "platform/libimagelist.h"
#include "platform/libuidgenerator.h"
#include "platform/viewtransform.h"
#include "tests/support/testenv.h"
#include "tests/support/testpictures.h"
#include "tests/support/testimages.h"
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <set>

namespace {

PixelBuffer greyRamp(int w, int h, int bits = 12)
{
    // Each pixel holds its own index, wrapping at 2 to the power of bits, so a shifted or swapped
    // pixel shows. At width 50 the pixel (5, 7) holds 355; at 12 bits index 4096 starts again at
    // 0.
    return GreyPixels(w, h, bits, [w, bits](int x, int y) { return (x + y * w) % (1 << bits); });
}

// A dark image with one bright pixel block in the top-left corner.
PixelBuffer brightCorner(int w, int h)
{
    PixelBuffer pb;
    pb.width = w;
    pb.height = h;
    pb.bitsStored = 12;
    pb.grey.assign(size_t(w) * size_t(h), 100);
    // Rows follow each other from the top, so index 0 is the pixel (0, 0). 4000 still fits 12
    // bits.
    pb.grey[0] = 4000;
    return pb;
}

// True only if the tool started, ended within 30 seconds, did not crash and returned 0. The output
// is filled in once the tool has ended, also when it failed, with standard output before standard
// error.
bool runTool(const QString &tool, const QStringList &args, QString *out = nullptr)
{
    QProcess p;
    p.start(tool, args);
    if (!p.waitForFinished(30000))
        return false;
    if (out)
        *out = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool haveTool(const QString &tool) { return !QStandardPaths::findExecutable(tool).isEmpty(); }

// Gives the pixels the identity a DICOM file needs: a fresh instance UID, the digital X-ray class
// and the modality. The umlauts in the name exercise the character set on the way through files,
// and later tests rely on the patient ID 110.
LibImagePtr makeImage(const PixelBuffer &pb)
{
    auto img = std::make_shared<LibImage>();
    img->SetPixels(pb);
    img->setSopInstanceUid(GetNewUID());
    img->AddAttribute(0x0008, 0x0016, QStringLiteral("1.2.840.10008.5.1.4.1.1.1.1"));
    img->AddAttribute(0x0008, 0x0060, QStringLiteral("DX"));
    img->setPatientName(QStringLiteral("Müller^Jörg"));
    img->setPatientID(QStringLiteral("110"));
    return img;
}

// Group 0019 is odd and therefore private, so no standard dictionary knows the types of these
// elements. The values mix text, a fraction and whole numbers, and must stay in step with
// expectDisplayState.
void writeDisplayState(LibImage &img)
{
    img.AddAttribute(0x0019, 0x0019, QStringLiteral("Thorax"));
    img.AddAttribute(0x0019, 0x0020, 1.5);
    img.AddAttribute(0x0019, 0x0021, 7);
    img.AddAttribute(0x0019, 0x0022, 3);
    img.AddAttribute(0x0019, 0x0023, 2);
    img.AddAttribute(0x0019, 0x0024, QStringLiteral("Original"));
    img.AddAttribute(0x0019, 0x0025, QStringLiteral("4095"));
}

// The counterpart of writeDisplayState, called before and after each re-encoding. Apart from the
// values it checks the variant types, because a number that returned as text would still convert
// and pass the first checks.
void expectDisplayState(const LibImage &img)
{
    EXPECT_EQ(img.FindAttribute(0x0019, 0x0019).toText(), QStringLiteral("Thorax"));
    EXPECT_DOUBLE_EQ(img.FindAttribute(0x0019, 0x0020).toDouble(), 1.5);
    EXPECT_EQ(img.FindAttribute(0x0019, 0x0021).toInt(), 7);
    EXPECT_EQ(img.FindAttribute(0x0019, 0x0022).toInt(), 3);
    EXPECT_EQ(img.FindAttribute(0x0019, 0x0023).toInt(), 2);
    EXPECT_EQ(img.FindAttribute(0x0019, 0x0024).toText(), QStringLiteral("Original"));
    EXPECT_EQ(img.FindAttribute(0x0019, 0x0025).AttributeValue().toString(), QStringLiteral("4095"));
    // Values come back as the types they were written with.
    EXPECT_EQ(img.FindAttribute(0x0019, 0x0022).AttributeValue().typeId(), QMetaType::Int);
    EXPECT_EQ(img.FindAttribute(0x0019, 0x0020).AttributeValue().typeId(), QMetaType::Double);
}

} // namespace

// ---- UIDs and DICOM date/time ----------------------------------------------------------------

TEST(LibUid, NewUidsAreValidAndDistinct)
{
    std::set<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString uid = GetNewUID();
        EXPECT_TRUE(LibUidGenerator::isValidUid(uid)) << uid.toStdString();
        EXPECT_LE(uid.size(), 64);
        // The second member of insert is false for a value already in the set, so this one line
        // checks a new UID against its predecessors.
        EXPECT_TRUE(seen.insert(uid).second);
    }
    // In turn: an empty component, a leading and a trailing dot, a character that would act as a
    // path separator, a leading zero, nothing at all, and a letter.
    for (const char *bad : {"1..2", ".1.2", "1.2.", "1.2/../3", "1.02", "", "1.2a"})
        EXPECT_FALSE(LibUidGenerator::isValidUid(QString::fromLatin1(bad))) << bad;
    // One character above the limit of 64; the digits themselves would be fine.
    EXPECT_FALSE(LibUidGenerator::isValidUid(QString(65, QLatin1Char('1'))));
    // A component that is just 0 is allowed, and so is a zero at the end of a number. Only a
    // leading zero before other digits is not.
    EXPECT_TRUE(LibUidGenerator::isValidUid(QStringLiteral("1.2.0.30")));
}

TEST(LibUid, OwnRootOrTheOrganisationRootNeverTheToolkits)
{
    // A UUID as one decimal integer below 2.25 (ISO/IEC 9834-8): all bits set give 2^128 - 1.
    EXPECT_EQ(LibUidGenerator::uuidUid(QByteArray(16, char(0xFF))),
              QStringLiteral("2.25.340282366920938463463374607431768211455"));
    // The 16 bytes are read as one big-endian number, the first byte being the most significant.
    EXPECT_EQ(LibUidGenerator::uuidUid(QByteArray::fromHex("f81d4fae7dec11d0a76500a0c91e6bf6")),
              QStringLiteral("2.25.329800735698586629295641978511506172918"));
    // Zero must still give a digit after the dot, otherwise the UID would end in an empty
    // component.
    EXPECT_EQ(LibUidGenerator::uuidUid(QByteArray(16, '\0')), QStringLiteral("2.25.0"));

    // With no organisation root set, generation falls back to 2.25. This needs a clean start, as
    // the root is shared by all generator objects.
    const QString own = LibUidGenerator().NewUID();
    EXPECT_TRUE(own.startsWith(QStringLiteral("2.25."))) << own.toStdString();
    EXPECT_TRUE(LibUidGenerator::isValidUid(own));

    // Restores the default root on every way out of the test, including the early return of a
    // failed ASSERT. Without it later tests would make UIDs below the foreign root.
    struct Reset { ~Reset() { LibUidGenerator::setOrganisationRoot(QString()); } } reset;
    ASSERT_TRUE(LibUidGenerator::setOrganisationRoot(QStringLiteral("1.2.826.0.1.3680043.10.999")));
    std::set<QString> seen;
    for (int i = 0; i < 100; ++i) {
        const QString uid = LibUidGenerator().NewUID();
        EXPECT_TRUE(uid.startsWith(QStringLiteral("1.2.826.0.1.3680043.10.999."))) << uid.toStdString();
        EXPECT_TRUE(LibUidGenerator::isValidUid(uid)) << uid.toStdString();
        // The root and its dot take 27 characters, so at least 11 more have to follow it. That
        // leaves room for distinct numbers.
        EXPECT_GE(uid.size(), 27 + 1 + 10);
        EXPECT_TRUE(seen.insert(uid).second);
    }
    // A root that is no UID, or leaves too little room, is refused: the own root comes back.
    for (const QString &bad : {QStringLiteral("1.2.x"), QStringLiteral("1..2"), QString(50, QLatin1Char('1'))}) {
        // The third value is made of valid digits but 50 long: after the dot only 13 of the 64
        // characters would be left. A refusal also drops the root set before, as the next line
        // shows.
        EXPECT_FALSE(LibUidGenerator::setOrganisationRoot(bad)) << bad.toStdString();
        EXPECT_TRUE(LibUidGenerator().NewUID().startsWith(QStringLiteral("2.25.")));
    }
}

TEST(DicomDateTime, FixedWidthsAndOneClockReading)
{
    // Month, day, hour, minute and second are all below ten, so a missing leading zero would
    // shorten the text.
    const QDateTime early(QDate(2024, 1, 5), QTime(0, 7, 9));
    const DicomDateTime dt = GetDicomDateTime(early);
    EXPECT_EQ(dt.date, QStringLiteral("20240105"));
    EXPECT_EQ(dt.time, QStringLiteral("000709"));
    EXPECT_EQ(GetDicomDateTime(QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59))).time, QStringLiteral("235959"));
    // These two read the clock themselves, so only the fixed widths of 8 and 6 can be checked.
    EXPECT_EQ(GetDicomDate().size(), 8);
    EXPECT_EQ(GetDicomTime().size(), 6);
}

// ---- attributes --------------------------------------------------------------------------------

TEST(LibAttributes, AddReplaceRemoveEnumerate)
{
    LibImage img;
    // Looking for a missing attribute does not throw: the returned object says it is absent and
    // has a null value. An attribute that is present but empty has a null value too, so only
    // IsPresent tells the two apart.
    EXPECT_FALSE(img.FindAttribute(0x0010, 0x0010).IsPresent());
    EXPECT_TRUE(img.FindAttribute(0x0010, 0x0010).AttributeValue().isNull());
    img.AddAttribute(0x0010, 0x0010, QStringLiteral("DOE^JOHN"));
    img.AddAttribute(0x0010, 0x0010, QStringLiteral("ROE^JANE"));   // replaces
    EXPECT_EQ(img.PatientName(), QStringLiteral("ROE^JANE"));
    // Text goes out as Latin-1 with the character set named.
    EXPECT_EQ(img.AttributeText(0x0008, 0x0005), QStringLiteral("ISO_IR 100"));
    // Empty value: present, null.
    img.AddAttribute(0x0010, 0x1030, QString());
    EXPECT_TRUE(img.FindAttribute(0x0010, 0x1030).IsPresent());
    EXPECT_TRUE(img.FindAttribute(0x0010, 0x1030).AttributeValue().isNull());
    // Several values, first of several.
    img.AddAttribute(0x0028, 0x0030, QStringLiteral("0.139\\0.140"));
    // The backslash separates values in DICOM text, so one string makes two values.
    const LibAttribute ps = img.FindAttribute(0x0028, 0x0030);
    EXPECT_EQ(ps.ValueCount(), 2);
    EXPECT_EQ(ps.FirstValue().toString(), QStringLiteral("0.139"));
    EXPECT_EQ(ps.Description(), QStringLiteral("PixelSpacing"));
    // Numbers into binary VRs, doubles into integer strings.
    img.AddAttribute(0x0020, 0x0013, 5);
    // The window centre is stored as decimal text, so the number passes through a conversion both
    // ways; the tolerance allows for that.
    img.AddAttribute(0x0028, 0x1050, 1000.6);
    EXPECT_EQ(img.FindAttribute(0x0020, 0x0013).toInt(), 5);
    EXPECT_NEAR(img.FindAttribute(0x0028, 0x1050).toDouble(), 1000.6, 1e-9);
    // The number of rows is a binary integer. Text that is no number cannot be converted and must
    // throw instead of being stored as something else.
    EXPECT_THROW(img.AddAttribute(0x0028, 0x0010, QStringLiteral("many")), LibError);
    // Remove, also of a missing one.
    EXPECT_TRUE(img.RemoveAttribute(0x0010, 0x1030));
    // Removing an attribute that is not there is no error; the result only tells that nothing was
    // removed.
    EXPECT_FALSE(img.RemoveAttribute(0x0010, 0x1030));
    EXPECT_FALSE(img.RemoveAttribute(0x0018, 0x1600));
    // The enumeration is only asked for one known element, so attributes the class adds by itself
    // do not disturb the test.
    bool seenName = false;
    for (const LibAttribute &a : img.Attributes().All())
        seenName |= a.Group() == 0x0010 && a.Element() == 0x0010;
    EXPECT_TRUE(seenName);
}

TEST(LibAttributes, DisplayStateSurvivesExplicitAndImplicitReencoding)
{
    QTemporaryDir dir;
    LibImagePtr img = makeImage(greyRamp(16, 8));
    writeDisplayState(*img);
    // Written as 16-bit and single precision by some callers: the group keeps its own VRs.
    img->AddAttribute(0x0019, 0x0021, QVariant::fromValue<short>(7));
    // A float is enough here because 1.5 is exact in single precision; a value such as 0.1 would
    // not compare equal as a double afterwards.
    img->AddAttribute(0x0019, 0x0020, QVariant::fromValue<float>(1.5f));
    expectDisplayState(*img);

    const QString path = dir.filePath(QStringLiteral("a.dcm"));
    img->WriteFile(path);
    LibImage back;
    back.ReadFile(path);
    expectDisplayState(back);
    // The types the group fixes for itself: FD is a double and SL a signed 32-bit integer,
    // although float and short were handed in last.
    EXPECT_EQ(back.FindAttribute(0x0019, 0x0020).VR(), QStringLiteral("FD"));
    EXPECT_EQ(back.FindAttribute(0x0019, 0x0022).VR(), QStringLiteral("SL"));
    EXPECT_EQ(back.PatientName(), QStringLiteral("Müller^Jörg"));

    // Implicit VR by the toolkit itself and by DCMTK's converter, as a peer would re-encode.
    const QString implicitPath = dir.filePath(QStringLiteral("implicit.dcm"));
    // Implicit little endian stores no type with the elements. The reader has to know the types of
    // the private group itself, or the numbers would come back as raw bytes.
    back.WriteFile(implicitPath, true, QStringLiteral("1.2.840.10008.1.2"));
    LibImage imp;
    imp.ReadFile(implicitPath);
    expectDisplayState(imp);
    // The option +ti makes dcmconv write implicit little endian. Without the tool this part is
    // left out and the rest of the test still counts.
    if (haveTool(QStringLiteral("dcmconv"))) {
        const QString conv = dir.filePath(QStringLiteral("conv.dcm"));
        ASSERT_TRUE(runTool(QStringLiteral("dcmconv"), {QStringLiteral("+ti"), path, conv}));
        LibImage c;
        c.ReadFile(conv);
        expectDisplayState(c);
        // Written back explicitly, the group has its own VRs again.
        const QString again = dir.filePath(QStringLiteral("again.dcm"));
        c.WriteFile(again);
        QString dump;
        // An outside dump shows the types really written to the file, independent of how this
        // class would read them.
        ASSERT_TRUE(runTool(QStringLiteral("dcmdump"), {again}, &dump));
        EXPECT_TRUE(dump.contains(QStringLiteral("(0019,0020) FD 1.5"))) << dump.toStdString();
        EXPECT_TRUE(dump.contains(QStringLiteral("(0019,0022) SL 3"))) << dump.toStdString();
    }
}

TEST(LibAttributes, DisplayStateReadAsTextOrRawBinary)
{
    // A peer that left the values as text, or as raw bytes of unknown VR.
    LibImage img;
    DcmDataset *ds = img.dataset();
    // Puts the elements straight into the dataset, past AddAttribute, which would give them the
    // group's own types.
    ASSERT_TRUE(ds->putAndInsertString(DcmTag(0x0019, 0x0022, DcmVR(EVR_IS)), "1").good());
    ASSERT_TRUE(ds->putAndInsertString(DcmTag(0x0019, 0x0020, DcmVR(EVR_DS)), "2.5").good());
    const double d = 0.75;
    // Four raw bytes are read as a little-endian integer: 04 00 00 00 gives 4.
    ASSERT_TRUE(ds->putAndInsertUint8Array(DcmTag(0x0019, 0x0021, DcmVR(EVR_OB)), reinterpret_cast<const Uint8 *>("\x04\x00\x00\x00"), 4).good());
    // Eight raw bytes are read as a double instead, so the length decides which kind of number is
    // meant.
    ASSERT_TRUE(ds->putAndInsertUint8Array(DcmTag(0x0019, 0x0023, DcmVR(EVR_OB)), reinterpret_cast<const Uint8 *>(&d), 8).good());
    EXPECT_EQ(img.FindAttribute(0x0019, 0x0022).toInt(), 1);
    EXPECT_DOUBLE_EQ(img.FindAttribute(0x0019, 0x0020).toDouble(), 2.5);
    EXPECT_EQ(img.FindAttribute(0x0019, 0x0021).toInt(), 4);
    EXPECT_EQ(img.FindAttribute(0x0019, 0x0023).toInt(), 1);   // 0.75 rounded
}

// ---- files -------------------------------------------------------------------------------------

TEST(LibImageFile, WriteAndReadBackInOtherTransferSyntaxes)
{
    QTemporaryDir dir;
    LibImagePtr img = makeImage(greyRamp(37, 21));
    const QString path = dir.filePath(QStringLiteral("a.dcm"));
    img->WriteFile(path);
    LibImageList list;
    LibImagePtr back = list.LoadFile(path);
    ASSERT_EQ(list.ItemCount(), 1);
    // The list counts from 1 and hands out the same shared image that LoadFile returned. Positions
    // outside, 0 and 2 here, give null and do not throw.
    EXPECT_EQ(list.ItemAt(1), back);
    EXPECT_EQ(list.ItemAt(0), nullptr);
    EXPECT_EQ(list.ItemAt(2), nullptr);
    // Explicit little endian is what WriteFile uses when no transfer syntax is named.
    EXPECT_EQ(back->TransferSyntaxUid(), QStringLiteral("1.2.840.10008.1.2.1"));
    EXPECT_EQ(back->Pixels()->grey, img->Pixels()->grey);
    EXPECT_EQ(back->SopInstanceUid(), img->SopInstanceUid());
    // No temporary file is left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    // Implicit little endian, RLE, lossless JPEG and lossless JPEG-LS in turn. The same file is
    // overwritten each time, and the frame of 37 x 21 has odd sides.
    for (const char *ts : {"1.2.840.10008.1.2", "1.2.840.10008.1.2.5", "1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.4.80"}) {
        const QString p = dir.filePath(QStringLiteral("ts.dcm"));
        back->WriteFile(p, true, QString::fromLatin1(ts));
        LibImage r;
        r.ReadFile(p);
        EXPECT_EQ(r.TransferSyntaxUid(), QString::fromLatin1(ts));
        EXPECT_EQ(r.Pixels()->grey, img->Pixels()->grey) << ts;   // all lossless
    }
}

TEST(LibImageFile, CompressedFilesFromDcmtkToolsAreReadable)
{
    // Only one tool of the package is looked up; the others are taken to come with it, and a run
    // that fails then ends the test.
    if (!haveTool(QStringLiteral("dcmcjpeg")))
        GTEST_SKIP() << "dcmtk tools missing";
    QTemporaryDir dir;
    LibImagePtr img = makeImage(greyRamp(64, 48, 12));
    const QString plain = dir.filePath(QStringLiteral("plain.dcm"));
    img->WriteFile(plain);
    struct Case { QString tool; QStringList opts; bool lossless; };
    const std::vector<Case> cases = {
        {QStringLiteral("dcmcjpeg"), {QStringLiteral("+e1")}, false},   // baseline-like lossy 12-bit
        {QStringLiteral("dcmcjpeg"), {QStringLiteral("+el")}, true},    // lossless
        {QStringLiteral("dcmcjpls"), {}, true},
        {QStringLiteral("dcmcrle"), {}, true},
    };
    for (const Case &c : cases) {
        // The options become part of the name, because dcmcjpeg runs twice and the second result
        // would otherwise replace the first.
        const QString out = dir.filePath(c.tool + c.opts.join(QString()) + QStringLiteral(".dcm"));
        ASSERT_TRUE(runTool(c.tool, c.opts + QStringList{plain, out})) << c.tool.toStdString();
        LibImage r;
        r.ReadFile(out);
        auto pb = r.Pixels();
        ASSERT_EQ(pb->width, 64);
        // Lossy JPEG changes samples, so there only the size is compared and drawing is tried; the
        // other three must give back the exact pixels.
        if (c.lossless) {
            EXPECT_EQ(pb->grey, img->Pixels()->grey) << c.tool.toStdString();
        }
        QImage cell(32, 24, QImage::Format_RGB32);
        r.RenderInto(cell, cell.rect());
        EXPECT_FALSE(cell.isNull());
    }
}

TEST(LibImageFile, OddFilesGiveClearErrors)
{
    QTemporaryDir dir;
    LibImagePtr img = makeImage(greyRamp(32, 32));
    const QString good = dir.filePath(QStringLiteral("good.dcm"));
    img->WriteFile(good);

    // No meta header: readable.
    const QString bare = dir.filePath(QStringLiteral("bare.dcm"));
    // The second argument leaves out the meta header, so the reader has to find the encoding from
    // the data itself.
    img->WriteFile(bare, false);
    LibImage a;
    ASSERT_NO_THROW(a.ReadFile(bare));
    EXPECT_EQ(a.Pixels()->grey, img->Pixels()->grey);

    // Big endian: readable.
    const QString big = dir.filePath(QStringLiteral("big.dcm"));
    // The explicit big-endian transfer syntax: 16-bit words arrive with their bytes swapped and
    // must be turned on reading.
    img->WriteFile(big, true, QStringLiteral("1.2.840.10008.1.2.2"));
    LibImage b;
    ASSERT_NO_THROW(b.ReadFile(big));
    EXPECT_EQ(b.Pixels()->grey, img->Pixels()->grey);

    // Truncated in the pixel data: an error, not a crash.
    QFile f(good);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    const QString cut = dir.filePath(QStringLiteral("cut.dcm"));
    QFile c(cut);
    ASSERT_TRUE(c.open(QIODevice::WriteOnly));
    // The 32 x 32 pixels take 2048 bytes at the end of the file, so cutting 700 falls inside them
    // and leaves the attributes whole.
    c.write(bytes.left(bytes.size() - 700));
    c.close();
    LibImage t;
    // Two outcomes are accepted: ReadFile itself refuses the file with a description, or it
    // succeeds and Pixels throws. A cut image that gives pixels fails the test.
    try {
        t.ReadFile(cut);
        // Some truncations read as a short element: using the pixels must then fail cleanly.
        EXPECT_THROW(t.Pixels(), LibError);
    } catch (const LibError &e) {
        EXPECT_FALSE(e.description().isEmpty());
    }

    // Not DICOM at all, and a missing file.
    const QString text = dir.filePath(QStringLiteral("text.dcm"));
    QFile tf(text);
    ASSERT_TRUE(tf.open(QIODevice::WriteOnly));
    tf.write("this is no image\n");
    tf.close();
    LibImage n;
    EXPECT_THROW(n.ReadFile(text), LibError);
    try {
        n.ReadFile(dir.filePath(QStringLiteral("missing.dcm")));
        // Reached only if nothing was thrown; without it a call that wrongly succeeds would pass
        // unnoticed.
        ADD_FAILURE();
    } catch (const LibError &e) {
        EXPECT_EQ(e.number(), LibError::FileNotFound);
    }
    LibImageList list;
    EXPECT_THROW(list.LoadFile(text), LibError);
    // A failed load must not leave a half-read image in the list.
    EXPECT_EQ(list.ItemCount(), 0);

    // No pixel data: attributes work, pixel operations fail with a clear error.
    LibImage np;
    np.setPatientID(QStringLiteral("7"));
    const QString nopix = dir.filePath(QStringLiteral("nopix.dcm"));
    np.WriteFile(nopix);
    LibImage r;
    ASSERT_NO_THROW(r.ReadFile(nopix));
    // A dataset without pixels is a valid file, and its attributes stay usable. The calls below
    // that need pixels must each throw instead of working on an empty buffer.
    EXPECT_EQ(r.PatientID(), QStringLiteral("7"));
    EXPECT_FALSE(r.HasPixelData());
    try {
        r.Pixels();
        ADD_FAILURE();
    } catch (const LibError &e) {
        EXPECT_EQ(e.number(), LibError::NoPixelData);
    }
    EXPECT_THROW(r.ExportJpeg(dir.filePath(QStringLiteral("x.jpg"))), LibError);
    EXPECT_THROW(r.MakeReducedCopy(0, 0, 10, 10, 1.0), LibError);
    QImage cell(10, 10, QImage::Format_RGB32);
    EXPECT_THROW(r.RenderInto(cell, cell.rect()), LibError);
}

// ---- imports -----------------------------------------------------------------------------------

namespace {

// Grey (spp 1) or RGB (spp 3); sample i of a row (counted over all samples) holds i * 1000 + y
// at 16 bits and i * 10 + y at 8 bits.
void writeTiff(const QString &path, int w, int h, int bits, int spp)
{
    TiffLayout t;
    t.width = w;
    t.height = h;
    t.bitsPerSample = bits;
    t.samplesPerPixel = spp;
    t.photometric = spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    // Four rows a strip split the pictures, which are up to ten rows high here, into several
    // strips with a shorter last one.
    t.rowsPerStrip = 4;
    t.sample = [=](int x, int y, int s) {
        const int i = x * spp + s;
        // With 8 bits the value would wrap at 256. The widest case, 8 RGB pixels, reaches only 23
        // * 10 + 3 = 233, so the samples stay distinct from their neighbours.
        return bits == 16 ? quint16(i * 1000 + y) : quint16(uint8_t(i * 10 + y));
    };
    // A failed ASSERT returns only from this helper, not from the test that called it. The import
    // that follows would then report the missing file.
    ASSERT_TRUE(WriteTestTiff(path, t));
}

} // namespace

TEST(LibImageImport, TiffJpegAndBmp)
{
    QTemporaryDir dir;
    {
        const QString p = dir.filePath(QStringLiteral("g16.tif"));
        writeTiff(p, 20, 10, 16, 1);
        LibImage img;
        // Set before the import to show that reading a picture into the image replaces pixels and
        // their description but leaves the patient's data.
        img.AddAttribute(0x0010, 0x0020, QStringLiteral("kept"));
        img.Import(p, QStringLiteral("TIF"));
        EXPECT_EQ(img.PixelWidth(), 20);
        EXPECT_EQ(img.PixelHeight(), 10);
        EXPECT_EQ(img.AttributeText(0x0028, 0x0004), QStringLiteral("MONOCHROME2"));
        EXPECT_EQ(img.FindAttribute(0x0028, 0x0100).toInt(), 16);
        EXPECT_EQ(img.FindAttribute(0x0028, 0x0101).toInt(), 16);
        EXPECT_EQ(img.PatientID(), QStringLiteral("kept"));
        EXPECT_EQ(img.Pixels()->value(3, 2), 3 * 1000 + 2);
        // The largest sample sits at the right end of the last row: 19 * 1000 + 9 = 19009.
        EXPECT_EQ(img.MaximumPixelValue(), 19 * 1000 + 9);
        EXPECT_EQ(img.MinimumPixelValue(), 0);
    }
    {
        const QString p = dir.filePath(QStringLiteral("g8.tiff"));
        writeTiff(p, 12, 6, 8, 1);
        LibImage img;
        img.Import(p, QString());   // kind from the content
        EXPECT_EQ(img.FindAttribute(0x0028, 0x0100).toInt(), 8);
        EXPECT_EQ(img.Pixels()->value(5, 3), 5 * 10 + 3);
    }
    {
        const QString p = dir.filePath(QStringLiteral("rgb.tif"));
        writeTiff(p, 8, 4, 8, 3);
        LibImage img;
        img.Import(p, QStringLiteral("TIF"));
        EXPECT_EQ(img.AttributeText(0x0028, 0x0004), QStringLiteral("RGB"));
        EXPECT_EQ(img.FindAttribute(0x0028, 0x0002).toInt(), 3);
    }
    {
        QImage grey(30, 20, QImage::Format_Grayscale8);
        grey.fill(77);
        const QString jpg = dir.filePath(QStringLiteral("g.jpg"));
        ASSERT_TRUE(grey.save(jpg, "JPEG", 100));
        LibImage img;
        img.Import(jpg, QStringLiteral("JPG"));
        EXPECT_EQ(img.AttributeText(0x0028, 0x0004), QStringLiteral("MONOCHROME2"));
        // JPEG is not exact even at quality 100, so a deviation of 2 is allowed.
        EXPECT_NEAR(img.Pixels()->value(10, 10), 77, 2);
    }
    {
        QImage colour(30, 20, QImage::Format_RGB32);
        colour.fill(QColor(200, 30, 40));
        const QString jpg = dir.filePath(QStringLiteral("c.jpg"));
        const QString bmp = dir.filePath(QStringLiteral("c.bmp"));
        ASSERT_TRUE(colour.save(jpg, "JPEG", 100));
        ASSERT_TRUE(colour.save(bmp, "BMP"));
        // The same checks run for JPEG and BMP. The tolerance of 4 is there for JPEG, where the
        // change of colour space rounds.
        for (const auto &[path, kind] : {std::pair{jpg, QStringLiteral("JPG")}, std::pair{bmp, QStringLiteral("BMP")}}) {
            LibImage img;
            img.Import(path, kind);
            EXPECT_EQ(img.AttributeText(0x0028, 0x0004), QStringLiteral("RGB"));
            EXPECT_EQ(img.PixelWidth(), 30);
            EXPECT_NEAR(img.Pixels()->rgb[0], 200, 4);
            EXPECT_NEAR(img.Pixels()->rgb[1], 30, 4);
            // Round trip through a file.
            const QString out = dir.filePath(QStringLiteral("c.dcm"));
            img.setSopInstanceUid(GetNewUID());
            img.WriteFile(out);
            LibImage r;
            r.ReadFile(out);
            // Exact this time: the colours were decoded on import, and writing and reading them
            // adds no further loss.
            EXPECT_EQ(r.Pixels()->rgb, img.Pixels()->rgb);
        }
    }
    LibImage bad;
    EXPECT_THROW(bad.Import(dir.filePath(QStringLiteral("missing.tif")), QStringLiteral("TIF")), LibError);
    const QString junk = dir.filePath(QStringLiteral("junk.jpg"));
    QFile jf(junk);
    ASSERT_TRUE(jf.open(QIODevice::WriteOnly));
    jf.write("nothing");
    jf.close();
    // The same junk is offered under two kinds, so each decoder has to refuse it by its content;
    // the kind given by the caller is not enough.
    EXPECT_THROW(bad.Import(junk, QStringLiteral("JPG")), LibError);
    EXPECT_THROW(bad.Import(junk, QStringLiteral("TIF")), LibError);
}

// The decoded pixels an import keeps are exactly what the pixel data it wrote decodes to, also
// after the pixel description changes and after a trip through a file.
// TIFF in every layout the import takes: strips or tiles, each compression, with or without an
// alpha sample, min-is-black or min-is-white, 8 or 16 bits. Grey stays grey with its own depth
// and values; colour keeps its colours.
TEST(LibImageImport, TiffLayoutsKeepTheirSamples)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int cases = 0;
    for (int bits : {8, 16})
        for (int compression : {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_PACKBITS})
            for (bool tiled : {false, true})
                for (int spp : {1, 2, 3, 4})
                    for (int photometric : {PHOTOMETRIC_MINISBLACK, PHOTOMETRIC_MINISWHITE}) {
                        const bool colour = spp >= 3;
                        // White at zero has no meaning for colour, so these combinations are left
                        // out before the case is counted.
                        if (colour && photometric == PHOTOMETRIC_MINISWHITE)
                            continue;
                        // Close to the top of the sample's range, so that a mix-up of signs or a
                        // cut to fewer bits would show.
                        const int top = bits == 16 ? 60000 : 250;
                        TiffLayout t;
                        t.width = 37; // not a whole number of tiles
                        t.height = 21;
                        t.bitsPerSample = bits;
                        t.samplesPerPixel = spp;
                        t.photometric = colour ? PHOTOMETRIC_RGB : photometric;
                        t.compression = compression;
                        t.tiled = tiled;
                        // Each channel is the ramp divided by its number, so swapped channels or
                        // an alpha sample taken for grey give other values. Odd rows are one
                        // higher than even ones, which shows rows out of place.
                        t.sample = [&](int x, int y, int s) { return quint16(Ramp(x, 37, 3, top) / (s + 1) + (y % 2)); };
                        const QString path = dir.filePath(QString("t%1.tif").arg(++cases));
                        ASSERT_TRUE(WriteTestTiff(path, t));
                        SCOPED_TRACE(QString("bits %1 compression %2 tiled %3 samples %4 photometric %5")
                                         .arg(bits).arg(compression).arg(tiled).arg(spp).arg(photometric).toStdString());
                        LibImage img;
                        ASSERT_NO_THROW(img.Import(path, "TIF"));
                        const auto px = img.Pixels();
                        ASSERT_EQ(px->width, 37);
                        ASSERT_EQ(px->height, 21);
                        if (colour) {
                            EXPECT_EQ(img.AttributeText(0x0028, 0x0004), "RGB");
                            const int x = 30, y = 5;
                            const size_t i = size_t(y) * 37 + x;
                            for (int s = 0; s < 3; ++s) {
                                const int expected = t.sample(x, y, s);
                                // Colour is kept at 8 bits a channel, so 16-bit samples lose their
                                // lower byte: 60000 becomes 234.
                                EXPECT_EQ(px->rgb[i * 3 + size_t(s)], bits == 16 ? expected >> 8 : expected);
                            }
                            continue;
                        }
                        // White at zero is carried over as MONOCHROME1 and the samples stay as
                        // they are in the file; they are not inverted.
                        EXPECT_EQ(img.AttributeText(0x0028, 0x0004),
                                  photometric == PHOTOMETRIC_MINISWHITE ? "MONOCHROME1" : "MONOCHROME2");
                        EXPECT_EQ(img.FindAttribute(0x0028, 0x0100).toInt(), bits);
                        EXPECT_EQ(img.FindAttribute(0x0028, 0x0101).toInt(), bits);
                        // First, middle and last row and column, so the padded tiles at the right
                        // and bottom edges are looked at as well. Sample 0 is expected even where
                        // an alpha sample follows it.
                        for (int y : {0, 7, 20})
                            for (int x : {0, 16, 36})
                                EXPECT_EQ(px->value(x, y), t.sample(x, y, 0)) << x << "," << y;
                    }
    // Two depths, four compressions and strips or tiles make 16 layouts; each has four grey and
    // two colour variants, so 96 cases run. The limit guards against loops that silently skip most
    // of them.
    EXPECT_GT(cases, 90);
}

// 16-bit grey TIFFs in strips (the panel's frames) are decoded strip by strip into the picture's
// buffer, their range taken on the way: every sample, the range, the stored words and the default
// window are what the file holds and what a decode of the stored image gives, whatever the strips'
// height, byte order or compression.
TEST(LibImageImport, GreyStripsGiveEverySampleAndTheirRange)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The samples cover lo to hi exactly. In the last case both are the same and the picture is
    // one pixel, the smallest possible range.
    struct Case { int w, h, rowsPerStrip; bool bigEndian; int compression; quint16 lo, hi; };
    const Case cases[] = {
        {37, 21, 4, false, COMPRESSION_NONE, 7, 60000},       // last strip shorter
        {37, 21, 21, false, COMPRESSION_NONE, 0, 65535},      // one strip, extremes
        {37, 21, 1000, false, COMPRESSION_NONE, 300, 4095},   // strip taller than the picture
        {16, 9, 3, true, COMPRESSION_NONE, 1, 50000},         // big-endian samples
        {37, 21, 4, false, COMPRESSION_LZW, 5, 40000},
        {1, 1, 1, false, COMPRESSION_NONE, 1234, 1234},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 x %2, %3 rows a strip, %4, compression %5").arg(c.w).arg(c.h).arg(c.rowsPerStrip)
                         .arg(c.bigEndian ? "big-endian" : "little-endian").arg(c.compression).toStdString());
        // Puts lo at the bottom left and hi at the right edge halfway down, so the range depends
        // on samples in different strips. The others scatter between the two: in the first case
        // pixel (1, 0) holds 7 + 7919 = 7926.
        auto expected = [&](int x, int y) {
            if (x == 0 && y == c.h - 1) return c.lo;
            if (x == c.w - 1 && y == c.h / 2) return c.hi;
            return quint16(c.lo + (quint32(x) * 7919u + quint32(y) * 104729u) % (quint32(c.hi - c.lo) + 1));
        };
        const QString path = dir.filePath(QStringLiteral("g%1.tif").arg(++index));
        {
            // The mode wb or wl fixes the file's byte order whatever the machine uses. The library
            // swaps while writing, so the rows below are filled in native order.
            TIFF *t = TIFFOpen(QFile::encodeName(path).constData(), c.bigEndian ? "wb" : "wl");
            ASSERT_TRUE(t);
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(c.w));
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(c.h));
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(16));
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISWHITE));
            TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(c.compression));
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(c.rowsPerStrip));
            std::vector<quint16> row(size_t(c.w));
            for (int y = 0; y < c.h; ++y) {
                for (int x = 0; x < c.w; ++x)
                    row[size_t(x)] = expected(x, y);
                ASSERT_EQ(TIFFWriteScanline(t, row.data(), uint32_t(y), 0), 1);
            }
            TIFFClose(t);
        }
        auto img = std::make_shared<LibImage>();
        ASSERT_NO_THROW(img->Import(path, "TIF"));
        auto px = img->Pixels();
        ASSERT_EQ(px->width, c.w);
        ASSERT_EQ(px->height, c.h);
        // Mismatches are counted and checked once; a check per pixel would flood the output if a
        // whole strip were wrong.
        int wrong = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                wrong += px->value(x, y) != expected(x, y);
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(img->MinimumPixelValue(), c.lo);
        EXPECT_EQ(img->MaximumPixelValue(), c.hi);
        EXPECT_EQ(img->AttributeText(0x0028, 0x0004), "MONOCHROME1");

        // The stored image decodes to the same samples, range and default window.
        const QString out = dir.filePath(QStringLiteral("g%1.dcm").arg(index));
        img->WriteFile(out);
        LibImage back;
        back.ReadFile(out);
        EXPECT_EQ(back.Pixels()->grey, px->grey);
        EXPECT_EQ(back.MinimumPixelValue(), c.lo);
        EXPECT_EQ(back.MaximumPixelValue(), c.hi);
        double c1 = 0, w1 = 0, c2 = 0, w2 = 0;
        img->DefaultWindow(c1, w1);
        back.DefaultWindow(c2, w2);
        EXPECT_EQ(c1, c2);
        EXPECT_EQ(w1, w2);
        // No window was set on the image, so the import itself must have left the default one,
        // equal to that of the decoded file.
        EXPECT_EQ(img->WindowCenter(), c2);
        EXPECT_EQ(img->WindowWidth(), w2);

        // The reduced levels made while reading show the same as those of the decode, also after
        // a change of the pixels' description (photometric, rescale) that keeps the pixels.
        auto frames = [&](const LibImage &image) {
            std::vector<QImage> shown;
            for (const int div : {3, 5, 9})
                for (const bool fast : {false, true}) {
                    QImage cell(std::max(1, c.w / div), std::max(1, c.h / div), QImage::Format_RGB32);
                    image.RenderInto(cell, cell.rect(), fast);
                    shown.push_back(cell);
                }
            return shown;
        };
        auto reduced = [&](const LibImage &image) {
            // The region is given in pixels of the scaled image: 37 x 21 at 0.3 gives 11 x 6.
            return image.MakeReducedCopy(0, 0, std::max(1, c.w * 3 / 10), std::max(1, c.h * 3 / 10), 0.3)->Pixels()->grey;
        };
        // Both images get the same explicit window, so a difference in the frames can only come
        // from the samples.
        back.setWindowCenter(img->WindowCenter());
        back.setWindowWidth(img->WindowWidth());
        EXPECT_TRUE(frames(*img) == frames(back));
        EXPECT_EQ(reduced(*img), reduced(back));
        // Only the address is remembered, to be compared at the end. Holding the shared pointer
        // itself would count as a user of the pixels and prevent them from being kept.
        const PixelBuffer *decoded = px.get();
        px.reset(); // nobody else holds the pixels: they are kept over the change
        img->AddAttribute(0x0028, 0x0004, QStringLiteral("MONOCHROME2"));
        img->AddAttribute(0x0028, 0x1053, QStringLiteral("2"));
        img->AddAttribute(0x0028, 0x1052, QStringLiteral("-100"));
        img->setWindowCenter(c.lo + (c.hi - c.lo) * 0.7);
        img->setWindowWidth((c.hi - c.lo) / 2.0 + 1);
        const QString edited = dir.filePath(QStringLiteral("e%1.dcm").arg(index));
        img->WriteFile(edited);
        LibImage again;
        // The reference is decoded from the edited file, so it has never seen the kept pixels or
        // their reduced levels.
        again.ReadFile(edited);
        again.setWindowCenter(img->WindowCenter());
        again.setWindowWidth(img->WindowWidth());
        EXPECT_TRUE(frames(*img) == frames(again));
        EXPECT_EQ(reduced(*img), reduced(again));
        EXPECT_EQ(img->Pixels().get(), decoded);
    }
}

// Native 16-bit words decode to their stored bits (whatever the bits above them hold), with the
// smallest and largest value of the masked samples, a part at a time over a frame of any size.
TEST(LibImageFile, WordsDecodeToTheirStoredBitsWithTheirRange)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const int bits : {16, 12, 10, 1}) {
        for (const QSize size : {QSize(301, 130), QSize(128, 128), QSize(3, 1)}) {
            SCOPED_TRACE(QStringLiteral("%1 bits, %2 x %3").arg(bits).arg(size.width()).arg(size.height()).toStdString());
            PixelBuffer pb;
            pb.width = size.width();
            pb.height = size.height();
            // All 16 bits are declared at first so that SetPixels takes the noise unchanged; the
            // smaller width is declared afterwards, which leaves set bits above it.
            pb.bitsStored = 16;
            quint32 seed = quint32(bits * 1000 + size.width());
            for (int i = 0; i < pb.width * pb.height; ++i) {
                seed = seed * 1664525u + 1013904223u;
                // Takes the upper half of the generator's state, since the low bits of such a
                // generator repeat after short periods.
                pb.grey.push_back(quint16(seed >> 16));
            }
            pb.grey.back() = 0xFFFF; // top bits set above every stored width
            LibImage img;
            img.SetPixels(pb);
            img.AddAttribute(0x0028, 0x0101, bits);
            // The high bit is counted from 0, so it is one less than the number of stored bits
            // when the value sits at the bottom of the word.
            img.AddAttribute(0x0028, 0x0102, bits - 1);
            const QString path = dir.filePath(QStringLiteral("w%1-%2.dcm").arg(bits).arg(size.width()));
            img.WriteFile(path);
            LibImage back;
            back.ReadFile(path);
            // For 12 bits this is 0x0FFF. The shift is done in 32 bits, so 16 bits also work:
            // 0x10000 - 1 = 0xFFFF.
            const quint16 mask = quint16((1u << bits) - 1u);
            std::vector<quint16> expected;
            for (const quint16 w : pb.grey)
                expected.push_back(quint16(w & mask));
            const auto [lo, hi] = std::minmax_element(expected.begin(), expected.end());
            // Checks both ways to the same result: the image edited in memory, whose pixels came
            // from SetPixels, and the one read from the file.
            for (LibImage *image : {&img, &back}) {
                EXPECT_EQ(image->Pixels()->grey, expected);
                EXPECT_EQ(image->Pixels()->bitsStored, bits);
                EXPECT_EQ(image->MinimumPixelValue(), *lo);
                EXPECT_EQ(image->MaximumPixelValue(), *hi);
            }
            double c = 0, w = 0;
            back.DefaultWindow(c, w);
            // The default window just covers the range: samples from 0 to 4095 give centre 2048
            // and width 4096. A frame with a single value has width 1.
            EXPECT_EQ(c, (*lo + *hi + 1.0) / 2.0);
            EXPECT_EQ(w, std::max(1.0, double(*hi - *lo) + 1.0));
        }
    }
}

// A header that declares more pixels than a picture could sensibly hold is refused before
// anything is allocated for it.
TEST(LibImageImport, OversizeHeadersAreRefusedBeforeAllocation)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A TIFF of a few hundred bytes that declares 20000 x 20000 16-bit pixels (one row written).
    TiffLayout t;
    // Uncompressed this would be 800 million bytes, while deflate keeps the one written row tiny.
    t.width = 20000;
    t.height = 20000;
    t.compression = COMPRESSION_ADOBE_DEFLATE;
    t.rowsPerStrip = 20000;
    t.rowsWritten = 1;
    const QString tiff = dir.filePath("huge.tif");
    ASSERT_TRUE(WriteTestTiff(tiff, t));
    // Makes sure the test file is small itself, so that the refusal concerns the declared size and
    // not the bytes on disk.
    EXPECT_LT(QFileInfo(tiff).size(), 4096);
    // A bitmap header of 54 bytes that declares 30000 x 30000 pixels of 24 bits.
    const QString bmp = dir.filePath("huge.bmp");
    // The declared picture would need 2.7 thousand million bytes, more than a signed 32-bit size
    // can hold.
    ASSERT_NO_FATAL_FAILURE(WriteTestFile(bmp, TestBmp(30000, 30000, 24, QByteArray(), QByteArray(16, '\0'))));
    // A JPEG header (start of frame and of scan) that declares 60000 x 60000 pixels.
    const QString jpeg = dir.filePath("huge.jpg");
    {
        const QByteArray b = QByteArray::fromHex("ffd8" "ffc0000b08ea60ea6001011100" "ffda000801010000003f00")
            + QByteArray(64, '\0') + QByteArray::fromHex("ffd9");
        QFile f(jpeg);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(b);
    }
    for (const auto &[path, kind] : {std::pair{tiff, "TIF"}, std::pair{bmp, "BMP"}, std::pair{jpeg, "JPG"}}) {
        LibImage img;
        QElapsedTimer clock;
        clock.start();
        try {
            img.Import(path, kind);
            ADD_FAILURE() << "imported " << path.toStdString();
        } catch (const LibError &e) {
            // The wording is checked because a decoder running out of data would throw as well,
            // but only after memory had been taken for the picture.
            EXPECT_TRUE(e.description().contains("refused")) << e.description().toStdString();
        }
        // A generous limit that a real attempt to allocate and fill such a picture would be likely
        // to break.
        EXPECT_LT(clock.elapsed(), 2000);
        EXPECT_FALSE(img.HasPixelData());
    }
}

TEST(LibImageImport, KeptPixelsMatchADecodeOfThePixelData)
{
    QTemporaryDir dir;
    const QString p = dir.filePath(QStringLiteral("g16.tif"));
    writeTiff(p, 20, 10, 16, 1);
    LibImage img;
    img.Import(p, QStringLiteral("TIF"));
    const std::shared_ptr<const PixelBuffer> kept = img.Pixels();
    // Drops the decoded pixels but not the pixel data, so the next call has to decode. The local
    // pointer keeps the old buffer alive for the comparison, and the differing addresses prove
    // that a decode took place.
    img.ReleasePixelCache();
    const std::shared_ptr<const PixelBuffer> decoded = img.Pixels();
    ASSERT_NE(kept, decoded);
    EXPECT_EQ(kept->grey, decoded->grey);
    EXPECT_EQ(kept->bitsStored, decoded->bitsStored);
    EXPECT_EQ(kept->monochrome1, decoded->monochrome1);
    EXPECT_EQ(kept->valueOffset, decoded->valueOffset);
    EXPECT_EQ(kept->rescaleSlope, decoded->rescaleSlope);
    EXPECT_EQ(kept->rescaleIntercept, decoded->rescaleIntercept);

    // 12 bits stored: the kept pixels give way to the masked ones.
    img.AddAttribute(0x0028, 0x0101, QStringLiteral("12"));
    img.AddAttribute(0x0028, 0x0102, QStringLiteral("11"));
    // 19009 does not fit 12 bits: 19009 - 4 * 4096 = 2625. The imported pixels would still say
    // 19009, so they may no longer be used.
    EXPECT_EQ(img.Pixels()->value(19, 9), (19 * 1000 + 9) & 0xFFF);
    EXPECT_EQ(img.Pixels()->bitsStored, 12);
    const QString out = dir.filePath(QStringLiteral("g16.dcm"));
    img.setSopInstanceUid(GetNewUID());
    img.WriteFile(out);
    LibImage back;
    back.ReadFile(out);
    EXPECT_EQ(back.Pixels()->grey, img.Pixels()->grey);
}

// Decoded pixels are kept over a change of their description only where decoding the unchanged
// pixel data anew gives the same values; the kept buffer is never changed under someone holding it.
TEST(LibImageImport, PixelsKeptOverADescriptionChangeMatchADecode)
{
    QTemporaryDir dir;
    const QString p = dir.filePath(QStringLiteral("small.tif"));
    {
        TiffLayout t;
        t.width = 20;
        t.height = 10;
        t.rowsPerStrip = 10;
        t.sample = [](int x, int y, int) { return quint16(40 + x * 37 + y * 11); }; // 40..842
        ASSERT_TRUE(WriteTestTiff(p, t));
    }
    struct Edit { quint16 element; QString value; };
    struct Case { const char *name; std::vector<Edit> edits; bool kept; bool holdOld; };
    // The largest sample is 842, which fits 10 and 12 bits, so masking changes nothing and the
    // buffer may stay. At 8 bits 842 becomes 74, and the high bit or the sign changes how the
    // words are read, so a new decode is needed. Photometric and rescale only describe the
    // samples.
    const std::vector<Case> cases = {
        {"12 bits stored", {{0x0101, "12"}, {0x0102, "11"}}, true, false},
        {"10 bits stored", {{0x0101, "10"}, {0x0102, "9"}}, true, false},
        {"rescale", {{0x1053, "2"}, {0x1052, "-100"}}, true, false},
        {"min is white", {{0x0004, "MONOCHROME1"}}, true, false},
        {"all of them", {{0x0101, "12"}, {0x0102, "11"}, {0x0004, "MONOCHROME1"}, {0x1053, "0.5"}}, true, false},
        {"8 bits stored: values masked", {{0x0101, "8"}, {0x0102, "7"}}, false, false},
        {"high bit above the stored bits", {{0x0101, "12"}, {0x0102, "15"}}, false, false},
        {"signed", {{0x0103, "1"}}, false, false},
        {"old pixels still held", {{0x0004, "MONOCHROME1"}, {0x0101, "12"}, {0x0102, "11"}}, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The first round starts from the pixels the import left in the cache, the second from
        // pixels decoded out of the stored data; the rules must be the same for both.
        for (int made = 0; made < 2; ++made) {
            SCOPED_TRACE(made ? "decoded from its pixel data" : "imported");
            LibImage img;
            img.Import(p, QStringLiteral("TIF"));
            if (made) {
                img.ReleasePixelCache();
                // Calling Pixels here also does the decoding, so that there is a buffer to be kept
                // when the edits come.
                EXPECT_EQ(img.Pixels()->grey.size(), 200u);
            }
            // The temporary pointer is gone after this line, which leaves the image as the only
            // owner. Just the address is kept, for the comparison below.
            const quint16 *before = img.Pixels()->grey.data();
            // A second owner, as a viewer still drawing would be. The image must then build a new
            // buffer instead of changing the description in the shared one.
            std::shared_ptr<const PixelBuffer> old = c.holdOld ? img.Pixels() : nullptr;
            const PixelBuffer oldCopy = old ? *old : PixelBuffer();
            for (const Edit &e : c.edits)
                img.AddAttribute(0x0028, e.element, e.value);
            // The clone has the edited attributes, and dropping its cache forces a real decode.
            // That makes it the measure for whatever the edited image chose to do; the cache of
            // img is not touched.
            const LibImagePtr reference = img.Clone();
            reference->ReleasePixelCache();
            const std::shared_ptr<const PixelBuffer> got = img.Pixels();
            const std::shared_ptr<const PixelBuffer> want = reference->Pixels();
            EXPECT_EQ(got->grey, want->grey);
            EXPECT_EQ(got->width, want->width);
            EXPECT_EQ(got->height, want->height);
            EXPECT_EQ(got->bitsStored, want->bitsStored);
            EXPECT_EQ(got->monochrome1, want->monochrome1);
            EXPECT_EQ(got->valueOffset, want->valueOffset);
            EXPECT_EQ(got->rescaleSlope, want->rescaleSlope);
            EXPECT_EQ(got->rescaleIntercept, want->rescaleIntercept);
            EXPECT_EQ(img.MinimumPixelValue(false), reference->MinimumPixelValue(false));
            EXPECT_EQ(img.MaximumPixelValue(true), reference->MaximumPixelValue(true));
            double c1, w1, c2, w2;
            img.DefaultWindow(c1, w1);
            reference->DefaultWindow(c2, w2);
            EXPECT_EQ(c1, c2);
            EXPECT_EQ(w1, w2);
            if (c.kept) {
                // The address of the samples is compared, not that of the buffer object, so the
                // description around them may be renewed. For the other cases only equal values
                // are demanded.
                EXPECT_EQ(got->grey.data(), before) << "decoded again though the values stayed";
            }
            if (old) {
                // Whoever held the old pixels still has them as they were.
                EXPECT_EQ(old->grey, oldCopy.grey);
                EXPECT_EQ(old->monochrome1, oldCopy.monochrome1);
                EXPECT_EQ(old->bitsStored, oldCopy.bitsStored);
                EXPECT_NE(old.get(), got.get());
            }
            EXPECT_TRUE(img.EditedSinceRead());
        }
    }
    // Replacing the pixel data itself never keeps the old pixels.
    LibImage img;
    img.Import(p, QStringLiteral("TIF"));
    (void)img.Pixels();
    // A deep copy, so raising the samples does not touch the buffer inside the image. The largest
    // value becomes 843 and cannot overflow.
    PixelBuffer other = *img.Pixels();
    for (quint16 &v : other.grey)
        v = quint16(v + 1);
    img.SetPixels(other);
    EXPECT_EQ(img.Pixels()->grey, other.grey);
}

// ---- view transform and rendering --------------------------------------------------------------

TEST(ViewTransform, BothWaysForEveryOrientation)
{
    const QSize image(40, 30);
    for (int r = 0; r < 4; ++r) {
        for (int f = 0; f < 4; ++f) {
            for (double zoom : {0.5, 1.0, 2.5}) {
                const ViewTransform t(image, r, f, zoom, QPointF(-7, 3), QRect(10, 20, 100, 80));
                for (QPointF p : {QPointF(0, 0), QPointF(12.5, 3.25), QPointF(40, 30)}) {
                    // Going to the screen and back must return the same point for each of the 48
                    // combinations, also for points between pixels and on the far corner.
                    const QPointF back = t.screenToImage(t.imageToScreen(p));
                    EXPECT_NEAR(back.x(), p.x(), 1e-9);
                    EXPECT_NEAR(back.y(), p.y(), 1e-9);
                    const QPointF viaQt = t.toScreen().map(p);
                    EXPECT_NEAR(viaQt.x(), t.imageToScreen(p).x(), 1e-9);
                }
                // An odd number of quarter turns swaps the sides: 40 x 30 is shown as 30 x 40.
                EXPECT_EQ(t.displayedSize(), (r & 1) ? image.transposed() : image);
            }
        }
    }
    // Rotation 1 is a quarter turn to the left: the image's top-left corner goes to the bottom-left
    // of the picture; a vertical flip after it brings it back to the top. Rotation 3 turns right.
    const ViewTransform q(image, 1, 0, 1, QPointF(0, 0), QRect(0, 0, 30, 40));
    EXPECT_EQ(q.imageToScreen(QPointF(0, 0)), QPointF(0, 40));
    const ViewTransform qf(image, 1, 2, 1, QPointF(0, 0), QRect(0, 0, 30, 40));
    EXPECT_EQ(qf.imageToScreen(QPointF(0, 0)), QPointF(0, 0));
    const ViewTransform r3(image, 3, 0, 1, QPointF(0, 0), QRect(0, 0, 30, 40));
    EXPECT_EQ(r3.imageToScreen(QPointF(0, 0)), QPointF(30, 0));
    // Fit centres the picture.
    const ViewTransform fit = ViewTransform::fitted(image, 0, 0, QRect(0, 0, 80, 120));
    // The width allows 80 / 40 = 2 and the height 120 / 30 = 4; the smaller one counts. The
    // picture is then 80 x 60, which leaves 30 pixels above and below.
    EXPECT_DOUBLE_EQ(fit.zoom(), 2.0);
    EXPECT_EQ(fit.pictureOnScreen(), QRectF(0, 30, 80, 60));
}

TEST(ImageRender, BrightCornerFollowsRotationAndFlip)
{
    // Image 4 x 2 with its bright pixel at the top-left; rendered at zoom 1 into a cell of the
    // turned size, the bright pixel must land where the orientation puts that corner.
    struct Case { int rotation; int flip; QPoint where; };
    // Flip 1 mirrors left and right, 2 top and bottom, 3 both, and the flip comes after the turn.
    // Rotation 1 takes the corner to (0, 3) of the 2 x 4 picture; flip 1 then moves it to (1, 3),
    // flip 2 to (0, 0).
    const std::vector<Case> cases = {
        {0, 0, {0, 0}}, {0, 1, {3, 0}}, {0, 2, {0, 1}}, {0, 3, {3, 1}},
        {1, 0, {0, 3}}, {1, 1, {1, 3}}, {1, 2, {0, 0}},
        {2, 0, {3, 1}}, {3, 0, {1, 0}}, {3, 1, {0, 0}},
    };
    for (const Case &c : cases) {
        LibImagePtr img = makeImage(brightCorner(4, 2));
        // The window spans about 0 to 4000, so the background of 100 is drawn almost black and the
        // corner white.
        img->setWindowCenter(2000);
        img->setWindowWidth(4000);
        img->setDisplayRotation(c.rotation);
        img->setDisplayFlip(c.flip);
        // Fitting would choose its own zoom; it has to be off for the zoom of 1 to count.
        img->setFitToCell(false);
        img->setZoom(1.0);
        const QSize cellSize = (c.rotation & 1) ? QSize(2, 4) : QSize(4, 2);
        QImage out(cellSize, QImage::Format_Grayscale8);
        img->RenderInto(out, out.rect(), true);
        QPoint brightest;
        // Starting below 0 means that even a black picture yields a position, and the strict
        // comparison keeps the first of equally bright pixels.
        int best = -1;
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x)
                if (out.constScanLine(y)[x] > best) { best = out.constScanLine(y)[x]; brightest = QPoint(x, y); }
        EXPECT_EQ(brightest, c.where) << "rotation " << c.rotation << " flip " << c.flip;
        // The reduced copy burns the same orientation in.
        LibImagePtr copy = img->MakeReducedCopy(0, 0, 4, 2, 1.0);
        EXPECT_EQ(copy->PixelWidth(), cellSize.width());
        // The copy holds the stored value, not the shade drawn. Its rotation must be 0, because
        // the pixels are already turned and would otherwise be turned again on display.
        EXPECT_EQ(copy->Pixels()->value(c.where.x(), c.where.y()), 4000);
        EXPECT_EQ(copy->DisplayRotation(), 0);
    }
}

TEST(ImageRender, WindowAndInversion)
{
    PixelBuffer pb;
    pb.width = 3;
    pb.height = 1;
    pb.bitsStored = 12;
    pb.grey = {0, 1000, 4000};
    LibImagePtr img = makeImage(pb);
    img->setFitToCell(false);
    img->setZoom(1.0);
    auto render = [&] {
        QImage out(3, 1, QImage::Format_Grayscale8);
        img->RenderInto(out, out.rect(), true);
        return std::vector<int>{out.constScanLine(0)[0], out.constScanLine(0)[1], out.constScanLine(0)[2]};
    };
    // The linear window runs from 500 to 1499. 0 lies below and is black, 4000 above and is white,
    // and 1000 gives (0.5 / 999 + 0.5) * 255 = 127.6, rounded to 128.
    img->setWindowCenter(1000);
    img->setWindowWidth(1000);
    std::vector<int> v = render();
    EXPECT_EQ(v[0], 0);
    EXPECT_NEAR(v[1], 128, 1);
    EXPECT_EQ(v[2], 255);
    img->setWindowWidth(-1000);   // inverted
    v = render();
    EXPECT_EQ(v[0], 255);
    EXPECT_NEAR(v[1], 127, 1);
    EXPECT_EQ(v[2], 0);
    // MONOCHROME1 shows low values bright.
    img->AddAttribute(0x0028, 0x0004, QStringLiteral("MONOCHROME1"));
    // The width is positive again, so the inversion now comes from the photometric value alone.
    // With a negative width the two would cancel out.
    img->setWindowWidth(1000);
    v = render();
    EXPECT_EQ(v[0], 255);
    EXPECT_EQ(v[2], 0);
}

TEST(ImageRender, TableByRunsMatchesTheWindowOfEverySample)
{
    // The DICOM linear window evaluated for every sample, as the table has to give it.
    auto reference = [](const PixelBuffer &pb, double c, double w, qint32 minStored, qint32 maxStored) {
        std::vector<quint8> lut(65536, 0);
        // A slope of 0 would map all samples to one value, so it counts as 1.
        const double slope = pb.rescaleSlope == 0 ? 1.0 : pb.rescaleSlope, icpt = pb.rescaleIntercept;
        bool invert = pb.monochrome1;
        // A negative width means an inverted picture. Together with MONOCHROME1 it turns the flag
        // back, so both at once show the picture the normal way.
        if (w < 0) { w = -w; invert = !invert; }
        // Width 0 takes the range of the image: 100 to 3000 gives width 2901 and centre 1550.5.
        // The swap is needed for a negative slope, which exchanges the ends.
        if (w == 0) {
            double lo = minStored * slope + icpt, hi = maxStored * slope + icpt;
            if (lo > hi) std::swap(lo, hi);
            w = hi - lo + 1;
            c = (lo + hi + 1) / 2;
        }
        auto value = [&](qint32 s) {
            const double x = (s + pb.valueOffset) * slope + icpt;
            quint8 v;
            // At width 1 the formula would divide by zero, so the window becomes a threshold: with
            // centre 500 the value 499 is black and 500 is white.
            if (w <= 1) {
                v = x < c ? 0 : 255;
            } else {
                const double lo = c - 0.5 - (w - 1) / 2, hi = c - 0.5 + (w - 1) / 2;
                v = x <= lo ? 0 : x > hi ? 255 : quint8(std::clamp(std::lround(((x - (c - 0.5)) / (w - 1) + 0.5) * 255.0), 0L, 255L));
            }
            return invert ? quint8(255 - v) : v;
        };
        // Converts the stored range into table positions by taking off the offset: -2000 with
        // offset -32768 becomes 30768. Positions outside the range repeat the shade of its nearest
        // end.
        const qint32 sMin = std::clamp(minStored - pb.valueOffset, 0, 65535), sMax = std::clamp(maxStored - pb.valueOffset, 0, 65535);
        for (qint32 s = 0; s < 65536; ++s)
            lut[size_t(s)] = value(std::clamp(s, sMin, sMax));
        return lut;
    };
    struct Case { double c, w, slope, icpt; int offset; bool mono1; qint32 lo, hi; };
    const std::vector<Case> cases = {
        {2048, 4096, 1, 0, 0, false, 0, 4095},        // 12-bit full window
        {1234.4, -567.6, 1, 0, 0, false, 0, 4095},    // inverted, fractional
        {20000, 30000, 1, 0, 0, true, 0, 65535},      // MONOCHROME1, 16 bits
        {500, 1, 1, 0, 0, false, 0, 4095},            // a threshold
        {0, 0, 1, 0, 0, false, 100, 3000},            // width 0: the image's range
        {-200, 700, 0.5, -1024, 0, false, 0, 4095},   // rescaled
        {100, 300, -1, 4095, 0, false, 0, 4095},      // falling slope
        {0, 400, 1, 0, -32768, false, -2000, 2000},   // signed samples
        {37.5, 2.5, 1, 0, 0, false, 0, 255},          // narrow, 8 bits
    };
    for (const Case &k : cases) {
        PixelBuffer pb;
        pb.rescaleSlope = k.slope;
        pb.rescaleIntercept = k.icpt;
        pb.valueOffset = k.offset;
        pb.monochrome1 = k.mono1;
        std::vector<quint8> lut;
        std::vector<quint32> lut32;
        // Builds the table twice, once as grey bytes and once as ready pixels. The second must
        // repeat the byte in red, green and blue with full alpha, so the shade 0x80 gives
        // 0xFF808080.
        ImageRender::buildGreyLut(pb, k.c, k.w, k.lo, k.hi, lut);
        ImageRender::buildGreyLut32(pb, k.c, k.w, k.lo, k.hi, lut32);
        const std::vector<quint8> want = reference(pb, k.c, k.w, k.lo, k.hi);
        ASSERT_EQ(lut.size(), want.size());
        int wrong = 0;
        for (size_t i = 0; i < want.size(); ++i)
            wrong += lut[i] != want[i] || lut32[i] != (0xFF000000u | quint32(want[i]) * 0x010101u);
        EXPECT_EQ(wrong, 0) << "centre " << k.c << " width " << k.w;
    }
}

TEST(ImageRender, KeptCellSamplesGiveTheSameFramesAsResampling)
{
    // A frame drawn from the kept samples (a geometry drawn before) must equal a frame resampled
    // anew, for every geometry and window; a changed geometry must not show the old samples.
    const PixelBuffer pb = GreyPixels(97, 61, 16, [](int x, int y) { return (x * 613 + y * 1117 + ((x * y) % 97) * 300) & 0xFFFF; });
    RenderSource source(std::make_shared<const PixelBuffer>(pb));
    struct Geometry { int rotation, flip; double zoom; QPointF scroll; QRect cell; };
    const std::vector<Geometry> geometries = {
        {0, 0, 0.37, {0, 0}, QRect(0, 0, 50, 40)},      // reduced: a half-size level
        {1, 2, 1.7, {-9, 13}, QRect(3, 2, 60, 45)},    // enlarged, partly outside, turned, flipped
        {2, 1, 1.0, {0.5, 0.25}, QRect(0, 0, 97, 61)}, // 1:1 between pixels
        {3, 0, 0.8, {40, -20}, QRect(5, 5, 70, 50)},   // mostly outside
    };
    // One cache serves every geometry, both formats and both kinds of drawing below. Samples that
    // are wrongly carried over from the drawing before would therefore show as a difference.
    ImageRender::RenderCache cache;
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_Grayscale8}) {
        for (const Geometry &g : geometries) {
            for (const bool smooth : {true, false}) {
                const ViewTransform t(QSize(pb.width, pb.height), g.rotation, g.flip, g.zoom, g.scroll, g.cell);
                // Only the window changes between these four frames, the last one being inverted
                // with a negative width. The kept samples must not contain anything that depends
                // on the window.
                for (int frame = 0; frame < 4; ++frame) {
                    DisplayParams d;
                    d.windowCenter = 20000 + frame * 7000;
                    d.windowWidth = frame == 3 ? -9000 : 30000 - frame * 6000;
                    QImage kept(80, 60, format), fresh(80, 60, format);
                    // Both images start with the same colour and are larger than some of the
                    // cells, so the comparison also covers what is drawn, or left alone, outside
                    // the cell.
                    kept.fill(Qt::red);
                    fresh.fill(Qt::red);
                    ImageRender::render(source, d, t, kept, smooth, 0x123456, &cache);
                    // Without a cache the samples are taken anew, which makes this the reference.
                    ImageRender::render(source, d, t, fresh, smooth, 0x123456);
                    EXPECT_TRUE(kept == fresh) << "rotation " << g.rotation << " zoom " << g.zoom << " smooth " << smooth
                                               << " frame " << frame << " format " << int(format);
                }
                EXPECT_TRUE(cache.cell.built) << "a geometry drawn again keeps its samples";
            }
        }
    }
    // Pan, zoom, turn and flip in one cell: each step drawn twice, the second from kept samples.
    const QRect cell(0, 0, 64, 48);
    for (int step = 0; step < 8; ++step) {
        // Each step moves the picture and changes the flip; the turn comes at step 4 and the other
        // zoom at step 6. The cell stays the same, so it alone cannot tell the cache that its
        // samples are out of date.
        const ViewTransform t(QSize(pb.width, pb.height), step / 4, step % 2, step < 6 ? 1.25 : 0.9,
                              QPointF(step * 3, step * 2), cell);
        DisplayParams d;
        d.windowCenter = 30000;
        d.windowWidth = 40000;
        // The first drawing finds the samples of the previous step and has to replace them; the
        // second may use its own.
        for (int again = 0; again < 2; ++again) {
            QImage kept(64, 48, QImage::Format_RGB32), fresh(64, 48, QImage::Format_RGB32);
            ImageRender::render(source, d, t, kept, true, 0, &cache);
            ImageRender::render(source, d, t, fresh, true, 0);
            EXPECT_TRUE(kept == fresh) << "step " << step << " drawn " << again + 1 << " times";
        }
    }
}

TEST(ImageRender, EdgeEnhancementIsBoundedAndSharpens)
{
    PixelBuffer pb;
    pb.width = 20;
    pb.height = 1;
    pb.bitsStored = 12;
    for (int x = 0; x < 20; ++x)
        pb.grey.push_back(x < 10 ? 1000 : 2000);
    // Strength 2 and length 3 on a step from 1000 to 2000: the pixel just before the edge gets
    // darker and the one after it lighter, while a pixel nine places away keeps its value.
    const PixelBuffer e = ImageRender::unsharpMask(pb, 2.0, 3);
    EXPECT_LT(e.grey[9], 1000);    // undershoot before the edge
    EXPECT_GT(e.grey[10], 2000);   // overshoot after it
    EXPECT_EQ(e.grey[0], 1000);    // flat parts unchanged
    // The length goes far beyond the row of 20 pixels and the strength far beyond 12 bits, so this
    // checks that reads stay inside the row and results are clamped instead of wrapping.
    const PixelBuffer huge = ImageRender::unsharpMask(pb, 1e9, 100000);
    for (quint16 v : huge.grey)
        EXPECT_LE(v, 4095);        // clamped to the stored bits
    LibImage img;
    // The image limits the settings itself: the strength to the highest allowed, a negative length
    // to 0. No pixels are needed for that.
    img.setDisplayEdgeStrength(1e9);
    img.setDisplayEdgeLength(-5);
    EXPECT_DOUBLE_EQ(img.DisplayEdgeStrength(), ImageRender::MaxEdgeStrength);
    EXPECT_EQ(img.DisplayEdgeLength(), 0);
}

// The range of grey samples, over the whole 16 bits (both sides of the top bit) and any length,
// widens what it was given.
TEST(ImageRender, SampleRangeCoversEverySample)
{
    // 0x7FFF and 0x8000 lie on both sides of the top bit, in both orders. A comparison that took
    // the samples as signed would call 0x8000 the smaller one.
    const std::vector<std::vector<quint16>> values = {
        {0}, {65535}, {0x7FFF, 0x8000}, {0x8000, 0x7FFF}, {0, 65535}, {300, 4095, 7}, {0x8001, 0xFFFE, 0x8000}};
    quint32 seed = 99;
    // Lengths around 8 and one of 33 leave remainders when samples are handled in groups, so the
    // samples at the end are tested too.
    for (const auto &v : values)
        for (const size_t length : {size_t(1), size_t(7), size_t(8), size_t(9), size_t(33), size_t(1000)}) {
            // The values at spread positions among middling samples.
            std::vector<quint16> samples(std::max(length, v.size()));
            for (quint16 &s : samples) {
                seed = seed * 1664525u + 1013904223u;
                // The filling stays between 20000 and 24095, so it rarely hides the planted
                // values. The expected range is taken from the finished samples in any case.
                s = quint16(20000 + (seed >> 20));
            }
            for (size_t i = 0; i < v.size(); ++i)
                samples[(i * 7919) % samples.size()] = v[i];
            const auto [mn, mx] = std::minmax_element(samples.begin(), samples.end());
            // Start values the wrong way round stand for an empty range; the first sample sets
            // both ends.
            quint16 lo = 0xFFFF, hi = 0;
            ImageRender::widenSampleRange(samples.data(), samples.size(), lo, hi);
            EXPECT_EQ(lo, *mn) << samples.size();
            EXPECT_EQ(hi, *mx) << samples.size();
            quint16 lo2 = 10, hi2 = 60000; // a range given already stays covered
            ImageRender::widenSampleRange(samples.data(), samples.size(), lo2, hi2);
            EXPECT_EQ(lo2, std::min<quint16>(10, *mn));
            EXPECT_EQ(hi2, std::max<quint16>(60000, *mx));
        }
    quint16 lo = 0xFFFF, hi = 0;
    // No samples leave the range as it was, and the null pointer must not be read.
    ImageRender::widenSampleRange(nullptr, 0, lo, hi);
    EXPECT_EQ(lo, 0xFFFF);
    EXPECT_EQ(hi, 0);
}

// Each half-size level is the 2 x 2 box average (rounded) of the level above, the last row and
// column of an odd size repeated, with the description of its source.
TEST(ImageRender, HalfSizeIsTheRoundedBoxAverageOfEveryPixel)
{
    // Sides of 1 and odd sides test the repeated edge, and the larger sizes give long rows with
    // and without a remainder.
    const QSize sizes[] = {{1, 1}, {1, 5}, {5, 1}, {2, 2}, {3, 3}, {7, 4}, {8, 9}, {33, 17}, {64, 3}, {2304 / 16, 3200 / 16}};
    quint32 seed = 12345;
    auto next = [&] { seed = seed * 1664525u + 1013904223u; return seed >> 8; };
    for (const QSize size : sizes) {
        for (const bool colour : {false, true}) {
            SCOPED_TRACE(QStringLiteral("%1 x %2 %3").arg(size.width()).arg(size.height()).arg(colour ? "colour" : "grey").toStdString());
            PixelBuffer pb;
            pb.width = size.width();
            pb.height = size.height();
            const size_t n = size_t(pb.width) * size_t(pb.height);
            if (colour) {
                pb.samplesPerPixel = 3;
                pb.bitsStored = 8;
                for (size_t i = 0; i < n * 3; ++i)
                    pb.rgb.push_back(quint8(next()));
            } else {
                pb.bitsStored = 16;
                pb.valueOffset = -32768;
                pb.monochrome1 = true;
                pb.rescaleSlope = 0.5;
                pb.rescaleIntercept = -7;
                for (size_t i = 0; i < n; ++i)  // extremes included: the sums need all 18 bits
                    pb.grey.push_back(i % 5 == 0 ? 65535 : quint16(next()));
            }
            const PixelBuffer half = ImageRender::halfSize(pb);
            // Rounds up, so no column or row is lost: 7 becomes 4 and 1 stays 1.
            const int w = (pb.width + 1) / 2, h = (pb.height + 1) / 2;
            ASSERT_EQ(half.width, w);
            ASSERT_EQ(half.height, h);
            EXPECT_EQ(half.samplesPerPixel, pb.samplesPerPixel);
            EXPECT_EQ(half.bitsStored, pb.bitsStored);
            EXPECT_EQ(half.valueOffset, pb.valueOffset);
            EXPECT_EQ(half.monochrome1, pb.monochrome1);
            EXPECT_EQ(half.rescaleSlope, pb.rescaleSlope);
            EXPECT_EQ(half.rescaleIntercept, pb.rescaleIntercept);
            // Only the vector of the picture's kind is filled; the other one must stay empty.
            ASSERT_EQ(half.grey.size(), colour ? 0 : size_t(w) * size_t(h));
            ASSERT_EQ(half.rgb.size(), colour ? size_t(w) * size_t(h) * 3 : 0);
            const int channels = colour ? 3 : 1;
            int wrong = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < channels; ++c) {
                        // Starting at 2 rounds the division by 4 to the nearest value: 1 + 2 + 2 +
                        // 2 + 2 = 9 gives 2, where the bare sum of 7 would give 1.
                        quint32 sum = 2;
                        for (const int sy : {2 * y, 2 * y + 1})
                            for (const int sx : {2 * x, 2 * x + 1}) {
                                // The positions are held at the last row and column, which repeats
                                // them for odd sides. In a picture of 5 x 1 each lower pixel is
                                // the upper one again.
                                const size_t at = size_t(std::min(sy, pb.height - 1)) * size_t(pb.width) + size_t(std::min(sx, pb.width - 1));
                                sum += colour ? pb.rgb[at * 3 + size_t(c)] : pb.grey[at];
                            }
                        const size_t out = size_t(y) * size_t(w) + size_t(x);
                        const quint32 got = colour ? half.rgb[out * 3 + size_t(c)] : half.grey[out];
                        wrong += got != (sum >> 2);
                    }
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST(LibImageCopies, ReducedCopySizeSwapsForOddRotations)
{
    LibImagePtr img = makeImage(greyRamp(250, 400));
    img->AddAttribute(0x0028, 0x0030, QStringLiteral("0.1\\0.1"));
    // The preview call: long side 100, region given in pixels of the scaled, unturned image.
    for (int r = 0; r < 4; ++r) {
        img->setDisplayRotation(r);
        LibImagePtr copy = img->MakeReducedCopy(0, 0, 63, 100, 0.25);   // 62.5 rounded by the caller
        // The region is given for the unturned picture, so an odd rotation exchanges the sides of
        // the result: 63 x 100 becomes 100 x 63.
        EXPECT_EQ(copy->PixelWidth(), (r & 1) ? 100 : 63) << r;
        EXPECT_EQ(copy->PixelHeight(), (r & 1) ? 63 : 100) << r;
        EXPECT_EQ(copy->AttributeText(0x0010, 0x0020), QStringLiteral("110"));
        // At a quarter of the size each pixel covers four times the length, so a spacing of 0.1
        // becomes 0.4.
        EXPECT_EQ(copy->AttributeText(0x0028, 0x0030), QStringLiteral("0.4\\0.4"));
        EXPECT_EQ(copy->FindAttribute(0x0028, 0x0100).toInt(), 16);
    }
    // The whole image at zoom 1 for a permanent orientation keeps every stored value.
    img->setDisplayRotation(2);
    LibImagePtr whole = img->MakeReducedCopy(0, 0, 250, 400, 1.0);
    // Rotation 2 is half a turn, which brings the last pixel (249, 399) to the first place. At
    // zoom 1 no averaging may change its value.
    EXPECT_EQ(whole->Pixels()->value(0, 0), img->Pixels()->value(249, 399));
    EXPECT_THROW(img->MakeReducedCopy(0, 0, 0, 10, 1.0), LibError);
}

TEST(LibImageCopies, RegionCopyAndJpegExport)
{
    QTemporaryDir dir;
    LibImagePtr img = makeImage(greyRamp(50, 40));
    // The crop: a new image with the source's attributes, the rectangle's size and its pixels.
    LibImage region;
    // Attributes are copied one at a time. An attribute with several values arrives as a list, so
    // its text with backslashes is handed over instead. The pixel data stays behind, because the
    // new image gets its own.
    for (const LibAttribute &a : img->Attributes().All())
        if (a.Description() != QLatin1String("PixelData"))
            region.AddAttribute(a.Group(), a.Element(), a.AttributeValue().typeId() == QMetaType::QVariantList ? QVariant(a.Text()) : a.AttributeValue());
    // Rows and columns were copied from the source and must be set to the size of the cut before
    // its pixels arrive.
    region.AddAttribute(0x0028, 0x0010, 10);
    region.AddAttribute(0x0028, 0x0011, 12);
    region.ReservePixels(qint64((12 / 0.3) * (10 / 0.3)) + 1);
    region.CopyRegion(*img, 5, 7, 0, 0, 12, 10, 1.0);
    EXPECT_EQ(region.PixelWidth(), 12);
    EXPECT_EQ(region.PixelHeight(), 10);
    EXPECT_EQ(region.Pixels()->value(0, 0), img->Pixels()->value(5, 7));
    // The cut starts at (5, 7), so its last pixel (11, 9) is the source's (16, 16).
    EXPECT_EQ(region.Pixels()->value(11, 9), img->Pixels()->value(16, 16));
    double c = 0, w = 0;
    region.DefaultWindow(c, w);
    EXPECT_GT(w, 0);

    const QString jpg = dir.filePath(QStringLiteral("p.jpg"));
    img->setDisplayRotation(1);
    LibImagePtr preview = img->MakeReducedCopy(0, 0, 50, 40, 1.0);
    preview->ExportJpeg(jpg, QStringLiteral("JPEG"), 100);
    QImage back(jpg);
    ASSERT_FALSE(back.isNull());
    // The preview was turned by a quarter, so 50 x 40 is saved as 40 x 50.
    EXPECT_EQ(back.size(), QSize(40, 50));
    EXPECT_THROW(preview->ExportJpeg(dir.filePath(QStringLiteral("no/such/dir/p.jpg"))), LibError);
}

TEST(LibImageCopies, RenderWithLabelsBurnsLabelsIn)
{
    PixelBuffer pb;
    pb.width = 60;
    pb.height = 40;
    pb.bitsStored = 12;
    pb.grey.assign(size_t(60 * 40), 0);
    LibImagePtr img = makeImage(pb);
    // The window covers the whole 12 bits and the picture is black, so anything bright in the
    // result comes from the label.
    img->setWindowCenter(2048);
    img->setWindowWidth(4096);
    LibLabelPtr bar = TestRectangle(10, 10, 20, 10);
    bar->LineWidth = 2;
    img->Labels()->Add(bar);
    LibImagePtr burnt = img->RenderWithLabels(12, 1, true, 1.0);
    EXPECT_EQ(burnt->PixelWidth(), 60);
    EXPECT_EQ(burnt->AttributeText(0x0028, 0x0004), QStringLiteral("MONOCHROME2"));
    EXPECT_EQ(burnt->FindAttribute(0x0028, 0x0101).toInt(), 12);
    // The rectangle begins at x = 10 and reaches from y = 10 to 20, so (10, 15) lies on its left
    // edge. The limit of 3000 leaves room for softened line edges.
    EXPECT_GT(burnt->Pixels()->value(10, 15), 3000);   // on the rectangle's edge
    EXPECT_EQ(burnt->Pixels()->value(50, 35), 0);      // away from it
    // The third argument switches the labels off; the same pixel then keeps the black of the
    // image.
    LibImagePtr plain = img->RenderWithLabels(12, 1, false, 1.0);
    EXPECT_EQ(plain->Pixels()->value(10, 15), 0);
}

TEST(LibImageHistogram, BinsFromTheLowerBound)
{
    PixelBuffer pb;
    pb.width = 5;
    pb.height = 1;
    pb.bitsStored = 12;
    pb.grey = {10, 11, 11, 13, 20};
    LibImagePtr img = makeImage(pb);
    EXPECT_EQ(img->MinimumPixelValue(false), 10);
    EXPECT_EQ(img->MaximumPixelValue(false), 20);
    const std::vector<qint32> h = img->Histogram(10, 20, 1);
    // Both ends of the range count: (20 - 10) / 1 + 1 = 11 bins. The value 11 occurs twice and
    // falls into bin 1, and 20 lands in the last one, bin 10.
    ASSERT_EQ(h.size(), 11u);
    EXPECT_EQ(h[0], 1);
    EXPECT_EQ(h[1], 2);
    EXPECT_EQ(h[3], 1);
    EXPECT_EQ(h[10], 1);
    // Bins of 5 start at 10, 15 and 20, so the upper bound needs a third bin for itself.
    EXPECT_EQ(img->Histogram(10, 20, 5).size(), 3u);
    EXPECT_THROW(img->Histogram(20, 10, 1), LibError);
}

// A full-size frame is counted in parts: every bin as counting sample by sample gives it, for
// unsigned and signed samples, bins of 1 and wider, ranges inside and around the values.
TEST(LibImageHistogram, FullSizeFramesCountEverySample)
{
    for (const bool isSigned : {false, true}) {
        SCOPED_TRACE(isSigned ? "signed" : "unsigned");
        PixelBuffer pb;
        pb.width = 2304 / 2 + 1;   // parts that do not divide the samples evenly
        pb.height = 3200 / 2;
        pb.bitsStored = isSigned ? 16 : 12;
        pb.valueOffset = isSigned ? -32768 : 0;
        quint32 seed = 7;
        const size_t n = size_t(pb.width) * size_t(pb.height);
        pb.grey.resize(n);
        for (size_t i = 0; i < n; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // Mostly a narrow band (many repeats), some spread over the whole range.
            pb.grey[i] = isSigned ? quint16(i % 11 ? 32768 - 50 + (seed >> 26) : seed >> 16)
                                  : quint16(i % 11 ? 100 + (seed >> 26) : (seed >> 20));
        }
        // The last sample becomes the end of the range, -32768 for signed and 4095 for unsigned
        // samples, so a part that stops one sample short loses a count that shows.
        pb.grey[n - 1] = isSigned ? 0 : 4095; // the last sample counts too
        LibImagePtr img = makeImage(pb);
        const double lo = img->MinimumPixelValue(false), hi = img->MaximumPixelValue(false);
        struct Range { double from, to, bin; };
        // The exact range, a wider one with bins of 7, a narrower one that leaves samples out on
        // both sides, and bins so wide that very many samples share one.
        for (const Range r : {Range{lo, hi, 1}, Range{lo - 3, hi + 5, 7}, Range{lo + 20, hi - 20, 1}, Range{lo, hi, 1000}}) {
            std::vector<qint32> expected(size_t(std::floor((r.to - r.from) / r.bin)) + 1, 0);
            for (const quint16 s : pb.grey) {
                // The offset turns the stored word into its value first. Floor keeps values just
                // below the start in bin -1, where a plain cast would move them up into bin 0.
                const double b = std::floor((double(qint32(s) + pb.valueOffset) - r.from) / r.bin);
                if (b >= 0 && b < double(expected.size()))
                    ++expected[size_t(b)];
            }
            EXPECT_EQ(img->Histogram(r.from, r.to, r.bin), expected) << r.from << " " << r.to << " " << r.bin;
        }
    }
}

TEST(LibImageClone, CopySharesPixelsButNotState)
{
    LibImagePtr img = makeImage(greyRamp(8, 8));
    auto label = std::make_shared<LibLabel>();
    label->Text = QStringLiteral("A");
    img->Labels()->Add(label);
    img->setDisplayRotation(1);
    auto pixels = img->Pixels();
    LibImagePtr copy = img->Clone();
    // The same shared buffer, not an equal copy, so a clone costs no second set of pixels.
    EXPECT_EQ(copy->Pixels(), img->Pixels());
    EXPECT_EQ(copy->DisplayRotation(), 1);
    // Labels are copied deeply: changing the text in the clone must leave the original label
    // alone. Item counts from 1.
    copy->Labels()->Item(1)->Text = QStringLiteral("B");
    EXPECT_EQ(img->Labels()->Item(1)->Text, QStringLiteral("A"));
    copy->setPatientID(QStringLiteral("other"));
    EXPECT_EQ(img->PatientID(), QStringLiteral("110"));
}

TEST(LabelBinding, ScreenRectangleBecomesImageRectangle)
{
    LibImagePtr img = makeImage(greyRamp(100, 50));
    // An image of 100 x 50 fits this cell at zoom 2 without a margin, so binding only has to halve
    // the label's numbers: left 20 becomes 10 and width 40 becomes 20.
    img->setCellRect(QRect(0, 0, 200, 100));   // fit: zoom 2
    LibLabel l;
    l.LabelType = LibLabel::RectangleLabel;
    l.Left = 20;
    l.Top = 10;
    l.Width = 40;
    l.Height = 20;
    l.BindToImage(*img);
    EXPECT_TRUE(l.IsBound());
    EXPECT_DOUBLE_EQ(l.Left, 10);
    EXPECT_DOUBLE_EQ(l.Top, 5);
    EXPECT_DOUBLE_EQ(l.Width, 20);
    EXPECT_DOUBLE_EQ(l.Height, 10);
}

TEST(TiffImportRegistration, AlwaysSucceeds)
{
    EXPECT_TRUE(RegTifLibrary());
}

// Derived images start from a copy of every attribute but the pixels: text, numbers, sequences
// and the private display group come over as they are; pixels, labels and display state do not.
TEST(LibImageCopies, AttributeCopyToABlankImageLeavesThePixelsBehind)
{
    LibImagePtr img = makeImage(greyRamp(50, 40));
    img->setPatientName(QStringLiteral("DOE^JANE"));
    img->AddAttribute(0x0019, 0x0022, 3);
    img->AddAttribute(0x0020, 0x4000, QStringLiteral("comment"));
    DcmItem *item = nullptr;
    // The item number -2 appends a new item and creates the sequence if it is missing. The item
    // belongs to the dataset and must not be deleted here.
    ASSERT_TRUE(img->dataset()->findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, -2).good());
    item->putAndInsertString(DCM_ReferencedSOPInstanceUID, "1.2.3");
    img->setWindowWidth(-77);
    img->Labels()->Add(std::make_shared<LibLabel>());

    const LibImagePtr copy = std::make_shared<LibImage>();
    // The second argument leaves the pixel data out of the copy.
    copy->CopyAttributesFrom(*img, false);
    EXPECT_FALSE(copy->HasPixelData());
    EXPECT_EQ(copy->PatientName(), "DOE^JANE");
    EXPECT_EQ(copy->FindAttribute(0x0019, 0x0022).toInt(), 3);
    EXPECT_EQ(copy->AttributeText(0x0020, 0x4000), "comment");
    // Rows and columns are ordinary attributes and come over, so the width is known although there
    // are no pixels.
    EXPECT_EQ(copy->PixelWidth(), 50);
    DcmItem *copied = nullptr;
    // Finds the item in the copy's own dataset, which shows that nested content is copied along
    // with the plain elements.
    ASSERT_TRUE(copy->dataset()->findAndGetSequenceItem(DCM_ReferencedImageSequence, copied, 0).good());
    OFString uid;
    copied->findAndGetOFString(DCM_ReferencedSOPInstanceUID, uid);
    EXPECT_EQ(uid, OFString("1.2.3"));
    EXPECT_EQ(copy->Labels()->Count(), 0);
    // The odd width of -77 was set on the source only to be recognised here if display state were
    // copied by mistake.
    EXPECT_NE(copy->WindowWidth(), -77);
    // The source keeps everything.
    EXPECT_TRUE(img->HasPixelData());
    EXPECT_EQ(img->Labels()->Count(), 1);
}
