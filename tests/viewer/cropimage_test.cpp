/*
 * Drives the crop tool of a real main window in a temporary program folder and checks what reaches
 * the storage directory, the strip and database hooks, and the viewer. The fixture stores a
 * synthetic image, loads it back as the strip would, and hands CutROI a rectangle in viewer
 * pixels; the crop's file is then read from disk and compared with pixel values recomputed from
 * the source's formula. The hooks are callbacks that record their arguments, and one of them can
 * be told to fail. Settings and viewer state are globals, so the set-up resets them before it
 * builds the window.
 */
#include "core/appstate.h"
#include "app/mainform.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "database/messageboxes.h"
#include "platform/dicomviewer.h"
#include "platform/libimage.h"
#include "tests/support/testenv.h"
#include "tests/support/testimages.h"
#include "tests/viewer/stripload.h"
#include "viewer/cropimage.h"
#include "viewer/viewertools.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// 40 x 30 pixels, value = x + 100 * y, with shutter attributes and the acquisition marker.
LibImagePtr sourceImage(const QString &uid = QStringLiteral("1.2.3.4.60"))
{
    auto img = std::make_shared<LibImage>();
    PixelBuffer pb;
    pb.width = 40;
    pb.height = 30;
    pb.bitsStored = 14;
    pb.grey.resize(40 * 30);
    // x stays below 100, so the value names its pixel: (5, 6) holds 605, and a crop off by one row
    // or column cannot match. The largest, 39 + 2900 = 2939, fits into the 14 bits stored.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            pb.grey[size_t(y * 40 + x)] = quint16(x + 100 * y);
    img->SetPixels(pb);
    img->setSopInstanceUid(uid);
    img->setStudyInstanceUid("1.2.3.4");
    img->setSeriesInstanceUid("1.2.3.5");
    img->setPatientName("DOE^JOHN");
    img->setPatientID("P1");
    img->AddAttribute(0x0008, 0x0060, QStringLiteral("CR"));
    // The shutter edges are columns and rows of the full picture; a right edge at 39 means nothing
    // in a crop 10 pixels wide, so the crop must not inherit them.
    img->AddAttribute(0x0018, 0x1600, QStringLiteral("RECTANGULAR"));
    img->AddAttribute(0x0018, 0x1602, 1);
    img->AddAttribute(0x0018, 0x1604, 39);
    img->AddAttribute(0x0018, 0x1606, 1);
    img->AddAttribute(0x0018, 0x1608, 29);
    img->AddAttribute(0x0019, 0x0019, QStringLiteral("Dog Thorax"));
    img->AddAttribute(0x0019, 0x0024, QStringLiteral("Original"));
    img->AddAttribute(0x0019, 0x0025, QStringLiteral("3929"));
    img->AddAttribute(0x0028, 0x1050, 1500);
    img->AddAttribute(0x0028, 0x1051, 3000);
    return img;
}

LibLabelPtr rectangle(double left, double top, double width, double height)
{
    // Viewer pixels; a negative width or height stands for a drag to the left or up. The helper
    // adds the label to no image, so a test that wants it in Labels() adds it itself.
    LibLabelPtr r = TestRectangle(left, top, width, height);
    r->Colour = 0x0000FF;
    return r;
}

struct CropTest : ::testing::Test
{
    TempProgramFolder folder{false};
    std::unique_ptr<MainForm> form;
    QString storage;
    QStringList registered, thumbnails;
    bool rowFails = false;

