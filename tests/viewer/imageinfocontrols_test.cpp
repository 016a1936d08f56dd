/*
 * Drives the image info panel of a real main form with DICOM files written to a temporary folder,
 * then rereads those files to see what was saved. The usual path is to store an image, show it,
 * change its display state or comment, and replace it with another image. Replacing saves the old
 * image through a working copy in the export folder, and AppState carries the paths for the move
 * that follows. Settings, AppState, Services, Viewer and CurrentStudy are shared by the whole
 * process, so the fixture resets them before it builds the form.
 */
#include "acquisition/currentstudy.h"
#include "core/appstate.h"
#include "app/mainform.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "database/currentpatient.h"
#include "platform/dicomviewer.h"
#include "platform/liberror.h"
#include "platform/libimage.h"
#include "tests/support/testenv.h"
#include "tests/support/testimages.h"
#include "tests/viewer/stripload.h"
#include "viewer/imageinfocontrols.h"
#include "viewer/viewertools.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QSlider>
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <sys/stat.h>

namespace {

// The pixels depend only on position, never on the UID, so two images made here have equal pixel
// data. The compressed save test compares against a fresh image for that reason.
LibImagePtr makeImage(const QString &uid, const QString &name = QStringLiteral("DOE^JOHN"))
{
    // The running pixel index times 37 wraps at 4000: index 109 (x 45, y 1) gives 4033, stored as
    // 33.
    auto img = StoredTestImage(uid, 64, 48, [](int x, int y) { return ((y * 64 + x) * 37) % 4000; });
    img->setPatientName(name);
    return img;
}

// The main window without its load, images stored in its image storage directory.
struct ImageInfoTest : ::testing::Test
{
    TempProgramFolder folder{false};
    std::unique_ptr<MainForm> form;
    QString storage, exportDir;

    void SetUp() override
    {
        // Earlier tests in the same process may have left values here, so everything global starts
        // from its default before the form exists.
        Settings() = ProgramSettings();
        AppState() = ApplicationState();
        Services() = SubsystemServices();
        Viewer().reset();
        CurrentStudy().reset();
        storage = folder.file("dcmimg/");
        exportDir = folder.file("export");
        QDir().mkpath(storage);
        QDir().mkpath(exportDir);
        // Set before the form is built, so that the form never sees the default directory.
        Settings().ImageStorageDir = storage;
        form = std::make_unique<MainForm>();
        // The cell size decides the fitted zoom that the first test expects, so changing it
        // changes those numbers.
        form->DV[0]->resize(800, 600);
    }
    void TearDown() override
    {
        // The form goes first, while the viewer and services it worked with are still in place.
        form.reset();
        Viewer().reset();
        Services() = SubsystemServices();
    }

    QString store(const LibImagePtr &img, const QString &ts = QString())
    {
        // The name is appended without a separator because storage already ends in a slash;
        // exportDir does not, so checks on it add one.
        const QString path = storage + img->SopInstanceUid() + ".dcm";
        img->WriteFile(path, true, ts);
        return path;
    }

    // What the strip does to show one image.
    void show(const QString &path)
    {
        // Loading comes first because ShowImageInfo takes its values from the image that is then
        // in the viewer.
        LoadAsTheStripDoes(path);
        form->ImageInfo->ShowImageInfo();
    }
    void replaceWith(const QString &path)
    {
        // The save must run while the old image is still in the viewer. It returns the path of the
        // working copy, or an empty string when there was nothing to write.
        AppState().PendingMoveSource = form->ImageInfo->SaveCurrentImage(QString(exportDir));
        show(path);
        // The move waits until the new image is shown and needs both paths, so a save that wrote
        // nothing leads to no move.
        if (!AppState().PendingMoveSource.isEmpty() && !AppState().PendingMoveTarget.isEmpty())
            form->ImageInfo->MoveFile(AppState().PendingMoveSource, AppState().PendingMoveTarget);
    }
};

} // namespace

