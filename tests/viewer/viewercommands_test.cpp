/*
 * Runs the viewer's commands through a real main window, by toolbar actions, menu entries, touch
 * buttons and mouse signals. The image commands are the real ones: they change the rotation, flip,
 * window or zoom of the current image, and the test reads the result back from it. The fixture
 * builds the window on a fresh global state and makes its first viewer, 800 x 600 pixels, the
 * active one. Tests that need an image then call show(), and their zoom and drag numbers rest on
 * that size.
 */
#include "core/appstate.h"
#include "app/mainform.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "database/messageboxes.h"
#include "platform/dicomviewer.h"
#include "tests/support/testenv.h"
#include "tests/support/testboxes.h"
#include "tests/viewer/shownimages.h"
#include "viewer/cropimage.h"
#include "viewer/imageinfocontrols.h"
#include "viewer/imageoperations.h"
#include "viewer/secondaryform.h"
#include "viewer/viewercommands.h"
#include "viewer/viewertools.h"
#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <QToolBar>
#include <memory>

namespace {

// A main window whose viewer shows the given images as a load leaves them.
struct MainWindowCommands : ::testing::Test
{
    TempProgramFolder folder;
    // SetUp registers its address with MessageBoxes, so TearDown has to take it out before this
    // member dies.
    AnsweringBoxes boxes{MessageBoxes::Answer::No};
    std::unique_ptr<MainForm> form;
    DicomViewer *dv = nullptr;
    ImageStateStorePtr store = std::make_shared<ImageStateStore>();

    void SetUp() override
    {
        MessageBoxes::setStandIn(&boxes);
        Settings() = ProgramSettings();
        // New images (the crop) go into the test's own folder, never the working directory.
        Settings().ImageStorageDir = folder.file("dcmimg") + "/";
        AppState() = ApplicationState();
        // The table is emptied first; registering before this line would lose the viewer's
        // entries.
        Services() = SubsystemServices();
        RegisterViewerStateServices(Services());
        Viewer().reset();
        form = std::make_unique<MainForm>();
        form->Timer1->stop();
        dv = form->DV[0];
        dv->resize(800, 600);
        ViewerTools::SetViewer(dv);
        ViewerTools::SetImageStateStore(store);
    }
    void TearDown() override
    {
        form.reset();
        Viewer().reset();
        Services() = SubsystemServices();
        MessageBoxes::setStandIn(nullptr);
    }

    // Adds to what the viewer and store already hold and makes the first image current; image
    // numbers start at 1.
    void show(const std::vector<LibImagePtr> &images) { ShowAsALoadDoes(*dv, *store, images); }
    LibImagePtr image(int i) const { return dv->ViewerImages().ItemAt(i); }
    QAction *button(const char *key) const { return form->ToolbarButton(form->tbImage, key); }
    ViewerCommands &commands() const { return *form->ImageCommands; }
};

} // namespace

TEST_F(MainWindowCommands, ToolButtonsAndMenusChooseTheToolOfTheLeftButton)
{
    struct Case { const char *key; qint16 tool; };
    for (const Case &c : {Case{"pan", ViewerTool::Pan}, Case{"roi", ViewerTool::Crop},
                          Case{"roiwl", ViewerTool::WindowLevelRect}, Case{"magnify", ViewerTool::Magnifier}}) {
        // Set anew for each button, so the 0 below can only come from this trigger.
        Viewer().SideMarkerMode = 1;
        ASSERT_TRUE(button(c.key)) << c.key;
        button(c.key)->trigger();
        EXPECT_EQ(Viewer().CurrentTool, c.tool) << c.key;
        EXPECT_TRUE(button(c.key)->isChecked()) << c.key;
        EXPECT_EQ(Viewer().SideMarkerMode, 0) << c.key;
    }
    struct Entry { QAction *entry; qint16 tool; };
    for (const Entry &e : {Entry{form->mnuMag, ViewerTool::Magnifier}, Entry{form->mnuROI, ViewerTool::Crop},
                           Entry{form->mnuROIWL, ViewerTool::WindowLevelRect},
                           Entry{form->mnuImageMarkerL, ViewerTool::MarkerL},
                           Entry{form->mnuImageMarkerR, ViewerTool::MarkerR}}) {
        e.entry->trigger();
        EXPECT_EQ(Viewer().CurrentTool, e.tool) << e.entry->objectName().toStdString();
    }
    // A key that is no command, and image commands without an image, change nothing.
    Viewer().SideMarkerMode = 1;
    // An unknown key still ends the side-marker mode, 1 to 0, while the tool stays MarkerR from
    // the last menu entry.
    commands().tbImage_ButtonClick("nothing");
    EXPECT_EQ(Viewer().SideMarkerMode, 0);
    EXPECT_EQ(Viewer().CurrentTool, ViewerTool::MarkerR);
    for (const char *key : {"left", "right", "zoomin", "fliph", "flipv", "zoomout", "invert", "reset"})
        button(key)->trigger();
    for (QAction *entry : {form->mnuLeft, form->mnuRight, form->mnuHoriz, form->mnuVert, form->mnuInvert, form->mnuFit})
        entry->trigger();
    EXPECT_EQ(dv->ViewerImages().ItemCount(), 0);
}

