/*
 * Runs the zoom, flip, rotate, invert and reset commands on grey images shown in a viewer and
 * checks the result wherever it is kept. A command changes the display state of the image, and the
 * tests then compare the matching item of the store and the text drawn in the image's label. The
 * show helper has to run first, because it supplies the images that image(i) and store->Item(i)
 * reach, both counted from 1. Most expected zooms follow from fitting the picture into a viewer of
 * 800 x 600.
 */
#include "tests/viewer/shownimages.h"
#include "viewer/imageoperations.h"
#include <cmath>

using namespace ViewerTools;

namespace {
// Adds nothing to the base fixture; it only gives these tests a suite name of their own.
struct ImageOperations : ShownImages {};
}

TEST_F(ImageOperations, ZoomIsLimitedKeptInTheStoreAndShownInTheLabel)
{
    show({makeGreyImage("1.1", 200, 100)});
    struct Case { double asked, zoom; const char *label; };
    // 20 is cut to the upper limit 16 and 0.05 raised to the lower limit 0.1. 1.1 passes
    // unchanged, and 16 shows that the limit itself is allowed.
    for (const Case &c : {Case{20, 16, "1600 %"}, Case{0.05, 0.1, "10 %"}, Case{1.1, 1.1, "110 %"}, Case{16, 16, "1600 %"}}) {
        ZoomImages(c.asked, false);
        EXPECT_DOUBLE_EQ(image(1)->ActualZoom(), c.zoom) << c.asked;
        EXPECT_DOUBLE_EQ(store->CurrentItem()->Zoom, c.zoom) << c.asked;
        // The image may scroll by fractions of a pixel, so its value is rounded before it is
        // compared with the store's.
        EXPECT_EQ(store->CurrentItem()->ScrollX, RoundEven(image(1)->ScrollX())) << c.asked;
        EXPECT_EQ(labelText(1, 8), c.label) << c.asked;
    }
    // -1 fits the image to its cell again: 800 x 600 holds 200 x 100 at 4.
    store->CurrentItem()->FitPending = true;
    // The width allows 800 / 200 = 4 and the height 600 / 100 = 6, and the smaller one wins.
    // FitPending was set just before, so finding it false afterwards proves that the fit cleared
    // it.
    ZoomImages(FitZoom, false);
    EXPECT_DOUBLE_EQ(image(1)->ActualZoom(), 4.0);
    EXPECT_FALSE(store->Item(1)->FitPending);
    EXPECT_DOUBLE_EQ(store->Item(1)->Zoom, 4.0);
    EXPECT_EQ(labelText(1, 8), "400 %");
}

TEST_F(ImageOperations, ZoomGrowsAboutTheCentreOfThePictureAlsoWhenTurned)
{
    // The example of the toolbar: 2000 pixels wide, from 0.5 to 1.0 moves scroll x by +500.
    show({makeGreyImage("1.1", 2000, 1000)});
    ZoomImages(0.5, false);
    const double sx = image(1)->ScrollX();
    ZoomImages(1.0, false);
    // The centre lies 1000 image pixels from the left edge: 500 screen pixels at zoom 0.5 and 1000
    // at 1.0. The scroll has to make up the 500 between them to hold the centre still.
    EXPECT_DOUBLE_EQ(image(1)->ScrollX() - sx, 500.0);

    // A quarter-turned picture grows about its own centre: the image centre stays on the screen
    // where it was.
    image(1)->setDisplayRotation(1);
    // The turned picture is 1000 wide and 2000 high, so the height decides the fit: 600 / 2000 =
    // 0.3. The next zoom step then goes to 0.4.
    ZoomImages(FitZoom, false);
    const QPointF centre(1000, 500);
    const QPointF before = onScreen(1, centre);
    ZoomImages(image(1)->ActualZoom() + 0.1, false);
    const QPointF after = onScreen(1, centre);
    EXPECT_NEAR(after.x(), before.x(), 1.0);
    EXPECT_NEAR(after.y(), before.y(), 1.0);
}

TEST_F(ImageOperations, FlipsToggleAndAllImagesTakeTheCurrentImagesNewState)
{
    show({makeGreyImage("1.1", 40, 30), makeGreyImage("1.2", 40, 30), makeGreyImage("1.3", 40, 30)});
    FlipImagesHorizontal(false);
    EXPECT_EQ(image(1)->DisplayFlip(), 1);
    EXPECT_EQ(image(2)->DisplayFlip(), 0);
    FlipImagesVertical(false);
    // The flip state is a sum: 1 for horizontal and 2 for vertical, so both together give 3.
    EXPECT_EQ(image(1)->DisplayFlip(), 3);
    FlipImagesHorizontal(false);
    FlipImagesVertical(false);
    EXPECT_EQ(image(1)->DisplayFlip(), 0);

    image(2)->setDisplayFlip(2);
    image(3)->setDisplayFlip(3);
    // Image 1 goes from 0 to 1 and the others copy that 1. Had each image toggled its own state, 2
    // would have become 3 and 3 would have become 2.
    FlipImagesHorizontal(true);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(image(i)->DisplayFlip(), 1) << i;
        EXPECT_EQ(store->Item(i)->FlipState, 1) << i;
    }
}

TEST_F(ImageOperations, RotationsTurnByQuartersAndRefit)
{
    show({makeGreyImage("1.1", 200, 100)});
    RotateImageLeft();
    EXPECT_EQ(image(1)->DisplayRotation(), 1);
    // Turned, 100 x 200 fits 600 pixels high at 3.
    EXPECT_DOUBLE_EQ(image(1)->ActualZoom(), 3.0);
    RotateImageRight();
    EXPECT_EQ(image(1)->DisplayRotation(), 0);
    RotateImageRight();
    // The rotation counts quarter turns to the left from 0 to 3, so a right turn from 0 wraps
    // round to 3.
    EXPECT_EQ(image(1)->DisplayRotation(), 3);
    for (int i = 0; i < 4; ++i)
        RotateImageLeft();
    EXPECT_EQ(image(1)->DisplayRotation(), 3);
}

