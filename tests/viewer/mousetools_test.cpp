#include "core/language.h"
#include "database/messageboxes.h"
#include "platform/inifile.h"
#include "tests/support/testenv.h"
#include "tests/support/testboxes.h"
#include "tests/viewer/shownimages.h"
#include "viewer/imageinfocontrols.h"
#include "viewer/mousetools.h"
#include <QDir>
#include <QLineEdit>
#include <cmath>

using namespace ViewerTools;

namespace {

// Button values as the event functions take them; a move with no button held passes 0.
constexpr int kLeft = 1, kRight = 2, kMiddle = 4;

// Adds message boxes that answer by themselves, and a drag helper, to the fixture with the shown
// images.
struct MouseTools : ShownImages
{
    // Answers No unless a test sets another answer, and collects the texts it was asked.
    AnsweringBoxes answers{MessageBoxes::Answer::No};
    void SetUp() override
    {
        ShownImages::SetUp();
        MessageBoxes::setStandIn(&answers);
    }
    void TearDown() override
    {
        MessageBoxes::setStandIn(nullptr);
        ShownImages::TearDown();
    }

    // Presses, moves by way of the midpoint, and releases at the end point. The extra move makes a
    // tool handle more than one step in each drag.
    void drag(int button, QPoint from, QPoint to)
    {
        DoMouseDownEvent(button, 0, from.x(), from.y());
        DoMouseMoveEvent(button, 0, (from.x() + to.x()) / 2, (from.y() + to.y()) / 2);
        DoMouseMoveEvent(button, 0, to.x(), to.y());
        DoMouseUpEvent(button, 0, to.x(), to.y());
    }
    // The screen point of an image point of image 1.
    QPoint at(double x, double y) const { return onScreen(1, QPointF(x, y)).toPoint(); }
};

// 100 x 100, each column one value: 1000 + column. Fitted at 6 in 800 x 600, from x 100 to 700.
LibImagePtr columnImage(int bits = 12)
{
    // The row is ignored, so the window taken from a rectangle depends only on the columns it
    // covers.
    return makeGreyImage("1.7", 100, 100, bits, [](int x, int) { return 1000 + x; });
}

} // namespace

TEST_F(MouseTools, RightDragChangesWindowByTheFactorOfTheBitDepthAndBackRestores)
{
    struct Case { int bits, factor; };
    // With 16 bits stored, one pixel of movement counts 4 grey values; with 12 bits it counts 1.
    for (const Case &c : {Case{16, 4}, Case{12, 1}}) {
        // Both cases run in one fixture, so the second needs a clean start: the state is reset and
        // the images removed, then the viewer and a new store are handed over before anything is
        // shown.
        Viewer().reset();
        viewer.ViewerImages().RemoveAll();
        ViewerTools::SetViewer(&viewer);
        store = std::make_shared<ImageStateStore>();
        ViewerTools::SetImageStateStore(store);
        show({makeGreyImage("1.1", 100, 100, c.bits)});
        EXPECT_EQ(WindowLevelDragFactor(*image(1)), c.factor);

        DoMouseDownEvent(kRight, 0, 400, 300);
        // The image is drawn at quality 1 while the drag lasts and goes back to 2 on release.
        EXPECT_EQ(image(1)->DrawQuality1(), 1);
        DoMouseMoveEvent(kRight, 0, 410, 300);
        // Moving right widens the window: 10 pixels make 2040 at 16 bits and 2010 at 12 bits.
        EXPECT_DOUBLE_EQ(image(1)->WindowWidth(), 2000 + 10 * c.factor) << c.bits;
        DoMouseMoveEvent(kRight, 0, 410, 310);
        // Moving down lowers the centre: 10 pixels make 960 at 16 bits and 990 at 12 bits.
        EXPECT_DOUBLE_EQ(image(1)->WindowCenter(), 1000 - 10 * c.factor) << c.bits;
        EXPECT_EQ(labelText(1, 10), QStringLiteral("W: %1 L: %2").arg(2000 + 10 * c.factor).arg(1000 - 10 * c.factor));
        // Back at the point of the press, both values must be the starting ones again, so the
        // moves in between may not leave any remainder.
        DoMouseMoveEvent(kRight, 0, 400, 300);
        DoMouseUpEvent(kRight, 0, 400, 300);
        EXPECT_DOUBLE_EQ(image(1)->WindowWidth(), 2000);
        EXPECT_DOUBLE_EQ(image(1)->WindowCenter(), 1000);
        EXPECT_EQ(image(1)->DrawQuality1(), 2);
        EXPECT_FALSE(Viewer().WindowLevelImage);
        // Moves after the release change nothing.
        DoMouseMoveEvent(kRight, 0, 500, 300);
        EXPECT_DOUBLE_EQ(image(1)->WindowWidth(), 2000);
    }
}

