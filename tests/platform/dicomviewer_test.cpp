/*
 * Checks the viewer by putting small synthetic images into it and reading the result back in three
 * ways: from its coordinate queries, from the pixels of composeFrame(), and from counters and
 * signals. The helpers build images whose window makes one value bright and the other dark, so a
 * grey level at a screen point tells which image pixel was drawn there. Image indices count from
 * 1, and 0 means no image. A test changes the image's settings, usually calls Redraw() on it, and
 * only then composes a frame or repaints. Expected positions are worked out apart from the
 * viewer's own transform, so an error there cannot hide itself.
 */
#include "platform/dicomviewer.h"
#include "platform/labelpainter.h"
#include "platform/liberror.h"
#include "tests/support/testimages.h"

#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// A dark image with one bright pixel at (bx, by).
LibImagePtr makeImage(int w, int h, int bx = -1, int by = -1, quint16 background = 100)
{
    PixelBuffer pb;
    pb.width = w;
    pb.height = h;
    pb.bitsStored = 16;
    // Rows lie one after another, so pixel (x, y) is at y * w + x. The sizes are widened before
    // multiplying, which keeps the product out of int range limits.
    pb.grey.assign(size_t(w) * size_t(h), background);
    // The default of -1 for either coordinate leaves the image uniform.
    if (bx >= 0 && by >= 0)
        pb.grey[size_t(by) * size_t(w) + size_t(bx)] = 60000;
    auto img = std::make_shared<LibImage>();
    img->SetPixels(pb);
    // Centre 30000 with width 60000 spans about 0 to 60000, so the background of 100 comes out
    // nearly black and 60000 nearly white. The tests' limits of 60 and 200 rely on that.
    img->setWindowCenter(30000);
    img->setWindowWidth(60000);
    return img;
}

// A ramp with different slopes in x and y, plus 2000 on alternate 16-pixel squares, so a wrong
// turn, mirror or shift changes the picture. At (16, 0) the value is 592 + 2000 = 2592; the
// largest possible is 6095.
LibImagePtr makeGradient(int w, int h)
{
    auto img = std::make_shared<LibImage>();
    img->SetPixels(GreyPixels(w, h, 16, [](int x, int y) { return (x * 37 + y * 23) % 4096 + 2000 * ((x / 16 + y / 16) % 2); }));
    img->setWindowCenter(3000);
    img->setWindowWidth(5000);
    return img;
}

// A viewer of a fixed size, shown offscreen.
struct ViewerFixture
{
    DicomViewer viewer;
    explicit ViewerFixture(QSize size = QSize(200, 100))
    {
        viewer.resize(size);
        viewer.show();
        // EXPECT is used because gtest's ASSERT macros return from the function and cannot stand
        // in a constructor. Waiting for exposure matters to the tests that count what repaint()
        // draws.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    }
};

int grey(const QImage &img, QPoint p) { return qGray(img.pixel(p)); }

// Labels coloured 0x0000FF count as red here: the low byte of a label colour is red, unlike in
// QRgb. The limits leave some room for blended edge pixels.
bool isRed(QRgb c) { return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60; }

int redPixels(const QImage &img, const QRect &area)
{
    int n = 0;
    // Clipping keeps pixel() inside the image. An area wholly outside gives an empty rectangle,
    // whose right is below its left, so the count is 0.
    const QRect r = area.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += isRed(img.pixel(x, y));
    return n;
}

// Where an image point shows on the screen, worked out by hand: the matrix turned by quarter turns
// to the left (anticlockwise), then mirrored on the screen, zoomed, shifted by the scroll and placed in the cell.
QPointF expectedScreen(QPointF p, QSize size, int rotation, int flip, double zoom, QPointF scroll, QPoint cellOrigin)
{
    // For the 40 x 30 image, point (17.5, 11.5) at rotation 1 becomes (11.5, 22.5) in a 30 x 40
    // picture. Flip 1 makes x 30 - 11.5 = 18.5, zoom 2 gives (37, 45), and scroll (-10, -6) moves
    // it to (47, 51).
    const double W = size.width(), H = size.height();
    QPointF d;
    double dw = W, dh = H;
    switch (rotation) {
    case 1: d = QPointF(p.y(), W - p.x()); dw = H; dh = W; break;
    case 2: d = QPointF(W - p.x(), H - p.y()); break;
    case 3: d = QPointF(H - p.y(), p.x()); dw = H; dh = W; break;
    default: d = p; break;
    }
    // The mirror uses the size after turning, dw and dh, because it acts on the screen axes. With
    // W and H a quarter-turned image that is not square would land in the wrong place.
    if (flip & 1) d.setX(dw - d.x());
    if (flip & 2) d.setY(dh - d.y());
    return QPointF(cellOrigin) + d * zoom - scroll;
}

} // namespace

