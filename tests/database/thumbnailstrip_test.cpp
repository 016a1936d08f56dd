/*
 * Tests the thumbnail strip in three settings: a ThumbnailStrip with recording hooks, the preview
 * file functions by themselves, and the strip inside a real MainForm. The strip tests write small
 * images into a temporary store, add them as entries, and then send mouse-downs and menu handlers
 * to the model. Showing another image takes a fixed path: the shown image is saved as a working
 * copy in Export, moved back over its stored file, and just then is the next one loaded. Entry 0
 * is a template, so real entries count from 1. Lengths are in twips, 15 to the pixel.
 */
#include "acquisition/currentstudy.h"
#include "acquisition/importservices.h"
#include "core/appstate.h"
#include "core/language.h"
#include "core/utilities.h"
#include "database/previewfile.h"
#include "database/storedimages.h"
#include "database/thumbnailstrip.h"
#include "dbtestsupport.h"
#include "platform/dicomviewer.h"
#include "platform/liberror.h"
#include "platform/programfolder.h"
#include "viewer/viewertools.h"
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <cmath>

namespace {

// The window of centre 30000 and width 60000 spans grey values 0 to 60000, so the default
// background of 100 comes out almost black.
LibImagePtr makePixels(int w, int h, quint16 background = 100)
{
    PixelBuffer pb;
    pb.width = w;
    pb.height = h;
    pb.bitsStored = 16;
    // The sides are widened to size_t before they are multiplied, so the product is not formed in
    // int, which a large picture could overflow.
    pb.grey.assign(size_t(w) * size_t(h), background);
    auto img = std::make_shared<LibImage>();
    img->SetPixels(pb);
    img->setWindowCenter(30000);
    img->setWindowWidth(60000);
    return img;
}

// A test's own save of the displayed image: the display state into the image, the working copy
// into the folder, the pending move's target, the viewer emptied. Records what the viewer held.
struct RecordingSave
{
    QStringList calls;   // "save <file name>" per save that found an image
    QString operator()(const QString &folder)
    {
        // An empty viewer gives an empty path and no entry in calls. A test that expects calls to
        // be empty therefore also accepts a save that was asked for but found no image.
        DicomViewer *viewer = ViewerTools::GetViewer();
        if (!viewer || viewer->ViewerImages().ItemCount() == 0)
            return QString();
        const LibImagePtr image = viewer->ViewerCurrentImage();
        // The rotation exists just in the displayed image until it is put into an attribute. This
        // has to come before WriteFile, or the copy would carry the old state.
        image->AddAttribute(DisplayStateTag::Group, DisplayStateTag::RotateState, image->DisplayRotation());
        // Taken before the copy is written and the viewer is emptied: this is the stored path that
        // the copy has to return to.
        const QString target = image->FileName();
        const QString copy = folder + "/" + QFileInfo(target).fileName();
        image->WriteFile(copy, true);
        // Only the target is set here. The copy's path goes back as the return value, and the
        // tests then expect both PendingMoveSource and PendingMoveTarget to be empty once the move
        // is done.
        AppState().PendingMoveTarget = target;
        calls << "save " + QFileInfo(target).fileName();
        ViewerTools::ClearViewer();
        return copy;
    }
};

// A database fixture with the image store and the export folder made, and no pending move,
// study or viewer state left.
class StoreFixture : public DatabaseFixture
{
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        // The trailing slash belongs to the value, since paths are built everywhere as store +
        // name. The base SetUp runs first because folder is used from here on.
        store = folder->file("dcmimg") + "/";
        QDir().mkpath(store);
        QDir().mkpath(folder->file("Export"));
        Settings().ImageStorageDir = store;
        AppState().PendingMoveSource.clear();
        AppState().PendingMoveTarget.clear();
        CurrentStudy().reset();
        Viewer().reset();
    }

    // Writes img into the store as "<its uid>.dcm" and, with a previewShade, a grey preview of
    // its size beside it; the path of the image.
    QString storeImage(const LibImagePtr &img, int previewShade = -1)
    {
        const QString path = store + img->SopInstanceUid() + ".dcm";
        img->WriteFile(path, true);
        // Any negative shade means no preview, while 0 is a valid shade and gives a black one.
        if (previewShade >= 0) {
            QImage preview(img->PixelWidth(), img->PixelHeight(), QImage::Format_Grayscale8);
            preview.fill(previewShade);
            // EXPECT and not ASSERT, because a fatal assertion returns without a value and so
            // cannot be used in a function that returns a QString.
            EXPECT_TRUE(preview.save(store + img->SopInstanceUid() + ".jpg", "JPEG"));
        }
        return path;
    }

    QString store;
};

// Drives a ThumbnailStrip without a main window. The hooks stand where the window's functions
// would be: saves and moves really happen on disk and are recorded as well, while the information
// display, the pop-up and the status text are only counted or kept.
class StripTest : public StoreFixture
{
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        // The viewer comes first: it is registered with ViewerTools, which RecordingSave asks for
        // it, and its plain pointer is handed to the strip.
        viewer = std::make_unique<DicomViewer>();
        viewer->resize(300, 300);
        ViewerTools::SetViewer(viewer.get());
        strip = std::make_unique<ThumbnailStrip>(viewer.get());
        ViewerTools::ConnectStrip(*strip);
        // The hook calls the member save through this, so its calls list grows across all saves of
        // a test and can be cleared between steps.
        strip->hooks.SaveCurrentImage = [this](const QString &f) { return save(f); };
        strip->hooks.MoveFile = [this](const QString &s, const QString &t) {
            // Records the target's file name and then performs the real move, so tests can check
            // both the order of events and the files left on disk.
            moves << QFileInfo(t).fileName();
            MoveFile(s, t);
        };
        strip->hooks.ShowImageInfo = [this] { ++imageInfoShown; };
        strip->hooks.ShowPreviewPopup = [this] { ++popups; };
        strip->hooks.StatusImagesTitle = [] { return QStringLiteral("Images"); };
        strip->hooks.SetImageCountText = [this](const QString &t) { status = t; };
    }
    void TearDown() override
    {
        // Torn down in reverse: the strip holds a plain pointer to the viewer and goes before it.
        // The shared viewer state is reset while the viewer still exists.
        strip.reset();
        Viewer().reset();
        viewer.reset();
        DatabaseFixture::TearDown();
    }

    // A stored image "<uid>.dcm" with its preview beside it (unless withPreview is false).
    QString stored(const QString &uid, const QString &study = "1.2.9", bool original = true, int w = 40, int h = 30,
                   bool withPreview = true)
    {
        LibImagePtr img = makePixels(w, h);
        img->setSopInstanceUid(uid);
        img->setStudyInstanceUid(study);
        if (original)
            img->AddAttribute(DisplayStateTag::Group, DisplayStateTag::OriginalMarker, QStringLiteral("Original"));
        // The preview has the image's own size, 40 by 30 by default. One made by ExportFile would
        // have a longer side of 100, so the size tells which of the two is on disk.
        return storeImage(img, withPreview ? 128 : -1);
    }
    // n images 1.2.3.<k> added in order.
    void addImages(int n, int first = 1)
    {
        for (int k = first; k < first + n; ++k)
            strip->CreateThumbnailImage(stored(QStringLiteral("1.2.3.%1").arg(k)));
    }
    std::vector<int> tops() const
    {
        // Starts at 1 to leave out the template. Removed entries keep their index and would be
        // listed too, so element i of the result is entry i + 1.
        std::vector<int> t;
        for (int i = 1; i < strip->entryCount(); ++i)
            t.push_back(strip->Item(i).Top);
        return t;
    }
    std::vector<int> borders() const
    {
        // Returns the indexes of all bordered entries and not just the first, so a border left
        // behind on an earlier entry makes the comparison fail.
        std::vector<int> b;
        for (int i = 1; i < strip->entryCount(); ++i)
            if (strip->Item(i).BorderStyle == 1)
                b.push_back(i);
        return b;
    }
    QString shownFile() const
    {
        const LibImagePtr img = viewer->ViewerCurrentImage();
        // An empty viewer gives an empty string instead of a null access.
        return img ? QFileInfo(img->FileName()).fileName() : QString();
    }

    std::unique_ptr<DicomViewer> viewer;
    std::unique_ptr<ThumbnailStrip> strip;
    RecordingSave save;
    QStringList moves;
    int imageInfoShown = 0;
    int popups = 0;
    QString status;
};

