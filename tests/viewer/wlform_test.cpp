/*
 * Drives the touch pad with simulated mouse events and reads the result from the image it works
 * on. Nine buttons form a 3 by 3 grid, and Viewer().TouchPanMode decides whether they change
 * window width and level or scroll the picture. The pad reaches the image through the shared
 * Viewer() state, so SetUp builds the main form, makes its first viewer active and sets the
 * current image before a test loads the pad. Steps of a held button arrive through the event loop,
 * so those tests wait in a loop with a time limit.
 */
#include "app/mainform.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "panelimages.h"
#include "platform/dicomviewer.h"
#include "platform/inifile.h"
#include "tests/support/testenv.h"
#include "viewer/viewertools.h"
#include "viewer/wlform.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Keeps its own pointer to the image, so a test can still look at it after the viewer or the
// current image has been cleared.
struct WLFormTest : ::testing::Test
{
    TempProgramFolder folder{false};
    std::unique_ptr<MainForm> form;
    LibImagePtr image;

    void SetUp() override
    {
        // Settings, services and viewer state are reset before the main form is built, so it does
        // not start with values from an earlier test.
        Settings() = ProgramSettings();
        Services() = SubsystemServices();
        Viewer().reset();
        form = std::make_unique<MainForm>();
        form->resize(1200, 900);
        form->show();
        ViewerTools::SetViewer(form->DV[0]);
        image = makePanelImage("1.2.7.1", 200, 100);
        form->DV[0]->ViewerImages().Add(image);
        Viewer().CurrentImage = image;
        ViewerTools::CreateOverlayLabels(image);
        // Needed for windowLabel(): the pad's update of the window text does nothing before the
        // label defaults are set.
        ViewerTools::InitLabelDefaults();
        image->setFitToCell(false);
        image->setWindowWidth(400);
        image->setWindowCenter(200);
        image->setScrollX(0);
        image->setScrollY(0);
    }
    void TearDown() override
    {
        // The pad goes before the main form it was loaded with. instance() is null when the test
        // did not open a pad.
        if (WLForm *pad = WLForm::instance())
            delete pad;
        form.reset();
        Viewer().reset();
    }
    // Gives an empty string when no label is at that index, so a wrong index fails a comparison
    // instead of crashing.
    QString windowLabel() const
    {
        const LibLabelPtr l = image->Labels()->Item(Viewer().WLLabelIndex);
        return l ? l->Text : QString();
    }
};

} // namespace

// Each step is 10. In window mode left and right change the width, and up raises the level: button
// 0 takes 400/200 to 390/210. In pan mode the same button takes the scroll position 30/40 to
// 20/30, as up and left lower the offsets. Button 4 in the centre has its own test.
TEST_F(WLFormTest, ATapStepsOnceInTheDirectionOfTheButton)
{
    struct Case
    {
        int index;
        qint16 panMode;
        int width, level, scrollX, scrollY; // changes
    };
    const Case cases[] = {
        {0, 0, -10, 10, 0, 0}, {1, 0, 0, 10, 0, 0}, {2, 0, 10, 10, 0, 0}, {3, 0, -10, 0, 0, 0},
        {5, 0, 10, 0, 0, 0},   {6, 0, -10, -10, 0, 0}, {7, 0, 0, -10, 0, 0}, {8, 0, 10, -10, 0, 0},
        {0, 1, 0, 0, -10, -10}, {1, 1, 0, 0, 0, -10}, {2, 1, 0, 0, 10, -10}, {3, 1, 0, 0, -10, 0},
        {5, 1, 0, 0, 10, 0},   {6, 1, 0, 0, -10, 10}, {7, 1, 0, 0, 0, 10},  {8, 1, 0, 0, 10, 10},
    };
    WLForm *pad = WLForm::Load(form.get());
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("button %1 pan %2").arg(c.index).arg(c.panMode).toStdString());
        Viewer().TouchPanMode = c.panMode;
        image->setWindowWidth(400);
        image->setWindowCenter(200);
        image->setScrollX(30);
        image->setScrollY(40);
        // A click is a press and a release with no wait between them, so exactly one step may
        // result, and the release must end the stepping and restore drawing quality 2.
        QTest::mouseClick(pad->cmdTouchSetWL[size_t(c.index)], Qt::LeftButton);
        EXPECT_FALSE(pad->Stepping());
        EXPECT_EQ(image->WindowWidth(), 400 + c.width);
        EXPECT_EQ(image->WindowCenter(), 200 + c.level);
        EXPECT_EQ(image->ScrollX(), 30 + c.scrollX);
        EXPECT_EQ(image->ScrollY(), 40 + c.scrollY);
        EXPECT_EQ(image->DrawQuality1(), 2);
        EXPECT_EQ(image->DrawQuality2(), 2);
        if (c.panMode == 0) {
            EXPECT_EQ(windowLabel(), QStringLiteral("W: %1 L: %2").arg(400 + c.width).arg(200 + c.level));
        }
    }
}