TEST_F(MouseTools, MouseDownSelectsTheImageUnderThePointerOnly)
{
    // Four cells of 400 x 300, filled row by row, so image 3 lies lower left and the fourth cell
    // stays empty.
    layout(2, 2);
    show({makeGreyImage("1.1", 40, 30), makeGreyImage("1.2", 40, 30), makeGreyImage("1.3", 40, 30)});
    DoMouseDownEvent(kLeft, 0, 200, 450);   // lower left: image 3
    EXPECT_EQ(Viewer().CurrentImage, image(3));
    EXPECT_TRUE(Viewer().CurrentImagePinned);
    EXPECT_EQ(image(3)->FrameWidth(), 3);
    EXPECT_EQ(image(3)->FrameColour(), 0xFF4444u);
    EXPECT_TRUE(image(3)->SelectionMarker());
    // The store counts from 1 like the viewer, so the selected index and the current item both
    // mean image 3.
    EXPECT_EQ(store->SelectedIndex, 3);
    EXPECT_EQ(store->CurrentItem(), store->Item(3));
    DoMouseUpEvent(kLeft, 0, 200, 450);

    DoMouseDownEvent(kLeft, 0, 600, 100);   // upper right: image 2
    EXPECT_EQ(Viewer().CurrentImage, image(2));
    // Picking another image takes the frame off the one picked before.
    EXPECT_EQ(image(3)->FrameWidth(), 0);
    DoMouseUpEvent(kLeft, 0, 600, 100);

    // The empty lower right cell: nothing is picked, and the mouse-up that follows does nothing.
    Viewer().CurrentTool = ViewerTool::Magnifier;
    // With the magnifier chosen, a press on an image would add a lens to the list. The count
    // staying at 3 shows that a press beside the images adds none, and ClickHitImage tells the
    // release that nothing was hit.
    DoMouseDownEvent(kLeft, 0, 600, 450);
    EXPECT_EQ(Viewer().CurrentImage, image(2));
    EXPECT_FALSE(Viewer().ClickHitImage);
    EXPECT_EQ(viewer.ViewerImages().ItemCount(), 3);
    DoMouseUpEvent(kLeft, 0, 600, 450);
    EXPECT_EQ(viewer.ViewerImages().ItemCount(), 3);
}

TEST_F(MouseTools, PanKeepsTheGrabbedPointUnderThePointerAlsoFromAFittedImage)
{
    show({makeGreyImage("1.1", 200, 100)});
    image(1)->setFitToCell(true);   // as "Fit on screen" or the reset leave it
    Viewer().CurrentTool = ViewerTool::Pan;
    // Notes which image point lies under the pointer before the press. After a move of 30 right
    // and 20 down, that same point has to appear at 430, 320.
    const QPointF grabbed = viewer.TransformOf(1).screenToImage(QPointF(400, 300));
    DoMouseDownEvent(kLeft, 0, 400, 300);
    DoMouseMoveEvent(kLeft, 0, 430, 320);
    const QPointF now = onScreen(1, grabbed);
    EXPECT_NEAR(now.x(), 430, 0.5);
    EXPECT_NEAR(now.y(), 320, 0.5);
    // The store keeps up with the pan during the move, before the button is released.
    EXPECT_EQ(store->CurrentItem()->ScrollX, RoundEven(image(1)->ScrollX()));
    EXPECT_EQ(store->CurrentItem()->ScrollY, RoundEven(image(1)->ScrollY()));
    DoMouseUpEvent(kLeft, 0, 430, 320);
    EXPECT_FALSE(Viewer().PanImage);
}