TEST_F(MainWindowCommands, ImageCommandsOfToolbarAndMenuReachTheCurrentImage)
{
    // The fitted zoom is the smaller of 800 / 200 = 4 and 600 / 100 = 6, which is the 4.0 expected
    // further down.
    show({makeGreyImage("1.1", 200, 100)});
    button("left")->trigger();
    EXPECT_EQ(image(1)->DisplayRotation(), 1);
    form->mnuRight->trigger();
    EXPECT_EQ(image(1)->DisplayRotation(), 0);
    // The flip is a pair of bits, 1 for left-right and 2 for top-bottom, so both together give 3.
    button("fliph")->trigger();
    EXPECT_EQ(image(1)->DisplayFlip(), 1);
    form->mnuVert->trigger();
    EXPECT_EQ(image(1)->DisplayFlip(), 3);
    // Inversion is kept as a negative window width, so a second run restores 2000.
    button("invert")->trigger();
    EXPECT_DOUBLE_EQ(image(1)->WindowWidth(), -2000);
    form->mnuInvert->trigger();
    EXPECT_DOUBLE_EQ(image(1)->WindowWidth(), 2000);
    const double z = image(1)->ActualZoom();
    button("zoomin")->trigger();
    EXPECT_DOUBLE_EQ(image(1)->ActualZoom(), z + 0.1);
    button("zoomout")->trigger();
    EXPECT_DOUBLE_EQ(image(1)->ActualZoom(), z);

    // "reset": the window shown right after loading, fitted to the cell.
    image(1)->setWindowWidth(100);
    image(1)->setWindowCenter(50);
    button("zoomin")->trigger();
    button("reset")->trigger();
    EXPECT_DOUBLE_EQ(image(1)->WindowWidth(), 2000);
    EXPECT_DOUBLE_EQ(image(1)->WindowCenter(), 1000);
    EXPECT_TRUE(image(1)->FitToCell());
    EXPECT_DOUBLE_EQ(image(1)->ActualZoom(), 4.0);

    image(1)->setFitToCell(false);
    image(1)->setZoom(0.5);
    form->mnuFit->trigger();
    EXPECT_DOUBLE_EQ(image(1)->ActualZoom(), 4.0);
}

TEST_F(MainWindowCommands, PrintAndCropAreReachedFromTheToolbar)
{
    QStringList calls;
    Services().mnuPrint_Click = [&](MainWindow &) { calls << "print"; };
    QString cropped;
    // The crop's save and database steps are replaced, and the path given to CreateThumbnailImage
    // is kept to read the new file afterwards.
    form->Crop->SaveCurrentImage = [](const QString &) { return QString(); };
    form->Crop->CreateThumbnailImage = [&](const QString &path) { cropped = path; };
    form->Crop->AddImages2Database = [&](const QString &uid) {
        calls << "crop";
        return uid;
    };
    // Print needs an image.
    button("print")->trigger();
    show({makeGreyImage("1.1", 200, 100)});
    button("print")->trigger();
    // 200 x 100 fitted at 4: the picture lies from y 100 to 500.
    button("roi")->trigger();
    // At zoom 4 the drag of 60 x 40 screen pixels covers 15 x 10 image pixels, the size checked
    // below.
    emit dv->MouseDown(1, 0, 300, 200);
    emit dv->MouseMove(1, 0, 360, 240);
    emit dv->MouseUp(1, 0, 360, 240);
    // One "print" for two presses: the first came before an image was shown.
    EXPECT_EQ(calls, (QStringList{"print", "crop"}));
    ASSERT_FALSE(cropped.isEmpty());
    LibImage crop;
    crop.ReadFile(cropped);
    EXPECT_EQ(crop.PixelWidth(), 15);
    EXPECT_EQ(crop.PixelHeight(), 10);
    // A finished crop hands the left button back to panning, and the toolbar shows it.
    EXPECT_EQ(Viewer().CurrentTool, ViewerTool::Pan);
    EXPECT_TRUE(button("pan")->isChecked());
}

