/*
 * Clicks the touch buttons of a real main window and checks what follows: the chosen tool and its
 * highlight, the pad, the image commands sent, the filter panel and the worklist. For the image
 * commands the fixture swaps the panel's callbacks for lambdas that append a line of text to a
 * list, so the tests compare strings and the image stays as it was set. Application and viewer
 * state are global, so they are reset before the window is built, and the viewer state again after
 * it is gone.
 */
#include "core/appstate.h"
#include "core/language.h"
#include "app/mainform.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "database/messageboxes.h"
#include "panelimages.h"
#include "platform/dicomviewer.h"
#include "tests/support/testenv.h"
#include "tests/support/testboxes.h"
#include "viewer/touchpanel.h"
#include "viewer/viewertools.h"
#include "viewer/wlform.h"
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

struct TouchPanelTest : ::testing::Test
{
    MainWindowFolder folder;
    // Refers into folder, so it has to be declared after it.
    AnsweringBoxes &boxes = folder.boxes;
    std::unique_ptr<MainForm> form;
    TouchPanel *panel = nullptr;
    QStringList commands;

    void SetUp() override
    {
        Settings().Language = 1;
        AppState() = ApplicationState();
        Viewer().reset();
        LoadMessages();
        form = std::make_unique<MainForm>();
        form->picTouch->show();
        form->show();
        panel = form->findChild<TouchPanel *>();
        ASSERT_NE(panel, nullptr);
        // The bool is written as a number, so a call with all = false is recorded as "fliph 0".
        panel->Commands.FlipImagesHorizontal = [this](bool all) { commands << QStringLiteral("fliph %1").arg(all); };
        panel->Commands.FlipImagesVertical = [this](bool all) { commands << QStringLiteral("flipv %1").arg(all); };
        panel->Commands.RotateImageLeft = [this] { commands << "left"; };
        panel->Commands.RotateImageRight = [this] { commands << "right"; };
        panel->Commands.ZoomImages = [this](double z, bool all) { commands << QStringLiteral("zoom %1 %2").arg(z).arg(all); };
    }
    void TearDown() override
    {
        // Without this a pad could live on into the next test, and the first rows of the tool
        // group test expect none.
        if (WLForm *pad = WLForm::instance())
            delete pad;
        form.reset();
        Viewer().reset();
    }
    // Recognises the highlight by the exact colour text in the style sheet; another spelling of
    // the same colour would count as not highlighted.
    bool highlighted(QPushButton *b) const { return b->styleSheet().contains("rgb(128, 128, 255)"); }
    QList<QPushButton *> toolGroup() const
    {
        return {form->cmdTouchROIWL, form->cmdTouchMagnify, form->cmdTouchWL, form->cmdTouchPan, form->cmdTouchCrop};
    }
};

} // namespace

TEST_F(TouchPanelTest, TheToolGroupHighlightsThePressedButtonAndSelectsItsTool)
{
    struct Case
    {
        QPushButton *MainForm::*button;
        qint16 tool; // -1: the tool stays
        bool pad;
        // Compared only while a pad exists, so the 0 of the first two rows is not checked.
        qint16 panMode;
    };
    const Case cases[] = {
        {&MainForm::cmdTouchCrop, ViewerTool::Crop, false, 0},
        {&MainForm::cmdTouchMagnify, ViewerTool::Magnifier, false, 0},
        {&MainForm::cmdTouchPan, -1, true, 1},
        {&MainForm::cmdTouchROIWL, ViewerTool::WindowLevelRect, true, 1}, // the pad stays open in its mode
        {&MainForm::cmdTouchWL, -1, true, 0},
        {&MainForm::cmdTouchPan, -1, true, 1},
    };
    for (const Case &c : cases) {
        QPushButton *b = form.get()->*c.button;
        SCOPED_TRACE(b->objectName().toStdString());
        // Read before the click, for the rows with -1: the third row expects Magnifier from the
        // second, the last two expect WindowLevelRect from the fourth.
        const qint16 before = ViewerTools::GetCurrentTool();
        b->click();
        EXPECT_EQ(ViewerTools::GetCurrentTool(), c.tool == -1 ? before : c.tool);
        EXPECT_EQ(panel->HighlightedToolButton(), b);
        for (QPushButton *other : toolGroup())
            EXPECT_EQ(highlighted(other), other == b) << other->objectName().toStdString();
        WLForm *pad = WLForm::instance();
        ASSERT_EQ(pad != nullptr, c.pad);
        if (pad) {
            EXPECT_TRUE(pad->isVisible());
            EXPECT_EQ(Viewer().TouchPanMode, c.panMode);
            // The title follows the pad's mode and not the button just pressed: after
            // cmdTouchROIWL the mode is still 1, so the text of cmdTouchPan is expected.
            const QPushButton *opener = c.panMode ? form->cmdTouchPan : form->cmdTouchWL;
            EXPECT_EQ(pad->windowTitle(), opener->text());
            EXPECT_NEAR(pad->windowOpacity(), 150.0 / 255.0, 0.01);
        }
    }
    // A tool chosen elsewhere leaves the highlight where it was.
    ViewerTools::SetCurrentTool(ViewerTool::Pan);
    EXPECT_TRUE(highlighted(form->cmdTouchPan));
}