// "Flip horizontal" flips left to right as the user sees the picture, whatever its rotation.
TEST_F(ImageOperations, FlipOnTheScreenFollowsWhatTheUserSees)
{
    show({makeGreyImage("1.1", 200, 100)});
    Viewer().CurrentImage = image(1);
    // A corner is followed because a flip moves it, while the centre would stay in place and prove
    // nothing.
    const QPointF corner(0, 0);
    for (int rotation : {0, 1, 2, 3}) {
        image(1)->setDisplayRotation(rotation);
        image(1)->setDisplayFlip(0);
        ZoomImages(FitZoom, false);
        const QRectF picture = viewer.TransformOf(1).pictureOnScreen();
        const QPointF a = onScreen(1, corner);

        FlipOnScreenHorizontal();
        const QPointF b = onScreen(1, corner);
        // Mirroring about the middle of the picture maps x to left + right - x. Unturned, the
        // picture spans 0 to 800, so the corner moves from 0 to 800 and keeps its height.
        EXPECT_NEAR(b.x(), picture.left() + picture.right() - a.x(), 0.5) << rotation;
        EXPECT_NEAR(b.y(), a.y(), 0.5) << rotation;

        // The second horizontal flip undoes the first, so the vertical flip is measured on its
        // own.
        FlipOnScreenHorizontal();
        FlipOnScreenVertical();
        const QPointF c = onScreen(1, corner);
        EXPECT_NEAR(c.x(), a.x(), 0.5) << rotation;
        EXPECT_NEAR(c.y(), picture.top() + picture.bottom() - a.y(), 0.5) << rotation;
    }
}

TEST_F(ImageOperations, InvertTwiceGivesTheWindowBack)
{
    show({makeGreyImage("1.1", 40, 30)});
    InvertImages();
    // An inverted image is expressed by a negative window width; the centre stays at 1000.
    EXPECT_DOUBLE_EQ(image(1)->WindowWidth(), -2000);
    EXPECT_EQ(store->CurrentItem()->Width, -2000);
    EXPECT_EQ(labelText(1, 10), "W: -2000 L: 1000");
    InvertImages();
    EXPECT_DOUBLE_EQ(image(1)->WindowWidth(), 2000);
    EXPECT_EQ(labelText(1, 10), "W: 2000 L: 1000");
}

TEST_F(ImageOperations, ResetBringsBackTheLoadedWindowFittedButKeepsAnInversion)
{
    show({makeGreyImage("1.1", 200, 100), makeGreyImage("1.2", 200, 100)});
    layout(1, 2);
    // A window/level drag changes the images only; zoom and pan moved them.
    image(1)->setWindowWidth(333);
    image(1)->setWindowCenter(77);
    image(2)->setWindowCenter(5);
    ZoomImages(2.0, false);
    image(1)->setScrollX(-50);
    // The zoom and scroll above touched image 1 only, and the window was changed on both, so the
    // loop below shows that the reset reaches each shown image.
    ResetImages();
    for (int i = 1; i <= 2; ++i) {
        EXPECT_DOUBLE_EQ(image(i)->WindowWidth(), 2000) << i;
        EXPECT_DOUBLE_EQ(image(i)->WindowCenter(), 1000) << i;
        // 200 x 100 in a cell of 400 x 600: fitted at 2.
        EXPECT_DOUBLE_EQ(image(i)->ActualZoom(), 2.0) << i;
        EXPECT_FALSE(store->Item(i)->FitPending) << i;
        EXPECT_EQ(labelText(i, 10), "W: 2000 L: 1000") << i;
        EXPECT_EQ(labelText(i, 8), "200 %") << i;
    }
    const QRectF picture = viewer.TransformOf(1).pictureOnScreen();
    // Images count from 1 but cells from 0, so image 1 is measured against cell 0.
    EXPECT_NEAR(picture.center().x(), viewer.CellRect(0).center().x() + 0.5, 1.0);

    InvertImages();
    ResetImages();
    // The reset restores the size of the loaded width, 2000, but leaves its sign as the inversion
    // set it.
    EXPECT_DOUBLE_EQ(image(1)->WindowWidth(), -2000);
}

TEST_F(ImageOperations, CommandsWithoutAnImageChangeNothing)
{
    // An empty viewer: no current image.
    FlipOnScreenHorizontal();
    FlipOnScreenVertical();
    ZoomCurrentImageBy(0.1);
    FitCurrentImage();
    EXPECT_FALSE(HasCurrentImage());
    EXPECT_EQ(viewer.ViewerImages().ItemCount(), 0);

    show({makeGreyImage("1.1", 200, 100)});
    // Zoom in from the zoom shown: 4 -> 4.1.
    ZoomCurrentImageBy(0.1);
    EXPECT_DOUBLE_EQ(image(1)->Zoom(), 4.1);
    // With fitting switched off, the step starts from the zoom set by hand, 1.0, and no longer
    // from the fitted 4.
    image(1)->setFitToCell(false);
    image(1)->setZoom(1.0);
    ZoomCurrentImageBy(0.1);
    EXPECT_DOUBLE_EQ(image(1)->Zoom(), 1.1);
    ZoomCurrentImageBy(-0.1);
    EXPECT_DOUBLE_EQ(image(1)->Zoom(), 1.0);
    FitCurrentImage();
    EXPECT_TRUE(image(1)->FitToCell());
    EXPECT_DOUBLE_EQ(image(1)->ActualZoom(), 4.0);
}