// The secondary display and the main viewer: a drag on the main viewer is copied to it at the
// release; a right-button drag on it changes only its own image, and the main viewer is the
// active one again afterwards.
TEST_F(MainWindowCommands, SecondaryDisplayFollowsTheMainViewerAndKeepsItsOwnDrag)
{
    Settings().SecDisp = 1;
    Settings().UpdateSecDisp = 1;
    show({makeGreyImage("1.1", 200, 100)});
    SecondaryForm *secondary = SecondaryForm::ShowForm(form.get());
    ASSERT_TRUE(secondary);
    secondary->ShowImage(image(1));
    ASSERT_EQ(secondary->dv2->ViewerImages().ItemCount(), 1);
    // A separate object from image(1), held here so that the two windows can be compared.
    const LibImagePtr mirror = secondary->dv2->ViewerImages().ItemAt(1);
    secondary->dv2->resize(400, 300);

    // One window unit per pixel: 30 to the right widen 2000 to 2030, 20 upwards raise the centre
    // from 1000 to 1020.
    emit dv->MouseDown(2, 0, 400, 300);
    emit dv->MouseMove(2, 0, 430, 280);
    emit dv->MouseUp(2, 0, 430, 280);
    EXPECT_DOUBLE_EQ(image(1)->WindowWidth(), 2030);
    EXPECT_DOUBLE_EQ(mirror->WindowWidth(), 2030);
    EXPECT_DOUBLE_EQ(mirror->WindowCenter(), 1020);

    // 50 to the left narrow the mirror from the copied 2030 to 1980, while the main image keeps
    // 2030.
    emit secondary->dv2->MouseDown(2, 0, 200, 150);
    emit secondary->dv2->MouseMove(2, 0, 150, 150);
    emit secondary->dv2->MouseUp(2, 0, 150, 150);
    EXPECT_DOUBLE_EQ(mirror->WindowWidth(), 1980);
    EXPECT_DOUBLE_EQ(image(1)->WindowWidth(), 2030);
    EXPECT_EQ(Viewer().CurrentImage, image(1));
    EXPECT_EQ(ViewerTools::GetViewer(), dv);
    // TearDown resets the main window and the global state only, so the secondary form is closed
    // here.
    SecondaryForm::CloseForm();
}

TEST_F(MainWindowCommands, TouchButtonsRunTheImageCommands)
{
    show({makeGreyImage("1.1", 200, 100)});
    form->cmdTouchRCCW->click();
    EXPECT_EQ(image(1)->DisplayRotation(), 1);
    // Clicked while the image is still turned by 1; the flip bits come out as they do without a
    // rotation.
    form->cmdTouchFlipHori->click();
    EXPECT_EQ(image(1)->DisplayFlip(), 1);
    form->cmdTouchFlipVert->click();
    EXPECT_EQ(image(1)->DisplayFlip(), 3);
    form->cmdTouchRCW->click();
    EXPECT_EQ(image(1)->DisplayRotation(), 0);
    const double z = image(1)->ActualZoom();
    form->cmdTouchZoomIn->click();
    EXPECT_DOUBLE_EQ(image(1)->ActualZoom(), z + 0.1);
}

// Each double-click toggles the flag, starting from the unpinned state of the reset viewer.
TEST_F(MainWindowCommands, DoubleClickOnTheCommentBoxPinsIt)
{
    EXPECT_FALSE(Viewer().CommentBoxPinned);
    QTest::mouseDClick(form->txtImageComment, Qt::LeftButton);
    EXPECT_TRUE(Viewer().CommentBoxPinned);
    QTest::mouseDClick(form->txtImageComment, Qt::LeftButton);
    EXPECT_FALSE(Viewer().CommentBoxPinned);
}
