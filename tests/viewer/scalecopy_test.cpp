/*
 * Checks the making of an image copy with a millimetre scale drawn in, from the typed length to
 * the file in the scans folder. The first tests call the ScaleCopy functions directly on black
 * images, where a pixel above 0 can only come from the drawing, so the bar and its text are found
 * by looking for bright pixels. The form tests trigger the menu actions of a real MainForm and
 * count the files that appear. The default locale, the settings and the viewer state are shared by
 * the whole process, so tests set them before acting.
 */
#include "core/appstate.h"
#include "core/language.h"
#include "app/mainform.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "database/messageboxes.h"
#include "platform/dicomviewer.h"
#include "platform/libimage.h"
#include "acquisition/dicomimagecreator.h"
#include "acquisition/dximageattributes.h"
#include "tests/support/dicomcheck.h"
#include "tests/support/testenv.h"
#include "tests/support/testboxes.h"
#include "tests/viewer/stripload.h"
#include "viewer/scalecopy.h"
#include "viewer/viewertools.h"
#include <QAction>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QLocale>
#include <gtest/gtest.h>

namespace {

// A black image (all values 0, window over 0..4095) with the pixel spacing given.
LibImagePtr blackImage(int w, int h, const QString &spacing = QStringLiteral("0.127\\0.127"))
{
    auto img = std::make_shared<LibImage>();
    PixelBuffer pb;
    pb.width = w;
    pb.height = h;
    pb.bitsStored = 12;
    // The casts come before the multiplication, so the product is formed in size_t and not in int.
    pb.grey.assign(size_t(w) * size_t(h), 0);
    img->SetPixels(pb);
    // The UID is the same for all images made here, so two of them passed to show() would share
    // one file name.
    img->setSopInstanceUid("1.2.3.4.50");
    img->setStudyInstanceUid("1.2.3.4");
    img->setSeriesInstanceUid("1.2.3.5");
    img->setPatientName("DOE^JOHN");
    img->setPatientID("P1");
    // An empty or null spacing leaves the attribute out altogether, which is how tests get an
    // image without pixel spacing.
    if (!spacing.isEmpty())
        img->AddAttribute(0x0028, 0x0030, spacing);
    img->setWindowCenter(2048);
    img->setWindowWidth(4096);
    return img;
}

// The bright columns of row y (x from, to inclusive); -1, -1 when there are none.
std::pair<int, int> brightRun(const LibImage &img, int y)
{
    const auto px = img.Pixels();
    int first = -1, last = -1;
    for (int x = 0; x < px->width; ++x)
        if (px->value(x, y) > 0) {
            if (first < 0)
                first = x;
            last = x;
        }
    // These are the outermost bright pixels, not an unbroken run: dark gaps between them are not
    // noticed. The length is last - first + 1, so a row without bright pixels would give 1 and not
    // 0.
    return {first, last};
}

// The bright rows of column x.
std::pair<int, int> brightColumnRun(const LibImage &img, int x)
{
    const auto px = img.Pixels();
    int first = -1, last = -1;
    for (int y = 0; y < px->height; ++y)
        if (px->value(x, y) > 0) {
            if (first < 0)
                first = y;
            last = y;
        }
    return {first, last};
}

// Tells whether a pixel above 0 lies in the area, clipped to the image. QRect's right() and
// bottom() are inclusive (left 890 with width 110 ends at 999), hence the <= in both loops. An
// area wholly outside the image gives false.
bool anyBright(const LibImage &img, const QRect &area)
{
    const auto px = img.Pixels();
    for (int y = std::max(0, area.top()); y <= std::min(px->height - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(px->width - 1, area.right()); ++x)
            if (px->value(x, y) > 0)
                return true;
    return false;
}

} // namespace

TEST(ScaleCopyAnswerTest, TheAnswerIsALocaleNumberRoundedHalfToEvenAbove0AndBelow500)
{
    // A default-constructed QLocale is a copy of the current default. It is put back at the end,
    // because the default holds for the whole process; the EXPECT checks in between do not leave
    // the test early, so that line is reached.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case
    {
        const char *answer;
        int mm; // 0 = refused
    } english[] = {
        {"100", 100}, {"12.6", 13}, {"12.5", 12}, {"13.5", 14}, {"  42 ", 42}, {"1", 1}, {"499", 499},
        {"499.4", 499}, {"0.4", 0}, {"0.5", 0}, {"499.5", 0}, {"499.6", 0}, {"500", 0}, {"0", 0}, {"-5", 0},
        {"", 0}, {"   ", 0}, {"abc", 0}, {"12mm", 0},
    };
    for (const Case &c : english) {
        // The -1 is a marker: a refused answer must return false and also leave the caller's
        // variable untouched. Ties show the rounding: 12.5 goes to 12 and 13.5 to 14, while 0.5
        // becomes 0 and 499.5 becomes 500, both outside 1 to 499.
        qint16 mm = -1;
        const bool ok = ScaleCopy::ScaleFromAnswer(QString::fromLatin1(c.answer), mm);
        EXPECT_EQ(ok, c.mm != 0) << c.answer;
        EXPECT_EQ(mm, c.mm != 0 ? c.mm : -1) << c.answer;
    }
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    qint16 mm = 0;
    // In the German locale the comma is the decimal separator, so this is 12.6 and rounds up to
    // 13.
    EXPECT_TRUE(ScaleCopy::ScaleFromAnswer("12,6", mm));
    EXPECT_EQ(mm, 13);
    QLocale::setDefault(saved);
}

TEST(ScaleCopyAnswerTest, ThePixelSpacingIsReadWithAPointInEveryLocale)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    double spacing = 0;
    // The two values differ so that the result shows which one is read: the first, 0.127. The
    // German default locale would expose a conversion that follows the locale, since the point is
    // not its decimal separator.
    EXPECT_TRUE(ScaleCopy::PixelSpacingOf(*blackImage(4, 4, "0.127\\0.14"), spacing));
    EXPECT_DOUBLE_EQ(spacing, 0.127);
    // The empty entry tests a missing attribute, because blackImage() adds none for it; the others
    // are present but zero, negative or not a number.
    for (const char *bad : {"", "0", "-0.1", "abc"}) {
        spacing = -1;
        EXPECT_FALSE(ScaleCopy::PixelSpacingOf(*blackImage(4, 4, bad), spacing)) << bad;
    }
    QLocale::setDefault(saved);
}