TEST(DicomViewerTransform, PointAndImageCoordinateBothWaysForEveryOrientation)
{
    ViewerFixture f(QSize(240, 160));
    const QSize size(40, 30);
    const QPoint bright(17, 11);
    auto img = makeImage(size.width(), size.height(), bright.x(), bright.y());
    f.viewer.ViewerImages().Add(img);
    // With fitting on, the viewer would work out the zoom itself; here the zoom and scroll set
    // below must decide the position.
    img->setFitToCell(false);
    img->setDrawQuality1(1);   // nearest-neighbour drawing: one image pixel, whole screen pixels
    int cases = 0;
    for (int rotation = 0; rotation < 4; ++rotation) {
        for (int flip = 0; flip < 4; ++flip) {
            for (double zoom : {2.0, 3.0}) {
                for (QPointF scroll : {QPointF(0, 0), QPointF(-10, -6), QPointF(7, 5)}) {
                    img->setDisplayRotation(rotation);
                    img->setDisplayFlip(flip);
                    img->setZoom(zoom);
                    img->setScrollX(scroll.x());
                    img->setScrollY(scroll.y());
                    img->Redraw();
                    const QString what = QString("rotation %1 flip %2 zoom %3 scroll %4,%5")
                                             .arg(rotation).arg(flip).arg(zoom).arg(scroll.x()).arg(scroll.y());
                    // Image -> screen: the centre of the bright pixel.
                    const QPointF centre(bright.x() + 0.5, bright.y() + 0.5);
                    // The pixel's centre is used, not its corner, so that rounding down to a
                    // screen pixel stays inside the same image pixel in each orientation.
                    const QPointF s = expectedScreen(centre, size, rotation, flip, zoom, scroll, QPoint(0, 0));
                    const ViewTransform t = f.viewer.TransformOf(1);
                    EXPECT_NEAR(t.imageToScreen(centre).x(), s.x(), 1e-9) << what.toStdString();
                    EXPECT_NEAR(t.imageToScreen(centre).y(), s.y(), 1e-9) << what.toStdString();
                    // Screen -> image through the viewer's hit-test.
                    const QPoint sp(int(std::floor(s.x())), int(std::floor(s.y())));
                    EXPECT_EQ(f.viewer.ImageIndexAt(sp.x(), sp.y()), 1) << what.toStdString();
                    // The viewer returns a fractional image position; its floor is the pixel
                    // index.
                    EXPECT_EQ(int(std::floor(f.viewer.ImageXAt(sp.x(), sp.y()))), bright.x()) << what.toStdString();
                    EXPECT_EQ(int(std::floor(f.viewer.ImageYAt(sp.x(), sp.y()))), bright.y()) << what.toStdString();
                    // Drawing uses the same transform: the bright pixel shows there, and only there.
                    const QImage frame = f.viewer.composeFrame();
                    EXPECT_GT(grey(frame, sp), 200) << what.toStdString();
                    // One step more than the zoom in both directions leaves the bright block
                    // wherever sp lies in it: at zoom 2 the block is 2 screen pixels wide and the
                    // step is 3.
                    const QPoint away = sp + QPoint(int(zoom) + 1, int(zoom) + 1);
                    if (frame.rect().contains(away)) {
                        EXPECT_LT(grey(frame, away), 60) << what.toStdString();
                    }
                    ++cases;
                }
            }
        }
    }
    // 4 rotations x 4 flips x 2 zooms x 3 scrolls = 96; the count shows that no combination was
    // skipped.
    EXPECT_EQ(cases, 96);
}