TEST_F(ImageInfoTest, DisplayStateReachesTheStoredFileWhenAnotherImageIsShown)
{
    const QString a = store(makeImage("1.2.3.4.1"));
    const QString b = store(makeImage("1.2.3.4.2"));
    show(a);
    ASSERT_EQ(form->DV[0]->ViewerImages().ItemCount(), 1);
    LibImagePtr shown = ViewerTools::GetCurrentImage();
    ASSERT_TRUE(shown);
    // Fitted to the 800 x 600 cell, then frozen: the zoom is explicit and the label says so.
    EXPECT_FALSE(shown->FitToCell());
    // 800 / 64 and 600 / 48 both give 12.5, so width and height agree on the fit.
    EXPECT_DOUBLE_EQ(shown->Zoom(), 12.5);
    EXPECT_EQ(shown->Labels()->Item(8)->Text, "1250 %");
    ASSERT_TRUE(ViewerTools::GetImageStateStore());
    // The single loaded image has its state under index 1, not 0.
    EXPECT_DOUBLE_EQ(ViewerTools::GetImageStateStore()->Item(1)->Zoom, 12.5);
    // The fractions show the rounding: 1234.4 is stored as 1234 and -567.6 as -568, where plain
    // truncation would give -567. The sign has to survive because it carries the inversion.
    shown->setWindowCenter(1234.4);
    shown->setWindowWidth(-567.6); // inverted
    shown->setDisplayRotation(1);
    shown->setDisplayFlip(2);
    // The outer blanks are there to show that the stored comment is trimmed.
    form->txtImageComment->setText("  healed fracture  ");

    replaceWith(b);
    EXPECT_EQ(ViewerTools::ViewerCurrentImage()->SopInstanceUid(), "1.2.3.4.2");
    EXPECT_FALSE(QFile::exists(exportDir + "/1.2.3.4.1.dcm")) << "the working copy was moved";

    LibImage stored;
    stored.ReadFile(a);
    // Window centre and width are standard DICOM elements; rotation and flip go into the private
    // group 0019.
    EXPECT_EQ(stored.FindAttribute(0x0028, 0x1050).toInt(), 1234);
    EXPECT_EQ(stored.FindAttribute(0x0028, 0x1051).toInt(), -568);
    EXPECT_EQ(stored.FindAttribute(0x0019, 0x0022).toInt(), 1);
    // SL is a signed 32-bit binary integer, so the rotation is not stored as text.
    EXPECT_EQ(stored.FindAttribute(0x0019, 0x0022).VR(), "SL");
    EXPECT_EQ(stored.FindAttribute(0x0019, 0x0023).toInt(), 2);
    EXPECT_EQ(stored.AttributeText(0x0020, 0x4000), "healed fracture");

    // Shown again, it looks as it was left.
    replaceWith(a);
    shown = ViewerTools::ViewerCurrentImage();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->SopInstanceUid(), "1.2.3.4.1");
    // The values come back from the file, so they are the rounded ones and no longer 1234.4 and
    // -567.6.
    EXPECT_DOUBLE_EQ(shown->WindowCenter(), 1234);
    EXPECT_DOUBLE_EQ(shown->WindowWidth(), -568);
    EXPECT_EQ(shown->DisplayRotation(), 1);
    EXPECT_EQ(shown->DisplayFlip(), 2);
    EXPECT_EQ(form->txtImageComment->text(), "healed fracture");
}

TEST_F(ImageInfoTest, AnEmptyViewerChangesNothing)
{
    // A marker value: it would vanish if the panel were filled or cleared without an image.
    PatientFields().setText(PatientRows::LastName, "kept");
    form->ImageInfo->ShowImageInfo();
    EXPECT_EQ(PatientFields().text(PatientRows::LastName), "kept");

    // Passed as a named variable so that a change made to the argument by the call would show.
    QString folderArg = exportDir;
    EXPECT_EQ(form->ImageInfo->SaveCurrentImage(folderArg), "");
    EXPECT_EQ(folderArg, exportDir);
    EXPECT_TRUE(QDir(exportDir).isEmpty());
    EXPECT_TRUE(AppState().PendingMoveTarget.isEmpty());
}

TEST_F(ImageInfoTest, TheSaveGoesToTheFileTheImageCameFrom)
{
    // A file whose name is not its UID (placed by hand): the state goes back to that file.
    LibImagePtr img = makeImage("1.2.3.4.9");
    // Written directly, since store() would name the file after the UID.
    const QString path = storage + "renamed.dcm";
    img->WriteFile(path);
    show(path);
    ViewerTools::ViewerCurrentImage()->setDisplayRotation(3);
    const QString copy = form->ImageInfo->SaveCurrentImage(QString(exportDir));
    // The working copy keeps the name of the source file as well.
    EXPECT_EQ(copy.toStdString(), (exportDir + "/renamed.dcm").toStdString());
    // Saving also takes the image out of the viewer.
    EXPECT_EQ(form->DV[0]->ViewerImages().ItemCount(), 0);
    EXPECT_FALSE(QFile::exists(storage + "1.2.3.4.9.dcm"));
    LibImage stored;
    stored.ReadFile(path);
    // MoveFile has not been called, yet the source file is already expected to hold the new
    // rotation.
    EXPECT_EQ(stored.FindAttribute(0x0019, 0x0022).toInt(), 3);
}