TEST(ScaleCopyImageTest, TheBarLiesAlongTheBottomOrTheRightEdgeWithItsLengthInMillimetres)
{
    // Landscape and square: a horizontal bar of 100 mm / 0.127 mm = 787.4 pixels, centred, its
    // line 55 pixels above the bottom.
    for (const auto &[w, h] : {std::pair{1000, 800}, std::pair{900, 900}}) {
        const LibImagePtr copy = ScaleCopy::MakeScaleCopy(*blackImage(w, h), 100, 0.127);
        ASSERT_EQ(copy->PixelWidth(), w);
        ASSERT_EQ(copy->PixelHeight(), h);
        // Reads one row through the bar's line. At a width of 1000 the centred bar runs from about
        // column 106 to 893; the tolerance of 3 pixels leaves room for rounding and line ends.
        const auto [first, last] = brightRun(*copy, h - 55);
        EXPECT_NEAR(last - first + 1, 787, 3) << w << "x" << h;
        EXPECT_NEAR((first + last) / 2.0, w / 2.0, 3);
        // The strip stops 220 rows above the bottom because the horizontal bar itself reaches into
        // these columns: at 1000 x 800 it covers columns 890 to 999 and rows 0 to 579, while the
        // bar lies at row 745.
        EXPECT_FALSE(anyBright(*copy, QRect(w - 110, 0, 110, h - 220))) << "no vertical bar";
        // At 1000 x 800 this is columns 500 to 699 and rows 595 to 694, which ends well above the
        // bar's line, so the line cannot satisfy the check.
        EXPECT_TRUE(anyBright(*copy, QRect(w / 2, h - 205, 200, 100))) << "the text above the bar";
    }
    // Portrait: a vertical bar 55 pixels from the right edge, centred in height, the text beside it.
    const LibImagePtr copy = ScaleCopy::MakeScaleCopy(*blackImage(600, 1000), 50, 0.127);
    const auto [first, last] = brightColumnRun(*copy, 600 - 55);
    // 50 mm / 0.127 mm = 393.7 pixels, so the bar spans roughly rows 303 to 697 of the 1000.
    EXPECT_NEAR(last - first + 1, 394, 3);
    EXPECT_NEAR((first + last) / 2.0, 500, 3);
    EXPECT_FALSE(anyBright(*copy, QRect(0, 1000 - 110, 400, 110))) << "no horizontal bar";
    // Columns 345 to 444 and rows 350 to 509, to the left of the bar's line at column 545.
    EXPECT_TRUE(anyBright(*copy, QRect(600 - 55 - 200, 350, 100, 160))) << "the turned text";
}

