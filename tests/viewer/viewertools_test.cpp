#include "acquisition/currentstudy.h"
#include "core/appstate.h"
#include "core/settings.h"
#include "database/studystrip.h"
#include "platform/dicomviewer.h"
#include "platform/libimage.h"
#include "tests/support/testenv.h"
#include "tests/viewer/panelimages.h"
#include "tests/viewer/shownimages.h"
#include "viewer/viewertools.h"
#include <QDate>
#include <dcmtk/dcmdata/dctk.h>
#include <QDir>
#include <QLocale>
#include <gtest/gtest.h>

namespace {

// A strip of stored files, some hidden (a removed entry stays, hidden).
class StandInStrip : public StudyStrip
{
public:
    std::vector<QString> paths{QString()}; // entry 0: the hidden template
    std::vector<bool> visible{false};

    // Counts the template too, so a strip with ten files reports 11 entries and the files have the
    // indexes 1 to 10.
    int entryCount() const override { return int(paths.size()); }
    // The range check goes by paths, but the flag is read from visible, so both vectors must have
    // the same length. A path added without its flag would make this read past the end of visible.
    bool entryVisible(int index) const override { return index >= 0 && index < entryCount() && visible[size_t(index)]; }
    QString entryPath(int index) const override { return index >= 0 && index < entryCount() ? paths[size_t(index)] : QString(); }
    void CreateThumbnailImage(const QString &) override {}
    // Gives the template's index for every name, so a test chooses its start entry by setting
    // CurrentPreviewIndex itself.
    int findEntryByFileName(const QString &) const override { return 0; }
    void setClickedPreviewIndex(int) override {}
    void PreviewPopupDelete_Click() override {}
    void setMultiOpenInProgress(bool) override {}
};

// Fixture with one active viewer. The layout tests rely on it being 600 pixels high: one row gives
// a cell height of 600, two rows give 300.
struct ViewerToolsTest : ::testing::Test
{
    TempProgramFolder folder{false};
    DicomViewer viewer;

    // Each test gets a new, empty store, so positions and the current item do not carry over.
    void SetUp() override { MakeActiveViewer(viewer, std::make_shared<ImageStateStore>()); }
    void TearDown() override
    {
        // The strip is a local of the test body and is already destroyed here, so the shared
        // pointer to it must be dropped before anything else asks for the current strip.
        StudyStrip::setCurrent(nullptr);
        // Runs while the viewer member still exists, because gtest calls TearDown before it
        // destroys the fixture.
        Viewer().reset();
        QLocale::setDefault(QLocale::c());
    }

    // Writes a panel image to the temporary folder and returns its path. The uid is also the file
    // name, so two images of one test need different uids. The edit callback runs before
    // WriteFile, so whatever it sets ends up in the file and has to come back through the load.
    QString writeImage(const QString &uid, const std::function<void(LibImage &)> &edit = {})
    {
        LibImagePtr img = makePanelImage(uid);
        if (edit)
            edit(*img);
        const QString path = folder.file(uid + ".dcm");
        img->WriteFile(path);
        return path;
    }
};

} // namespace

// Cells count from 1 and fill row by row. With 3 columns, items 5 to 9 are five items: the last
// one is 4 places after the first, so its column is 4 % 3 + 1 = 2 and its row 4 / 3 + 1 = 2.
TEST(ViewerGeometry, GridCellOfTheLastItem)
{
    struct Case { qint32 columns, first, last, column, row; };
    const Case cases[] = {
        {2, 1, 1, 1, 1}, {2, 1, 2, 2, 1}, {2, 1, 3, 1, 2}, {2, 1, 4, 2, 2},
        {3, 5, 9, 2, 2}, {1, 1, 4, 1, 4}, {4, 3, 3, 1, 1},
        {2, 3, 2, 0, 1}, // last before first
        {0, 1, 1, 1, 2}, // no columns: every move goes to the next row
    };
    for (const Case &c : cases) {
        const auto cell = ViewerTools::GetGridCell(c.columns, c.first, c.last);
        EXPECT_EQ(cell.column, c.column) << c.columns << " " << c.first << " " << c.last;
        EXPECT_EQ(cell.row, c.row) << c.columns << " " << c.first << " " << c.last;
    }
}

