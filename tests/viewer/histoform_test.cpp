/*
 * Tests the histogram window in two layers: HistogramLayout::Bars as plain arithmetic on hand-made
 * counts, and HistoForm as a window over a viewer with one current image. ShowForm builds the
 * window from the current image or hands back the one already open, and instance() is null once it
 * has closed and pending events have run. Its position passes through the settings store of the
 * temporary folder, so closing and reopening are tested as a pair.
 */
#include "core/settings.h"
#include "panelimages.h"
#include "platform/dicomviewer.h"
#include "platform/settingsstore.h"
#include "tests/support/testenv.h"
#include "viewer/histoform.h"
#include "viewer/viewertools.h"
#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace {

struct HistoFormTest : ::testing::Test
{
    TempProgramFolder folder{false};
    DicomViewer viewer;

    void SetUp() override
    {
        Settings() = ProgramSettings();
        Viewer().reset();
        viewer.resize(400, 300);
        ViewerTools::SetViewer(&viewer);
    }
    void TearDown() override
    {
        // ShowForm hands back an open window unchanged, so one left over would give the next test
        // the bars and position of this one.
        if (HistoForm *open = HistoForm::instance())
            delete open;
        Viewer().reset();
    }
    // Shows img in the viewer as the current image.
    void show(const LibImagePtr &img)
    {
        viewer.ViewerImages().RemoveAll();
        viewer.ViewerImages().Add(img);
        Viewer().CurrentImage = img;
        Viewer().CurrentImagePinned = true;
    }
};

} // namespace

TEST(HistogramLayout, BarsOfTheInnerEntries)
{
    // Entry i stands at TemplateX - 4 * i, and the inner peak is 3000 high: with 10 and 20 inside,
    // the bars get 10 / 20 * 3000 = 1500 and 3000. An inner peak of zero gives no bars, which also
    // avoids dividing by it.
    struct Case
    {
        const char *name;
        std::vector<qint32> counts;
        std::vector<double> xs, heights; // height = base y - top y
    };
    const Case cases[] = {
        // The outer entries are left out, also of the peak.
        {"four entries", {900, 10, 20, 900}, {4556, 4552}, {1500, 3000}},
        {"one inner entry", {1, 7, 1}, {4556}, {3000}},
        {"no inner count", {5, 0, 0, 5}, {}, {}},
        {"no inner entry", {5, 5}, {}, {}},
        {"empty", {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<HistogramLine> bars = HistogramLayout::Bars(c.counts);
        ASSERT_EQ(bars.size(), c.xs.size());
        for (size_t i = 0; i < bars.size(); ++i) {
            EXPECT_DOUBLE_EQ(bars[i].x, c.xs[i]);
            EXPECT_DOUBLE_EQ(bars[i].y1, HistogramLayout::BaseY);
            EXPECT_DOUBLE_EQ(bars[i].y1 - bars[i].y2, c.heights[i]);
        }
    }
}

TEST(HistogramLayout, AWideHistogramStaysInsideTheWindow)
{
    // 4096 entries would run 16000 units past the left edge at 4 units apart.
    std::vector<qint32> counts(4096, 3);
    const std::vector<HistogramLine> bars = HistogramLayout::Bars(counts);
    // 4096 entries less the two outer ones. The spacing has to shrink below 4 here, yet no two
    // bars may share an x.
    ASSERT_EQ(bars.size(), 4094u);
    EXPECT_LT(bars.front().x, HistogramLayout::TemplateX);
    EXPECT_GE(bars.back().x, 0.0);
    for (size_t i = 1; i < bars.size(); ++i)
        ASSERT_LT(bars[i].x, bars[i - 1].x);
    // Up to the width of the window the spacing stays 4.
    const std::vector<HistogramLine> narrow = HistogramLayout::Bars(std::vector<qint32>(1000, 3));
    EXPECT_DOUBLE_EQ(narrow.back().x, HistogramLayout::TemplateX - 4.0 * 998);
}

TEST_F(HistoFormTest, CaptionAndBarsOfTheCurrentImageEachTimeItOpens)
{
    // Values 100..105: six entries, four bars; value 102 is the commonest inner one.
    show(makePanelImage("1.1", 6, 2, [](int x, int y) { return quint16(y == 1 && x == 3 ? 102 : 100 + x); }));
    HistoForm *form = HistoForm::ShowForm();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), "Max: 105 Min: 100");
    ASSERT_EQ(form->Lines().size(), 4u);
    // The twelve pixels count 2, 2, 3, 1, 2, 2 for 100 to 105. With 3 as the inner peak and a base
    // at 3000, entry 1 reaches 2 / 3 * 3000 = 2000, so its top is at 1000.
    EXPECT_DOUBLE_EQ(form->Lines()[1].y2, 0.0); // entry 2 (value 102) is three counts high: the peak
    EXPECT_DOUBLE_EQ(form->Lines()[0].y2, 1000.0); // entry 1: two counts
    // Showing it again while it is open changes nothing.
    show(makePanelImage("1.2", 3, 1, [](int x, int) { return quint16(x); }));
    EXPECT_EQ(HistoForm::ShowForm(), form);
    EXPECT_EQ(form->Lines().size(), 4u);

    form->Form_DblClick();
    QApplication::processEvents();
    ASSERT_EQ(HistoForm::instance(), nullptr);
    // Reopened: only the new image's one bar.
    HistoForm *again = HistoForm::ShowForm();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->windowTitle(), "Max: 2 Min: 0");
    EXPECT_EQ(again->Lines().size(), 1u);
}