TEST(ScaleCopyImageTest, TheCopyKeepsTheSourcesAttributesButNotItsDisplayState)
{
    LibImagePtr source = blackImage(300, 200);
    // Of these private elements, 0x0019 and 0x0020 must survive the copy, and 0x0021 to 0x0025
    // must be dropped.
    source->AddAttribute(0x0019, 0x0019, QStringLiteral("Dog Thorax"));
    source->AddAttribute(0x0019, 0x0020, 1.5);
    source->AddAttribute(0x0019, 0x0021, 3);
    source->AddAttribute(0x0019, 0x0022, 1);
    source->AddAttribute(0x0019, 0x0023, 2);
    source->AddAttribute(0x0019, 0x0024, QStringLiteral("Original"));
    source->AddAttribute(0x0019, 0x0025, QStringLiteral("4095"));
    source->AddAttribute(0x0028, 0x1050, 2048);
    source->AddAttribute(0x0028, 0x1051, 4096);
    source->AddAttribute(0x0008, 0x0060, QStringLiteral("DX"));
    source->setDisplayRotation(1); // shown turned: the copy is the picture as shown
    const LibImagePtr copy = ScaleCopy::MakeScaleCopy(*source, 100, 0.127);

    // Width and height are swapped against the 300 x 200 source, since the rotation is applied to
    // the pixels themselves.
    EXPECT_EQ(copy->PixelWidth(), 200);
    EXPECT_EQ(copy->PixelHeight(), 300);
    EXPECT_EQ(copy->PatientName(), "DOE^JOHN");
    EXPECT_EQ(copy->StudyInstanceUid(), "1.2.3.4");
    EXPECT_EQ(copy->SeriesInstanceUid(), "1.2.3.5");
    EXPECT_EQ(copy->AttributeText(0x0008, 0x0060), "DX");
    // The copy stays in the patient's study and series but is an instance of its own, so it needs
    // a new SOP Instance UID.
    EXPECT_NE(copy->SopInstanceUid(), source->SopInstanceUid());
    EXPECT_FALSE(copy->SopInstanceUid().isEmpty());
    EXPECT_EQ(copy->AttributeText(0x0028, 0x0004), "MONOCHROME2");
    EXPECT_EQ(copy->AttributeText(0x0019, 0x0019), "Dog Thorax");
    EXPECT_DOUBLE_EQ(copy->FindAttribute(0x0019, 0x0020).toDouble(), 1.5);
    for (quint16 e : {0x0021, 0x0022, 0x0023, 0x0024, 0x0025})
        EXPECT_FALSE(copy->FindAttribute(0x0019, e).IsPresent()) << std::hex << e;
    // The pixels are display values: the window shows them as they are, whatever the source's was.
    const int bits = copy->FindAttribute(0x0028, 0x0101).toInt();
    EXPECT_DOUBLE_EQ(copy->FindAttribute(0x0028, 0x1050).toDouble(), (1 << bits) / 2.0);
    EXPECT_DOUBLE_EQ(copy->FindAttribute(0x0028, 0x1051).toDouble(), double(1 << bits));
    // A derived image that says so, with the scale burnt in.
    EXPECT_EQ(copy->AttributeText(0x0008, 0x0008), "DERIVED\\SECONDARY");
    EXPECT_EQ(copy->AttributeText(0x0028, 0x0301), "YES");
    EXPECT_EQ(copy->AttributeText(0x2050, 0x0020), "IDENTITY");

    // A signed source with a rescale: the copy's pixels are the rendering's, described as such.
    auto signedSource = std::make_shared<LibImage>();
    PixelBuffer pb;
    pb.width = 200;
    pb.height = 100;
    pb.bitsStored = 12;
    pb.valueOffset = -32768;
    pb.rescaleSlope = 2;
    pb.rescaleIntercept = -1024;
    // With the offset, 32768 - 32768 = 0, and the rescale makes it 2 * 0 - 1024 = -1024, far below
    // the window's lower end near 4950.
    pb.grey.assign(200 * 100, 32768);
    signedSource->SetPixels(pb);
    signedSource->setSopInstanceUid("1.2.3.4.51");
    signedSource->AddAttribute(0x0028, 0x0030, QStringLiteral("0.2\\0.2"));
    signedSource->setWindowCenter(5000); // everything below the window: black
    signedSource->setWindowWidth(100);
    const LibImagePtr signedCopy = ScaleCopy::MakeScaleCopy(*signedSource, 20, 0.2);
    // Pixel Representation 0 means unsigned. Had the source's signed description been kept, the
    // copy's pixels would be read wrongly.
    EXPECT_EQ(signedCopy->FindAttribute(0x0028, 0x0103).toInt(), 0);
    EXPECT_EQ(signedCopy->AttributeText(0x0028, 0x1053), "1"); // the rendering has no rescale
    EXPECT_EQ(signedCopy->AttributeText(0x0028, 0x1052), "0");
    // 20 mm / 0.2 mm = 100 pixels, measured in row 45 of the 100 rows.
    const auto [first, last] = brightRun(*signedCopy, 100 - 55);
    EXPECT_NEAR(last - first + 1, 100, 3) << "the bar is readable as unsigned pixels";
}