// The window of a drawn rectangle is the default window of the image pixels inside it, clipped
// to the picture.
TEST_F(MouseTools, WindowFromARectangleTakesThePixelsInsideThePicture)
{
    // The picture lies from x 100 to 700 and y 0 to 600 of the viewer, 6 screen pixels a pixel.
    struct Case { const char *what; QPoint from, to; int width, centre; };
    // Screen x becomes a column by (x - 100) / 6. From 220 to 280 that gives 20 to 30 with the end
    // left out, so the values are 1020 to 1029: width 10, centre 1020 + 5 = 1025. A start at 40 is
    // clipped to column 0, and an end at 760 is clipped to 100, which leaves columns 90 to 99 and
    // the centre 1095.
    const Case cases[] = {
        {"columns 20..29", {220, 60}, {280, 120}, 10, 1025},
        {"drawn from the lower right", {280, 120}, {220, 60}, 10, 1025},
        {"starting left of the picture", {40, 60}, {160, 120}, 10, 1005},
        {"reaching past the right edge", {640, 60}, {760, 120}, 10, 1095},
        {"larger than the picture", {20, 0}, {790, 599}, 100, 1050},
    };
    for (const Case &c : cases) {
        Viewer().reset();
        viewer.ViewerImages().RemoveAll();
        ViewerTools::SetViewer(&viewer);
        store = std::make_shared<ImageStateStore>();
        ViewerTools::SetImageStateStore(store);
        show({columnImage()});
        // Counted before the drag, because the image already carries labels of its own and only
        // the rectangle's has to be gone afterwards.
        const int labels = image(1)->Labels()->Count();
        Viewer().CurrentTool = ViewerTool::WindowLevelRect;
        drag(kLeft, c.from, c.to);
        EXPECT_DOUBLE_EQ(image(1)->WindowWidth(), c.width) << c.what;
        EXPECT_DOUBLE_EQ(image(1)->WindowCenter(), c.centre) << c.what;
        // The window is also written into the DICOM attributes for window width (0028,1051) and
        // window centre (0028,1050), not just set for display.
        EXPECT_EQ(image(1)->FindAttribute(0x0028, 0x1051).toInt(), c.width) << c.what;
        EXPECT_EQ(image(1)->FindAttribute(0x0028, 0x1050).toInt(), c.centre) << c.what;
        EXPECT_EQ(labelText(1, 10), QStringLiteral("W: %1 L: %2").arg(c.width).arg(c.centre)) << c.what;
        EXPECT_EQ(image(1)->Labels()->Count(), labels) << c.what << ": the rectangle is gone";
        EXPECT_FALSE(Viewer().DrawingActive);
    }
}

TEST_F(MouseTools, WindowRectangleIsDroppedWhenThinAndLeavesColourImagesAlone)
{
    show({columnImage()});
    Viewer().CurrentTool = ViewerTool::WindowLevelRect;
    const QPoint a = at(20, 10);
    // One screen pixel wide and 60 high: too thin to count as a rectangle, so the loaded window
    // stays and the rubber band is removed.
    drag(kLeft, a, a + QPoint(1, 60));
    EXPECT_DOUBLE_EQ(image(1)->WindowWidth(), 2000);
    EXPECT_DOUBLE_EQ(image(1)->WindowCenter(), 1000);
    EXPECT_TRUE(viewer.ScreenOverlay().isEmpty());

    // A colour image keeps its window.
    auto colour = std::make_shared<LibImage>();
    PixelBuffer pb;
    pb.width = 100;
    pb.height = 100;
    pb.samplesPerPixel = 3;
    pb.bitsStored = 8;
    // Three bytes for each pixel, 30000 in all. The loop below fills them with changing values, so
    // the rectangle does not lie on a uniform area.
    pb.rgb.assign(100 * 100 * 3, 0);
    for (size_t i = 0; i < pb.rgb.size(); ++i)
        pb.rgb[i] = quint8(i % 251);
    colour->SetPixels(pb);
    colour->setWindowCenter(100);
    colour->setWindowWidth(50);
    // The grey image and its store go first, so that the colour image becomes image 1.
    viewer.ViewerImages().RemoveAll();
    store = std::make_shared<ImageStateStore>();
    ViewerTools::SetImageStateStore(store);
    show({colour});
    // At zoom 6 this rectangle is about 60 x 60 screen pixels, so it is not dropped for being
    // thin; the colour alone is the reason that nothing changes.
    drag(kLeft, at(20, 10), at(30, 20));
    EXPECT_DOUBLE_EQ(image(1)->WindowCenter(), 100);
    EXPECT_DOUBLE_EQ(image(1)->WindowWidth(), 50);
    EXPECT_FALSE(image(1)->FindAttribute(0x0028, 0x1050).IsPresent());
}