TEST_F(ImageInfoTest, ACompressedImageIsSavedInItsOwnTransferSyntax)
{
    // The transfer syntax UID of RLE Lossless. Being lossless, it allows the exact pixel
    // comparison at the end.
    const QString rle = QStringLiteral("1.2.840.10008.1.2.5");
    QString a;
    // A failed write throws LibError. FAIL() reports its text and leaves the test, so the rest
    // never runs with an empty path.
    try {
        a = store(makeImage("1.2.3.4.5"), rle);
    } catch (const LibError &e) {
        FAIL() << e.description().toStdString();
    }
    const qint64 size = QFileInfo(a).size();
    show(a);
    ViewerTools::ViewerCurrentImage()->setDisplayRotation(2);
    EXPECT_NE(form->ImageInfo->SaveCurrentImage(QString(exportDir)), "");
    LibImage stored;
    stored.ReadFile(a);
    EXPECT_EQ(stored.TransferSyntaxUid(), rle);
    EXPECT_EQ(stored.FindAttribute(0x0019, 0x0022).toInt(), 2);
    // The same compressed pixel data (only a few display attributes were added).
    EXPECT_NEAR(double(QFileInfo(a).size()), double(size), 400.0);
    EXPECT_EQ(stored.Pixels()->grey, makeImage("x")->Pixels()->grey);
}

TEST_F(ImageInfoTest, ShowImageInfoReplacesEveryPatientRow)
{
    PatientRows &rows = PatientFields();
    // Filling the eight rows first proves that values missing from the image blank their row
    // instead of leaving the previous patient's text.
    for (int r = 1; r <= 8; ++r)
        rows.setText(r, "old");
    // Without a caret the whole name counts as the last name, so the first name must come out
    // empty.
    LibImagePtr img = makeImage("1.2.3.4.6", "SMITH");
    img->AddAttribute(0x0008, 0x0020, QStringLiteral("20240105"));
    img->AddAttribute(0x0008, 0x0030, QStringLiteral("081500"));
    // The content time differs from the study time so that the check on StudyTime shows which one
    // was taken; study time wins.
    img->AddAttribute(0x0008, 0x0033, QStringLiteral("093000"));
    img->AddAttribute(0x0020, 0x4000, QStringLiteral("note"));
    form->SetStatusText(3, "EXI: 1");
    form->Slider1->setValue(7);
    show(store(img));

    EXPECT_EQ(rows.text(PatientRows::LastName), "SMITH");
    EXPECT_EQ(rows.text(PatientRows::FirstName), "");
    EXPECT_EQ(rows.text(PatientRows::PatientID), "P1");
    for (int r : {4, 5, 6, 7, 8})
        EXPECT_EQ(rows.text(r), "") << "row " << r;
    EXPECT_EQ(form->txtImageComment->text(), "note");
    EXPECT_EQ(form->XRayButtonImage(), "xray");
    EXPECT_EQ(form->windowTitle(), PatientWindowCaption("P1", "SMITH", ""));
    // No pixel range: slider and status stay.
    EXPECT_EQ(form->Slider1->value(), 7);
    EXPECT_EQ(form->StatusText(3), "EXI: 1");
    EXPECT_EQ(CurrentStudy().StudyUID, "1.2.3.4");
    EXPECT_EQ(CurrentStudy().StudyDate, "20240105");
    EXPECT_EQ(CurrentStudy().StudyTime, "081500");
}

TEST_F(ImageInfoTest, StudyTakenFromTheImageStartsANewSeriesWhenItChanges)
{
    CurrentStudyData study;
    study.StudyUID = "1.1";
    study.SeriesUID = "1.1.1";
    study.SeriesStudyUID = "1.1";
    study.ImageCounter = 5;
    // Same study UID as before, so the series and its counter of 5 carry on.
    TakeStudyFromImage(study, "1.1", "20240101", "101010");
    EXPECT_EQ(study.SeriesUID, "1.1.1");
    EXPECT_EQ(study.ImageCounter, 5);
    // A different study UID clears the series UID and sets the counter back to 0, so old numbering
    // does not leak into the new study.
    TakeStudyFromImage(study, "2.2", "20240102", "");
    EXPECT_EQ(study.StudyUID, "2.2");
    EXPECT_EQ(study.SeriesUID, "");
    EXPECT_EQ(study.ImageCounter, 0);

    // Content time only when the study time is missing.
    LibImagePtr img = makeImage("1.2.3.4.7");
    img->AddAttribute(0x0008, 0x0033, QStringLiteral("093000"));
    // With a pixel range present the slider follows it, and the exposure value in 0018,1405
    // appears in the status text.
    img->AddAttribute(DisplayStateTag::Group, DisplayStateTag::PixelRange, QStringLiteral("3000"));
    img->AddAttribute(0x0018, 0x1405, QStringLiteral("312"));
    show(store(img));
    EXPECT_EQ(CurrentStudy().StudyTime, "093000");
    EXPECT_EQ(form->Slider1->value(), 3000);
    EXPECT_EQ(form->StatusText(3), "EXI: 312");
}