// A half goes to the even neighbour: 601 / 2 = 300.5 gives 300, while 603 / 2 = 301.5 gives 302.
// Rounding halves up would fail the first and cutting them off the second. Zero rows give height 0
// instead of a division by zero.
TEST(ViewerGeometry, CellHeightRoundsHalvesToEven)
{
    struct Case { int height, rows, pixels; };
    const Case cases[] = {{600, 1, 600}, {600, 2, 300}, {601, 2, 300}, {603, 2, 302}, {599, 2, 300}, {100, 3, 33},
                          {600, 0, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(ViewerTools::CellHeightPixels(c.height, c.rows), c.pixels) << c.height << "/" << c.rows;
}

// The layout arguments are rows, then columns: (1, 2) makes two cells of the full 600 pixels,
// where (2, 1) would halve the height.
TEST_F(ViewerToolsTest, LayoutCellCountAndSelection)
{
    ViewerTools::SetViewerLayout(2, 2);
    EXPECT_EQ(ViewerTools::GetCellCount(), 4);
    EXPECT_EQ(ViewerTools::GetCellHeightPixels(), 300);
    ViewerTools::SetViewerLayout(1, 2);
    EXPECT_EQ(ViewerTools::GetCellCount(), 2);
    EXPECT_EQ(ViewerTools::GetCellHeightPixels(), 600);

    viewer.ViewerImages().Add(makePanelImage("1.1"));
    viewer.ViewerImages().Add(makePanelImage("1.2"));
    viewer.ViewerImages().Add(makePanelImage("1.3"));
    ViewerTools::SelectImage(2);
    EXPECT_EQ(viewer.CurrentIndex(), 2);
    // Image positions run from 1 to the item count. With three images, 0 and 4 are both outside,
    // and the selection stays on 2.
    ViewerTools::SelectImage(0);
    EXPECT_EQ(viewer.CurrentIndex(), 2);
    ViewerTools::SelectImage(4);
    EXPECT_EQ(viewer.CurrentIndex(), 2);
    ViewerTools::SelectImage(3);
    EXPECT_EQ(viewer.CurrentIndex(), 3);
}

// The first call on an empty viewer creates a blank image and pins it. From then on that same
// object is returned until CurrentImage is assigned or the viewer is cleared.
TEST_F(ViewerToolsTest, CurrentImageOfAnEmptyViewerIsABlankImageFromThenOn)
{
    const LibImagePtr blank = ViewerTools::GetCurrentImage();
    ASSERT_TRUE(blank);
    EXPECT_FALSE(blank->HasPixelData());
    EXPECT_TRUE(Viewer().CurrentImagePinned);

    // Loaded images do not change it; the handlers set CurrentImage.
    viewer.ViewerImages().Add(makePanelImage("1.1"));
    EXPECT_EQ(ViewerTools::GetCurrentImage(), blank);
    Viewer().CurrentImage = viewer.ViewerCurrentImage();
    EXPECT_EQ(ViewerTools::GetCurrentImage(), viewer.ViewerCurrentImage());

    // Cleared: empty, and callers check for that.
    ViewerTools::ClearViewer();
    EXPECT_EQ(viewer.ViewerImages().ItemCount(), 0);
    EXPECT_EQ(ViewerTools::GetCurrentImage(), nullptr);
    EXPECT_EQ(ViewerTools::GetImageStateStore(), nullptr);
}

// Positions in the store count from 1 and are separate from the strip index an item carries: the
// item at position 2 here has index 4. FirstIndex is 0 for an empty store and 1 otherwise, and a
// position outside the range gives null.
TEST_F(ViewerToolsTest, StoreCountsFromOne)
{
    ImageStateStore store;
    EXPECT_EQ(store.FirstIndex(), 0);
    EXPECT_EQ(store.Item(1), nullptr);
    auto labels = std::make_shared<LibLabelList>();
    ImageStateItem *a = store.Add(3, 400, 200, 1, 2, 0.5, labels);
    store.Add(4, 500, 250, 0, 0, 1.0, nullptr);
    EXPECT_EQ(store.FirstIndex(), 1);
    EXPECT_EQ(store.Count(), 2);
    EXPECT_EQ(store.Item(1), a);
    EXPECT_EQ(store.Item(2)->index, 4);
    EXPECT_EQ(store.Item(0), nullptr);
    EXPECT_EQ(store.Item(3), nullptr);
    // Adding items does not make one of them current. CurrentItem stays null until SetCurrentIndex
    // is called.
    EXPECT_EQ(store.CurrentItem(), nullptr);
    store.SetCurrentIndex(2);
    EXPECT_EQ(store.CurrentItem()->Level, 250);
    EXPECT_EQ(a->Labels, labels);
}

// With entry 5 hidden and the start at 3, four cells take the entries 3, 4, 6 and 7. A hidden
// entry costs no cell; the next visible one moves up into its place.
TEST_F(ViewerToolsTest, FourPanesLoadTheVisibleEntriesFromTheCurrentOneOn)
{
    StandInStrip strip;
    for (int i = 1; i <= 10; ++i) {
        strip.paths.push_back(writeImage(QStringLiteral("1.9.%1").arg(i), [i](LibImage &img) {
            img.AddAttribute(0x0020, 0x0013, i);
            img.AddAttribute(DisplayStateTag::Group, DisplayStateTag::RotateState, i % 4);
            if (i == 4) {
                // A peer's text in place of a number: skipped, the rest of the state and the load go on.
                img.dataset()->putAndInsertString(DcmTag(0x0019, 0x0022, EVR_LO), "quarter");
                img.AddAttribute(DisplayStateTag::Group, DisplayStateTag::FlipState, 1);
            }
        }));
        // Pushed once per path, which keeps the two vectors equally long.
        strip.visible.push_back(i != 5);
    }
    StudyStrip::setCurrent(&strip);
    AppState().ViewerPaneCount = 4;
    ViewerTools::SetViewerLayout(2, 2);
    // The start entry is given twice, as this index and as the path passed to LoadImages2, and the
    // two must name the same file.
    Viewer().CurrentPreviewIndex = 3;

    ViewerTools::LoadImages2(strip.paths[3]);

    // As many as the four cells show: the entries after them are not read.
    const LibImageList &images = viewer.ViewerImages();
    ASSERT_EQ(images.ItemCount(), 4);
    const ImageStateStorePtr store = ViewerTools::GetImageStateStore();
    ASSERT_TRUE(store);
    ASSERT_EQ(store->Count(), 4);
    const int expected[] = {3, 4, 6, 7};
    for (int k = 1; k <= 4; ++k) {
        const int entry = expected[k - 1];
        EXPECT_EQ(images.ItemAt(k)->SopInstanceUid(), QStringLiteral("1.9.%1").arg(entry));
        EXPECT_EQ(store->Item(k)->index, entry);
        // Store item and image share one label list, so a text changed through the store shows on
        // the picture.
        EXPECT_EQ(store->Item(k)->Labels, images.ItemAt(k)->Labels());
        EXPECT_EQ(images.ItemAt(k)->DisplayRotation(), entry == 4 ? 0 : entry % 4) << "private rotation applied";
        EXPECT_EQ(images.ItemAt(k)->DisplayFlip(), entry == 4 ? 1 : 0);
        EXPECT_EQ(images.ItemAt(k)->Labels()->Item(15)->Text, QStringLiteral("Image # %1").arg(entry));
    }
    // The load leaves the first picture current in the viewer and in the store, whichever strip
    // entry it came from.
    EXPECT_EQ(viewer.CurrentIndex(), 1);
    EXPECT_TRUE(store->CurrentItem() && store->CurrentItem()->FitPending);
    EXPECT_EQ(Viewer().WLLabelIndex, 10);
    EXPECT_EQ(Viewer().ZoomLabelIndex, 8);
    EXPECT_EQ(Viewer().RulerLabelIndex, 18);
    EXPECT_TRUE(viewer.AutoRedraw());
}

// The layout has two cells for three entries, so the count tells stopping from skipping: if the
// load passed over the missing file, 1.8.3 would fill the second cell and the count would be 2.
// The tail of the load, which sets the label indexes and turns redrawing on again, must run after
// a failure as well.
TEST_F(ViewerToolsTest, AMissingFileStopsTheLoadKeepsWhatWasLoadedAndRedrawsAgain)
{
    StandInStrip strip;
    strip.paths.push_back(writeImage("1.8.1"));
    strip.paths.push_back(folder.file("missing.dcm"));
    strip.paths.push_back(writeImage("1.8.3"));
    // Replaces the whole vector, so it needs one flag for the template and one for each of the
    // three files.
    strip.visible = {false, true, true, true};
    StudyStrip::setCurrent(&strip);
    AppState().ViewerPaneCount = 2;
    ViewerTools::SetViewerLayout(1, 2);
    Viewer().CurrentPreviewIndex = 1;
    ViewerTools::LoadImages2(strip.paths[1]);
    EXPECT_EQ(viewer.ViewerImages().ItemCount(), 1);
    EXPECT_TRUE(viewer.AutoRedraw());
    EXPECT_EQ(Viewer().WLLabelIndex, 10);
}

// Values from the private tags go to the slider and the exposure text through callbacks in
// Viewer(). A missing or unreadable value leaves both as they were, and a value above the slider
// maximum is cut to it.
TEST_F(ViewerToolsTest, PrivateValuesThatDoNotFitAreSkippedOrClamped)
{
    int slider = -1;
    QString exi = "unchanged";
    // Both callbacks capture locals by reference, so nothing may call them once the test body has
    // ended.
    Viewer().SetSliderValue = [&](int v) { slider = v; };
    Viewer().SetExposureText = [&](const QString &t) { exi = t; };
    ViewerTools::SetSliderMaximum(4096);

    LibImagePtr img = makePanelImage("1.7.1");
    img->AddAttribute(0x0018, 0x1405, QStringLiteral("250"));
    ViewerTools::ApplyPixelRange(*img); // no (0019,0025): nothing changes
    EXPECT_EQ(slider, -1);
    EXPECT_EQ(exi, "unchanged");

    img->AddAttribute(DisplayStateTag::Group, DisplayStateTag::PixelRange, QStringLiteral("65535"));
    ViewerTools::ApplyPixelRange(*img);
    // 65535 is cut to the maximum of 4096 set above. The exposure text comes from (0018,1405), but
    // it is set only together with a usable pixel range.
    EXPECT_EQ(slider, 4096);
    EXPECT_EQ(exi, "EXI: 250");

    img->AddAttribute(DisplayStateTag::Group, DisplayStateTag::PixelRange, QStringLiteral("not a number"));
    // Back to a value the slider cannot be given here, so that a call would show. The exposure
    // text keeps its value from the step before.
    slider = -1;
    ViewerTools::ApplyPixelRange(*img);
    EXPECT_EQ(slider, -1);
    EXPECT_EQ(exi, "EXI: 250");

    img->AddAttribute(DisplayStateTag::Group, DisplayStateTag::RotateState, 3);
    img->AddAttribute(DisplayStateTag::Group, DisplayStateTag::FlipState, 2);
    ViewerTools::ApplyPrivateDisplayState(*img);
    EXPECT_EQ(img->DisplayRotation(), 3);
    EXPECT_EQ(img->DisplayFlip(), 2);
    ViewerTools::SetSliderMaximum(0);
}

// Other code finds overlay labels by position, so the order of the 18 labels is fixed: 8 is the
// zoom, 10 the window, 17 the ruler and 18 its text. Inserting a label in the middle would shift
// all those after it.
TEST_F(ViewerToolsTest, OverlayLabelTexts)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Settings().VerticalRuler = false;
    Viewer().OverlayLabelsVisible = true;
    struct Case { QString name, label1; QString marker, label11; };
    // Carets in a name become blanks and blanks at the ends go away: "DOE^^" gives "DOE" and
    // "^ANNA^B" gives "ANNA B". An empty marker means that the tag is not written at all, which
    // must give an empty label 11.
    const Case cases[] = {
        {"DOE^JOHN", "DOE JOHN", "Original", "ORIGINAL"},
        {"DOE^^", "DOE", "", ""},
        {"^ANNA^B", "ANNA B", "Derived", "DERIVED"},
    };
    for (const Case &c : cases) {
        LibImagePtr img = makePanelImage("1.6.1", 120, 80);
        img->setPatientName(c.name);
        img->setPatientBirthDate("19800314");
        img->setPatientSex("F");
        if (!c.marker.isEmpty())
            img->AddAttribute(DisplayStateTag::Group, DisplayStateTag::OriginalMarker, c.marker);
        img->AddAttribute(0x0008, 0x1030, QStringLiteral("left^fore leg"));
        img->AddAttribute(0x0008, 0x0020, QStringLiteral("20240102"));
        img->AddAttribute(0x0008, 0x0030, QStringLiteral("101500"));
        img->AddAttribute(0x0008, 0x0060, QStringLiteral("DX"));
        img->AddAttribute(0x0008, 0x0080, QStringLiteral("Clinic"));
        img->AddAttribute(0x0020, 0x0013, 7);
        // Fractions on purpose: the label shows whole numbers, rounded and not cut, so 2001.6
        // becomes 2002 and 1000.4 becomes 1000.
        img->setWindowCenter(1000.4);
        img->setWindowWidth(2001.6);
        ViewerTools::CreateOverlayLabels(img);
        const LibLabelListPtr l = img->Labels();
        ASSERT_EQ(l->Count(), 18);
        EXPECT_EQ(Viewer().RulerLabelIndex, 18);
        EXPECT_EQ(l->Item(1)->Text, c.label1);
        EXPECT_EQ(l->Item(2)->Text, "P1");
        // The birth date follows the default locale, set to German above, while the study date and
        // time in labels 6 and 7 stay as stored.
        EXPECT_EQ(l->Item(3)->Text, QLocale().toString(QDate(1980, 3, 14), QLocale::ShortFormat));
        EXPECT_EQ(l->Item(4)->Text, "F");
        EXPECT_EQ(l->Item(5)->Text, "left fore leg");
        EXPECT_EQ(l->Item(6)->Text, "20240102");
        EXPECT_EQ(l->Item(7)->Text, "101500");
        EXPECT_TRUE(l->Item(8)->Text.endsWith(" %"));
        EXPECT_EQ(l->Item(9)->Text, "120 x 80");
        EXPECT_EQ(l->Item(10)->Text, "W: 2002 L: 1000");
        EXPECT_EQ(l->Item(11)->Text, c.label11);
        EXPECT_EQ(l->Item(12)->Text, "");
        EXPECT_EQ(l->Item(13)->Text, "DX");
        EXPECT_EQ(l->Item(14)->Text, "Clinic");
        EXPECT_EQ(l->Item(15)->Text, "Image # 7");
        EXPECT_EQ(l->Item(16)->Text, "");
        // Positions for a 600-pixel cell: bottom rows and the ruler.
        EXPECT_EQ(l->Item(9)->Top, 510);
        EXPECT_EQ(l->Item(16)->Top, 555);
        EXPECT_EQ(l->Item(5)->Alignment, LibLabel::AlignRight);
        EXPECT_EQ(l->Item(17)->LabelType, LibLabel::RulerLabel);
        // The ruler takes 40 percent of the cell and is centred: 600 * 0.4 = 240, and (600 - 240)
        // / 2 = 180. Its text sits 40 pixels above, at 140.
        EXPECT_EQ(l->Item(17)->Height, 240);
        EXPECT_EQ(l->Item(17)->Top, 180);
        EXPECT_EQ(l->Item(18)->Top, 140);
        EXPECT_EQ(l->Item(18)->FontSize, 12);
        EXPECT_TRUE(l->Item(1)->Visible);
        EXPECT_FALSE(l->Item(17)->Visible) << "ruler hidden without VerticalRuler";
        EXPECT_FALSE(l->Item(18)->Visible);
    }
}

// The layout change has to reach labels that already exist, on images already in the viewer.
// Bottom rows keep their distance from the lower edge: 300 - 90 = 210 and 300 - 45 = 255. The
// ruler is sized again from the new height, 300 * 0.4 = 120, while the top label stays at 0.
TEST_F(ViewerToolsTest, LayoutChangeMovesTheBottomRowsAndTheRuler)
{
    Settings().VerticalRuler = true;
    LibImagePtr img = makePanelImage("1.5.1");
    // Without a pixel spacing the ruler text would be empty and the check for " mm" would fail.
    img->AddAttribute(0x0028, 0x0030, QStringLiteral("0.139\\0.139"));
    viewer.ViewerImages().Add(img);
    ViewerTools::CreateOverlayLabels(img);
    ViewerTools::SetViewerLayout(2, 2); // cell height 300
    const LibLabelListPtr l = img->Labels();
    EXPECT_EQ(l->Item(9)->Top, 210);
    EXPECT_EQ(l->Item(13)->Top, 210);
    EXPECT_EQ(l->Item(12)->Top, 255);
    EXPECT_EQ(l->Item(17)->Height, 120);
    EXPECT_EQ(l->Item(17)->Top, 90);
    EXPECT_EQ(l->Item(18)->Top, 50);
    EXPECT_TRUE(l->Item(18)->Text.endsWith(" mm"));
    EXPECT_EQ(l->Item(1)->Top, 0);
}

TEST(ViewerRuler, TextFollowsSpacingZoomAndLocale)
{
    struct Case { QLocale::Language language; int height; double zoom; QString spacing, text; };
    const Case cases[] = {
        {QLocale::English, 240, 0.25, "0.139", "133.44 mm"},
        {QLocale::German, 240, 0.25, "0.139", "133,44 mm"},
        {QLocale::German, 240, 0.25, "0.139\\0.140", "133,44 mm"},
        {QLocale::English, 200, 1.0, "0.1", "20 mm"},
        {QLocale::English, 10000, 0.5, "0.5", "10000 mm"}, // no group separator
        {QLocale::English, 240, 0.25, "", ""},
        {QLocale::English, 240, 0.25, "abc", ""},
        {QLocale::English, 240, 0.0, "0.139", ""},
    };
    for (const Case &c : cases) {
        QLocale::setDefault(QLocale(c.language));
        EXPECT_EQ(ViewerTools::RulerText(c.height, c.zoom, c.spacing), c.text) << c.spacing.toStdString();
    }
    // There is no fixture here to restore the locale, so the test does it itself.
    QLocale::setDefault(QLocale::c());
    EXPECT_DOUBLE_EQ(ViewerTools::RoundTo2Decimals(2.345), 2.35);
    EXPECT_DOUBLE_EQ(ViewerTools::RoundTo2Decimals(-1.234), -1.23);
    EXPECT_DOUBLE_EQ(ViewerTools::RoundTo2Decimals(133.44), 133.44);
}

// UpdateWindowLevelLabels leaves the texts alone until InitLabelDefaults has run. After that it
// writes the window to label 10 and the zoom to label 8 as a whole percentage: 0.456 gives "46 %".
TEST_F(ViewerToolsTest, WindowLevelLabelsWaitForTheFirstLoad)
{
    auto labels = std::make_shared<LibLabelList>();
    // The full set of 18 is needed because the update picks its labels by position.
    for (int i = 0; i < 18; ++i)
        labels->Add(ViewerLabels::CreateTextLabel("x", 0, 0, true, 0, 0));
    ImageStateItem entry;
    entry.Width = 400;
    entry.Level = -20;
    entry.Zoom = 0.456;
    entry.Labels = labels;
    ViewerTools::UpdateWindowLevelLabels(entry);
    EXPECT_EQ(labels->Item(10)->Text, "x");
    EXPECT_EQ(labels->Item(8)->Text, "x");
    ViewerTools::InitLabelDefaults();
    ViewerTools::UpdateWindowLevelLabels(entry);
    EXPECT_EQ(labels->Item(10)->Text, "W: 400 L: -20");
    EXPECT_EQ(labels->Item(8)->Text, "46 %");
    EXPECT_EQ(labels->Item(1)->FontSize, 10);
}