namespace {

// Runs a MainForm in a folder of its own. The members depend on their order: boxes is a reference
// into folder, so folder must be declared before it.
struct ScaleCopyFormTest : ::testing::Test
{
    MainWindowFolder folder;
    std::unique_ptr<MainForm> form;
    AnsweringBoxes &boxes = folder.boxes;
    QString storage;

    void SetUp() override
    {
        Settings().Language = 1;
        AppState() = ApplicationState();
        Viewer().reset();
        // The trailing slash matters, as show() appends the file name directly to this string.
        storage = folder.file("dcmimg/");
        QDir().mkpath(storage);
        Settings().ImageStorageDir = storage;
        // Built last, so that the form is constructed with the settings and the cleared state from
        // above.
        form = std::make_unique<MainForm>();
        form->DV[0]->resize(400, 300);
    }
    void TearDown() override
    {
        form.reset();
        Viewer().reset();
    }
    // Sends the image through a file and returns the loaded object, not the one passed in. Tests
    // that look at the shown image must use the return value.
    LibImagePtr show(const LibImagePtr &img)
    {
        const QString path = storage + img->SopInstanceUid() + ".dcm";
        img->WriteFile(path);
        return LoadAsTheStripDoes(path);
    }
    QStringList scans() const
    {
        // Hidden files are listed too, so a leftover with a leading dot would upset the counts. A
        // folder that does not exist yet gives an empty list.
        return QDir(folder.file("scans")).entryList(QDir::Files | QDir::Hidden);
    }
};

} // namespace

TEST_F(ScaleCopyFormTest, TheMenuWritesOneCopyIntoTheScansAndLeavesTheShownImage)
{
    form->mnuZoom100->trigger(); // empty viewer: nothing
    EXPECT_TRUE(scans().isEmpty());

    LibImagePtr img = blackImage(200, 100);
    img->AddAttribute(0x0019, 0x0024, QStringLiteral("Original"));
    const LibImagePtr shown = show(img);
    struct Entry
    {
        QAction *action;
    } entries[] = {{form->mnuZoom50}, {form->mnuZoom100}, {form->mnuZoom150}, {form->mnuZoom200}};
    int expected = 0;
    for (const Entry &e : entries) {
        e.action->trigger();
        ++expected;
        const QStringList files = scans();
        // The files add up over the four actions, from 1 to 4. As the name comes from the SOP
        // Instance UID, a repeated UID would overwrite an earlier copy and the count would fall
        // behind.
        ASSERT_EQ(files.size(), expected) << files.join(",").toStdString();
        for (const QString &f : files) {
            EXPECT_TRUE(f.endsWith(".dcm") && !f.startsWith(".")) << f.toStdString();
            LibImage copy;
            copy.ReadFile(folder.file("scans/" + f));
            EXPECT_EQ(copy.SopInstanceUid() + ".dcm", f);
        }
    }
    EXPECT_TRUE(boxes.texts.isEmpty());
    // The marker is dropped from the copies, so this shows that the dropping did not touch the
    // image on display.
    EXPECT_EQ(shown->AttributeText(0x0019, 0x0024), "Original");
    EXPECT_EQ(form->DV[0]->ViewerImages().ItemCount(), 1);
}