TEST(DicomViewerTransform, FittedImageIsCentredInItsCellOfTheGrid)
{
    ViewerFixture f(QSize(400, 200));
    f.viewer.setGrid(1, 2);
    auto a = makeImage(100, 50);
    auto b = makeImage(50, 100, 0, 0);
    f.viewer.ViewerImages().Add(a);
    f.viewer.ViewerImages().Add(b);
    // Without smoothing the corner pixel fills a clean 2 x 2 block, screen x 250..251 and y 0..1,
    // which the last check reads.
    b->setDrawQuality1(1);
    // Cell 2 spans x 200..399; image b (50 x 100) fits at zoom 2 and is centred: x 250..349.
    const ViewTransform t = f.viewer.TransformOf(2);
    EXPECT_DOUBLE_EQ(t.zoom(), 2.0);
    EXPECT_DOUBLE_EQ(b->ActualZoom(), 2.0);
    EXPECT_EQ(t.imageToScreen(QPointF(0, 0)), QPointF(250, 0));
    EXPECT_EQ(f.viewer.ImageIndexAt(260, 10), 2);
    // The hit-test takes the middle of the screen pixel: (251 + 0.5 - 250) / 2 = 0.75.
    EXPECT_NEAR(f.viewer.ImageXAt(251, 1), 0.75, 1e-9);
    const QImage frame = f.viewer.composeFrame();
    EXPECT_GT(grey(frame, QPoint(251, 1)), 200);   // b's bright corner pixel
}

TEST(DicomViewerCells, ImageIndexAtPointForOneTwoAndFourPanes)
{
    // The expected index is current + row * columns + column, or 0 when that passes the last
    // image. In a 2 x 2 grid with current 2, point (210, 210) is row 1, column 1: 2 + 2 + 1 = 5.
    struct Case { int rows, columns, images, current; QPoint point; int index; } cases[] = {
        {1, 1, 3, 1, {10, 10}, 1},   {1, 1, 3, 2, {390, 390}, 2}, {1, 1, 0, 1, {10, 10}, 0},
        {1, 2, 3, 1, {10, 10}, 1},   {1, 2, 3, 1, {210, 10}, 2},  {1, 2, 3, 2, {210, 10}, 3},
        {1, 2, 3, 3, {210, 10}, 0},  // one image left: the second cell is empty
        {2, 2, 5, 1, {10, 10}, 1},   {2, 2, 5, 1, {210, 10}, 2},  {2, 2, 5, 1, {10, 210}, 3},
        {2, 2, 5, 1, {210, 210}, 4}, {2, 2, 5, 2, {210, 210}, 5}, {2, 2, 2, 1, {10, 210}, 0},
        {2, 2, 5, 1, {400, 10}, 0},  // outside the viewer
    };
    for (const auto &c : cases) {
        // A new viewer per case keeps the page and current image of one case from leaking into the
        // next.
        ViewerFixture f(QSize(400, 400));
        f.viewer.setGrid(c.rows, c.columns);
        for (int i = 0; i < c.images; ++i)
            f.viewer.ViewerImages().Add(makeImage(20, 20));
        f.viewer.setCurrentIndex(c.current);
        EXPECT_EQ(f.viewer.ImageIndexAt(c.point.x(), c.point.y()), c.index)
            << c.rows << "x" << c.columns << " images " << c.images << " current " << c.current << " at "
            << c.point.x() << "," << c.point.y();
    }
}

