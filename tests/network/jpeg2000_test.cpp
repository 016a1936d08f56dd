/*
 * Tests that compressed DICOM images, mainly JPEG 2000, can be decoded, shown, received and sent
 * on. Helpers write small images with known pixel patterns, outside tools compress them, and the
 * decoded values are compared with the original ones. Two tests replace the first fragment of the
 * pixel data with damaged or oversized codestreams and expect decoding to report an error. The
 * last two follow images through a store server and StoreSend and check which transfer syntax and
 * which pixels the destination gets. The tools gdcmconv, dcmcrle, opj_compress and storescu must
 * be installed.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <cmath>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <memory>
#include <vector>

#include "dicompeers.h"
#include "platform/jpeg2000codec.h"
#include "platform/libimage.h"
#include "platform/libstoresend.h"
#include "platform/libstoreserver.h"
#include "tests/support/testenv.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcpixel.h"
#include "dcmtk/dcmdata/dcpixseq.h"
#include "dcmtk/dcmdata/dcpxitem.h"
#include "dcmtk/dcmdata/dcuid.h"

namespace {

// The store server is set up with this title and storescu calls it by the same one, so both sides
// have to use the constant.
const QString kAet = QStringLiteral("XRAYWS");

// Converts a file with gdcmconv (arguments before the two file names); false when it fails.
bool gdcmconv(const QStringList &options, const QString &from, const QString &to)
{
    // The input and output names go last, after the options. Success needs both an exit code of 0
    // and an output file, so a caller can open the result without checking again.
    const PeerResult r = runPeer(QStringLiteral("gdcmconv"), options + QStringList{from, to}, 30000);
    return r.exitCode == 0 && QFile::exists(to);
}

// An RGB secondary capture of the given size, explicit VR little endian.
bool writeColourImage(const QString &path, const QString &uid, int rows, int columns)
{
    DcmFileFormat file;
    DcmDataset *ds = file.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, uid.toLatin1().constData());
    ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1143.1");
    ds->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.1143.1.1");
    ds->putAndInsertString(DCM_PatientName, "Colour^Test");
    ds->putAndInsertUint16(DCM_Rows, Uint16(rows));
    ds->putAndInsertUint16(DCM_Columns, Uint16(columns));
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 3);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "RGB");
    // Planar configuration 0 stores the samples as RGBRGB, which is the order the loop below fills
    // them in.
    ds->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    ds->putAndInsertUint16(DCM_BitsAllocated, 8);
    ds->putAndInsertUint16(DCM_BitsStored, 8);
    ds->putAndInsertUint16(DCM_HighBit, 7);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    // The cast to size_t comes first so that the product is not computed in int. A 40 x 56 image
    // takes 40 * 56 * 3 = 6720 bytes.
    std::vector<Uint8> pixels(size_t(rows) * columns * 3);
    // The second term changes from pixel to pixel and the first from sample to sample, so mixed-up
    // channels or shifted pixels alter the values. For i = 4, the green sample of pixel 1, it
    // gives 28 + 17 = 45; sums above 255 wrap.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = Uint8((i * 7 + (i / 3) % 13 * 17) & 0xFF);
    ds->putAndInsertUint8Array(DCM_PixelData, pixels.data(), (unsigned long)pixels.size());
    return file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
}

// A grey 8-bit image of several frames, each frame a different pattern.
bool writeMultiFrameImage(const QString &path, const QString &uid, int rows, int columns, int frames)
{
    DcmFileFormat file;
    DcmDataset *ds = file.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, uid.toLatin1().constData());
    ds->putAndInsertString(DCM_PatientName, "Frames^Test");
    ds->putAndInsertUint16(DCM_Rows, Uint16(rows));
    ds->putAndInsertUint16(DCM_Columns, Uint16(columns));
    // The number of frames is a text element in DICOM, unlike the binary rows and columns.
    ds->putAndInsertString(DCM_NumberOfFrames, QByteArray::number(frames).constData());
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_BitsAllocated, 8);
    ds->putAndInsertUint16(DCM_BitsStored, 8);
    ds->putAndInsertUint16(DCM_HighBit, 7);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    std::vector<Uint8> pixels(size_t(rows) * columns * frames);
    // The frame number sets both the slope and the offset, so swapped or repeated frames are
    // noticed. Column 10 gives 10 * 1 * 3 = 30 in frame 0 and 10 * 2 * 3 + 40 = 100 in frame 1;
    // larger values wrap at 256. The index modulo columns is the column in each frame, because a
    // frame is a whole number of rows.
    for (size_t i = 0; i < pixels.size(); ++i) {
        const size_t frame = i / (size_t(rows) * columns);
        pixels[i] = Uint8((i % size_t(columns)) * (frame + 1) * 3 + frame * 40);
    }
    ds->putAndInsertUint8Array(DCM_PixelData, pixels.data(), (unsigned long)pixels.size());
    return file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
}

// The decoded pixel values of a file as numbers (codecs registered), empty when unreadable.
std::vector<int> decodedValues(const QString &path)
{
    // Without the registered codecs the conversion below would fail for compressed files.
    LibImage::registerCodecs();
    DcmFileFormat file;
    std::vector<int> values;
    if (file.loadFile(QFile::encodeName(path).constData()).bad())
        return values;
    DcmDataset *ds = file.getDataset();
    // Decodes the pixel data in memory; the file on disk keeps its syntax. Data that is already
    // uncompressed passes through with its values unchanged.
    if (ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad())
        return values;
    Uint16 bits = 0;
    ds->findAndGetUint16(DCM_BitsAllocated, bits);
    // 16-bit samples have to be read as words and the others as bytes. Both become int, so one
    // comparison serves either depth.
    if (bits == 16) {
        const Uint16 *words = nullptr;
        unsigned long n = 0;
        // The words belong to the data set, which ends with this function, so they are copied out.
        if (ds->findAndGetUint16Array(DCM_PixelData, words, &n).good())
            values.assign(words, words + n);
    } else {
        const Uint8 *bytes = nullptr;
        unsigned long n = 0;
        if (ds->findAndGetUint8Array(DCM_PixelData, bytes, &n).good())
            values.assign(bytes, bytes + n);
    }
    return values;
}

// Renders the image into a picture of its own size as the viewer does; true when something other
// than black came out.
bool rendersSomething(const LibImage &image)
{
    QImage target(image.PixelWidth(), image.PixelHeight(), QImage::Format_RGB32);
    // A new QImage has undefined contents, so without the black fill leftover memory could pass
    // for a rendered picture.
    target.fill(Qt::black);
    image.RenderInto(target, target.rect());
    // Stops at the first pixel that is not black. qGray weighs the three colours into one grey
    // value, so a colour too dark to reach 1 still counts as black. An image without size gives
    // false.
    for (int y = 0; y < target.height(); ++y)
        for (int x = 0; x < target.width(); ++x)
            if (qGray(target.pixel(x, y)) > 0)
                return true;
    return false;
}

// Loads a compressed file into fileFormat and gives the first fragment of its pixel data (the
// first item after the offset table); nullptr when the file or its fragments cannot be read.
DcmPixelItem *firstFragment(DcmFileFormat &fileFormat, const QString &path)
{
    // The returned fragment belongs to fileFormat, so the caller must keep that object alive while
    // using it. Changes made through the pointer are what a later decoding of the data set reads.
    if (fileFormat.loadFile(QFile::encodeName(path).constData()).bad())
        return nullptr;
    DcmElement *element = nullptr;
    if (fileFormat.getDataset()->findAndGetElement(DCM_PixelData, element).bad() || !element)
        return nullptr;
    // DCMTK holds the pixel data of a loaded data set as a DcmPixelData, which makes the cast
    // valid.
    auto *pixelData = static_cast<DcmPixelData *>(element);
    DcmPixelSequence *sequence = nullptr;
    E_TransferSyntax xfer = EXS_Unknown;
    const DcmRepresentationParameter *param = nullptr;
    // The encapsulated form is looked up by syntax and parameter, so the current key has to be
    // asked for first. An uncompressed file has no such form and ends in nullptr.
    pixelData->getCurrentRepresentationKey(xfer, param);
    if (pixelData->getEncapsulatedRepresentation(xfer, param, sequence).bad() || !sequence)
        return nullptr;
    DcmPixelItem *fragment = nullptr;
    // Item 0 is the offset table, so the first piece of the codestream is item 1.
    if (sequence->getItem(fragment, 1).bad())
        return nullptr;
    return fragment;
}

// Registers the codecs and gives each test an empty working folder of its own, so fixed file names
// such as plain.dcm do not clash between tests.
class Jpeg2000Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LibImage::registerCodecs();
        source = env.file(QStringLiteral("source"));
        QDir().mkpath(source);
    }
    QString file(const QString &name) const { return source + QChar('/') + name; }
    // A 32 x 32 image of 16 bits (plain.dcm) made JPEG 2000 by gdcmconv (j2k.dcm) and loaded into
    // fileFormat: the first fragment of its pixel data, nullptr when a step failed.
    DcmPixelItem *packedFragment(DcmFileFormat &fileFormat, const QString &uid) const
    {
        const QString plain = file(QStringLiteral("plain.dcm"));
        const QString packed = file(QStringLiteral("j2k.dcm"));
        if (!writeTestImage(plain, uid, 32, 32, 16, 2)) {
            // ASSERT macros cannot be used in a function that returns a value, so the failure is
            // recorded here and the caller stops on the nullptr.
            ADD_FAILURE() << "the image could not be written";
            return nullptr;
        }
        if (!gdcmconv({QStringLiteral("--j2k")}, plain, packed)) {
            ADD_FAILURE() << "gdcmconv could not compress the image";
            return nullptr;
        }
        return firstFragment(fileFormat, packed);
    }

    TempProgramFolder env{false};
    QString source;
};

TEST_F(Jpeg2000Test, DecoderGivesTheOriginalPixelsOfLosslessAndClosePixelsOfLossyImages)
{
    // The bits field also selects the writer: 0 the colour image, 1 the three frames, and other
    // values are passed on as the real depth. The exact flag tells whether the decoded values must
    // equal the original or may only come close.
    struct Case
    {
        const char *name;
        int bits;      // 0: RGB, 8 bits per sample; 1: three grey frames of 8 bits
        QStringList options;
        const char *syntax;
        bool exact;
    };
    const Case cases[] = {
        {"grey 12 of 16 bits, lossless", 16, {QStringLiteral("--j2k")}, UID_JPEG2000LosslessOnlyTransferSyntax, true},
        {"grey 8 bits, lossless", 8, {QStringLiteral("--j2k")}, UID_JPEG2000LosslessOnlyTransferSyntax, true},
        {"colour, lossless", 0, {QStringLiteral("--j2k")}, UID_JPEG2000LosslessOnlyTransferSyntax, true},
        {"three frames, lossless", 1, {QStringLiteral("--j2k")}, UID_JPEG2000LosslessOnlyTransferSyntax, true},
        {"grey 12 of 16 bits, lossy", 16, {QStringLiteral("--j2k"), QStringLiteral("--lossy"), QStringLiteral("-q"), QStringLiteral("80")},
         UID_JPEG2000TransferSyntax, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString plain = file(QStringLiteral("plain%1.dcm").arg(n));
        const QString packed = file(QStringLiteral("j2k%1.dcm").arg(n));
        // n goes up here, after both file names were built, so the files and the UID of one case
        // share a number.
        const QString uid = QStringLiteral("1.2.826.0.1.3680043.2.1143.40.%1").arg(n++);
        const bool made = c.bits == 0   ? writeColourImage(plain, uid, 40, 56)
                          : c.bits == 1 ? writeMultiFrameImage(plain, uid, 40, 56, 3)
                                        : writeTestImage(plain, uid, 40, 56, c.bits, 5);
        ASSERT_TRUE(made) << c.name;
        ASSERT_TRUE(gdcmconv(c.options, plain, packed)) << c.name;
        // Makes sure the tool really produced the syntax under test; otherwise the comparison
        // could pass without JPEG 2000 being decoded.
        ASSERT_EQ(fileTransferSyntax(packed), QString::fromLatin1(c.syntax)) << c.name;

        const std::vector<int> original = decodedValues(plain);
        const std::vector<int> decoded = decodedValues(packed);
        // This has to be fatal, because the loop for the lossy case indexes both vectors by the
        // size of one.
        ASSERT_EQ(decoded.size(), original.size()) << c.name;
        if (c.exact) {
            EXPECT_EQ(decoded, original) << c.name;
        } else {
            // The mean absolute difference per pixel must stay below 64, about 1.6 percent of the
            // 4096 values that 12 bits give.
            double error = 0;
            for (size_t i = 0; i < decoded.size(); ++i)
                error += std::abs(decoded[i] - original[i]);
            error /= double(decoded.size());
            EXPECT_LT(error, 64.0) << c.name; // of 4096 values
            EXPECT_NE(decoded, original) << c.name << ": the fixture should really be lossy";
        }

        // The viewer's image reads, decodes and renders it.
        LibImage image;
        // Reading and decoding are checked apart: Pixels() is the call that must not throw for a
        // compressed file.
        image.ReadFile(packed);
        ASSERT_NO_THROW(image.Pixels()) << c.name;
        // Width is the number of columns and height the number of rows. The image is not square,
        // so swapping them would show.
        EXPECT_EQ(image.PixelWidth(), 56);
        EXPECT_EQ(image.PixelHeight(), 40);
        EXPECT_TRUE(rendersSomething(image)) << c.name;
    }
}

TEST_F(Jpeg2000Test, DamagedCodestreamIsAnErrorNotACrash)
{
    // Owns the fragment that is altered below, so it has to live until the decoding at the end.
    DcmFileFormat fileFormat;
    DcmPixelItem *fragment = packedFragment(fileFormat, QStringLiteral("1.2.826.0.1.3680043.2.1143.41"));
    ASSERT_NE(fragment, nullptr);
    Uint8 *bytes = nullptr;
    ASSERT_TRUE(fragment->getUint8Array(bytes).good());
    // Keep the header, cut the rest short and scramble it.
    const Uint32 keep = qMin<Uint32>(fragment->getLength(), 120);
    // Works on a copy, because the pointer leads into the fragment's own buffer, which
    // putUint8Array replaces.
    std::vector<Uint8> damaged(bytes, bytes + keep);
    for (size_t i = 60; i < damaged.size(); ++i)
        damaged[i] = Uint8(i * 31);
    fragment->putUint8Array(damaged.data(), Uint32(damaged.size()));
    // The data set decodes from the fragment just changed, and the damage has to come back as a
    // bad condition.
    EXPECT_TRUE(fileFormat.getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad());
}

// A codestream a few hundred bytes long may declare a picture of millions of pixels. One that
// does not match the image's rows and columns is refused from its header, before anything is
// decoded: the memory the decoding takes stays small (measured in a child process).
TEST_F(Jpeg2000Test, CodestreamLargerThanTheImageIsRefusedBeforeDecoding)
{
    // 3000 x 3000 gives nine million samples, far more than the 32 x 32 the data set declares.
    const int side = 3000;
    const QString pgm = file(QStringLiteral("blank.pgm"));
    const QString codestream = file(QStringLiteral("blank.j2k"));
    {
        // The inner block closes the file, and so writes out its buffer, before the compressor
        // opens it.
        QFile out(pgm);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // The header of a binary grey picture: width, height and largest value. One arg call fills
        // both %1 places, and one byte per pixel follows.
        out.write(QStringLiteral("P5\n%1 %1\n255\n").arg(side).toLatin1());
        out.write(QByteArray(side * side, '\0'));
    }
    const PeerResult made = runPeer(QStringLiteral("opj_compress"), {QStringLiteral("-i"), pgm, QStringLiteral("-o"), codestream}, 30000);
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
    QFile in(codestream);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray bomb = in.readAll();
    // Confirms the point of the test: nine million equal pixels shrink to less than 4 KB.
    ASSERT_LT(bomb.size(), 4096);
    // DICOM items must have an even length, so an odd codestream gets one zero byte after its end.
    if (bomb.size() % 2)
        bomb.append('\0');

    // A 32 x 32 image whose one fragment is the large codestream.
    DcmFileFormat fileFormat;
    DcmPixelItem *fragment = packedFragment(fileFormat, QStringLiteral("1.2.826.0.1.3680043.2.1143.44"));
    ASSERT_NE(fragment, nullptr);
    // Only the fragment changes; rows and columns in the data set still say 32 x 32, and this
    // contradiction is what the decoder must notice.
    fragment->putUint8Array(reinterpret_cast<const Uint8 *>(bomb.constData()), Uint32(bomb.size()));

    // The pipe carries the child's two numbers, the outcome and the growth in memory, back to the
    // test.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // ru_maxrss is a peak that never falls, so memory used by earlier tests could hide the growth
    // here. A child process measures this one conversion on its own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        const bool decoded = fileFormat.getDataset()->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good();
        ::getrusage(RUSAGE_SELF, &after);
        const long result[2] = {decoded ? 1L : 0L, after.ru_maxrss - before.ru_maxrss};
        // The child leaves through _exit, so it neither returns into the test runner nor runs the
        // exit handlers copied from the parent.
        ssize_t written = ::write(report[1], result, sizeof result);
        ::_exit(written == ssize_t(sizeof result) ? 0 : 1);
    }
    ::close(report[1]);
    long result[2] = {-1, -1};
    // The parent has closed its own writing end, so if the child dies before it writes, read
    // returns 0 instead of blocking and the length check below fails.
    const ssize_t got = ::read(report[0], result, sizeof result);
    ::close(report[0]);
    // The child is collected before the first ASSERT, so a failing check does not leave a finished
    // process behind.
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(got, ssize_t(sizeof result));
    EXPECT_EQ(result[0], 0L) << "decoded although the codestream is not the image's size";
    // A whole decoding takes four bytes a sample in the library alone (36 MB here).
    EXPECT_LT(result[1], 8 * 1024L) << "kilobytes grown while refusing";
}

// Received JPEG 2000 images are stored as received, shown, and sent on decoded to a destination
// that takes only uncompressed images; an RLE image likewise.
TEST_F(Jpeg2000Test, CompressedImagesArriveAndGoOnUncompressedWhereOnlyThatIsTaken)
{
    const QString scans = env.file(QStringLiteral("scans"));
    LibStoreServer server;
    // Folder and title are set before listening starts, because a peer may connect as soon as the
    // port is open.
    server.setReceiveFolder(scans);
    server.setLocalAET(kAet);
    server.setPrepareServer(true);
    const int port = freePort();
    ASSERT_TRUE(server.StartListening(port)) << server.ErrorDescription().toStdString();

    struct Case
    {
        // Each case names the tool that compresses, the syntax it must produce and the matching
        // storescu option. The lossless flag decides whether the final pixels can be compared with
        // the uncompressed source.
        const char *name;
        QString program;
        QStringList options;
        const char *syntax;
        QString propose; // the storescu option that proposes the syntax
        bool lossless;
    };
    const Case cases[] = {
        {"JPEG 2000 lossless", QStringLiteral("gdcmconv"), {QStringLiteral("--j2k")}, UID_JPEG2000LosslessOnlyTransferSyntax, QStringLiteral("-xv"), true},
        {"JPEG 2000 lossy", QStringLiteral("gdcmconv"),
         {QStringLiteral("--j2k"), QStringLiteral("--lossy"), QStringLiteral("-q"), QStringLiteral("80")}, UID_JPEG2000TransferSyntax, QStringLiteral("-xw"), false},
        {"RLE", QStringLiteral("dcmcrle"), {}, UID_RLELosslessTransferSyntax, QStringLiteral("-xr"), true},
    };
    // Started without options, this peer accepts uncompressed syntaxes only. It serves all three
    // cases, so its files pile up from one round to the next.
    StoreScp uncompressedOnly;
    int n = 0;
    for (const Case &c : cases) {
        const QString plain = file(QStringLiteral("plain%1.dcm").arg(n));
        const QString packed = file(QStringLiteral("packed%1.dcm").arg(n));
        ASSERT_TRUE(writeTestImage(plain, QStringLiteral("1.2.826.0.1.3680043.2.1143.42.%1").arg(n++), 48, 40, 16, 7))
            << c.name;
        const PeerResult made = runPeer(c.program, c.options + QStringList{plain, packed}, 30000);
        ASSERT_EQ(made.exitCode, 0) << c.name << made.output.toStdString();
        ASSERT_EQ(fileTransferSyntax(packed), QString::fromLatin1(c.syntax)) << c.name;
        // Read from the compressed file instead of reusing the UID given above, since both the
        // arrived file and the forwarded copy are found by it.
        const QString uid = fileSopInstanceUid(packed); // a lossy copy is a new instance

        // Received in its own transfer syntax.
        const PeerResult sent = runPeer(QStringLiteral("storescu"),
                                        {c.propose, QStringLiteral("-aec"), kAet, QStringLiteral("127.0.0.1"), QString::number(port), packed});
        ASSERT_EQ(sent.exitCode, 0) << c.name << sent.output.toStdString();
        const QString arrived = scans + QChar('/') + uid + QStringLiteral(".dcm");
        ASSERT_TRUE(QFile::exists(arrived)) << c.name;
        // An unchanged syntax shows that the server stored the image without converting it.
        EXPECT_EQ(fileTransferSyntax(arrived), QString::fromLatin1(c.syntax)) << c.name;

        // Shown.
        auto image = std::make_shared<LibImage>();
        image->ReadFile(arrived);
        ASSERT_NO_THROW(image->Pixels()) << c.name;
        EXPECT_TRUE(rendersSomething(*image)) << c.name;

        // Sent on to a destination that takes only uncompressed images.
        const StoreSendResult result = StoreSend(*image->dataset(), QStringLiteral("127.0.0.1"), uncompressedOnly.port,
                                                 QStringLiteral("PAXSCAN"), QStringLiteral("DEST"), StoreSendOptions{5, 10});
        EXPECT_TRUE(result.stored()) << c.name << ": " << result.description.toStdString();
        QString copy;
        // The peer still holds the files of earlier rounds, so the copy is picked by its UID and
        // not by position.
        for (const QString &f : uncompressedOnly.files())
            if (fileSopInstanceUid(f) == uid)
                copy = f;
        ASSERT_FALSE(copy.isEmpty()) << c.name;
        const QString copySyntax = fileTransferSyntax(copy);
        // Either little endian form will do; which one is used depends on what the two sides agree
        // on.
        EXPECT_TRUE(copySyntax == QLatin1String(UID_LittleEndianExplicitTransferSyntax)
                    || copySyntax == QLatin1String(UID_LittleEndianImplicitTransferSyntax)) << c.name << copySyntax.toStdString();
        // The copy is compared with the arrived file, not with the source, so the lossy case also
        // has to match exactly: decoding for the transfer may add no further loss.
        EXPECT_EQ(decodedValues(copy), decodedValues(arrived)) << c.name;
        if (c.lossless) {
            EXPECT_EQ(pixelChecksum(copy), pixelChecksum(plain)) << c.name;
        }
        // The sender's image keeps its own transfer syntax.
        EXPECT_EQ(image->TransferSyntaxUid(), QString::fromLatin1(c.syntax)) << c.name;
    }

    // A destination that takes the compressed form gets it as it is.
    StoreScp takesAll({QStringLiteral("+xa")});
    auto image = std::make_shared<LibImage>();
    // This file arrived in the first round of the loop. Its UID ends in 0 and its syntax is JPEG
    // 2000 lossless.
    image->ReadFile(scans + QStringLiteral("/1.2.826.0.1.3680043.2.1143.42.0.dcm"));
    ASSERT_TRUE(StoreSend(*image->dataset(), QStringLiteral("127.0.0.1"), takesAll.port, QStringLiteral("PAXSCAN"),
                          QStringLiteral("DEST"), StoreSendOptions{5, 10}).stored());
    ASSERT_EQ(takesAll.files().size(), 1);
    EXPECT_EQ(fileTransferSyntax(takesAll.files().first()), QLatin1String(UID_JPEG2000LosslessOnlyTransferSyntax));
}

} // namespace

namespace {

// An image read in a compressed syntax whose pixels were then replaced (a turn made permanent, a
// crop) no longer has its compressed form: it goes uncompressed even where the compressed syntax
// is taken, and the destination gets the new pixels.
TEST_F(Jpeg2000Test, ImageWhosePixelsChangedGoesUncompressedEvenWhereItsOwnSyntaxIsTaken)
{
    const QString plain = file(QStringLiteral("plain.dcm"));
    const QString packed = file(QStringLiteral("packed.dcm"));
    ASSERT_TRUE(writeTestImage(plain, QStringLiteral("1.2.826.0.1.3680043.2.1143.43.1"), 32, 24, 16, 3));
    ASSERT_TRUE(gdcmconv({QStringLiteral("--j2k")}, plain, packed));
    ASSERT_EQ(fileTransferSyntax(packed), QLatin1String(UID_JPEG2000LosslessOnlyTransferSyntax));

    DcmFileFormat image;
    ASSERT_TRUE(image.loadFile(QFile::encodeName(packed).constData()).good());
    DcmDataset *ds = image.getDataset();
    // Decoding alone is not enough for this test, because the data set can still hold the
    // compressed form beside the decoded one. Replacing the pixel data below is what makes that
    // form obsolete.
    ASSERT_TRUE(ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr).good());
    // 32 * 24 = 768 values, running from 4000 down to 3233. They stay within 12 bits and differ
    // from one another, so old or shifted pixels cannot match.
    std::vector<Uint16> changed(32 * 24);
    for (size_t i = 0; i < changed.size(); ++i)
        changed[i] = Uint16(4000 - i);
    ASSERT_TRUE(ds->putAndInsertUint16Array(DCM_PixelData, changed.data(), (unsigned long)changed.size()).good());

    // This peer would take JPEG 2000 as well, so an uncompressed copy must be the sender's choice
    // and not a limit of the destination.
    StoreScp takesAll({QStringLiteral("+xa")});
    const StoreSendResult result = StoreSend(*ds, QStringLiteral("127.0.0.1"), takesAll.port, QStringLiteral("PAXSCAN"),
                                             QStringLiteral("DEST"), StoreSendOptions{5, 10});
    ASSERT_TRUE(result.stored()) << result.description.toStdString();
    ASSERT_EQ(takesAll.files().size(), 1);
    const QString copy = takesAll.files().first();
    const QString syntax = fileTransferSyntax(copy);
    EXPECT_TRUE(syntax == QLatin1String(UID_LittleEndianExplicitTransferSyntax)
                || syntax == QLatin1String(UID_LittleEndianImplicitTransferSyntax)) << syntax.toStdString();
    // The words are widened to int, the type decodedValues returns, so both sides compare element
    // by element.
    EXPECT_EQ(decodedValues(copy), std::vector<int>(changed.begin(), changed.end()));
}

} // namespace