// Button 8 in pan mode moves right and down by 10 per step. Reaching 50 from 0 takes five steps,
// which shows that the steps repeat after the first.
TEST_F(WLFormTest, AHeldButtonGoesOnStepping)
{
    Viewer().TouchPanMode = 1;
    WLForm *pad = WLForm::Load(form.get());
    QTest::mousePress(pad->cmdTouchSetWL[8], Qt::LeftButton);
    EXPECT_TRUE(pad->Stepping());
    EXPECT_EQ(image->DrawQuality1(), 1); // fast drawing while held
    QElapsedTimer t;
    t.start();
    // qWait runs the event loop, without which no further step would come. The limit of 5 seconds
    // turns a stuck button into a failed check instead of an endless wait.
    while (image->ScrollX() < 50 && t.elapsed() < 5000)
        QTest::qWait(5);
    QTest::mouseRelease(pad->cmdTouchSetWL[8], Qt::LeftButton);
    EXPECT_FALSE(pad->Stepping());
    // Read after the release, since the number of steps depends on timing. The checks therefore
    // ask for at least 50, a multiple of 10 and equal offsets, not for an exact value.
    const double x = image->ScrollX();
    EXPECT_GE(x, 50);
    EXPECT_EQ(image->ScrollY(), x); // right and down together, 10 per step
    EXPECT_EQ(int(x) % 10, 0);
    EXPECT_EQ(image->DrawQuality1(), 2);
    QTest::qWait(40);
    EXPECT_EQ(image->ScrollX(), x); // nothing after the release
}

// The picture is still in the viewer, but the pad goes by Viewer().CurrentImage. With that empty,
// neither a direction button nor the centre button may change the picture.
TEST_F(WLFormTest, WithoutAnImageAPressDoesNothing)
{
    Viewer().CurrentImage.reset();
    WLForm *pad = WLForm::Load(form.get());
    QTest::mousePress(pad->cmdTouchSetWL[1], Qt::LeftButton);
    EXPECT_FALSE(pad->Stepping());
    QTest::mouseRelease(pad->cmdTouchSetWL[1], Qt::LeftButton);
    QTest::mouseClick(pad->cmdTouchSetWL[4], Qt::LeftButton);
    EXPECT_EQ(image->WindowCenter(), 200);
    EXPECT_EQ(image->ScrollX(), 0);
}