// A click on a pane makes its image current without moving the cells; an image no cell shows,
// or one that a smaller grid would leave off the page, starts the page.
TEST(DicomViewerCells, CurrentPaneKeepsTheCellsWhereTheyAre)
{
    ViewerFixture f(QSize(400, 400));
    f.viewer.setGrid(2, 2);
    for (int i = 0; i < 6; ++i)
        f.viewer.ViewerImages().Add(makeImage(20, 20));
    // Image 3 is already on the page, so only the current image changes and the page still starts
    // at 1. setCurrentIndex() differs: it moves the page start to the given image.
    f.viewer.setCurrentPane(3);
    EXPECT_EQ(f.viewer.CurrentIndex(), 3);
    EXPECT_EQ(f.viewer.FirstShownIndex(), 1);
    EXPECT_EQ(f.viewer.ViewerCurrentImage(), f.viewer.ViewerImages().ItemAt(3));
    EXPECT_EQ(f.viewer.ImageIndexAt(10, 10), 1);
    EXPECT_EQ(f.viewer.ImageIndexAt(10, 210), 3);
    f.viewer.setCurrentPane(6);   // not shown: the page starts at it
    EXPECT_EQ(f.viewer.FirstShownIndex(), 6);
    // This brings the page back to images 1 to 4, so that pane 4 is on show when it is selected
    // next.
    f.viewer.setCurrentIndex(1);
    f.viewer.setCurrentPane(4);
    f.viewer.setGrid(1, 1);       // one cell: the current image stays on show
    EXPECT_EQ(f.viewer.FirstShownIndex(), 4);
    EXPECT_EQ(f.viewer.ImageIndexAt(10, 10), 4);
    f.viewer.setGrid(2, 2);
    // Enlarging the grid keeps the page start at 4. Only three of the six images remain from
    // there, so the fourth cell has none.
    EXPECT_EQ(f.viewer.ShownImages(), (std::vector<int>{4, 5, 6}));
}

TEST(DicomViewerCells, OwnDisplayRectangleTakesNoCellAndIsDrawnOnTop)
{
    ViewerFixture f(QSize(400, 400));
    f.viewer.setGrid(1, 2);
    auto main = makeImage(20, 20);
    auto second = makeImage(20, 20);
    auto magnifier = makeImage(20, 20, 10, 10, 60000);   // all bright
    f.viewer.ViewerImages().Add(main);
    // Placed between the two others on purpose: it keeps its index 2 in the list though the grid
    // skips it, hence index 3 in the second cell.
    f.viewer.ViewerImages().Add(magnifier);
    f.viewer.ViewerImages().Add(second);
    magnifier->setOwnDisplayRect(true);
    // The two-point QRect includes its second corner, so the size is 200 thousandths. Of 400
    // pixels that makes an offset of 40 and a side of 80, as CellRect() must report.
    magnifier->setDisplayRect(QRect(QPoint(100, 100), QPoint(299, 299)));   // thousandths
    f.viewer.Redraw();
    EXPECT_EQ(f.viewer.ImageIndexAt(250, 50), 3);   // the second cell shows image 3
    EXPECT_EQ(f.viewer.ImageIndexAt(60, 60), 1);    // hit-testing looks through the magnifier
    EXPECT_EQ(magnifier->CellRect(), QRect(40, 40, 80, 80));
    const QImage frame = f.viewer.composeFrame();
    EXPECT_GT(grey(frame, QPoint(60, 60)), 200);
    // Still in the first cell, but right of the magnifier, whose last column is 119.
    EXPECT_LT(grey(frame, QPoint(150, 60)), 60);
}

