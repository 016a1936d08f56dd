/*
 * Tests the second window, which shows a copy of an image from the main window. Images reach it
 * through the thumbnail strip's hooks or by ShowImage, mouse signals from its viewer go to
 * replaceable tools, and a mouse-up on the main viewer can carry the window values across.
 * Settings, services, viewer state and the SecondaryForm instance are global, so they are reset
 * around the tests. The services are registered before a MainForm is built, and the second window
 * is deleted before the main one.
 */
#include "core/appstate.h"
#include "app/mainform.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "database/imagedatabase.h"
#include "database/thumbnailstrip.h"
#include "panelimages.h"
#include "platform/dicomviewer.h"
#include "platform/libimage.h"
#include "tests/support/testenv.h"
#include "viewer/imageinfocontrols.h"
#include "viewer/secondaryform.h"
#include "viewer/viewertools.h"
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

struct SecondaryFormTest : ::testing::Test
{
    TempProgramFolder folder{false};
    std::unique_ptr<MainForm> form;

    void SetUp() override
    {
        // The globals are replaced by fresh objects, so nothing set by an earlier test in the same
        // process carries over.
        Settings() = ProgramSettings();
        Settings().SecDisp = 1;
        AppState() = ApplicationState();
        Services() = SubsystemServices();
        Viewer().reset();
        SecondaryForm::RegisterServices(Services());
        form = std::make_unique<MainForm>();
        // Cleared after the form is built, so a test starts with no mouse tools but those it sets
        // itself.
        SecondaryForm::Tools() = SecondaryForm::MouseTools();
    }
    void TearDown() override
    {
        // A test may have closed the window already, in which case instance() is null. Otherwise
        // it must go while the main form still exists.
        if (SecondaryForm *open = SecondaryForm::instance())
            delete open;
        SecondaryForm::Tools() = SecondaryForm::MouseTools();
        form.reset();
        Services() = SubsystemServices();
        Viewer().reset();
    }
    LibImagePtr secondaryImage() const
    {
        SecondaryForm *s = SecondaryForm::instance();
        // The viewer's list counts from 1, so ItemAt(1) is the first image. Without an open window
        // the result is null, which callers check before using it.
        return s ? s->dv2->ViewerImages().ItemAt(1) : nullptr;
    }
};

} // namespace

TEST_F(SecondaryFormTest, TheStripShowsACopyThatReplacesTheLastOneAndIsEmptiedWithTheStudy)
{
    // Both pairs must be filled in before the test calls them, so an empty one ends the test here.
    ASSERT_TRUE(form->Strip->hooks.ShowOnSecondary && form->Strip->hooks.ClearSecondary);
    ASSERT_TRUE(Services().ShowSecondaryForm && Services().CloseSecondaryForm);
    LibImagePtr first = makePanelImage("1.2.5.1");
    first->setWindowWidth(900);
    form->Strip->hooks.ShowOnSecondary(first);
    SecondaryForm *secondary = SecondaryForm::instance();
    ASSERT_NE(secondary, nullptr);
    EXPECT_TRUE(secondary->isVisible());
    // The image takes its way through this file, which is why the viewer ends up with an object of
    // its own.
    EXPECT_TRUE(QFileInfo::exists(folder.file("Export/secondary.dcm")));
    ASSERT_NE(secondaryImage(), nullptr);
    EXPECT_NE(secondaryImage(), first); // a copy of its own
    EXPECT_EQ(secondaryImage()->SopInstanceUid(), "1.2.5.1");
    EXPECT_TRUE(secondaryImage()->FitToCell());

    // A later change of the main image does not reach the copy.
    first->setWindowWidth(100);
    // The width was 900 when the image was handed over, so a value of 100 here would mean that
    // both windows share one object.
    EXPECT_NE(secondaryImage()->WindowWidth(), 100);

    form->Strip->hooks.ShowOnSecondary(makePanelImage("1.2.5.2"));
    // The second image goes into the window already open and takes the place of the first, so the
    // count stays at 1.
    EXPECT_EQ(SecondaryForm::instance(), secondary);
    EXPECT_EQ(secondary->dv2->ViewerImages().ItemCount(), 1);
    EXPECT_EQ(secondaryImage()->SopInstanceUid(), "1.2.5.2");

    form->ImageInfo->SetSecondaryCaption("DOE, JOHN");
    EXPECT_EQ(secondary->windowTitle(), "DOE, JOHN");

    form->Strip->hooks.ClearSecondary();
    // Clearing empties the viewer but keeps the window; closing, below, removes the instance
    // itself.
    EXPECT_EQ(secondary->dv2->ViewerImages().ItemCount(), 0);
    Services().CloseSecondaryForm(*form);
    EXPECT_EQ(SecondaryForm::instance(), nullptr);
}