TEST_F(ImageInfoTest, UpdateDicomImagesWritesOnlyIntoTheShownImage)
{
    show(store(makeImage("1.2.3.4.8")));
    ViewerTools::ViewerCurrentImage()->setDisplayRotation(1);
    form->txtImageComment->setText(" c ");

    // Its UID differs from the shown image, so the update must leave it untouched.
    LibImagePtr other = makeImage("9.9");
    form->ImageInfo->UpdateDicomImages(other);
    EXPECT_FALSE(other->FindAttribute(0x0019, 0x0022).IsPresent());

    // A clone is a separate object, so the shown image cannot be recognised by pointer alone.
    LibImagePtr copy = ViewerTools::ViewerCurrentImage()->Clone();
    form->ImageInfo->UpdateDicomImages(copy);
    EXPECT_EQ(copy->FindAttribute(0x0019, 0x0022).toInt(), 1);
    EXPECT_EQ(copy->AttributeText(0x0020, 0x4000), "c");
    // The patient record keeps the text as typed, while the image attribute gets it trimmed.
    EXPECT_EQ(CurrentPatient().Comment, " c ");

    // A null pointer is filled in by the call: afterwards it refers to the shown image itself, not
    // to a copy.
    LibImagePtr none;
    form->ImageInfo->UpdateDicomImages(none);
    ASSERT_TRUE(none);
    EXPECT_EQ(none, ViewerTools::ViewerCurrentImage());

    ImageInfoControls::RemoveShutterAttributes(*copy); // nothing to remove is no failure
    copy->AddAttribute(0x0018, 0x1600, QStringLiteral("RECTANGULAR"));
    ImageInfoControls::RemoveShutterAttributes(*copy);
    EXPECT_FALSE(copy->FindAttribute(0x0018, 0x1600).IsPresent());
}

namespace {

// Identifies one state of a file on disk. Changed content shows in the bytes; a file replaced by a
// new one with equal content shows in the inode.
struct FileStamp
{
    ino_t inode = 0;
    QByteArray bytes;
    bool operator==(const FileStamp &o) const { return inode == o.inode && bytes == o.bytes; }
};

FileStamp stampOf(const QString &path)
{
    // If the file cannot be examined or opened, the inode stays 0 and the bytes stay empty.
    FileStamp s;
    // The keyword struct is needed because the function stat hides the type of the same name.
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0)
        s.inode = st.st_ino;
    QFile f(path);
    if (f.open(QIODevice::ReadOnly))
        s.bytes = f.readAll();
    return s;
}

} // namespace