// ---- geometry -----------------------------------------------------------------------------------

TEST_F(StripTest, EntriesLieOnePitchApartAndTheStripGrowsAtTheSeventh)
{
    addImages(6);
    // The first entry lies at 135 and each next one 1435 lower: 135 + 5 * 1435 = 7310 for the
    // sixth.
    EXPECT_EQ(tops(), (std::vector<int>{135, 1570, 3005, 4440, 5875, 7310}));
    // Six entries need 7310 + 1435 = 8745, which still fits the initial height of 9015, so there
    // is nothing to scroll.
    EXPECT_EQ(strip->StripHeight(), 9015);
    EXPECT_EQ(strip->ScrollValue(), 0);
    for (int i = 1; i <= 6; ++i) {
        const PreviewItem &e = strip->Item(i);
        EXPECT_EQ(e.SendTop, e.Top);
        // The original label lies 255 below its entry's top. Code that moves an entry has to move
        // the label and the send box by the same amount.
        EXPECT_EQ(e.OriginalTop, e.Top + 255);
        EXPECT_TRUE(e.Visible && e.SendVisible && e.OriginalVisible);
        EXPECT_EQ(e.Tag, store + QStringLiteral("1.2.3.%1.dcm").arg(i));
        EXPECT_FALSE(e.Picture.isNull());
        // The preview that was there is used as it is.
        EXPECT_EQ(QImage(store + QStringLiteral("1.2.3.%1.jpg").arg(i)).size(), QSize(40, 30));
    }

    addImages(1, 7);
    // The seventh entry lies at 7310 + 1435 = 8745 and ends its pitch at 8745 + 1435 = 10180. That
    // passes 9015, so the strip grows to exactly this height.
    EXPECT_EQ(strip->Item(7).Top, 8745);
    EXPECT_EQ(strip->StripHeight(), 10180);
    // Scrolled to the end: the new entry lies inside the visible part.
    EXPECT_EQ(strip->ScrollValue(), strip->ScrollMax());
    EXPECT_GT(strip->ScrollMax(), 0);
    // StripTop is zero or negative once scrolled, so adding it turns a position in the strip into
    // one in the visible container.
    EXPECT_LE(strip->Item(7).Top + strip->Item(7).Height + strip->StripTop(), ThumbnailStrip::DesignContainerHeight);
    EXPECT_EQ(status, "7 Images");
}