    void SetUp() override
    {
        Settings() = ProgramSettings();
        Settings().Modality_Handle = "DX";
        Settings().SOPClassUID = "1.2.840.10008.5.1.4.1.1.1.1";
        AppState() = ApplicationState();
        Services() = SubsystemServices();
        Viewer().reset();
        storage = folder.file("dcmimg/");
        QDir().mkpath(storage);
        QDir().mkpath(folder.file("Export"));
        Settings().ImageStorageDir = storage;
        form = std::make_unique<MainForm>();
        // The coordinates of the tests rest on this size: zoom is the smaller of 400 / 40 and 400
        // / 30, so 10, which leaves (400 - 300) / 2 = 50 pixels above the unturned picture. Screen
        // (x, y) is then image pixel (x / 10, (y - 50) / 10).
        form->DV[0]->resize(400, 400);
        ViewerTools::SetViewer(form->DV[0]);
        ViewerTools::SetCurrentTool(ViewerTool::Crop);
        // The UID is recorded before the result is chosen, so registered counts attempts, not
        // rows. An empty return is how a failed row is reported.
        form->Crop->AddImages2Database = [this](const QString &uid) {
            registered << uid;
            return rowFails ? QString() : uid;
        };
        // Loading the file here is what puts the crop on display in these tests; if the hook is
        // not called, the image cut from stays current.
        form->Crop->CreateThumbnailImage = [this](const QString &path) {
            thumbnails << path;
            load(path);
        };
    }
    void TearDown() override
    {
        form.reset();
        Viewer().reset();
    }
    // Shows the file in the main viewer as the strip does.
    LibImagePtr load(const QString &path)
    {
        return LoadAsTheStripDoes(path);
    }
    // The returned image is a new object read from the file and current in the viewer; window and
    // labels have to be changed on it, as img itself is not on show.
    LibImagePtr show(const LibImagePtr &img)
    {
        const QString path = storage + img->SopInstanceUid() + ".dcm";
        img->WriteFile(path);
        return load(path);
    }
    // The crop's file: the one new file of the storage directory.
    QString cropFile(const QString &sourceUid = QStringLiteral("1.2.3.4.60")) const
    {
        // An empty result also covers two or more new files, so a test that finds a name has
        // proved that just one crop was written. The source has to be stored under its UID to be
        // left out.
        QStringList files = QDir(storage).entryList({"*.dcm"}, QDir::Files);
        files.removeAll(sourceUid + ".dcm");
        return files.size() == 1 ? storage + files[0] : QString();
    }
    static std::vector<qint32> pixelsOf(const LibImage &img)
    {
        const auto px = img.Pixels();
        std::vector<qint32> v;
        for (int y = 0; y < px->height; ++y)
            for (int x = 0; x < px->width; ++x)
                v.push_back(px->value(x, y));
        return v;
    }
    // Row by row like pixelsOf, so the two vectors compare directly: region(5, 6, 10, 8) runs from
    // 605 to 14 + 1300 = 1314.
    static std::vector<qint32> region(int left, int top, int width, int height)
    {
        std::vector<qint32> v;
        for (int y = top; y < top + height; ++y)
            for (int x = left; x < left + width; ++x)
                v.push_back(x + 100 * y);
        return v;
    }
};

} // namespace