TEST_F(ScaleCopyFormTest, TheCustomLengthComesFromTheInputBoxAndOtherAnswersDoNothing)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    show(blackImage(200, 100));
    QString prompt, title, defaultAnswer;
    QString answer;
    bool accept = true;
    // Replaces the dialog. The captures are references, so the loop below changes the reply
    // through answer and accept without setting the function again.
    form->ScaleCopies->InputBox = [&](const QString &p, const QString &t, const QString &d, bool *ok) {
        prompt = p;
        title = t;
        defaultAnswer = d;
        *ok = accept;
        return answer;
    };
    struct Case
    {
        const char *answer;
        bool accept;
        // The total in the folder after the case, not the number added. The case that writes a
        // file therefore stands last: 600 is out of range, abc and the empty text are no numbers,
        // and 250 is valid but cancelled.
        int files;
    } cases[] = {{"600", true, 0}, {"abc", true, 0}, {"", true, 0}, {"250", false, 0}, {"12.6", true, 1}};
    for (const Case &c : cases) {
        answer = QString::fromLatin1(c.answer);
        accept = c.accept;
        form->mnuZoomCustom->trigger();
        EXPECT_EQ(scans().size(), c.files) << c.answer;
    }
    EXPECT_EQ(defaultAnswer, "250");
    EXPECT_EQ(title, "Copy Image with Scale");
    EXPECT_EQ(prompt, "Length of the scale in mm (1 to 499):");
    QLocale::setDefault(QLocale::system());
}

TEST_F(ScaleCopyFormTest, AnImageWithoutPixelSpacingGetsAMessageAndNoCopy)
{
    show(blackImage(200, 100, QString()));
    form->mnuZoom50->trigger();
    EXPECT_TRUE(scans().isEmpty());
    // Must stop the test on failure, because the next line reads element 0.
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(boxes.texts[0], "The image has no pixel spacing; a scale cannot be drawn into it.");
}

// The scale copy of a colour picture stays a secondary capture (DX allows no colour), a derived one
// that passes the IOD check, with the bar burnt in.
TEST(ScaleCopyColour, TheCopyOfAColourPictureIsADerivedSecondaryCapture)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage picture(120, 80, QImage::Format_RGB32);
    // The colours stay within a byte: red reaches 119 * 2 = 238, and green falls from 200 to 121.
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x)
            picture.setPixel(x, y, qRgb(x * 2, 200 - y, 90));
    ASSERT_TRUE(picture.save(dir.filePath("p.bmp"), "BMP"));
    DicomImageCreator creator;
    const LibImagePtr source = creator.CreateDicomImage(dir.filePath("p.bmp"), 3, 1, "1.2.3.40", "1.2.3.40.1",
                                                        "20240101", "101010");
    ASSERT_TRUE(source);
    // A precondition: if the source were of another class, the same check on the copy would not
    // show that the class is kept.
    ASSERT_EQ(source->AttributeText(0x0008, 0x0016), DxImage::SecondaryCaptureClass);

    // The spacing is passed in by the caller, so 5 mm / 0.2 mm = 25 pixels, which fits the width
    // of 120.
    const LibImagePtr copy = ScaleCopy::MakeScaleCopy(*source, 5, 0.2);
    EXPECT_EQ(copy->AttributeText(0x0008, 0x0016), DxImage::SecondaryCaptureClass);
    EXPECT_EQ(copy->AttributeText(0x0028, 0x0004), "RGB");
    EXPECT_EQ(copy->AttributeText(0x0008, 0x0008), "DERIVED\\SECONDARY");
    EXPECT_EQ(copy->AttributeText(0x0028, 0x0301), "YES");
    EXPECT_EQ(copy->FindAttribute(0x0020, 0x0013).toInt(), 4);
    const QString path = dir.filePath("copy.dcm");
    copy->WriteFile(path, true);
    const QStringList errors = DicomIodErrors(path);
    EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
}