TEST_F(SecondaryFormTest, AnImageThatCannotBeWrittenIsLoggedAndLeavesTheViewerEmpty)
{
    SecondaryForm *secondary = SecondaryForm::ShowForm(form.get());
    secondary->ShowImage(makePanelImage("1.2.5.3"));
    // The viewer must hold an image first, or the count of 0 after the failure would prove
    // nothing.
    ASSERT_EQ(secondary->dv2->ViewerImages().ItemCount(), 1);
    // An image without pixels cannot be shown.
    secondary->ShowImage(std::make_shared<LibImage>());
    EXPECT_EQ(secondary->dv2->ViewerImages().ItemCount(), 0);
    QFile log(folder.file("Logs/Error.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("SecondaryForm ShowImage"));
}

TEST_F(SecondaryFormTest, OnlyTheRightButtonReachesTheToolsWithTheSecondaryViewerActive)
{
    SecondaryForm *secondary = SecondaryForm::ShowForm(form.get());
    // Makes the main viewer the active one, so that both the switch to dv2 and the return from it
    // can be seen.
    ViewerTools::SetViewer(form->DV[0]);
    QStringList calls;
    // Builds a tool that notes its name, the button, the position and which viewer is active at
    // the moment of the call, for example "down 2 5,6 dv2". The shift argument is ignored.
    const auto record = [&](const char *what) {
        return [&calls, what, secondary](int button, int, int x, int y) {
            calls << QStringLiteral("%1 %2 %3,%4 %5").arg(what).arg(button).arg(x).arg(y)
                         .arg(ViewerTools::GetViewer() == secondary->dv2 ? "dv2" : "other");
        };
    };
    SecondaryForm::Tools().Down = record("down");
    SecondaryForm::Tools().Move = record("move");
    SecondaryForm::Tools().Up = record("up");

    // The 3 is 1 + 2, so it contains the right button's bit. A check of that bit alone would let
    // it through; the button has to equal 2.
    for (int button : {1, 4, 3}) {
        emit secondary->dv2->MouseDown(button, 0, 5, 6);
        emit secondary->dv2->MouseMove(button, 0, 7, 8);
        emit secondary->dv2->MouseUp(button, 0, 7, 8);
    }
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(ViewerTools::GetViewer(), form->DV[0]);

    emit secondary->dv2->MouseDown(2, 0, 5, 6);
    emit secondary->dv2->MouseMove(2, 0, 7, 8);
    emit secondary->dv2->MouseUp(2, 0, 7, 8);
    EXPECT_EQ(calls, QStringList({"down 2 5,6 dv2", "move 2 7,8 dv2", "up 2 7,8 dv2"}));
    EXPECT_EQ(ViewerTools::GetViewer(), form->DV[0]); // the main window's tools act on the main viewer again
}

TEST_F(SecondaryFormTest, AMouseUpOnTheMainViewerCopiesTheWindowOfTheSameImage)
{
    struct Case
    {
        const char *name;
        qint16 secDisp, update;
        const char *currentUid;
        bool copied;
    };
    // The first case meets all conditions, and each of the others breaks one: the UID, the update
    // setting or the display setting.
    const Case cases[] = {
        {"same image", 1, 1, "1.2.6.1", true},
        {"another image", 1, 1, "1.2.6.9", false},
        {"no update", 1, 0, "1.2.6.1", false},
        {"no secondary display", 0, 1, "1.2.6.1", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SecondaryForm *secondary = SecondaryForm::ShowForm(form.get());
        LibImagePtr shown = makePanelImage("1.2.6.1");
        // Loads the image afresh for each case, so window values copied in an earlier case do not
        // remain.
        secondary->ShowImage(shown);
        ASSERT_NE(secondaryImage(), nullptr);
        // Read before the mouse-up, as the values expected when nothing is copied.
        const double width = secondaryImage()->WindowWidth(), centre = secondaryImage()->WindowCenter();
        // Set after ShowImage, so even the case with the display switched off has an image in the
        // second window to compare.
        Settings().SecDisp = c.secDisp;
        Settings().UpdateSecDisp = c.update;
        LibImagePtr current = makePanelImage(c.currentUid);
        current->setWindowWidth(812.6);
        current->setWindowCenter(-40.4);
        Viewer().CurrentImage = current;
        emit form->DV[0]->MouseUp(2, 0, 10, 10);
        // The values arrive as whole numbers: 812.6 becomes 813 and -40.4 becomes -40.
        EXPECT_EQ(secondaryImage()->WindowWidth(), c.copied ? 813 : width);
        EXPECT_EQ(secondaryImage()->WindowCenter(), c.copied ? -40 : centre);
        Settings().SecDisp = 1;
    }
}

TEST(SecondaryDisplay, OnlyOriginalsFromTheStripReachTheSecondaryDisplay)
{
    TempProgramFolder folder;
    Settings() = ProgramSettings();
    Settings().SecDisp = 1;
    AppState() = ApplicationState();
    Services() = SubsystemServices();
    SecondaryForm::RegisterServices(Services());
    Viewer().reset();
    ASSERT_TRUE(CreateLocalDatabase());
    const QString store = folder.file("dcmimg") + "/";
    QDir().mkpath(store);
    QDir().mkpath(folder.file("Export"));
    Settings().ImageStorageDir = store;
    {
        // The inner block ends the form's life before the database is shut down and the services
        // are reset below.
        MainForm form;
        // Writes an image file into the store and returns its path. The marker attribute is the
        // only difference between an original and a derived image here.
        const auto stored = [&](const QString &uid, bool original) {
            LibImagePtr img = makePanelImage(uid);
            if (original)
                img->AddAttribute(DisplayStateTag::Group, DisplayStateTag::OriginalMarker, QStringLiteral("Original"));
            img->WriteFile(store + uid + ".dcm");
            return store + uid + ".dcm";
        };
        form.Strip->CreateThumbnailImage(stored("1.2.9.1", true));
        ASSERT_NE(SecondaryForm::instance(), nullptr);
        LibImagePtr shown = SecondaryForm::instance()->dv2->ViewerImages().ItemAt(1);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->SopInstanceUid(), "1.2.9.1");

        // A derived image is shown in the main viewer only.
        form.Strip->CreateThumbnailImage(stored("1.2.9.2", false));
        ASSERT_NE(form.DV[0]->ViewerCurrentImage(), nullptr);
        EXPECT_EQ(form.DV[0]->ViewerCurrentImage()->SopInstanceUid(), "1.2.9.2");
        shown = SecondaryForm::instance()->dv2->ViewerImages().ItemAt(1);
        ASSERT_NE(shown, nullptr);
        // The second window still holds the earlier original; it is neither replaced nor emptied
        // by the derived image.
        EXPECT_EQ(shown->SopInstanceUid(), "1.2.9.1");

        // A new study empties it.
        form.Strip->clearStudy();
        EXPECT_EQ(SecondaryForm::instance()->dv2->ViewerImages().ItemCount(), 0);
        // Deleted by hand while the main form still exists, since this test has no fixture to do
        // it.
        delete SecondaryForm::instance();
    }
    // Comes before the end of the test, where the temporary folder, declared first, is destroyed
    // last.
    ImageDatabase::instance().shutdown();
    Services() = SubsystemServices();
    Viewer().reset();
}