TEST(DicomViewerLabels, LabelBoundToTheImageFollowsPanZoomAndRotation)
{
    ViewerFixture f(QSize(300, 300));
    auto img = makeImage(100, 100);
    f.viewer.ViewerImages().Add(img);
    img->setFitToCell(false);
    img->setZoom(2);
    img->setScrollX(0);
    img->setScrollY(0);
    // A rectangle drawn on the screen over image pixels 10..20 x 30..40, then bound to the image.
    LibLabelPtr rect = TestRectangle(20, 60, 20, 20);
    rect->Colour = 0x0000FF;
    // Binding converts screen to image coordinates through the transform passed in, so zoom and
    // scroll must be set before it. At zoom 2 without scroll, (20, 60) with width 20 becomes (10,
    // 30) with width 10.
    rect->BindToImage(f.viewer.TransformOf(1));
    img->Labels()->Add(rect);
    EXPECT_NEAR(rect->Left, 10, 1e-9);
    EXPECT_NEAR(rect->Top, 30, 1e-9);
    EXPECT_NEAR(rect->Width, 10, 1e-9);
    // A text label of the cell stays where it is whatever the image does.
    auto text = std::make_shared<LibLabel>();
    text->Text = "W: 400 L: 200";
    text->Colour = 0x0000FF;
    text->Top = 280;
    img->Labels()->Add(text);
    img->Redraw();

    QImage frame = f.viewer.composeFrame();
    EXPECT_GT(redPixels(frame, QRect(18, 58, 4, 24)), 10);     // left edge at x 20
    EXPECT_GT(redPixels(frame, QRect(0, 280, 120, 20)), 10);   // the text
    // Pan by (30, 10): the rectangle moves by (-30, -10) on the screen.
    img->setScrollX(-30);
    // Scroll is subtracted from the screen position, so these negative values put the rectangle's
    // left edge at 20 + 30 = 50 and its top at 60 + 10 = 70. The strip checked below covers x
    // 48..51.
    img->setScrollY(-10);
    img->Redraw();
    frame = f.viewer.composeFrame();
    EXPECT_EQ(redPixels(frame, QRect(18, 58, 4, 24)), 0);
    EXPECT_GT(redPixels(frame, QRect(48, 68, 4, 24)), 10);
    EXPECT_GT(redPixels(frame, QRect(0, 280, 120, 20)), 10);
    // Zoom 3 and a quarter turn: the label covers the same image pixels, wherever they are.
    img->setZoom(3);
    img->setScrollX(0);
    img->setScrollY(0);
    img->setDisplayRotation(1);
    img->Redraw();
    frame = f.viewer.composeFrame();
    // After the turn, image y 30..40 runs along screen x as 90..120, and image x 10..20 along
    // screen y as (100 - 20) * 3 = 240 to 270. The strip below therefore covers x 89..91 over 30
    // rows.
    const QRectF onScreen = f.viewer.TransformOf(1).imageToScreen(QRectF(10, 30, 10, 10));
    EXPECT_NEAR(onScreen.width(), 30, 1e-9);
    const QRect edge(int(onScreen.left()) - 1, int(onScreen.top()), 3, int(onScreen.height()));
    EXPECT_GT(redPixels(frame, edge), 20);
}

TEST(DicomViewerLabels, RubberBandShowsMovesAndClears)
{
    ViewerFixture f(QSize(200, 200));
    auto img = makeImage(50, 50);
    f.viewer.ViewerImages().Add(img);
    LibLabel band;
    band.LabelType = LibLabel::RectangleLabel;
    band.Colour = 0x0000FF;
    band.DrawOnScreen = true;
    // With this set, drawing the same label a second time takes it off again, so the caller must
    // repeat the old geometry exactly before changing it.
    band.DrawXor = true;
    band.Left = 20;
    band.Top = 30;
    band.Width = 40;
    band.Height = 50;
    f.viewer.DrawLabelOnScreen(band);
    QImage frame = f.viewer.composeFrame();
    EXPECT_GT(redPixels(frame, QRect(19, 30, 3, 50)), 40);
    // Moving: drawn at the old place (removed), then at the new one.
    f.viewer.DrawLabelOnScreen(band);
    band.Width = 100;
    f.viewer.DrawLabelOnScreen(band);
    frame = f.viewer.composeFrame();
    // The old right edge was at 20 + 40 = 60. The strip starts below row 30 and stops at row 78,
    // since the wider band's own top and bottom edges cross these columns.
    EXPECT_EQ(redPixels(frame, QRect(59, 31, 3, 48)), 0);     // the old right edge is gone
    EXPECT_GT(redPixels(frame, QRect(119, 31, 3, 48)), 40);   // the new one shows
    // Three calls leave one label: the second cancelled the first.
    EXPECT_EQ(f.viewer.ScreenOverlay().count(), 1);
    // The band never reaches the image.
    EXPECT_EQ(img->Labels()->Count(), 0);
    // A redraw of the image (as after the window from the rectangle) clears it.
    img->Redraw();
    frame = f.viewer.composeFrame();
    EXPECT_EQ(redPixels(frame, frame.rect()), 0);
    // So does the viewer's refresh.
    f.viewer.DrawLabelOnScreen(band);
    f.viewer.Refresh();
    EXPECT_TRUE(f.viewer.ScreenOverlay().isEmpty());
}