// In pan mode the centre button sets each offset to half the zoomed image size minus half the
// viewer size. In window mode it sets the image's default window.
TEST_F(WLFormTest, TheCentreButtonCentresOrTakesTheDefaultWindow)
{
    WLForm *pad = WLForm::Load(form.get());
    DicomViewer *viewer = form->DV[0];
    struct Case
    {
        int imageWidth;
        double zoom;
    };
    // Larger and smaller than the viewer: the picture's middle lands in the viewer's middle.
    for (const Case &c : {Case{2 * viewer->width() + 400, 0.5}, Case{viewer->width() / 4, 1.0}}) {
        image = makePanelImage("1.2.7.2", c.imageWidth, 40);
        form->DV[0]->ViewerImages().RemoveAll();
        form->DV[0]->ViewerImages().Add(image);
        Viewer().CurrentImage = image;
        image->setFitToCell(false);
        image->setZoom(c.zoom);
        Viewer().TouchPanMode = 1;
        QTest::mouseClick(pad->cmdTouchSetWL[4], Qt::LeftButton);
        const double sx = std::round(c.imageWidth * c.zoom);
        EXPECT_DOUBLE_EQ(image->ScrollX(), sx / 2 - viewer->width() / 2.0);
        EXPECT_DOUBLE_EQ(image->ScrollY(), std::round(40 * c.zoom) / 2 - viewer->height() / 2.0);
    }
    // The example of a 2000 pixel wide image at half size in an 800 pixel wide viewer.
    viewer->setFixedWidth(800);
    // The form is made wide enough for the fixed viewer width, and the events are processed so
    // that the layout takes effect before the size is read.
    form->resize(1800, 900);
    QApplication::processEvents();
    ASSERT_EQ(viewer->width(), 800);
    image = makePanelImage("1.2.7.3", 2000, 40);
    viewer->ViewerImages().RemoveAll();
    viewer->ViewerImages().Add(image);
    Viewer().CurrentImage = image;
    image->setFitToCell(false);
    image->setZoom(0.5);
    QTest::mouseClick(pad->cmdTouchSetWL[4], Qt::LeftButton);
    // 2000 * 0.5 = 1000 pixels on screen, and 1000 / 2 - 800 / 2 = 100.
    EXPECT_EQ(image->ScrollX(), 100);

    Viewer().TouchPanMode = 0;
    image->setWindowWidth(7);
    image->setWindowCenter(3);
    QTest::mouseClick(pad->cmdTouchSetWL[4], Qt::LeftButton);
    double c = 0, w = 0;
    image->DefaultWindow(c, w);
    EXPECT_EQ(image->WindowWidth(), w);
    EXPECT_EQ(image->WindowCenter(), c);
}

// With nothing stored, the pad opens at the lower right of the viewer, 50 twips in from the right
// and above the height of the comment field. Closing it stores the position, and the next Load
// uses that.
TEST_F(WLFormTest, ThePadOpensAtTheViewerCornerAndThenWhereItWasLeft)
{
    WLForm *pad = WLForm::Load(form.get());
    DicomViewer *viewer = form->DV[0];
    const QPoint origin = viewer->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(pad->x(), origin.x() + viewer->width() - pad->width() - TwipsToPixels(50));
    EXPECT_EQ(pad->y(), origin.y() + viewer->height() - pad->height() - form->txtImageComment->height());
    pad->move(210, 130);
    pad->close();
    QApplication::processEvents();
    EXPECT_EQ(WLForm::instance(), nullptr);
    const QString ini = folder.file("Forms/wlform.ini");
    // The position is stored in twips, 15 to the pixel here: 210 * 15 = 3150 and 130 * 15 = 1950.
    EXPECT_EQ(IniFile::GetPrivateProfileString("wlform", "xpos", "", ini), "3150");
    EXPECT_EQ(IniFile::GetPrivateProfileString("wlform", "ypos", "", ini), "1950");
    WLForm *again = WLForm::Load(form.get());
    EXPECT_EQ(again->pos(), QPoint(210, 130));
}

// The image can go away between two steps. The next step must then end the stepping and still
// restore the drawing quality on the image the press began with, which is no longer the current
// one.
TEST_F(WLFormTest, AViewerClearedUnderAHeldButtonEndsTheSteps)
{
    WLForm *pad = WLForm::Load(form.get());
    QTest::mousePress(pad->cmdTouchSetWL[1], Qt::LeftButton);
    ASSERT_TRUE(pad->Stepping());
    ViewerTools::ClearViewer(); // a new image arrives meanwhile
    // The next step of the held button notices it (on a loaded machine the step may come late).
    QElapsedTimer t;
    t.start();
    while (pad->Stepping() && t.elapsed() < 5000)
        QTest::qWait(5);
    EXPECT_FALSE(pad->Stepping());
    EXPECT_EQ(image->DrawQuality1(), 2);
    EXPECT_EQ(image->DrawQuality2(), 2);
    const double level = image->WindowCenter();
    // The late release finds the stepping already ended and must not add a step of its own.
    QTest::mouseRelease(pad->cmdTouchSetWL[1], Qt::LeftButton);
    EXPECT_EQ(image->WindowCenter(), level);
}