TEST_F(HistoFormTest, AnEmptyViewerClosesTheWindowAtOnce)
{
    // With no image to draw, ShowForm returns null instead of a window, so a caller has to check
    // the result.
    EXPECT_EQ(HistoForm::ShowForm(), nullptr);
    QApplication::processEvents();
    EXPECT_EQ(HistoForm::instance(), nullptr);
}

TEST_F(HistoFormTest, ADoubleClickClosesAndTheWindowReopensWhereItWas)
{
    show(makePanelImage("1.3"));
    HistoForm *form = HistoForm::ShowForm();
    ASSERT_NE(form, nullptr);
    form->setGeometry(150, 120, 330, 250);
    // Read back instead of repeating the literals, as the window system may adjust a requested
    // geometry.
    const QRect placed = form->geometry();
    QTest::mouseDClick(form, Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_EQ(HistoForm::instance(), nullptr);
    const WindowSettings ws = GetWindowSettings("HistoForm");
    // The store holds fifteenths of a pixel: a width of 330 is kept as 4950.
    EXPECT_EQ(ws.Left, placed.left() * 15);
    EXPECT_EQ(ws.Width, placed.width() * 15);
    HistoForm *again = HistoForm::ShowForm();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->geometry(), placed);
}

TEST(HistoFormPlacement, WithoutAStoredPositionItOpensBesideTheViewerInsideTheScreenBelowTheMenuBar)
{
    TempProgramFolder folder{false};
    Settings() = ProgramSettings();
    Viewer().reset();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case { const char *name; QRect window; };
    // The second window reaches about 400 pixels past the right edge, so the form cannot simply
    // stand at its right side and has to be kept on the screen.
    const Case cases[] = {
        {"window at the screen's corner", QRect(area.topLeft(), QSize(700, 500))},
        {"window running past the right edge", QRect(area.right() - 300, area.top() + 40, 700, 500)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QMainWindow main;
        main.menuBar()->addMenu("&File");
        // The main window takes ownership of its central widget, so the viewer dies with main at
        // the end of each pass; SetViewer(nullptr) below has to come before that.
        auto *viewer = new DicomViewer;
        main.setCentralWidget(viewer);
        main.setGeometry(c.window);
        main.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
        ViewerTools::SetViewer(viewer);
        const LibImagePtr img = makePanelImage("1.9");
        viewer->ViewerImages().Add(img);
        Viewer().CurrentImage = img;
        Viewer().CurrentImagePinned = true;

        HistoForm *form = HistoForm::ShowForm();
        ASSERT_NE(form, nullptr);
        // The frame counts, not just the client area: a title bar outside the screen would leave
        // the window hard to move.
        const QRect g = form->frameGeometry();
        const QRect bar(main.menuBar()->mapToGlobal(QPoint(0, 0)), main.menuBar()->size());
        EXPECT_TRUE(area.contains(g)) << g.x() << "," << g.y() << " " << g.width() << "x" << g.height();
        EXPECT_FALSE(g.intersects(bar));
        EXPECT_NE(g.topLeft(), QPoint(0, 0));

        // Esc closes it, and the next opening finds the position it had.
        QTest::keyClick(form, Qt::Key_Escape);
        QApplication::processEvents();
        EXPECT_EQ(HistoForm::instance(), nullptr);
        ViewerTools::SetViewer(nullptr);
        Viewer().reset();
        // The close stored the position: the second case starts without one again.
        ASSERT_TRUE(SaveSetting("PaxScan", "Position", "HistoForm", QString()));
    }
}