TEST_F(TouchPanelTest, ImageCommandsActOnTheCurrentImageAlongTheScreenAxes)
{
    // Without an image nothing runs.
    for (QPushButton *b : {form->cmdTouchFlipHori, form->cmdTouchFlipVert, form->cmdTouchRCCW, form->cmdTouchRCW,
                           form->cmdTouchZoomIn, form->cmdTouchZoomOut})
        b->click();
    EXPECT_TRUE(commands.isEmpty());

    LibImagePtr image = makePanelImage("1.2.8.1");
    Viewer().CurrentImage = image;
    struct Case
    {
        int rotation;
        const char *hori, *vert;
    };
    // The flip bits are screen axes after the rotation, so the routine is the same at every rotation.
    for (const Case &c : {Case{0, "fliph 0", "flipv 0"}, Case{1, "fliph 0", "flipv 0"}, Case{2, "fliph 0", "flipv 0"},
                          Case{3, "fliph 0", "flipv 0"}}) {
        image->setDisplayRotation(c.rotation);
        commands.clear();
        form->cmdTouchFlipHori->click();
        form->cmdTouchFlipVert->click();
        EXPECT_EQ(commands, QStringList({c.hori, c.vert})) << "rotation " << c.rotation;
    }
    commands.clear();
    // Gives the zoom a known start. The recording lambda leaves the image at 1.0, so zooming out
    // asks for 0.9 and not for a step back from 1.1.
    image->setFitToCell(false);
    image->setZoom(1.0);
    form->cmdTouchRCCW->click();
    form->cmdTouchRCW->click();
    form->cmdTouchZoomIn->click();
    form->cmdTouchZoomOut->click();
    EXPECT_EQ(commands, QStringList({"left", "right", "zoom 1.1 0", "zoom 0.9 0"}));
}

TEST_F(TouchPanelTest, TheFilterButtonOpensThePanelAndTheNextPressClosesIt)
{
    form->picFilter->hide();
    QPushButton *b = form->cmdTouchFilter;
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_TRUE(form->picFilter->isVisibleTo(form.get()));
    EXPECT_TRUE(panel->FilterPanelOpen);

    // Press and release are sent apart to look between them: the press sets FilterPanelClosing,
    // and after the release the panel is hidden and both flags are false.
    QTest::mousePress(b, Qt::LeftButton);
    EXPECT_TRUE(panel->FilterPanelClosing);
    QTest::mouseRelease(b, Qt::LeftButton);
    EXPECT_FALSE(b->isDown());
    EXPECT_FALSE(form->picFilter->isVisibleTo(form.get()));
    EXPECT_FALSE(panel->FilterPanelOpen);
    EXPECT_FALSE(panel->FilterPanelClosing);

    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_TRUE(form->picFilter->isVisibleTo(form.get()));
}

TEST_F(TouchPanelTest, TheWorklistOpensWithANodeOrTheLocalWorklist)
{
    int opened = 0;
    Services().ShowWorklistForm = [&](MainWindow &) { ++opened; };
    struct Case
    {
        const char *aet, *ip, *port;
        qint16 local;
        bool opens;
    };
    // The third row lacks only the port and is refused like an empty node; in the second the local
    // worklist makes up for having no node at all.
    const Case cases[] = {
        {"WL", "127.0.0.1", "104", 0, true},
        {"", "", "", 1, true},
        {"WL", "127.0.0.1", "", 0, false},
        {"", "", "", 0, false},
    };
    for (const Case &c : cases) {
        ProgramSettings &s = Settings();
        s.WorklistRemoteAET = c.aet;
        s.WorklistRemoteIP = c.ip;
        s.WorklistRemotePort = c.port;
        s.LocalGDTWorklist = c.local;
        opened = 0;
        // The boxes collect their texts from row to row, so the list is emptied to judge one click
        // at a time.
        boxes.texts.clear();
        form->cmdTouchWkl->click();
        EXPECT_EQ(opened, c.opens ? 1 : 0);
        EXPECT_EQ(boxes.texts, c.opens ? QStringList() : QStringList({Messages()[5]}));
    }
}