TEST_F(CropTest, TheRectangleBecomesANewImageOfTheStudyThatIsStoredRegisteredAndShown)
{
    // 40 x 30 fitted into 400 x 400: zoom 10, the picture from y = 50 to 350.
    const LibImagePtr shown = show(sourceImage());
    ASSERT_DOUBLE_EQ(shown->ActualZoom(), 10.0);
    shown->setWindowCenter(1234.4); // the window the user set, not the stored one
    // The fraction makes rounding visible: 567.6 becomes 568 in the crop, where cutting it off
    // would give 567.
    shown->setWindowWidth(-567.6);
    LibLabelPtr r = rectangle(50, 110, 100, 80); // image pixels (5, 6) to (15, 14)
    shown->Labels()->Add(r);                     // as the crop tool leaves it
    const int labelsBefore = shown->Labels()->Count();
    CutROI(r);
    EXPECT_FALSE(r) << "the caller's reference is emptied";

    // The image cut from kept the rectangle once, bound to its pixels, visible.
    EXPECT_EQ(shown->Labels()->Count(), labelsBefore);
    const LibLabelPtr kept = shown->Labels()->Item(shown->Labels()->Count());
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->IsBound());
    EXPECT_TRUE(kept->Visible);
    EXPECT_DOUBLE_EQ(kept->Left, 5);
    EXPECT_DOUBLE_EQ(kept->Top, 6);

    const QString file = cropFile();
    ASSERT_FALSE(file.isEmpty());
    LibImage crop;
    crop.ReadFile(file);
    EXPECT_EQ(crop.PixelWidth(), 10);
    EXPECT_EQ(crop.PixelHeight(), 8);
    EXPECT_EQ(pixelsOf(crop), region(5, 6, 10, 8));
    EXPECT_EQ(crop.FindAttribute(0x0028, 0x0101).toInt(), 14);
    EXPECT_EQ(crop.StudyInstanceUid(), "1.2.3.4");
    EXPECT_EQ(crop.SeriesInstanceUid(), "1.2.3.5");
    EXPECT_EQ(crop.PatientName(), "DOE^JOHN");
    EXPECT_EQ(QFileInfo(file).fileName(), crop.SopInstanceUid() + ".dcm");
    EXPECT_NE(crop.SopInstanceUid(), "1.2.3.4.60");
    EXPECT_EQ(crop.AttributeText(0x0008, 0x0060), "DX");
    EXPECT_EQ(crop.AttributeText(0x0008, 0x0016), "1.2.840.10008.5.1.4.1.1.1.1");
    EXPECT_EQ(crop.FindAttribute(0x0028, 0x1050).toInt(), 1234);
    // Shown inverted (a negative width): the crop has the width and the opposite photometric
    // interpretation, and shows what the user saw.
    EXPECT_EQ(crop.FindAttribute(0x0028, 0x1051).toInt(), 568);
    EXPECT_EQ(crop.AttributeText(0x0028, 0x0004), "MONOCHROME1");
    EXPECT_EQ(crop.AttributeText(0x2050, 0x0020), "INVERSE");
    EXPECT_EQ(crop.AttributeText(0x0008, 0x0008), "DERIVED\\SECONDARY");
    {
        // A clone, so the image on show keeps its state. It gets the whole-number window the crop
        // stores, and loses its labels so that the rectangle's outline does not enter the
        // comparison; one grey level is left for rounding.
        LibImagePtr seen = shown->Clone();
        seen->Labels()->Clear();
        seen->setWindowCenter(1234);
        seen->setWindowWidth(-568);
        const auto before = seen->RenderWithLabels(8, 1, false, 1.0)->Pixels();
        const auto after = crop.RenderWithLabels(8, 1, false, 1.0)->Pixels();
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 10; ++x)
                EXPECT_NEAR(after->value(x, y), before->value(5 + x, 6 + y), 1) << x << "," << y;
    }
    EXPECT_FALSE(crop.FindAttribute(0x0019, 0x0024).IsPresent());
    EXPECT_EQ(crop.AttributeText(0x0019, 0x0019), "Dog Thorax");
    for (quint16 e : {0x1600, 0x1602, 0x1604, 0x1606, 0x1608})
        EXPECT_FALSE(crop.FindAttribute(0x0018, e).IsPresent()) << std::hex << e;

    // Registered, in the strip, on display; the image cut from went back to its file; pan is on.
    EXPECT_EQ(registered, QStringList{crop.SopInstanceUid()});
    EXPECT_EQ(thumbnails, QStringList{file});
    ASSERT_TRUE(ViewerTools::ViewerCurrentImage());
    EXPECT_EQ(ViewerTools::ViewerCurrentImage()->SopInstanceUid(), crop.SopInstanceUid());
    LibImage stored;
    stored.ReadFile(storage + "1.2.3.4.60.dcm");
    EXPECT_EQ(stored.FindAttribute(0x0028, 0x1050).toInt(), 1234);
    EXPECT_EQ(stored.AttributeText(0x0019, 0x0024), "Original");
    EXPECT_EQ(ViewerTools::GetCurrentTool(), ViewerTool::Pan);
    EXPECT_TRUE(QDir(folder.file("Export")).entryList(QDir::Files).isEmpty());
}

TEST_F(CropTest, TheRectangleIsCutToThePictureAndToItsShownSize)
{
    // Expected pixels are the rectangle cut to the picture, less the offset, divided by 10.
    // Starting above: y from 0 to 100 is cut to 50 to 100, which is rows 0 to 4, and x from 100
    // gives column 10. The turned case takes the whole picture, so its result does not depend on
    // the direction of the turn.
    struct Case
    {
        const char *name;
        int rotation;
        double left, top, width, height; // viewer pixels
        QRect expected;                  // stored pixels of the crop
    } cases[] = {
        {"inside", 0, 50, 110, 100, 80, QRect(5, 6, 10, 8)},
        {"dragged up and left", 0, 150, 190, -100, -80, QRect(5, 6, 10, 8)},
        {"starts above the picture", 0, 100, 0, 50, 100, QRect(10, 0, 5, 5)},
        {"larger than the picture", 0, 0, 60, 1000, 1000, QRect(0, 1, 40, 29)},
        {"whole picture", 0, 0, 50, 400, 300, QRect(0, 0, 40, 30)},
        // Turned by a quarter: the picture is 300 wide and 400 high, from x = 50.
        {"turned, larger than the picture", 1, 0, 0, 1000, 1000, QRect(0, 0, 40, 30)},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString uid = QStringLiteral("1.2.3.4.7%1").arg(n++);
        // cropFile counts the new files of the directory, so the source and crop of the previous
        // case have to go first.
        QDir(storage).removeRecursively();
        QDir().mkpath(storage);
        LibImagePtr img = sourceImage(uid);
        img->AddAttribute(0x0019, 0x0022, c.rotation);
        const LibImagePtr shown = show(img);
        ASSERT_EQ(shown->DisplayRotation(), c.rotation) << c.name;
        LibLabelPtr r = rectangle(c.left, c.top, c.width, c.height);
        form->Crop->CutROI(r);
        const QString file = cropFile(uid);
        ASSERT_FALSE(file.isEmpty()) << c.name;
        LibImage crop;
        crop.ReadFile(file);
        EXPECT_EQ(crop.PixelWidth(), c.expected.width()) << c.name;
        EXPECT_EQ(crop.PixelHeight(), c.expected.height()) << c.name;
        EXPECT_EQ(pixelsOf(crop), region(c.expected.left(), c.expected.top(), c.expected.width(), c.expected.height()))
            << c.name;
        EXPECT_EQ(crop.FindAttribute(0x0019, 0x0022).toInt(), c.rotation) << c.name;
    }
}