TEST_F(ImageInfoTest, AnImageShownAsItWasReadIsNotWrittenAgain)
{
    // One stored with its display state, one as a peer sends it (no window, no private group).
    LibImagePtr withState = makeImage("1.2.3.4.21");
    withState->AddAttribute(0x0028, 0x1050, 2000);
    withState->AddAttribute(0x0028, 0x1051, 3000);
    withState->AddAttribute(0x0019, 0x0020, 1.5);
    withState->AddAttribute(0x0019, 0x0021, 3);
    withState->AddAttribute(0x0019, 0x0022, 1);
    withState->AddAttribute(0x0019, 0x0023, 2);
    withState->AddAttribute(0x0020, 0x4000, QStringLiteral("left knee"));
    const QString a = store(withState);
    const QString b = store(makeImage("1.2.3.4.22"));
    const QString other = store(makeImage("1.2.3.4.23"));
    // The second pass starts with the replacement image of the first still in the viewer, so the
    // count of 1 also shows that loading replaces instead of adding.
    for (const QString &path : {a, b}) {
        const FileStamp before = stampOf(path);
        show(path);
        ASSERT_EQ(form->DV[0]->ViewerImages().ItemCount(), 1);
        LibImagePtr shown = ViewerTools::ViewerCurrentImage();
        // Changed and changed back again: still what the file shows.
        shown->setDisplayRotation(shown->DisplayRotation() + 1);
        // One step and then three make a full turn of four. For the first file, which starts at 1,
        // that is 1, 2 and back to 1, so a change is judged by the resulting state and not by
        // whether a setter ran.
        shown->setDisplayRotation(shown->DisplayRotation() + 3);
        // Drops the test's own reference so that it does not keep the old image alive during the
        // swap.
        shown.reset();
        replaceWith(other);
        EXPECT_EQ(ViewerTools::ViewerCurrentImage()->SopInstanceUid(), "1.2.3.4.23");
        EXPECT_TRUE(stampOf(path) == before) << path.toStdString() << " was written again";
        EXPECT_TRUE(QDir(exportDir).isEmpty());
        EXPECT_TRUE(AppState().PendingMoveTarget.isEmpty());
    }
    // Nothing to write still empties the viewer.
    EXPECT_EQ(form->ImageInfo->SaveCurrentImage(QString(exportDir)), "");
    EXPECT_EQ(form->DV[0]->ViewerImages().ItemCount(), 0);
}

TEST_F(ImageInfoTest, EachChangeOfTheShownImageIsWrittenBack)
{
    struct Case
    {
        // Printed when a check fails, since all cases run through the same lines.
        const char *what;
        // Gets the comment field besides the image because a comment is edited in the form, not in
        // the image.
        std::function<void(LibImage &, QLineEdit &)> change;
        std::function<bool(const LibImage &)> stored;
    };
    // Each case makes a single change, so a kind of change that the save fails to notice cannot
    // hide behind another. The centre is only checked for presence, as these images are stored
    // without a window.
    const std::vector<Case> cases = {
        {"window centre", [](LibImage &i, QLineEdit &) { i.setWindowCenter(i.WindowCenter() + 10); },
         [](const LibImage &s) { return s.FindAttribute(0x0028, 0x1050).IsPresent(); }},
        {"window width", [](LibImage &i, QLineEdit &) { i.setWindowWidth(-i.WindowWidth()); },
         [](const LibImage &s) { return s.FindAttribute(0x0028, 0x1051).toInt() < 0; }},
        {"edge strength", [](LibImage &i, QLineEdit &) { i.setDisplayEdgeStrength(0.3); },
         [](const LibImage &s) { return std::fabs(s.FindAttribute(0x0019, 0x0020).toDouble() - 0.3) < 1e-6; }},
        {"edge length", [](LibImage &i, QLineEdit &) { i.setDisplayEdgeLength(4); },
         [](const LibImage &s) { return s.FindAttribute(0x0019, 0x0021).toInt() == 4; }},
        {"rotation", [](LibImage &i, QLineEdit &) { i.setDisplayRotation(3); },
         [](const LibImage &s) { return s.FindAttribute(0x0019, 0x0022).toInt() == 3; }},
        {"flip", [](LibImage &i, QLineEdit &) { i.setDisplayFlip(1); },
         [](const LibImage &s) { return s.FindAttribute(0x0019, 0x0023).toInt() == 1; }},
        {"comment", [](LibImage &, QLineEdit &c) { c.setText(" new note "); },
         [](const LibImage &s) { return s.AttributeText(0x0020, 0x4000) == "new note"; }},
        {"an attribute", [](LibImage &i, QLineEdit &) { i.AddAttribute(0x0019, 0x0024, QStringLiteral("Chest")); },
         [](const LibImage &s) { return s.AttributeText(0x0019, 0x0024) == "Chest"; }},
    };
    const QString other = store(makeImage("1.2.3.4.39"));
    int n = 0;
    for (const Case &c : cases) {
        // The eight cases use UIDs ending in 30 to 37. The replacement image ends in 39, so a
        // tenth case would collide with it.
        const QString path = store(makeImage(QStringLiteral("1.2.3.4.3%1").arg(n++)));
        show(path);
        LibImagePtr shown = ViewerTools::ViewerCurrentImage();
        ASSERT_TRUE(shown);
        c.change(*shown, *form->txtImageComment);
        shown.reset();
        replaceWith(other);
        LibImage stored;
        stored.ReadFile(path);
        EXPECT_TRUE(c.stored(stored)) << c.what;
        // The working copy must be gone from the export folder once the move is done.
        EXPECT_FALSE(QFile::exists(exportDir + "/" + QFileInfo(path).fileName())) << c.what;
    }
}