TEST(DicomViewerRender, CellMatchesTheReducedCopyOfTheSameRegion)
{
    ViewerFixture f(QSize(160, 120));
    auto img = makeGradient(400, 400);
    f.viewer.ViewerImages().Add(img);
    img->setFitToCell(false);
    img->setZoom(0.5);
    img->setScrollX(20);
    img->setScrollY(10);
    for (int orientation = 0; orientation < 4; ++orientation) {
        img->setDisplayRotation(orientation);
        img->setDisplayFlip(orientation);
        img->Redraw();
        const QImage frame = f.viewer.composeFrame();
        // The region the cell shows, through the viewer's transform, in zoomed image pixels.
        const QRectF shown = f.viewer.TransformOf(1).screenToImage(QRectF(0, 0, 160, 120));
        // Unturned, the cell shows image area (40, 20, 320, 240), which at zoom 0.5 is region (20,
        // 10, 160, 120). Rounding rather than truncating keeps a tiny floating-point error from
        // losing a pixel.
        const QRect region(int(std::lround(shown.left() * 0.5)), int(std::lround(shown.top() * 0.5)),
                           int(std::lround(shown.width() * 0.5)), int(std::lround(shown.height() * 0.5)));
        LibImagePtr copy;
        try {
            copy = img->MakeReducedCopy(region.left(), region.top(), region.width(), region.height(), 0.5);
        } catch (const LibError &e) {
            // Only the Unsupported error skips the test; another LibError is passed on and fails
            // it.
            if (e.number() == LibError::Unsupported)
                GTEST_SKIP() << "the toolkit has no reduced copy yet: " << e.description().toStdString();
            throw;
        }
        // For a quarter turn the region is 120 x 160, yet the copy must be 160 x 120: it comes
        // back already turned, so no rotation is set on it below. ASSERT stops before pixels of a
        // wrong-sized copy are compared.
        ASSERT_EQ(copy->PixelWidth(), 160) << orientation;
        ASSERT_EQ(copy->PixelHeight(), 120) << orientation;
        copy->setWindowCenter(img->WindowCenter());
        copy->setWindowWidth(img->WindowWidth());
        copy->setFitToCell(false);
        // Zoom 1 without fitting or scroll maps one copy pixel to one screen pixel, so the
        // comparison adds no second scaling.
        copy->setZoom(1);
        copy->setScrollX(0);
        copy->setScrollY(0);
        QImage expected(160, 120, QImage::Format_RGB32);
        copy->RenderInto(expected, QRect(0, 0, 160, 120));
        double sum = 0;
        int worst = 0;
        for (int y = 0; y < 120; ++y) {
            for (int x = 0; x < 160; ++x) {
                const int d = std::abs(grey(frame, {x, y}) - grey(expected, {x, y}));
                sum += d;
                worst = std::max(worst, d);
            }
        }
        EXPECT_LT(sum / (160 * 120), 4.0) << "rotation and flip " << orientation;
        // The step between squares is 2000 in a window of 5000, about 102 of 255 grey levels.
        // Small differences in interpolation pass, but a pixel off by a full step does not.
        EXPECT_LT(worst, 64) << "rotation and flip " << orientation;
    }
}