TEST_F(CropTest, ATurnedAndFlippedImageIsCutUnderTheRectangleAndItsCropIsShownTheSameWay)
{
    LibImagePtr img = sourceImage();
    img->AddAttribute(0x0019, 0x0022, 1);
    img->AddAttribute(0x0019, 0x0023, 1);
    const LibImagePtr shown = show(img);
    // The screen rectangle in stored pixels, as the viewer maps it.
    const QRectF screen(100, 100, 120, 90);
    // Taken before CutROI, since the crop replaces the image the transform belongs to. At zoom 10
    // the screen's 12 by 9 pixels become 9 by 12 stored ones through the quarter turn.
    const QRect expected = form->DV[0]->TransformOf(1).screenToImage(screen).toRect();
    LibLabelPtr r = rectangle(screen.left(), screen.top(), screen.width(), screen.height());
    form->Crop->CutROI(r);

    LibImage crop;
    const QString file = cropFile();
    ASSERT_FALSE(file.isEmpty());
    crop.ReadFile(file);
    EXPECT_EQ(crop.PixelWidth(), expected.width());
    EXPECT_EQ(crop.PixelHeight(), expected.height());
    EXPECT_EQ(pixelsOf(crop), region(expected.left(), expected.top(), expected.width(), expected.height()));
    EXPECT_EQ(crop.FindAttribute(0x0019, 0x0022).toInt(), 1);
    EXPECT_EQ(crop.FindAttribute(0x0019, 0x0023).toInt(), 1);
    ASSERT_TRUE(ViewerTools::ViewerCurrentImage());
    EXPECT_EQ(ViewerTools::ViewerCurrentImage()->DisplayRotation(), 1);
    EXPECT_EQ(ViewerTools::ViewerCurrentImage()->DisplayFlip(), 1);
}

TEST_F(CropTest, AClickWithoutDragAndAFailedWriteMakeNothing)
{
    const LibImagePtr shown = show(sourceImage());
    const int labels = shown->Labels()->Count();
    LibLabelPtr click = rectangle(120, 130, 0, 0);
    form->Crop->CutROI(click);
    EXPECT_FALSE(click);
    EXPECT_TRUE(cropFile().isEmpty());
    EXPECT_EQ(shown->Labels()->Count(), labels) << "the empty rectangle is dropped";
    EXPECT_EQ(ViewerTools::GetCurrentTool(), ViewerTool::Crop);
    EXPECT_TRUE(registered.isEmpty());

    // The storage directory cannot be written: nothing is registered and the image stays shown.
    Settings().ImageStorageDir = folder.file("missing/") ;
    // A plain file takes the directory's name, so the directory cannot be created, whatever rights
    // the test runs with.
    QFile blocker(folder.file("missing"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    LibLabelPtr r = rectangle(50, 110, 100, 80);
    form->Crop->CutROI(r);
    EXPECT_TRUE(registered.isEmpty());
    EXPECT_TRUE(thumbnails.isEmpty());
    ASSERT_TRUE(ViewerTools::ViewerCurrentImage());
    EXPECT_EQ(ViewerTools::ViewerCurrentImage()->SopInstanceUid(), "1.2.3.4.60");
    EXPECT_EQ(ViewerTools::GetCurrentTool(), ViewerTool::Crop);
    QFile log(folder.file("Logs/Error.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("CutROI"));

    // The crop's row cannot be written: the crop is not kept and the image stays shown.
    Settings().ImageStorageDir = storage;
    rowFails = true;
    LibLabelPtr again = rectangle(50, 110, 100, 80);
    form->Crop->CutROI(again);
    // The one attempt: the earlier failed write did not get as far as the row, so the file comes
    // first and is removed again when the row fails.
    EXPECT_EQ(registered.size(), 1);
    EXPECT_TRUE(cropFile().isEmpty()) << "no stored file without its row";
    EXPECT_TRUE(thumbnails.isEmpty());
    ASSERT_TRUE(ViewerTools::ViewerCurrentImage());
    EXPECT_EQ(ViewerTools::ViewerCurrentImage()->SopInstanceUid(), "1.2.3.4.60");
}