TEST_F(StripTest, ClearStudyEmptiesTheStripAndStartsAgainAtItsBeginning)
{
    addImages(8);
    // Button 2 on entry 3 sets the clicked index but leaves image 8 in the viewer. The -1 expected
    // after the clearing is thus a real change, and the save has to name image 8, not 3.
    strip->ImgPrev_MouseDown(3, 2, 0, 0, 0);
    CurrentStudy().StudyUID = "1.2.9";
    ASSERT_GT(strip->ScrollValue(), 0);
    ASSERT_EQ(shownFile(), "1.2.3.8.dcm");
    save.calls.clear();
    moves.clear();

    strip->cmdNewStudy_Click();
    EXPECT_EQ(strip->entryCount(), 1);
    EXPECT_TRUE(CurrentStudy().StudyUID.isEmpty());
    EXPECT_FALSE(strip->Shape1().Visible);
    EXPECT_EQ(viewer->ViewerImages().ItemCount(), 0);
    // Clearing counts as leaving the shown image: it is saved once and its copy moved once, so
    // Export ends up empty and the stored file is the current one.
    EXPECT_EQ(save.calls, QStringList{"save 1.2.3.8.dcm"});
    EXPECT_EQ(moves, QStringList{"1.2.3.8.dcm"});
    EXPECT_TRUE(QDir(folder->file("Export")).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(strip->StripHeight(), 9015);
    EXPECT_EQ(strip->ScrollValue(), 0);
    EXPECT_EQ(strip->StripTop(), 0);
    EXPECT_EQ(strip->ScrollMax(), 0);
    EXPECT_EQ(strip->ClickedPreviewIndex, -1);
    EXPECT_EQ(status, "");
    // Files stay.
    EXPECT_TRUE(QFileInfo::exists(store + "1.2.3.8.dcm"));

    // A removal without a new click does nothing.
    strip->PreviewPopupDelete_Click();
    addImages(2, 20);
    // After a clearing the first entry starts at 435, not at the 135 of a fresh strip. The pitch
    // is the same: 435 + 1435 = 1870.
    EXPECT_EQ(tops(), (std::vector<int>{435, 1870}));
    EXPECT_EQ(status, "2 Images");
    EXPECT_EQ(strip->ViewerEntryIndex, 2);
}

// ---- indexes ------------------------------------------------------------------------------------

TEST_F(StripTest, OneIndexNamesTheShownEntryAndCarriesTheBorder)
{
    addImages(3);
    // The entry added last is the one shown, and the viewer index, the selected index, the current
    // index, the border and the frame's tag have to agree on it.
    EXPECT_EQ(strip->ViewerEntryIndex, 3);
    EXPECT_EQ(strip->SelectedPreviewIndex(), 3);
    EXPECT_EQ(strip->CurrentPreviewIndex, 3);
    EXPECT_EQ(strip->shownEntry(), 3);
    EXPECT_EQ(borders(), std::vector<int>{3});
    EXPECT_EQ(shownFile(), "1.2.3.3.dcm");
    EXPECT_EQ(strip->Shape1().Tag, "3");
    EXPECT_EQ(strip->Shape1().Top, strip->Item(3).Top);

    // A left click loads the entry; the border and the index follow.
    strip->ImgPrev_MouseDown(1, 1, 0, 0, 0);
    EXPECT_EQ(strip->ClickedPreviewIndex, 1);
    EXPECT_EQ(strip->ViewerEntryIndex, 1);
    EXPECT_EQ(strip->CurrentPreviewIndex, 1);
    EXPECT_EQ(borders(), std::vector<int>{1});
    EXPECT_EQ(shownFile(), "1.2.3.1.dcm");

    // A new image while several are being opened: added, not shown; nothing else moves.
    strip->setMultiOpenInProgress(true);
    // With the flag set and an image already in the viewer, the entry is only appended. The count
    // rises to 5, the template included, while all indexes stay on entry 1.
    addImages(1, 4);
    strip->setMultiOpenInProgress(false);
    EXPECT_EQ(strip->entryCount(), 5);
    EXPECT_EQ(strip->ViewerEntryIndex, 1);
    EXPECT_EQ(strip->CurrentPreviewIndex, 1);
    EXPECT_EQ(borders(), std::vector<int>{1});
    EXPECT_EQ(strip->Shape1().Tag, "1");
    EXPECT_EQ(shownFile(), "1.2.3.1.dcm");

    // Right button: the frame moves, the viewer keeps its image, the pop-up opens.
    const int showInfoBefore = imageInfoShown;
    strip->ImgPrev_MouseDown(2, 2, 0, 0, 0);
    EXPECT_EQ(strip->ClickedPreviewIndex, 2);
    EXPECT_EQ(strip->Shape1().Tag, "2");
    EXPECT_EQ(popups, 1);
    EXPECT_EQ(shownFile(), "1.2.3.1.dcm");
    // ClickedPreviewIndex and ViewerEntryIndex part here. The first is the entry that the menu
    // commands act on, the second the entry whose image the viewer holds.
    EXPECT_EQ(strip->ViewerEntryIndex, 1);
    EXPECT_EQ(imageInfoShown, showInfoBefore);

    // A mouse-down on no entry (the layout toolbar after a removal) loads nothing; the viewer stays.
    strip->ImgPrev_MouseDown(-1, 1, 0, 0, 0);
    EXPECT_EQ(shownFile(), "1.2.3.1.dcm");
    EXPECT_EQ(strip->ViewerEntryIndex, 1);
}

// The flag does not hold back the first image when the viewer is empty. Images 2 and 3 then find
// one shown and are only listed, so the status counts 3 while the viewer stays at entry 1.
TEST_F(StripTest, MultiOpenIntoAnEmptyViewerShowsTheFirstOnly)
{
    strip->setMultiOpenInProgress(true);
    addImages(3);
    strip->setMultiOpenInProgress(false);
    EXPECT_EQ(shownFile(), "1.2.3.1.dcm");
    EXPECT_EQ(strip->ViewerEntryIndex, 1);
    EXPECT_EQ(status, "3 Images");
}

// ---- the click saves the shown image first --------------------------------------------------------

TEST_F(StripTest, ClickSavesTheShownImageBeforeTheNextIsLoaded)
{
    addImages(2);
    ASSERT_EQ(shownFile(), "1.2.3.2.dcm");
    // The turn is made in the displayed image alone. It reaches the file only if the click saves
    // before it loads, which reading the file back checks further down.
    viewer->ViewerCurrentImage()->setDisplayRotation(1);
    save.calls.clear();
    moves.clear();

    strip->ImgPrev_MouseDown(1, 1, 0, 0, 0);
    // One save and one move, both naming image 2: the image that is left gets stored, not the one
    // that was clicked.
    EXPECT_EQ(save.calls, QStringList{"save 1.2.3.2.dcm"});
    EXPECT_EQ(moves, QStringList{"1.2.3.2.dcm"});
    EXPECT_TRUE(AppState().PendingMoveSource.isEmpty());
    EXPECT_TRUE(AppState().PendingMoveTarget.isEmpty());
    EXPECT_EQ(shownFile(), "1.2.3.1.dcm");
    EXPECT_TRUE(QDir(folder->file("Export")).entryList(QDir::Files).isEmpty());
    // The stored file carries the new display state.
    LibImage back;
    back.ReadFile(store + "1.2.3.2.dcm");
    EXPECT_EQ(back.FindAttribute(DisplayStateTag::Group, DisplayStateTag::RotateState).toInt(), 1);
    // Counted since SetUp: two added images that were shown and one left click make 3.
    EXPECT_EQ(imageInfoShown, 3);

    // A click on the entry shown (as the layout toolbar repeats it) saves it before reading it
    // again from its file: the rotation stays.
    viewer->ViewerCurrentImage()->setDisplayRotation(3);
    strip->ImgPrev_MouseDown(1, 1, 0, 0, 0);
    // The second save names image 1, the clicked entry itself. Without it the entry would be read
    // from its file with the old rotation, and the turn to 3 would be lost.
    EXPECT_EQ(save.calls, (QStringList{"save 1.2.3.2.dcm", "save 1.2.3.1.dcm"}));
    EXPECT_EQ(viewer->ViewerCurrentImage()->DisplayRotation(), 3);
    back.ReadFile(store + "1.2.3.1.dcm");
    EXPECT_EQ(back.FindAttribute(DisplayStateTag::Group, DisplayStateTag::RotateState).toInt(), 3);

    // A working copy left in Export goes back before the entry is read.
    ASSERT_TRUE(QFile::rename(store + "1.2.3.2.dcm", folder->file("Export/1.2.3.2.dcm")));
    // Here the copy lies in Export with no pending move recorded for it, so the strip has to find
    // it by the entry's file name to bring it back.
    strip->ImgPrev_MouseDown(2, 1, 0, 0, 0);
    EXPECT_TRUE(QFileInfo::exists(store + "1.2.3.2.dcm"));
    EXPECT_EQ(shownFile(), "1.2.3.2.dcm");
}

TEST_F(StripTest, AnImageAddedOverAShownOneSavesThatFirst)
{
    // The image list and the crop add entries while an image is shown.
    addImages(1);
    viewer->ViewerCurrentImage()->setDisplayRotation(2);
    save.calls.clear();
    // Adding entry 2 replaces image 1 in the viewer, so it takes the same save and move as a click
    // does, and rotation 2 has to be in the file of image 1 afterwards.
    addImages(1, 2);
    EXPECT_EQ(save.calls, QStringList{"save 1.2.3.1.dcm"});
    EXPECT_EQ(moves, QStringList{"1.2.3.1.dcm"});
    EXPECT_EQ(shownFile(), "1.2.3.2.dcm");
    EXPECT_TRUE(AppState().PendingMoveSource.isEmpty());
    LibImage back;
    back.ReadFile(store + "1.2.3.1.dcm");
    EXPECT_EQ(back.FindAttribute(DisplayStateTag::Group, DisplayStateTag::RotateState).toInt(), 2);
}

TEST_F(StripTest, TheStripIsBusyWhileItChanges)
{
    bool busyDuringSave = false;
    // Replaces the recording hook to look at busy() from inside a save, the one moment when a test
    // can observe the strip halfway through a change. The save itself still runs.
    strip->hooks.SaveCurrentImage = [&](const QString &f) {
        busyDuringSave = strip->busy();
        return save(f);
    };
    addImages(2);
    EXPECT_FALSE(strip->busy());
    strip->ImgPrev_MouseDown(1, 1, 0, 0, 0);
    EXPECT_TRUE(busyDuringSave);
    EXPECT_FALSE(strip->busy());
}

// ---- archived frame -----------------------------------------------------------------------------

TEST_F(StripTest, FrameColourFollowsTheArchivedRow)
{
    // The archived text is the value stored in the row. Both -1 and 1 count as archived and give
    // mark 1; a 0 and an absent row give mark 0.
    struct Case { const char *archived; quint32 colour; qint16 mark; };
    // "" = no row.
    const Case cases[] = {{"-1", ThumbnailStrip::ArchivedColour, 1},
                          {"1", ThumbnailStrip::ArchivedColour, 1},
                          {"0", ThumbnailStrip::NotArchivedColour, 0},
                          {"", ThumbnailStrip::NotArchivedColour, 0}};
    // The lowest byte is red and the third one blue: 0x00FF4444 has red 0x44 = 68, green 0x44 = 68
    // and blue 0xFF = 255.
    EXPECT_EQ(ThumbnailStrip::ArchivedColour, 0x0000FF00u);      // RGB(0, 255, 0)
    EXPECT_EQ(ThumbnailStrip::NotArchivedColour, 0x00FF4444u);   // RGB(68, 68, 255)
    int k = 0;
    for (const Case &c : cases) {
        ++k;
        const QString uid = QStringLiteral("1.2.5.%1").arg(k);
        // The condition looks at the first character, not at the number: "0" holds the character
        // '0' and does get a row, only the empty text gets none. The row has to exist before the
        // entry is made, since its mark is expected right after.
        if (*c.archived)
            exec("INSERT INTO Images (FKeyPatID1, InstanceUID, Archived) VALUES ('P1', ?, ?)", {uid, QString(c.archived).toInt()});
        strip->CreateThumbnailImage(stored(uid));
        const int index = strip->entryCount() - 1;
        EXPECT_EQ(strip->Shape1().BorderColour, c.colour) << c.archived;
        EXPECT_EQ(strip->Item(index).ArchivedMark, c.mark) << c.archived;
        EXPECT_TRUE(strip->Shape1().Visible);
    }
    // A left click colours the frame by the entry's mark; the send's mark turns it green.
    strip->ImgPrev_MouseDown(1, 1, 0, 0, 0);
    // Entry 1 came from the row with -1 and entry 3 from the row with 0, so the two clicks show
    // both colours taken from the marks kept in the entries.
    EXPECT_EQ(strip->Shape1().BorderColour, ThumbnailStrip::ArchivedColour);
    strip->ImgPrev_MouseDown(3, 1, 0, 0, 0);
    EXPECT_EQ(strip->Shape1().BorderColour, ThumbnailStrip::NotArchivedColour);
    // Marking the shown entry has to recolour the frame at once, without another click.
    strip->setEntryArchived(strip->shownEntry());
    EXPECT_EQ(strip->Shape1().BorderColour, ThumbnailStrip::ArchivedColour);
    EXPECT_EQ(strip->Item(3).ArchivedMark, 1);
}

// ---- removal and marks --------------------------------------------------------------------------

TEST_F(StripTest, RemovingCheckedEntriesClosesTheGaps)
{
    addImages(5);
    // Clears whatever marks the new entries were given, so that exactly entries 2 and 4 are
    // removed below.
    strip->PreviewPopupUncheck_Click();
    strip->setEntryMarked(2, true);
    strip->setEntryMarked(4, true);
    const std::vector<int> before = tops();
    const int height = strip->StripHeight();
    save.calls.clear();

    strip->PreviewPopupDeleteChecked_Click();
    // Removed entries are hidden and lose their path but keep their place in the list, so the
    // indexes of the others stay valid and entryCount remains 6.
    EXPECT_FALSE(strip->entryVisible(2));
    EXPECT_FALSE(strip->entryVisible(4));
    EXPECT_TRUE(strip->entryPath(2).isEmpty());
    // Each entry moves up one pitch for every removed entry above it. Entry 3 goes from 3005 to
    // 1570, past one gap, and entry 5 from 5875 to 3005, past two. The vector counts from 0, so
    // before[2] is entry 3.
    EXPECT_EQ(strip->Item(3).Top, before[2] - 1435);
    EXPECT_EQ(strip->Item(5).Top, before[4] - 2 * 1435);
    EXPECT_EQ(strip->Item(5).SendTop, strip->Item(5).Top);
    EXPECT_EQ(strip->Item(5).OriginalTop, strip->Item(5).Top + 255);
    // The height shrinks by 1335 per removed entry, 100 less than the pitch by which the entries
    // move: 9015 - 2670 = 6345.
    EXPECT_EQ(strip->StripHeight(), height - 2 * 1335);
    EXPECT_EQ(strip->ClickedPreviewIndex, -1);
    EXPECT_FALSE(strip->Shape1().Visible);
    EXPECT_EQ(status, "3 Images");
    // The shown image was saved first and the viewer is empty; files and previews stay.
    EXPECT_EQ(save.calls, QStringList{"save 1.2.3.5.dcm"});
    EXPECT_EQ(viewer->ViewerImages().ItemCount(), 0);
    EXPECT_EQ(strip->shownEntry(), 0);
    EXPECT_TRUE(QFileInfo::exists(store + "1.2.3.2.dcm"));
    EXPECT_TRUE(QFileInfo::exists(store + "1.2.3.2.jpg"));
    EXPECT_EQ(strip->entryCount(), 6);

    // Adding after a removal: one pitch below the last visible entry, a new index.
    addImages(1, 6);
    EXPECT_EQ(strip->entryCount(), 7);
    // The new entry follows the last visible one at 3005 + 1435 = 4440, although its index is 6
    // and the hidden entries are still in the list.
    EXPECT_EQ(strip->Item(6).Top, strip->Item(5).Top + 1435);
}

TEST_F(StripTest, RemovingTheLastEntryMovesNothingAndEveryRemovalNeedsAClick)
{
    addImages(3);
    const std::vector<int> before = tops();
    strip->mnuImageRemove_Click(); // no mouse-down yet (index 0: the template)
    EXPECT_EQ(strip->CountVisiblePreviews(), 3);

    // The right button chooses the entry for the menu without loading anything.
    strip->ImgPrev_MouseDown(3, 2, 0, 0, 0);
    strip->mnuImageRemove_Click();
    EXPECT_EQ(strip->CountVisiblePreviews(), 2);
    EXPECT_EQ(strip->Item(1).Top, before[0]);
    EXPECT_EQ(strip->Item(2).Top, before[1]);
    EXPECT_EQ(strip->StripHeight(), 9015 - 1335);
    // The removal before this one set the clicked index back to -1, so a repeated command finds no
    // entry and the count stays at 2.
    strip->mnuImageRemove_Click();
    EXPECT_EQ(strip->CountVisiblePreviews(), 2);

    // Removing every entry: the next lies where the first would.
    for (int i : {1, 2}) {
        // The index has to be set anew in each round, because every removal clears it.
        strip->setClickedPreviewIndex(i);
        strip->PreviewPopupDelete_Click();
    }
    addImages(1, 9);
    // With all entries hidden the position starts again at 135, while the index goes on to 4. This
    // differs from New Study, which empties the list and starts at 435.
    EXPECT_EQ(strip->Item(4).Top, 135);
}

TEST_F(StripTest, SendMarksTouchVisibleEntriesOnly)
{
    // With this setting new entries are ticked for sending, but only originals: the second image
    // has no original marker and stays unticked, with its label hidden.
    Settings().AutoCheckSend = 1;
    strip->CreateThumbnailImage(stored("1.2.6.1", "1.2.9", true));
    strip->CreateThumbnailImage(stored("1.2.6.2", "1.2.9", false));
    strip->CreateThumbnailImage(stored("1.2.6.3", "1.2.9", true));
    EXPECT_EQ(strip->Item(1).SendValue, 1);
    EXPECT_TRUE(strip->Item(1).OriginalVisible);
    EXPECT_EQ(strip->Item(2).SendValue, 0);
    EXPECT_FALSE(strip->Item(2).OriginalVisible);

    strip->PreviewPopupUncheck_Click();
    strip->setEntryMarked(2, true);
    // This command only adds marks. Entries 1 and 3 get theirs as originals, and the hand-set mark
    // on entry 2 is not taken away.
    strip->PreviewPopupCheckOriginals_Click();
    EXPECT_TRUE(strip->entryMarked(1));
    EXPECT_TRUE(strip->entryMarked(2)); // a derived image's mark stays
    EXPECT_TRUE(strip->entryMarked(3));

    strip->setClickedPreviewIndex(3);
    strip->PreviewPopupDelete_Click();
    strip->PreviewPopupUncheck_Click();
    EXPECT_EQ(strip->Item(3).SendValue, 1); // a removed entry's mark is left alone
    // entryMarked also requires the entry to be visible, while SendValue is the bare stored mark.
    // Code that collects images to send has to ask entryMarked, or a removed entry would still
    // count.
    EXPECT_FALSE(strip->entryMarked(3));
    strip->PreviewPopupCheck_Click();
    EXPECT_TRUE(strip->entryMarked(1));
    EXPECT_TRUE(strip->entryMarked(2));
    EXPECT_FALSE(strip->entryMarked(3));
    // The template at index 0 must not be ticked by the command for all entries.
    EXPECT_EQ(strip->Item(0).SendValue, 0);
}

TEST_F(StripTest, EntriesAreFoundByTheirWholeFileName)
{
    strip->CreateThumbnailImage(stored("11.2.3"));
    strip->CreateThumbnailImage(stored("1.2.3"));
    // "1.2.3.dcm" is also the end of "11.2.3.dcm", so a comparison of endings would return entry 1
    // here. The whole name is compared, and without regard to case, as the next line shows.
    EXPECT_EQ(strip->findEntryByFileName("1.2.3.dcm"), 2);
    EXPECT_EQ(strip->findEntryByFileName("11.2.3.DCM"), 1);
    // 0 means not found. It is free for this because index 0 is the template and names no image.
    EXPECT_EQ(strip->findEntryByFileName("2.3.dcm"), 0);
    EXPECT_EQ(strip->findEntryByFileName(""), 0);
}

TEST_F(StripTest, MissingFileIsReportedAndChangesNothing)
{
    // Gives the message a known text to compare with. The table is shared, so it is cleared again
    // at the end of the test.
    Messages().set(37, "The image file is missing.");
    strip->CreateThumbnailImage(store + "nothing.dcm");
    // Has to be an ASSERT, since the next lines read element 0.
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "The image file is missing.");
    EXPECT_EQ(boxes.shown[0].icon, MessageBoxes::Icon::Critical);
    EXPECT_EQ(strip->entryCount(), 1);

    // An unreadable file gets no entry either; the failure is logged.
    QFile bad(store + "bad.dcm");
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a DICOM file");
    bad.close();
    strip->CreateThumbnailImage(store + "bad.dcm");
    // The count is still 1, the template alone: the entry may only be made once the file has been
    // read.
    EXPECT_EQ(strip->entryCount(), 1);
    QFile log(folder->file("Logs/Error.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("MainForm CreateThumbnailImage"));
    Messages().clear();
}

TEST_F(StripTest, AnEntryWithoutAPreviewIsListedButNotLoadedByAClick)
{
    addImages(1);
    // No pixels: no preview can be written.
    LibImage blank;
    blank.setSopInstanceUid("1.2.3.50");
    blank.setStudyInstanceUid("1.2.9");
    blank.WriteFile(store + "1.2.3.50.dcm", true);
    // With the flag set the viewer keeps image 1, so the click below has a shown image that it
    // could wrongly save or replace.
    strip->setMultiOpenInProgress(true);
    strip->CreateThumbnailImage(store + "1.2.3.50.dcm");
    strip->setMultiOpenInProgress(false);
    ASSERT_EQ(strip->entryCount(), 3);
    EXPECT_TRUE(strip->entryVisible(2));
    EXPECT_TRUE(strip->Item(2).Picture.isNull());
    EXPECT_FALSE(QFileInfo::exists(store + "1.2.3.50.jpg"));

    const int shown = imageInfoShown;
    save.calls.clear();
    strip->ImgPrev_MouseDown(2, 1, 0, 0, 0);
    EXPECT_EQ(strip->ClickedPreviewIndex, 2);
    // For an entry without a picture the click still moves the clicked index and refreshes the
    // image information, but it neither saves nor loads, so the viewer and its index stay on entry
    // 1.
    EXPECT_TRUE(save.calls.isEmpty());
    EXPECT_EQ(shownFile(), "1.2.3.1.dcm");
    EXPECT_EQ(strip->ViewerEntryIndex, 1);
    EXPECT_EQ(imageInfoShown, shown + 1);
    QFile log(folder->file("Logs/Error.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    // The text is compared exactly, including the two spaces before ExportFile, so a change of
    // spacing in the log message fails here.
    EXPECT_TRUE(text.contains("MainForm  ExportFile"));
    EXPECT_TRUE(text.contains("MainForm CreateThumbnailImage"));
}

TEST_F(StripTest, OneStudyModeStartsAfreshForAnotherStudy)
{
    Settings().OneStudyMode = 1;
    strip->CreateThumbnailImage(stored("1.2.7.1", "1.2.70"));
    strip->CreateThumbnailImage(stored("1.2.7.2", "1.2.70"));
    EXPECT_EQ(strip->entryCount(), 3);
    save.calls.clear();
    // Another study UID makes the strip clear itself before it adds the entry. The last image of
    // the old study is saved on the way, and the count falls from 3 to 2, the template and the new
    // entry.
    strip->CreateThumbnailImage(stored("1.2.7.3", "1.2.71"));
    EXPECT_EQ(strip->entryCount(), 2);
    // The same starting place as after New Study, which tells a cleared strip from one whose
    // entries were only hidden.
    EXPECT_EQ(strip->Item(1).Top, 435);
    EXPECT_EQ(shownFile(), "1.2.7.3.dcm");
    EXPECT_EQ(save.calls, QStringList{"save 1.2.7.2.dcm"});
}

TEST_F(StripTest, DicomImportEntryIsNeverTickedAndRewritesItsPreview)
{
    // Switched on to show that this way of adding ignores it: the image is an original with its
    // label visible, yet its mark stays 0.
    Settings().AutoCheckSend = 1;
    const QString path = stored("1.2.8.1");
    {   // an older preview, so that a rewrite shows in its time stamp
        QFile jpg(store + "1.2.8.1.jpg");
        ASSERT_TRUE(jpg.open(QIODevice::ReadWrite));
        // Set back by a minute because a rewrite within the same tick of the file clock could
        // otherwise leave an equal time stamp.
        jpg.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
    }
    // Read after the block has closed the file, so it is the final time stamp that is compared.
    const QDateTime old = QFileInfo(store + "1.2.8.1.jpg").lastModified();
    LibImagePtr image = std::make_shared<LibImage>();
    image->ReadFile(path);
    // This path takes two calls: the first lists the entry and writes its preview, the second
    // shows the entry added last.
    strip->AddDicomStripEntry(path, image);
    strip->LoadLastImage();
    EXPECT_EQ(strip->entryCount(), 2);
    EXPECT_TRUE(strip->Item(1).OriginalVisible);
    EXPECT_EQ(strip->Item(1).SendValue, 0);
    EXPECT_EQ(shownFile(), "1.2.8.1.dcm");
    // ExportFile ran over the existing preview.
    EXPECT_NE(QFileInfo(store + "1.2.8.1.jpg").lastModified(), old);
}

TEST_F(StripTest, AReceivedImageIsShownAsItWasReadUnlessItsFileChanged)
{
    // The image handed over with the entry is the one shown: its decoded pixels and the levels its
    // preview was made from serve the viewer.
    const QString path = stored("1.2.8.2");
    LibImagePtr image = std::make_shared<LibImage>();
    image->ReadFile(path);
    strip->AddDicomStripEntry(path, image);
    strip->LoadLastImage();
    // Compares the pointers, so it is the very same object in the viewer and not a second one read
    // from the file.
    EXPECT_EQ(viewer->ViewerCurrentImage(), image);

    // A file changed between the entry and its showing is read anew.
    const QString other = stored("1.2.8.3");
    LibImagePtr second = std::make_shared<LibImage>();
    second->ReadFile(other);
    strip->AddDicomStripEntry(other, second);
    {
        // Another image is written to the same path under the same UID. The changed patient name
        // tells which version the viewer ends up with.
        LibImagePtr changed = makePixels(40, 30);
        changed->setSopInstanceUid("1.2.8.3");
        changed->setPatientName("Changed^Name");
        changed->WriteFile(other, true);
        QFile f(other);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Moves the time stamp a minute ahead, so the change shows even when both writes fall
        // within one tick of the file clock.
        f.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime);
    }
    strip->LoadLastImage();
    ASSERT_TRUE(viewer->ViewerCurrentImage());
    EXPECT_NE(viewer->ViewerCurrentImage(), second);
    EXPECT_EQ(viewer->ViewerCurrentImage()->PatientName(), "Changed^Name");
    EXPECT_EQ(shownFile(), "1.2.8.3.dcm");
}

// ---- scrolling ----------------------------------------------------------------------------------

TEST_F(StripTest, ScrollRangeIsTheOverflowInUnitsOfThreeTwips)
{
    // The maximum is the overflow divided by 3 and rounded up. For 8180 the overflow is 835 and
    // (835 + 2) / 3 = 279; for 9014 a single twip still gives 1; a container of 9015 or more gives
    // 0.
    struct Case { int container; int max; };
    // The strip is 9015 high; the visible part varies.
    const Case cases[] = {{9315, 0}, {9015, 0}, {9012, 1}, {9014, 1}, {8180, 279}, {0, 3005}};
    for (const Case &c : cases) {
        // Captures the loop variable by reference, so the hook is valid for this round only and is
        // replaced before the strip asks for the height again.
        strip->hooks.ContainerHeight = [&] { return c.container; };
        strip->UpdatePreviewScrollbar();
        EXPECT_EQ(strip->ScrollMax(), c.max) << c.container;
        // Value 0 shows the start, the maximum the end.
        strip->setScrollValue(0);
        EXPECT_EQ(strip->StripTop(), 0);
        strip->setScrollValue(100000);
        EXPECT_EQ(strip->ScrollValue(), c.max);
        EXPECT_EQ(strip->StripTop(), -3 * c.max);
        // Rounding up is what keeps this true: with 8180 the end position is 3 * 279 = 837, and
        // 837 + 8180 = 9017 covers the 9015. Rounded down, the last twip would stay out of reach.
        EXPECT_GE(-strip->StripTop() + c.container, strip->StripHeight());
        strip->setScrollValue(-5);
        EXPECT_EQ(strip->ScrollValue(), 0);
    }
    // A strip much taller than any screen: capped.
    strip->hooks.ContainerHeight = [] { return -200000; };
    strip->UpdatePreviewScrollbar();
    // Uncapped, the range would be (209015 + 2) / 3 = 69672.
    EXPECT_EQ(strip->ScrollMax(), 32767);
}

TEST_F(StripTest, LargeAndSmallChangeFollowTheVisibleEntries)
{
    // One visible entry: the rounded logarithm is 0, the steps keep their values.
    addImages(1);
    strip->hooks.ContainerHeight = [this] { return strip->StripHeight() - 3000; }; // maximum 1000
    strip->UpdatePreviewScrollbar();
    EXPECT_EQ(strip->ScrollMax(), 1000);
    EXPECT_EQ(strip->ScrollLargeChange(), 1);
    EXPECT_EQ(strip->ScrollSmallChange(), 1);

    struct Case { int visible; int large; int small; };
    // The large step is the range divided by the rounded natural logarithm of the visible count,
    // and the small step is a third of that. For 5 entries ln 5 = 1.61 rounds to 2, giving 1000 /
    // 2 = 500 and 500 / 3 = 167; for 40, 3.69 rounds to 4, giving 250 and 83.
    const Case cases[] = {{2, 1000, 333}, {5, 500, 167}, {13, 333, 111}, {40, 250, 83}};
    for (const Case &c : cases) {
        // Adds only what is missing up to the wanted count. Because the template is counted,
        // entryCount is also the next unused image number. The hook follows the strip's height, so
        // the overflow stays at 3000 however many are added.
        addImages(c.visible - strip->CountVisiblePreviews(), strip->entryCount());
        strip->UpdatePreviewScrollbar();
        ASSERT_EQ(strip->ScrollMax(), 1000);
        EXPECT_EQ(strip->ScrollLargeChange(), c.large) << c.visible;
        EXPECT_EQ(strip->ScrollSmallChange(), c.small) << c.visible;
    }
    // No overflow: the steps keep their values.
    strip->hooks.ContainerHeight = [this] { return strip->StripHeight() + 10; };
    strip->UpdatePreviewScrollbar();
    EXPECT_EQ(strip->ScrollMax(), 0);
    // 250 is what the round with 40 entries left behind.
    EXPECT_EQ(strip->ScrollLargeChange(), 250);

    // The touch buttons step by 500 within the range.
    strip->hooks.ContainerHeight = [this] { return strip->StripHeight() - 3000; };
    strip->UpdatePreviewScrollbar();
    strip->setScrollValue(0);
    strip->cmdTouchPreviewDown_Click();
    EXPECT_EQ(strip->ScrollValue(), 500);
    strip->cmdTouchPreviewDown_Click();
    strip->cmdTouchPreviewDown_Click();
    // Three steps of 500 would reach 1500; the value stops at the maximum. The three steps up stop
    // at 0 in the same way.
    EXPECT_EQ(strip->ScrollValue(), 1000);
    strip->cmdTouchPreviewUp_Click();
    strip->cmdTouchPreviewUp_Click();
    strip->cmdTouchPreviewUp_Click();
    EXPECT_EQ(strip->ScrollValue(), 0);
}

// ---- preview file -------------------------------------------------------------------------------

TEST(PreviewFile, SizeTable)
{
    // The longer side becomes 100 and the other is scaled and cut, not rounded: 25 by 40 gives 25
    // * 100 / 40 = 62.5, so 62. Small images are enlarged, a very thin one can reach width 0, and
    // a width of 0 gives the invalid size -1 by -1.
    struct Case { int w, h, pw, ph; };
    const Case cases[] = {{2304, 3200, 72, 100}, {3200, 2304, 100, 72}, {1000, 1000, 100, 100},
                          {25, 40, 62, 100}, {40, 25, 100, 62}, {1, 300, 0, 100}, {0, 10, -1, -1}};
    for (const Case &c : cases) {
        const QSize s = PreviewCopySize(c.w, c.h);
        EXPECT_EQ(s.width(), c.pw) << c.w << "x" << c.h;
        EXPECT_EQ(s.height(), c.ph) << c.w << "x" << c.h;
    }
    EXPECT_EQ(PreviewPathFor("/a/b/1.2.3.dcm"), "/a/b/1.2.3.jpg");
}

// The quadrant (0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right) of a picture's brightest pixel.
int brightQuadrant(const QImage &picture)
{
    const QImage g = picture.convertToFormat(QImage::Format_Grayscale8);
    // Starting below 0 lets even a black pixel count. Only a strictly brighter pixel replaces the
    // best, so among equals the first in reading order wins, which for a bright block is the one
    // at its top left.
    int best = -1, bx = 0, by = 0;
    for (int y = 0; y < g.height(); ++y)
        for (int x = 0; x < g.width(); ++x)
            if (qGray(g.pixel(x, y)) > best) {
                best = qGray(g.pixel(x, y));
                bx = x;
                by = y;
            }
    // In a 72 by 100 picture the halves meet at x = 36 and y = 50: a brightest pixel at (60, 10)
    // gives 1 + 0 = 1, the top right.
    return (bx >= g.width() / 2 ? 1 : 0) + (by >= g.height() / 2 ? 2 : 0);
}

TEST(PreviewFile, TurnedImagePreviewIsTurnedAsInTheViewer)
{
    TempProgramFolder folder(false);
    // 2304 x 3200 with a bright block at the top left.
    PixelBuffer pb;
    pb.width = 2304;
    pb.height = 3200;
    // At 100 pixels for 3200 the 600 pixel block shrinks to about 19 pixels a side, well inside
    // one quadrant of 36 by 50.
    pb.grey.assign(size_t(pb.width) * size_t(pb.height), 100);
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 600; ++x)
            pb.grey[size_t(y) * size_t(pb.width) + size_t(x)] = 60000;
    for (int rotation : {0, 1, 2, 3}) {
        // A new image for each rotation, because ExportFile leaves the display state applied to
        // the image it was given.
        LibImage image;
        image.SetPixels(pb);
        image.setWindowCenter(30000);
        image.setWindowWidth(60000);
        image.AddAttribute(DisplayStateTag::Group, DisplayStateTag::RotateState, rotation);
        // (0018,1600) is the DICOM Shutter Shape. The preview is still expected at the size of the
        // whole image.
        image.AddAttribute(0x0018, 0x1600, QStringLiteral("RECTANGULAR"));
        const QString path = folder.file(QStringLiteral("p%1.jpg").arg(rotation));
        // A failed export skips the test only when the log holds the number of the Unsupported
        // error; any other reason fails it.
        if (!ExportFile(image, path)) {
            QFile log(folder.file("Logs/Error.log"));
            log.open(QIODevice::ReadOnly);
            if (log.readAll().contains(QByteArray::number(LibError::Unsupported)))
                GTEST_SKIP() << "the toolkit makes no reduced copies or JPEG files yet";
            FAIL() << "no preview written";
        }
        EXPECT_EQ(image.DisplayRotation(), rotation); // the image keeps the state applied
        QImage preview(path);
        ASSERT_FALSE(preview.isNull());
        // An odd number of quarter turns swaps the sides, so rotations 1 and 3 give a preview
        // lying on its side.
        const QSize expected = rotation % 2 ? QSize(100, 72) : QSize(72, 100);
        EXPECT_EQ(preview.size(), expected) << rotation;

        // Where the toolkit draws the image's corner at this rotation.
        QImage shown(expected, QImage::Format_RGB32);
        // The viewer's own drawing serves as the reference, at the preview's size. The test
        // thereby needs no table of its own for the direction in which the rotations turn.
        image.RenderInto(shown, QRect(QPoint(0, 0), expected));
        EXPECT_EQ(brightQuadrant(preview), brightQuadrant(shown)) << rotation;
        // Unturned, the block's place is known from the pixels, which ties the comparison to a
        // fixed corner and not just to the drawing.
        if (rotation == 0) {
            EXPECT_EQ(brightQuadrant(preview), 0);
        }
    }
}

TEST(PreviewFile, ImageWithoutPixelsIsLoggedAndWritesNothing)
{
    TempProgramFolder folder(false);
    LibImage blank;
    EXPECT_FALSE(ExportFile(blank, folder.file("x.jpg")));
    EXPECT_FALSE(QFileInfo::exists(folder.file("x.jpg")));
    QFile log(folder.file("Logs/Error.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("MainForm  ExportFile"));
}

} // namespace

// ---- the strip of the main window ---------------------------------------------------------------

#include "app/mainform.h"
#include "database/thumbnailstripview.h"
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

namespace {

// Runs the strip that belongs to a real MainForm, with the form's own hooks, so saving, moving,
// scrolling and drawing go through the window's code. The strip is the model; the
// ThumbnailStripView found in the form draws it and passes clicks on to it.
class MainFormStripTest : public StoreFixture
{
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        form = std::make_unique<MainForm>();
        // Stopped so that the form's timed work does not run in between the steps of a test.
        form->Timer1->stop();
        form->StatusImagesTitle = "Images";
        form->resize(1200, 800);
        // The window has to be shown, since in Qt isVisible() is false for the children of a
        // hidden window.
        form->show();
        // Stays null when the form has no such child, which is why the tests assert view before
        // they use it.
        view = form->findChild<ThumbnailStripView *>();
    }
    void TearDown() override
    {
        // The form goes first, while the shared viewer state and the database it may still use are
        // there.
        form.reset();
        Viewer().reset();
        DatabaseFixture::TearDown();
    }
    QString stored(const QString &uid)
    {
        LibImagePtr img = makePixels(40, 30);
        img->setSopInstanceUid(uid);
        img->setStudyInstanceUid("1.2.9");
        img->setPatientID("P7");
        img->setPatientName("Miller^Rex");
        img->AddAttribute(DisplayStateTag::Group, DisplayStateTag::OriginalMarker, QStringLiteral("Original"));
        return storeImage(img, 200);
    }
    std::unique_ptr<MainForm> form;
    ThumbnailStripView *view = nullptr;
};

TEST_F(MainFormStripTest, ClickOnAThumbnailSavesTheShownImageWithItsNewStateFirst)
{
    ThumbnailStrip *strip = form->Strip;
    ASSERT_TRUE(strip);
    ASSERT_TRUE(view);
    EXPECT_EQ(StudyStrip::current(), strip);
    strip->CreateThumbnailImage(stored("1.2.4.1"));
    strip->CreateThumbnailImage(stored("1.2.4.2"));
    ASSERT_EQ(form->DV[0]->ViewerImages().ItemCount(), 1);
    EXPECT_EQ(form->StatusText(2), "2 Images");

    // The drawing: entries at their twips places, 15 to the pixel, and the frame over the second.
    ASSERT_TRUE(view->ImgPrev(2));
    EXPECT_TRUE(view->ImgPrev(2)->isVisible());
    EXPECT_FALSE(view->ImgPrev(0)->isVisible());
    // Entry 2 lies at 1570 twips, and 1570 / 15 = 104.67 is rounded to 105. The side of 89 pixels
    // is 1335 twips.
    EXPECT_EQ(view->ImgPrev(2)->geometry(), QRect(14, 105, 89, 89));
    EXPECT_TRUE(view->lblOrg(2)->isVisible());
    EXPECT_EQ(view->lblOrg(2)->text(), "OI");
    EXPECT_TRUE(view->Shape1()->isVisible());
    EXPECT_EQ(view->Shape1()->geometry(), view->ImgPrev(2)->geometry());
    // No Images row was made for these two images, so the frame has the colour for images that are
    // not archived.
    EXPECT_TRUE(view->Shape1()->styleSheet().contains("rgb(68,68,255)"));

    // The shown image is turned; a click on the first thumbnail stores that before loading.
    form->DV[0]->ViewerCurrentImage()->setDisplayRotation(1);
    // The click goes to the widget and is handled before the call returns, so the results can be
    // checked at once.
    QTest::mouseClick(view->ImgPrev(1), Qt::LeftButton);
    EXPECT_EQ(strip->ViewerEntryIndex, 1);
    ASSERT_TRUE(form->DV[0]->ViewerCurrentImage());
    EXPECT_EQ(form->DV[0]->ViewerCurrentImage()->SopInstanceUid(), "1.2.4.1");
    EXPECT_TRUE(AppState().PendingMoveSource.isEmpty());
    EXPECT_TRUE(AppState().PendingMoveTarget.isEmpty());
    EXPECT_TRUE(QDir(folder->file("Export")).entryList(QDir::Files).isEmpty());
    LibImage back;
    back.ReadFile(store + "1.2.4.2.dcm");
    EXPECT_EQ(back.FindAttribute(DisplayStateTag::Group, DisplayStateTag::RotateState).toInt(), 1);
    EXPECT_EQ(view->Shape1()->geometry(), view->ImgPrev(1)->geometry());

    // The send mark box sets the model's mark.
    view->chkSend(2)->setChecked(false);
    EXPECT_FALSE(strip->entryMarked(2));
    view->chkSend(2)->setChecked(true);
    EXPECT_TRUE(strip->entryMarked(2));

    // Right button: the pop-up menu opens, not modally; the viewer keeps its image.
    QTest::mouseClick(view->ImgPrev(2), Qt::RightButton);
    EXPECT_EQ(strip->ClickedPreviewIndex, 2);
    // Reached only because the menu does not block: a modal one would hold the mouse click above
    // until somebody closed it.
    EXPECT_TRUE(form->PreviewPopup->isVisible());
    form->PreviewPopup->hide();
    EXPECT_EQ(form->DV[0]->ViewerCurrentImage()->SopInstanceUid(), "1.2.4.1");

    // New Study empties the strip and the viewer.
    form->cmdNewStudy->click();
    EXPECT_EQ(strip->entryCount(), 1);
    EXPECT_EQ(form->DV[0]->ViewerImages().ItemCount(), 0);
    EXPECT_EQ(form->StatusText(2), "");
    EXPECT_EQ(form->Scrollbar1->maximum(), 0);
    EXPECT_EQ(form->PicturePreview1->y(), 0);
}

TEST_F(MainFormStripTest, ScrollBarAndStripFollowTheModelAndTheWatcherWaitsWhileTheStripChanges)
{
    ThumbnailStrip *strip = form->Strip;
    ASSERT_TRUE(strip && view && Imports().StripOrViewerBusy);
    bool watcherWaited = false;
    // A copy of the form's own hook, taken before it is replaced. Calling the hook through the
    // strip from inside the new one would call itself without end.
    const auto save = strip->hooks.SaveCurrentImage;
    strip->hooks.SaveCurrentImage = [&](const QString &folder) {
        // Asked in the middle of a save, where an import would find the strip and the viewer half
        // changed. The answer has to be yes here and no again after the loop.
        watcherWaited = Imports().StripOrViewerBusy();
        return save(folder);
    };
    // The twelfth entry lies at 135 + 11 * 1435 = 15920 twips. The form is sized to 800 pixels, or
    // 12000 twips, so the strip has to scroll.
    for (int k = 1; k <= 12; ++k)
        strip->CreateThumbnailImage(stored(QStringLiteral("1.2.4.%1").arg(k)));
    EXPECT_TRUE(watcherWaited);
    EXPECT_FALSE(Imports().StripOrViewerBusy());

    // The strip's container is the window's PicturePreview: the range is its overflow.
    const int container = int(PixelsToTwips(form->PicturePreview->height()));
    // Adding 2 before dividing by 3 rounds the range up, so the last twips of the strip can be
    // reached.
    EXPECT_EQ(strip->ScrollMax(), std::max(0, (strip->StripHeight() - container + 2) / 3));
    EXPECT_EQ(form->Scrollbar1->maximum(), strip->ScrollMax());
    EXPECT_EQ(form->Scrollbar1->value(), strip->ScrollMax());
    EXPECT_EQ(form->PicturePreview1->y(), TwipsToPixels(strip->StripTop()));
    EXPECT_EQ(form->PicturePreview1->height(), TwipsToPixels(strip->StripHeight()));
    // The newest entry is in view.
    const QRect last = view->ImgPrev(12)->geometry().translated(form->PicturePreview1->pos());
    // The entry's place is relative to PicturePreview1, which has moved up by the scroll. Only
    // after adding that widget's position can it be compared with the container's height.
    EXPECT_LE(last.bottom(), form->PicturePreview->height());

    // The scroll bar moves the strip; the touch button steps by 500.
    form->Scrollbar1->setValue(0);
    EXPECT_EQ(strip->ScrollValue(), 0);
    EXPECT_EQ(form->PicturePreview1->y(), 0);
    form->cmdTouchPreviewDown->click();
    EXPECT_EQ(strip->ScrollValue(), std::min(500, strip->ScrollMax()));
    EXPECT_EQ(form->Scrollbar1->value(), strip->ScrollValue());
}

} // namespace

// Deleting an image removes its files and its row but leaves it in the viewer and the strip. The
// save that normally comes before a click or a removal would then write the file back, and this
// test checks that it does not.
TEST_F(MainFormStripTest, AnImageDeletedWhileShownIsNotWrittenBackByAClickOrARemoval)
{
    ThumbnailStrip *strip = form->Strip;
    ASSERT_TRUE(strip && view);
    for (const char *uid : {"1.2.6.1", "1.2.6.2", "1.2.6.3"}) {
        // The row goes in before the entry is made, so that each image exists both in the database
        // and in the store, as deleteImage expects to find it.
        exec("INSERT INTO Images (InstanceUID, FKeyPatID1) VALUES (?, 'P7')", {QString(uid)});
        strip->CreateThumbnailImage(stored(uid));
    }
    ASSERT_TRUE(ImageDatabase::instance().open());
    // A failed ASSERT in here leaves only the lambda, and the test itself runs on to its next
    // line.
    auto deleteShown = [&](const QString &uid) {
        ASSERT_EQ(form->DV[0]->ViewerCurrentImage()->SopInstanceUid(), uid);
        // Gives the shown image an unsaved change, so that there is something a save would want to
        // write.
        form->DV[0]->ViewerCurrentImage()->setDisplayRotation(1);
        StoredImages::Error error;
        ASSERT_TRUE(StoredImages::deleteImage(uid, store, &error)) << error.text.toStdString();
    };

    // The last one is shown; the clean-up deletes it; a click on another thumbnail loads that one.
    deleteShown("1.2.6.3");
    QTest::mouseClick(view->ImgPrev(1), Qt::LeftButton);
    EXPECT_EQ(form->DV[0]->ViewerCurrentImage()->SopInstanceUid(), "1.2.6.1");
    EXPECT_FALSE(QFileInfo::exists(store + "1.2.6.3.dcm"));
    EXPECT_FALSE(QFileInfo::exists(store + "1.2.6.3.jpg"));

    // The first one is deleted while shown, then removed from the strip.
    deleteShown("1.2.6.1");
    // Set directly and not by a click, so nothing is loaded or saved before the removal itself
    // runs.
    strip->ClickedPreviewIndex = 1;
    strip->PreviewPopupDelete_Click();
    EXPECT_FALSE(QFileInfo::exists(store + "1.2.6.1.dcm"));
    EXPECT_TRUE(QDir(folder->file("Export")).entryList(QDir::Files).isEmpty());
    // Hidden files are listed too, so a leftover of either kind would show. Only the files of the
    // second image may remain, and the query below expects the same of the rows.
    EXPECT_EQ(QDir(store).entryList(QDir::Files | QDir::Hidden), (QStringList{"1.2.6.2.dcm", "1.2.6.2.jpg"}));
    EXPECT_EQ(column("SELECT InstanceUID FROM Images"), QStringList{"1.2.6.2"});
}