TEST_F(MouseTools, BodyPartRectangleIsSavedForTheBodyPartOnlyOnYes)
{
    TempProgramFolder folder(false);
    QDir().mkpath(folder.file("LUT/Chest"));
    // Gives message 60 a known text, by which the question is recognised below.
    Messages().set(60, "Save region?");
    // The name returned here decides which folder below LUT receives the rectangle.
    Viewer().PresetsBodyPart = [] { return QStringLiteral("Chest"); };
    const QString ini = folder.file("LUT/Chest/bodyroi.ini");
    // No has to come before Yes: the file must still be missing after No, and a Yes run first
    // would have left one behind.
    for (auto answer : {MessageBoxes::Answer::No, MessageBoxes::Answer::Yes}) {
        show({columnImage()});
        answers.answer = answer;
        answers.texts.clear();
        Viewer().CurrentTool = ViewerTool::BodyPartRect;
        drag(kLeft, at(20, 10), at(30, 25));
        // The window is set either way.
        EXPECT_DOUBLE_EQ(image(1)->WindowCenter(), 1025);
        ASSERT_EQ(answers.texts, QStringList{"Save region?"});
        // Clears the images and the store for the second answer, so that the next image shown is
        // image 1 again with its loaded window.
        viewer.ViewerImages().RemoveAll();
        store = std::make_shared<ImageStateStore>();
        ViewerTools::SetImageStateStore(store);
        if (answer == MessageBoxes::Answer::No) {
            EXPECT_FALSE(QFile::exists(ini));
        }
    }
    // The rectangle in pixels of the image: left, top, width and height.
    EXPECT_EQ(IniFile::GetPrivateProfileString("ROIRECT", "X", "", ini), "20");
    EXPECT_EQ(IniFile::GetPrivateProfileString("ROIRECT", "Y", "", ini), "10");
    // X1 and Y1 hold a size and not the opposite corner: 30 - 20 = 10 and 25 - 10 = 15.
    EXPECT_EQ(IniFile::GetPrivateProfileString("ROIRECT", "X1", "", ini), "10");
    EXPECT_EQ(IniFile::GetPrivateProfileString("ROIRECT", "Y1", "", ini), "15");
    // The messages are shared by the whole program, so the text set above is taken out again.
    Messages().clear();
}

TEST_F(MouseTools, SideMarkerNoLeavesTheImageAsItWas)
{
    TempProgramFolder folder(false);
    show({columnImage()});
    const int labels = image(1)->Labels()->Count();
    answers.answer = MessageBoxes::Answer::No;
    Viewer().CurrentTool = ViewerTool::MarkerR;
    DoMouseDownEvent(kLeft, 0, 300, 200);
    DoMouseUpEvent(kLeft, 0, 300, 200);
    EXPECT_EQ(answers.texts.size(), 1);
    EXPECT_EQ(image(1)->Labels()->Count(), labels);
    // After No the marker tool stays chosen; only an accepted marker switches to Pan, as the next
    // test shows.
    EXPECT_EQ(Viewer().CurrentTool, ViewerTool::MarkerR);
    EXPECT_TRUE(QDir(folder.file("scans")).entryList(QDir::Files).isEmpty());
}