TEST(DicomViewerRender, RendersOnlyWhatChangedAndHonoursTheRedrawSwitch)
{
    ViewerFixture f(QSize(200, 100));
    f.viewer.setGrid(1, 2);
    auto a = makeImage(50, 50);
    auto b = makeImage(50, 50);
    f.viewer.ViewerImages().Add(a);
    f.viewer.ViewerImages().Add(b);
    // The first frame fills the cell cache, so the count taken next starts from a settled state.
    f.viewer.composeFrame();
    const qint64 start = f.viewer.cellRenders();
    f.viewer.composeFrame();
    EXPECT_EQ(f.viewer.cellRenders(), start);          // nothing changed: cached cells
    a->Labels()->Add(std::make_shared<LibLabel>());
    f.viewer.composeFrame();
    EXPECT_EQ(f.viewer.cellRenders(), start);          // labels are drawn over the cached cell
    a->setWindowWidth(1000);
    a->Redraw();
    f.viewer.composeFrame();
    EXPECT_EQ(f.viewer.cellRenders(), start + 1);      // only the changed cell
    // Redraw switch off: painting leaves the screen as it was.
    f.viewer.setAutoRedraw(false);
    // Redraw() is not called on b; its changed window alone must cause one render once the switch
    // is on again.
    b->setWindowWidth(1000);
    // repaint() paints at once instead of queuing an event, so the counter can be read on the next
    // line.
    f.viewer.repaint();
    EXPECT_EQ(f.viewer.cellRenders(), start + 1);
    f.viewer.setAutoRedraw(true);
    f.viewer.repaint();
    EXPECT_EQ(f.viewer.cellRenders(), start + 2);
}

TEST(DicomViewerMemory, OnlyShownImagesKeepDecodedPixels)
{
    ViewerFixture f(QSize(200, 100));
    f.viewer.setGrid(1, 2);
    for (int i = 0; i < 20; ++i)
        f.viewer.ViewerImages().Add(makeImage(64, 64));
    f.viewer.composeFrame();
    auto decoded = [&] {
        int n = 0;
        for (const auto &img : f.viewer.ViewerImages().items())
            n += img->HasPixelCache();
        return n;
    };
    // The 1 x 2 grid shows two images, so at most two of the twenty may hold decoded pixels after
    // a frame.
    EXPECT_LE(decoded(), 2);
    // The page now shows 11 and 12. Composing it must decode these and release images 1 and 2.
    f.viewer.setCurrentIndex(11);
    f.viewer.composeFrame();
    EXPECT_LE(decoded(), 2);
    EXPECT_TRUE(f.viewer.ViewerImages().ItemAt(11)->HasPixelCache());
    EXPECT_TRUE(f.viewer.ViewerImages().ItemAt(12)->HasPixelCache());
    EXPECT_FALSE(f.viewer.ViewerImages().ItemAt(1)->HasPixelCache());
    f.viewer.ViewerImages().RemoveAll();
    // An empty list leaves no current image: index 0 and a null pointer, so callers must check
    // before using it.
    EXPECT_EQ(f.viewer.CurrentIndex(), 0);
    EXPECT_EQ(f.viewer.ViewerCurrentImage(), nullptr);
}

