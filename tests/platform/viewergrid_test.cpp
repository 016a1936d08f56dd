/*
 * Tests how a viewing area is split into panes, how toggled rubber bands appear and vanish, and
 * how label text lands in a cell. The grid and overlay tests work on plain geometry and lists,
 * while the label test paints into an image and looks for bright pixels.
 */
#include "platform/labelpainter.h"
#include "platform/viewergrid.h"
#include "platform/vieweroverlay.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

TEST(ViewerGrid, CellAtPointForOneTwoAndFourPanes)
{
    // Cells count row by row from 0, and a point outside the area gives -1. In a 2 x 2 grid of
    // 1000 x 700, the point (500, 350) is in row 1, column 1, hence cell 3.
    struct Case { int rows, columns; QPoint point; int cell; } cases[] = {
        {1, 1, {0, 0}, 0},     {1, 1, {999, 699}, 0},  {1, 1, {1000, 10}, -1}, {1, 1, {-1, 10}, -1},
        {1, 2, {499, 300}, 0}, {1, 2, {500, 300}, 1},  {1, 2, {999, 699}, 1},  {1, 2, {500, 700}, -1},
        {2, 2, {10, 10}, 0},   {2, 2, {600, 10}, 1},   {2, 2, {10, 350}, 2},   {2, 2, {500, 350}, 3},
        {2, 2, {499, 349}, 0}, {2, 2, {999, 699}, 3},
    };
    for (const auto &c : cases) {
        const ViewerGrid g(QSize(1000, 700), c.rows, c.columns);
        EXPECT_EQ(g.cellAt(c.point), c.cell) << c.rows << "x" << c.columns << " at " << c.point.x() << "," << c.point.y();
        if (c.cell >= 0) {
            EXPECT_TRUE(g.cellRect(c.cell).contains(c.point));
        }
    }
}

TEST(ViewerGrid, CellsTileTheAreaWithoutGapsOnOddSizes)
{
    const ViewerGrid g(QSize(1001, 703), 2, 2);
    int covered = 0;
    for (int i = 0; i < g.cellCount(); ++i)
        covered += g.cellRect(i).width() * g.cellRect(i).height();
    // The odd column and row must belong to some cell. The sum alone could hide a gap offset by an
    // overlap, so sampled points are checked too.
    EXPECT_EQ(covered, 1001 * 703);
    for (int y = 0; y < 703; y += 7)
        for (int x = 0; x < 1001; x += 13)
            EXPECT_TRUE(g.cellRect(g.cellAt({x, y})).contains(QPoint(x, y)));
    EXPECT_TRUE(g.cellRect(4).isNull());
    EXPECT_TRUE(g.cellRect(-1).isNull());
}

TEST(ViewerOverlay, SecondDrawingAtTheSamePlaceRemovesTheRubberBand)
{
    ViewerOverlay overlay;
    LibLabel band;
    band.LabelType = LibLabel::RectangleLabel;
    band.DrawXor = true;
    band.Left = 10;
    band.Top = 20;
    EXPECT_TRUE(overlay.draw(band));      // shown at mouse-down (0 x 0)
    // The return value tells whether the band is visible after the call.
    EXPECT_FALSE(overlay.draw(band));     // move: old place drawn again -> gone
    band.Width = 30;
    band.Height = 40;
    EXPECT_TRUE(overlay.draw(band));      // new place
    ASSERT_EQ(overlay.count(), 1);
    EXPECT_EQ(overlay.items()[0].Width, 30);
    band.Width = 50;                       // changing the label does not move what is shown
    // The overlay holds its own copy, so the caller's later edits do not reach it.
    EXPECT_EQ(overlay.items()[0].Width, 30);
    LibLabel plain = band;
    plain.DrawXor = false;                 // without the toggle flag a drawing only adds
    overlay.draw(plain);
    overlay.draw(plain);
    // One band from before plus two plain drawings; the 50-wide band itself was never drawn.
    EXPECT_EQ(overlay.count(), 3);
    overlay.clear();
    EXPECT_TRUE(overlay.isEmpty());
}

TEST(LabelPainter, TextAlignsToTheCellSidesAndShowsMarkupAsItStands)
{
    QImage img(200, 40, QImage::Format_RGB32);
    img.fill(Qt::black);
    LibLabel left, right;
    left.Text = "<b>A</b>";
    right.Text = "B";
    right.Alignment = LibLabel::AlignRight;
    {
        // The painter ends with this block, before the pixels are read.
        QPainter p(&img);
        const ViewTransform cell(QSize(1, 1), 0, 0, 1.0, QPointF(0, 0), QRect(0, 0, 200, 40));
        LabelPainter::paint(p, left, cell);
        LabelPainter::paint(p, right, cell);
    }
    // Counts columns holding at least one pixel brighter than 128; the break keeps a column from
    // counting twice.
    auto litColumns = [&](int x0, int x1) {
        int n = 0;
        for (int x = x0; x < x1; ++x)
            for (int y = 0; y < 40; ++y)
                if (qGray(img.pixel(x, y)) > 128) { ++n; break; }
        return n;
    };
    EXPECT_GT(litColumns(0, 20), 0);          // "<b>..." starts at the left edge
    EXPECT_GT(litColumns(40, 60), 0);         // the markup is drawn as text, so it is wide
    EXPECT_GT(litColumns(185, 200), 0);       // "B" at the right edge
    EXPECT_EQ(litColumns(120, 180), 0);
}