TEST_F(MouseTools, SideMarkerCopyBurnsOnlyTheMarkerInAndGoesToTheScans)
{
    TempProgramFolder folder(false);
    // 800 x 600 fits the viewer at 1: screen and image pixels agree.
    LibImagePtr source = makeGreyImage("1.9", 800, 600, 12, [](int x, int y) { return (x * 5 + y) % 4000; });
    // A value that the copy must not inherit. The window of 1000 / 2000 below likewise differs
    // from the one expected in the copy.
    source->AddAttribute(0x0019, 0x0024, QStringLiteral("Original"));
    source->AddAttribute(0x0028, 0x1050, 1000);
    source->AddAttribute(0x0028, 0x1051, 2000);
    show({source});
    // Installs the hook that writes the display state of an image into its attributes.
    Viewer().UpdateDicomImages = [](LibImagePtr &img) { ImageInfoControls::WriteDisplayState(*img, *img, QString()); };
    answers.answer = MessageBoxes::Answer::Yes;
    Viewer().CurrentTool = ViewerTool::MarkerL;
    DoMouseDownEvent(kLeft, 0, 100, 100);
    DoMouseUpEvent(kLeft, 0, 100, 100);
    EXPECT_EQ(Viewer().CurrentTool, ViewerTool::Pan);
    // The marker stays on the shown image.
    EXPECT_EQ(image(1)->Labels()->Item(image(1)->Labels()->Count())->Text, "L");

    const QStringList files = QDir(folder.file("scans")).entryList({"*.dcm"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    LibImage copy;
    copy.ReadFile(folder.file("scans/" + files[0]));
    // The copy is a new image with an identifier of its own, which also names its file, while
    // patient and study stay those of the source.
    EXPECT_NE(copy.SopInstanceUid(), source->SopInstanceUid());
    EXPECT_EQ(files[0], copy.SopInstanceUid() + ".dcm");
    EXPECT_EQ(copy.PatientID(), "P1");
    EXPECT_EQ(copy.StudyInstanceUid(), source->StudyInstanceUid());
    EXPECT_FALSE(copy.FindAttribute(0x0019, 0x0024).IsPresent());
    // Display values now: the window shows them as they are (not the source's 1000 / 2000).
    EXPECT_DOUBLE_EQ(copy.FindAttribute(0x0028, 0x1050).toDouble(), 2048);
    // 4096 is the full range of 12 bits and 2048 its middle, so the window covers each value that
    // can be stored.
    EXPECT_DOUBLE_EQ(copy.FindAttribute(0x0028, 0x1051).toDouble(), 4096);
    EXPECT_EQ(copy.AttributeText(0x0028, 0x0004), "MONOCHROME2");
    // The image type names the copy as derived from another image, and (0028,0301) below says that
    // annotation is burned into the pixels.
    EXPECT_EQ(copy.AttributeText(0x0008, 0x0008), "DERIVED\\SECONDARY");
    EXPECT_EQ(copy.AttributeText(0x0028, 0x0301), "YES");
    ASSERT_EQ(copy.PixelWidth(), 800);
    ASSERT_EQ(copy.PixelHeight(), 600);

    // Against the same picture without the marker: only the marker's corner differs, none of
    // the overlay texts.
    LibImagePtr plain = source->Clone();
    // The clone carries the source's labels, so they are removed before it is rendered as the
    // picture to compare with.
    plain->Labels()->Clear();
    const auto expected = plain->RenderWithLabels(12, 1, false, 1.0)->Pixels();
    const auto got = copy.Pixels();
    // Differences of up to 20 grey values are ignored. Larger ones are counted, and those beyond
    // the square from 95 to 400 around the click at 100, 100 are counted again as outside.
    int differing = 0, outside = 0;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x)
            if (std::abs(got->value(x, y) - expected->value(x, y)) > 20) {
                ++differing;
                if (x < 95 || y < 95 || x > 400 || y > 400)
                    ++outside;
            }
    // The lower bound proves that the marker really was drawn; without it, a copy with no marker
    // would pass the check on outside pixels.
    EXPECT_GT(differing, 200);
    EXPECT_EQ(outside, 0);
}

TEST_F(MouseTools, SideMarkerCopyOfATurnedImageKeepsTheSourcesOrientation)
{
    TempProgramFolder folder(false);
    show({makeGreyImage("1.9", 300, 200)});
    // The picture is turned and flipped before the marker is set, so the copy has to cope with
    // both.
    image(1)->setDisplayRotation(1);
    image(1)->setDisplayFlip(2);
    Viewer().UpdateDicomImages = [](LibImagePtr &img) { ImageInfoControls::WriteDisplayState(*img, *img, QString()); };
    answers.answer = MessageBoxes::Answer::Yes;
    Viewer().CurrentTool = ViewerTool::MarkerR;
    DoMouseDownEvent(kLeft, 0, 400, 300);
    DoMouseUpEvent(kLeft, 0, 400, 300);
    EXPECT_EQ(image(1)->DisplayRotation(), 1);
    EXPECT_EQ(image(1)->DisplayFlip(), 2);
    const QStringList files = QDir(folder.file("scans")).entryList({"*.dcm"}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    LibImage copy;
    copy.ReadFile(folder.file("scans/" + files[0]));
    // Stored in the source's pixel order, shown turned and flipped like it.
    EXPECT_EQ(copy.PixelWidth(), 300);
    // The orientation travels in the attributes (0019,0022) for the rotation and (0019,0023) for
    // the flip, which is why the pixels can stay unturned.
    EXPECT_EQ(copy.FindAttribute(0x0019, 0x0022).toInt(), 1);
    EXPECT_EQ(copy.FindAttribute(0x0019, 0x0023).toInt(), 2);
}

// The lens shows the image point under the pointer in its middle, at twice the zoom shown,
// whatever the orientation, and goes away with the button.
TEST_F(MouseTools, MagnifierShowsThePointUnderThePointer)
{
    struct Case { int rotation, flip; };
    for (const Case &c : {Case{0, 0}, Case{1, 0}, Case{1, 1}, Case{2, 2}, Case{3, 3}}) {
        Viewer().reset();
        viewer.ViewerImages().RemoveAll();
        ViewerTools::SetViewer(&viewer);
        store = std::make_shared<ImageStateStore>();
        ViewerTools::SetImageStateStore(store);
        show({makeGreyImage("1.1", 400, 300)});
        image(1)->setDisplayRotation(c.rotation);
        image(1)->setDisplayFlip(c.flip);
        // The zoom depends on the rotation: 400 x 300 fits at 2, but turned it fits at 600 / 400 =
        // 1.5, so the lens shows 4 or 3.
        image(1)->setFitToCell(true);
        const double shownZoom = image(1)->ActualZoom();
        const QPoint pointer(330, 250);
        // Taken before the press, while the picture is the only image in the viewer.
        const QPointF point = viewer.TransformOf(1).screenToImage(QPointF(pointer));

        DoMouseDownEvent(kMiddle, 0, pointer.x(), pointer.y());
        // The lens is itself an image appended to the viewer's list, so it is reached as image 2
        // until the release removes it.
        ASSERT_EQ(viewer.ViewerImages().ItemCount(), 2);
        const LibImagePtr lens = image(2);
        EXPECT_EQ(Viewer().MagnifierImage, lens);
        EXPECT_TRUE(lens->OwnDisplayRect());
        EXPECT_EQ(lens->Labels()->Count(), 0);
        EXPECT_DOUBLE_EQ(lens->ActualZoom(), 2 * shownZoom);
        // Adding the lens must not make it the current image.
        EXPECT_EQ(viewer.CurrentIndex(), 1);
        const QPointF inLens = viewer.TransformOf(2).imageToScreen(point);
        // Two screen pixels are less than one image pixel in the lens, whose zoom is 3 or 4 here.
        EXPECT_NEAR(inLens.x(), pointer.x(), 2.0) << c.rotation << "/" << c.flip;
        EXPECT_NEAR(inLens.y(), pointer.y(), 2.0) << c.rotation << "/" << c.flip;

        // Near the edge the lens reaches beyond the viewer.
        DoMouseMoveEvent(kMiddle, 0, 10, 10);
        EXPECT_LT(lens->DisplayRect().left(), 0);
        EXPECT_LT(lens->DisplayRect().top(), 0);

        DoMouseUpEvent(kMiddle, 0, 10, 10);
        EXPECT_EQ(viewer.ViewerImages().ItemCount(), 1);
        EXPECT_FALSE(Viewer().MagnifierImage);
    }
    // The magnifier tool of the left button works the same way.
    Viewer().CurrentTool = ViewerTool::Magnifier;
    DoMouseDownEvent(kLeft, 0, 300, 300);
    EXPECT_EQ(viewer.ViewerImages().ItemCount(), 2);
    DoMouseUpEvent(kLeft, 0, 300, 300);
    EXPECT_EQ(viewer.ViewerImages().ItemCount(), 1);
}

TEST_F(MouseTools, CommentBoxShowsInTheBottomBandUnlessPinned)
{
    QWidget parent;
    // Declared after its parent, so it is destroyed first and the parent does not try to delete
    // it.
    QLineEdit box(&parent);
    box.resize(200, 24);
    Viewer().CommentBox = &box;
    show({makeGreyImage("1.1", 40, 30)});
    box.hide();
    // y = 590 lies in the bottom band of the 600 pixels, y = 300 well above it.
    DoMouseMoveEvent(0, 0, 100, 590);
    // The parent is not shown, so isVisible would be false in any case; isHidden reports whether
    // the box itself was hidden.
    EXPECT_FALSE(box.isHidden());
    DoMouseMoveEvent(0, 0, 100, 300);
    EXPECT_TRUE(box.isHidden());
    Viewer().CommentBoxPinned = true;
    // Pinned, the box still appears in the band but is not hidden when the pointer leaves it.
    DoMouseMoveEvent(0, 0, 100, 590);
    DoMouseMoveEvent(0, 0, 100, 300);
    EXPECT_FALSE(box.isHidden());

    // An empty viewer: nothing happens.
    Viewer().CommentBoxPinned = false;
    viewer.ViewerImages().RemoveAll();
    DoMouseMoveEvent(0, 0, 100, 300);
    EXPECT_FALSE(box.isHidden());
}

TEST_F(MouseTools, CropHandsTheDrawnRectangleOverThenCompletesThePendingMove)
{
    show({columnImage()});
    QStringList calls;
    QRectF handed;
    // The callback gets the label pointer by reference, copies the rectangle and empties the
    // pointer. DrawingLabel is expected to be empty once the crop is over.
    Viewer().CutROI = [&](LibLabelPtr &rect) {
        calls << "CutROI";
        handed = QRectF(rect->Left, rect->Top, rect->Width, rect->Height);
        rect.reset();
    };
    // Writes into the same list as CutROI, so the order of the two calls can be checked.
    Viewer().CompletePendingMove = [&] { calls << "move"; };
    Viewer().CurrentTool = ViewerTool::Crop;
    DoMouseDownEvent(kLeft, 0, 300, 250);
    EXPECT_EQ(viewer.ScreenOverlay().count(), 1);   // the rubber band
    DoMouseMoveEvent(kLeft, 0, 250, 220);
    // The band is replaced on each move and not added to, so the overlay holds one entry
    // throughout.
    EXPECT_EQ(viewer.ScreenOverlay().count(), 1);
    DoMouseMoveEvent(kLeft, 0, 200, 200);
    DoMouseUpEvent(kLeft, 0, 200, 200);
    EXPECT_EQ(calls, (QStringList{"CutROI", "move"}));
    // Drawn up and to the left: the same rectangle as drawn the other way.
    EXPECT_EQ(handed, QRectF(200, 200, 100, 50));
    EXPECT_FALSE(Viewer().DrawingLabel);
    EXPECT_FALSE(Viewer().ClickHitImage);
}

// The secondary display forwards its right button: the drag changes its own image, and the main
// viewer's current image, selection and store stay as they were.
TEST_F(MouseTools, RightDragOnTheSecondaryDisplayLeavesTheMainViewersStateAlone)
{
    show({makeGreyImage("1.1", 200, 100), makeGreyImage("1.2", 200, 100)});
    // Tells the state which viewer is the main one, so that the other can be told apart from it.
    Viewer().MainViewer = &viewer;
    DicomViewer secondary;
    secondary.resize(400, 300);
    // A clone, so that a window changed on the secondary display does not reach image 1 of the
    // main viewer.
    const LibImagePtr copy = image(1)->Clone();
    secondary.ViewerImages().Add(copy);
    // The main viewer is put on image 2 while the secondary display holds a single image. If the
    // drag touched the main state, the selection would move away from 2.
    store->SelectedIndex = 2;
    store->SetCurrentIndex(2);
    Viewer().CurrentImage = image(2);

    ViewerTools::SetViewer(&secondary);
    drag(kRight, {200, 150}, {220, 150});
    // 20 pixels to the right at factor 1 turn 2000 into 2020.
    EXPECT_DOUBLE_EQ(copy->WindowWidth(), 2020);
    EXPECT_EQ(copy->DrawQuality1(), 2);
    // A left drag there does nothing, whatever the tool.
    Viewer().CurrentTool = ViewerTool::Pan;
    const double sx = copy->ScrollX();
    drag(kLeft, {200, 150}, {260, 190});
    EXPECT_DOUBLE_EQ(copy->ScrollX(), sx);
    // The main viewer is put back before the secondary one goes out of scope at the end of the
    // test.
    ViewerTools::SetViewer(&viewer);

    EXPECT_EQ(Viewer().CurrentImage, image(2));
    EXPECT_EQ(store->SelectedIndex, 2);
    EXPECT_EQ(store->CurrentItem(), store->Item(2));
    EXPECT_DOUBLE_EQ(image(1)->WindowWidth(), 2000);
    // The copy was dragged but not selected, so it has no frame.
    EXPECT_EQ(copy->FrameWidth(), 0);
    EXPECT_FALSE(Viewer().ClickHitImage);
}