TEST(DicomViewerEvents, MouseButtonsShiftWheelAndTheHistogramEvent)
{
    ViewerFixture f(QSize(200, 100));
    QSignalSpy down(&f.viewer, &DicomViewer::MouseDown);
    QSignalSpy move(&f.viewer, &DicomViewer::MouseMove);
    QSignalSpy up(&f.viewer, &DicomViewer::MouseUp);
    QSignalSpy wheel(&f.viewer, &DicomViewer::MouseWheelZoom);
    QSignalSpy histogram(&f.viewer, &DicomViewer::ShowHistogram);

    QTest::mousePress(&f.viewer, Qt::RightButton, Qt::ShiftModifier, QPoint(10, 20));
    // Qt gives a move no button of its own; the held one is in the buttons argument, from which
    // the signal's 2 must come.
    QMouseEvent drag(QEvent::MouseMove, QPointF(30, 25), QPointF(30, 25), Qt::NoButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(&f.viewer, &drag);
    QTest::mouseRelease(&f.viewer, Qt::RightButton, Qt::NoModifier, QPoint(30, 25));
    ASSERT_EQ(down.count(), 1);
    // The values are button, modifier, x and y: right is 2 and middle 4, Shift is 1 and Ctrl 2.
    EXPECT_EQ(down[0], (QList<QVariant>{2, 1, 10, 20}));
    ASSERT_GE(move.count(), 1);
    EXPECT_EQ(move.last(), (QList<QVariant>{2, 0, 30, 25}));
    ASSERT_EQ(up.count(), 1);
    EXPECT_EQ(up[0], (QList<QVariant>{2, 0, 30, 25}));

    QTest::mousePress(&f.viewer, Qt::MiddleButton, Qt::ControlModifier, QPoint(5, 6));
    EXPECT_EQ(down.last(), (QList<QVariant>{4, 2, 5, 6}));
    QTest::mouseRelease(&f.viewer, Qt::MiddleButton, Qt::NoModifier, QPoint(5, 6));

    // Wheel: one event per notch; half notches add up.
    auto turn = [&](int delta) {
        QWheelEvent e(QPointF(50, 40), QPointF(50, 40), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(&f.viewer, &e);
    };
    turn(120);
    ASSERT_EQ(wheel.count(), 1);
    // The sign is turned round: Qt's +120 is reported as -120, and the turn of -240 below as two
    // signals of +120.
    EXPECT_EQ(wheel[0], (QList<QVariant>{0, -120, 50, 40}));
    turn(-240);
    EXPECT_EQ(wheel.count(), 3);
    EXPECT_EQ(wheel.last()[1].toInt(), 120);
    // Half a notch sends nothing but is kept, so the next 60 completes 120 and sends one signal.
    turn(60);
    EXPECT_EQ(wheel.count(), 3);
    turn(60);
    EXPECT_EQ(wheel.count(), 4);

    EXPECT_EQ(histogram.count(), 0);
    QTest::mouseDClick(&f.viewer, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    EXPECT_EQ(histogram.count(), 1);
    QTest::keyClick(&f.viewer, Qt::Key_H);
    EXPECT_EQ(histogram.count(), 2);
}

TEST(DicomViewerRender, DragDrawsFastAndTheReleaseDrawsSmoothAgain)
{
    ViewerFixture f(QSize(600, 600));
    auto img = makeGradient(300, 300);
    f.viewer.ViewerImages().Add(img);
    f.viewer.repaint();
    const qint64 atRest = f.viewer.cellRenders();
    // Pressing alone changes nothing on the screen: the smooth picture stays.
    QTest::mousePress(&f.viewer, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
    f.viewer.repaint();
    EXPECT_EQ(f.viewer.cellRenders(), atRest);
    // A change while the button is held is drawn (fast), the release draws it smooth once more.
    img->setWindowWidth(3000);
    img->Redraw();
    f.viewer.repaint();
    EXPECT_EQ(f.viewer.cellRenders(), atRest + 1);
    // Taken while the button is still held, so it holds the fast drawing; after the release it
    // could no longer be obtained.
    const QImage fastFrame = f.viewer.composeFrame();
    QTest::mouseRelease(&f.viewer, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
    f.viewer.repaint();
    EXPECT_EQ(f.viewer.cellRenders(), atRest + 2);
    const QImage smoothFrame = f.viewer.composeFrame();
    EXPECT_NE(fastFrame, smoothFrame);   // zoom 2: nearest neighbour and bilinear differ
    f.viewer.repaint();
    // The smooth cell is cached again, so a further repaint renders nothing.
    EXPECT_EQ(f.viewer.cellRenders(), atRest + 2);
}

TEST(DicomViewerCells, ImageWithoutPixelsShowsAnEmptyCellWithItsLabels)
{
    ViewerFixture f(QSize(200, 100));
    auto blank = std::make_shared<LibImage>();
    auto text = std::make_shared<LibLabel>();
    text->Text = "no picture";
    text->Colour = 0x0000FF;
    blank->Labels()->Add(text);
    f.viewer.ViewerImages().Add(blank);
    // An image without pixels still occupies its cell and can be hit and be current.
    EXPECT_EQ(f.viewer.ImageIndexAt(50, 50), 1);
    EXPECT_EQ(f.viewer.ViewerCurrentImage(), blank);
    const QImage frame = f.viewer.composeFrame();
    EXPECT_GT(redPixels(frame, QRect(0, 0, 100, 20)), 5);
    EXPECT_EQ(redPixels(frame, QRect(0, 40, 200, 60)), 0);
}
