// The viewer as the radiographer uses it, through the main window: edits in any pane reach the
// stored files, the ruler reads true after every command, the panes follow the window's size.
#include "acquisition/currentstudy.h"
#include "acquisition/importservices.h"
#include "core/appstate.h"
#include "app/mainform.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "database/currentpatient.h"
#include "database/imagedatabase.h"
#include "database/messageboxes.h"
#include "database/thumbnailstrip.h"
#include "platform/dicomviewer.h"
#include "platform/labelpainter.h"
#include "platform/libimage.h"
#include "tests/support/testenv.h"
#include "tests/support/testboxes.h"
#include "tests/support/testimages.h"
#include "viewer/imageinfocontrols.h"
#include "viewer/viewertools.h"
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTimer>
#include <QToolBar>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// The main window with its services and database, and a study of stored images in its strip.
struct PanesTest : ::testing::Test
{
    TempProgramFolder folder;
    AnsweringBoxes boxes{MessageBoxes::Answer::Yes};
    std::unique_ptr<MainForm> form;
    QString storage;

    void SetUp() override
    {
        MessageBoxes::setStandIn(&boxes);
        Settings() = ProgramSettings();
        storage = folder.file("dcmimg") + "/";
        QDir().mkpath(storage);
        Settings().ImageStorageDir = storage;
        Settings().VerticalRuler = true;
        ASSERT_TRUE(FreshProgramState());
        form = std::make_unique<MainForm>();
        form->Timer1->stop();
        form->DV[0]->resize(800, 600);
    }
    void TearDown() override
    {
        form.reset();
        EndProgramState();
        AppState().ViewerPaneCount = 1;
    }

    DicomViewer &viewer() { return *form->DV[0]; }
    ThumbnailStrip &strip() { return *form->Strip; }

    // n stored images 1.2.40.<k> of one study (k = 1..n), entered into the strip in order.
    // value(k, x, y): the pixel values of image k (a gradient when not given); extra: more
    // attributes of image k.
    void addStudy(int n, int w = 64, int h = 48, const QString &spacing = "0.25\\0.125",
                  const std::function<quint16(int, int, int)> &value = {},
                  const std::function<void(LibImage &, int)> &extra = {})
    {
        for (int k = 1; k <= n; ++k) {
            auto img = std::make_shared<LibImage>();
            img->SetPixels(GreyPixels(w, h, 12, [&](int x, int y) {
                return value ? value(k, x, y) : quint16((x * 50 + y * 20 + k * 100) % 4000);
            }));
            img->AddAttribute(0x0008, 0x0016, QStringLiteral("1.2.840.10008.5.1.4.1.1.1.1"));
            img->setSopInstanceUid(QStringLiteral("1.2.40.%1").arg(k));
            img->setStudyInstanceUid(QStringLiteral("1.2.40"));
            img->setSeriesInstanceUid(QStringLiteral("1.2.40.0"));
            img->setPatientName(QStringLiteral("DOE^JOHN"));
            img->setPatientID(QStringLiteral("P40"));
            img->AddAttribute(0x0020, 0x0013, k);
            img->AddAttribute(0x0028, 0x0030, spacing);
            img->AddAttribute(0x0028, 0x1050, 2000);
            img->AddAttribute(0x0028, 0x1051, 4000);
            if (extra)
                extra(*img, k);
            const QString path = storage + img->SopInstanceUid() + ".dcm";
            img->WriteFile(path, true);
            strip().CreateThumbnailImage(path);
        }
    }
    LibImagePtr stored(int k)
    {
        auto img = std::make_shared<LibImage>();
        img->ReadFile(storage + QStringLiteral("1.2.40.%1.dcm").arg(k));
        return img;
    }
    void layout(const char *key) { form->ToolbarButton(form->tbLayout, key)->trigger(); }
    void image(const char *key) { form->ToolbarButton(form->tbImage, key)->trigger(); }
    QPoint centreOfCell(int cell) { return viewer().CellRect(cell).center(); }
    void leftClick(QPoint p)
    {
        emit viewer().MouseDown(1, 0, p.x(), p.y());
        emit viewer().MouseUp(1, 0, p.x(), p.y());
    }
    // A window drag with the right button: 10 pixels to the right and 5 down.
    void windowDrag(QPoint p)
    {
        emit viewer().MouseDown(2, 0, p.x(), p.y());
        emit viewer().MouseMove(2, 0, p.x() + 10, p.y() + 5);
        emit viewer().MouseUp(2, 0, p.x() + 10, p.y() + 5);
    }
    // The window on the (offscreen) screen at a size; the viewer takes what its layout gives it.
    void showWindow(QSize size)
    {
        form->show();
        form->resize(size);
        QApplication::processEvents();
    }
    QString uidAt(int i) { return viewer().ViewerImages().ItemAt(i)->SopInstanceUid(); }

    // The ruler's text as its drawn length reads in the image's pixel spacing: the bar's height in
    // screen pixels over the zoom it is drawn at, in the spacing along the screen's vertical.
    QString expectedRuler(int i)
    {
        const LibImagePtr img = viewer().ViewerImages().ItemAt(i);
        const qint16 ri = Viewer().RulerLabelIndex;
        const double bar = ViewerTools::LabelAt(*img, ri - 1)->Height;
        const double zoom = viewer().TransformOf(i).zoom();
        const QStringList spacing = img->AttributeText(0x0028, 0x0030).split('\\');
        const double mm = spacing.value(img->DisplayRotation() % 2 == 1 ? 1 : 0).toDouble();
        const double length = std::floor(bar / zoom * mm * 100 + 0.5) / 100;
        return QLocale().toString(length, 'f', QLocale::FloatingPointShortest) + " mm";
    }
    QString rulerText(int i)
    {
        return ViewerTools::LabelAt(*viewer().ViewerImages().ItemAt(i), Viewer().RulerLabelIndex)->Text;
    }
};

} // namespace

// An edit in pane 2 (window and comment) and one in pane 1 reach their own stored files when
// another thumbnail is clicked; the pane clicked is the one the commands act on.
TEST_F(PanesTest, EditsOfEveryPaneAreStoredWhenTheirImagesLeaveTheViewer)
{
    addStudy(5);
    layout("disp4");
    strip().ImgPrev_MouseDown(1, 1, 0, 0, 0);
    ASSERT_EQ(viewer().ViewerImages().ItemCount(), 4);
    ASSERT_EQ(uidAt(2), "1.2.40.2");

    form->txtImageComment->setText("first pane");
    const QPoint pane2 = centreOfCell(1);
    windowDrag(pane2);
    EXPECT_EQ(viewer().ViewerCurrentImage()->SopInstanceUid(), "1.2.40.2");
    EXPECT_EQ(viewer().FirstShownIndex(), 1) << "the cells stay where they were";
    EXPECT_EQ(viewer().ImageIndexAt(pane2.x(), pane2.y()), 2);
    // The comment box now speaks of pane 2.
    EXPECT_EQ(form->txtImageComment->text(), "");
    form->txtImageComment->setText("  second pane ");
    // What a send or a derived copy takes of pane 2: its own window and comment, also into a copy
    // read from its file.
    LibImagePtr current;
    form->ImageInfo->UpdateDicomImages(current);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->SopInstanceUid(), "1.2.40.2");
    LibImagePtr fromFile = stored(2);
    form->ImageInfo->UpdateDicomImages(fromFile);
    EXPECT_EQ(fromFile->AttributeText(0x0028, 0x1051), "4010");
    EXPECT_EQ(fromFile->AttributeText(0x0020, 0x4000), "second pane");

    // Fit acts on the pane clicked, not on pane 1.
    image("zoomin");
    const double fittedPane1 = viewer().ViewerImages().ItemAt(1)->ActualZoom();
    form->mnuFit->trigger();
    EXPECT_NEAR(viewer().TransformOf(2).zoom(),
                ViewTransform::fitted(QSize(64, 48), 0, 0, viewer().CellRect(1)).zoom(), 1e-9);
    EXPECT_DOUBLE_EQ(viewer().ViewerImages().ItemAt(1)->ActualZoom(), fittedPane1);

    strip().ImgPrev_MouseDown(5, 1, 0, 0, 0);
    ASSERT_EQ(uidAt(1), "1.2.40.5");
    const LibImagePtr two = stored(2);
    EXPECT_EQ(two->AttributeText(0x0028, 0x1051), "4010") << "the window drag of pane 2";
    EXPECT_EQ(two->AttributeText(0x0028, 0x1050), "1995");
    EXPECT_EQ(two->AttributeText(0x0020, 0x4000), "second pane");
    const LibImagePtr one = stored(1);
    EXPECT_EQ(one->AttributeText(0x0028, 0x1051), "4000");
    EXPECT_EQ(one->AttributeText(0x0020, 0x4000), "first pane");
    EXPECT_TRUE(QDir(folder.file("Export")).entryList({"*.dcm"}, QDir::Files).isEmpty());
}

// A layout change reloads the panes from the entry on show; the rotation, window and comment given
// before it are stored first and come back.
TEST_F(PanesTest, LayoutChangeSavesTheShownImageFirst)
{
    addStudy(3);
    strip().ImgPrev_MouseDown(2, 1, 0, 0, 0);
    ASSERT_EQ(uidAt(1), "1.2.40.2");
    leftClick(centreOfCell(0));
    form->mnuLeft->trigger();
    windowDrag(centreOfCell(0));
    form->txtImageComment->setText("lateral");

    layout("disp2");
    ASSERT_EQ(viewer().ViewerImages().ItemCount(), 2);
    EXPECT_EQ(uidAt(1), "1.2.40.2");
    EXPECT_EQ(viewer().ViewerImages().ItemAt(1)->DisplayRotation(), 1);
    EXPECT_EQ(viewer().ViewerImages().ItemAt(1)->WindowWidth(), 4010);
    EXPECT_EQ(form->txtImageComment->text(), "lateral");
    EXPECT_EQ(stored(2)->AttributeText(0x0019, 0x0022), "1");

    // And again from two panes to four, after an edit of the second pane.
    windowDrag(centreOfCell(1));
    layout("disp4");
    EXPECT_EQ(viewer().ViewerImages().ItemCount(), 2) << "entries 2 and 3 from the one on show";
    EXPECT_EQ(stored(3)->AttributeText(0x0028, 0x1051), "4010");
    EXPECT_EQ(stored(2)->AttributeText(0x0020, 0x4000), "lateral");
}

// The ruler's text equals the drawn ruler's length after every command that changes the zoom, the
// orientation, the layout or the cell.
TEST_F(PanesTest, RulerTextFollowsEveryChangeOfTheDrawing)
{
    addStudy(2, 120, 80);
    strip().ImgPrev_MouseDown(1, 1, 0, 0, 0);
    leftClick(centreOfCell(0));
    ASSERT_FALSE(rulerText(1).isEmpty());
    EXPECT_EQ(rulerText(1), expectedRuler(1)) << "after loading";
    struct Step
    {
        const char *name;
        std::function<void()> act;
    };
    const std::vector<Step> steps = {
        {"zoom in", [&] { image("zoomin"); }},
        {"zoom in again", [&] { image("zoomin"); }},
        {"zoom out", [&] { image("zoomout"); }},
        {"rotate left", [&] { form->mnuLeft->trigger(); }},
        {"zoom in turned", [&] { image("zoomin"); }},
        {"flip", [&] { form->mnuHoriz->trigger(); }},
        {"rotate right", [&] { form->mnuRight->trigger(); }},
        {"wheel", [&] { emit viewer().MouseWheelZoom(0, -120, 400, 300); }},
        {"reset", [&] { image("reset"); }},
        {"fit", [&] { image("zoomin"); form->mnuFit->trigger(); }},
        {"two panes", [&] { layout("disp2"); }},
        {"one pane", [&] { layout("disp1"); }},
        {"smaller window", [&] { showWindow(QSize(900, 600)); }},
        {"zoomed, then taller", [&] { image("zoomin"); showWindow(QSize(900, 900)); }},
    };
    for (const Step &s : steps) {
        s.act();
        for (int i = 1; i <= viewer().ViewerImages().ItemCount(); ++i)
            EXPECT_EQ(rulerText(i), expectedRuler(i)) << s.name << ", image " << i;
    }
}

// Resizing the viewer: a fitted image is fitted to its new cell and the lower labels move to the
// new cell height; an image the user zoomed keeps its zoom.
TEST_F(PanesTest, ResizeFitsFittedImagesAgainAndPlacesTheLabels)
{
    showWindow(QSize(1000, 700));
    addStudy(2, 120, 80);
    layout("disp2");
    strip().ImgPrev_MouseDown(1, 1, 0, 0, 0);
    ASSERT_EQ(viewer().ViewerImages().ItemCount(), 2);
    leftClick(centreOfCell(1));
    image("zoomin");
    const double zoomed = viewer().TransformOf(2).zoom();
    const QSize before = viewer().size();

    showWindow(QSize(1500, 1100));
    ASSERT_GT(viewer().height(), before.height() + 200);
    const ViewTransform fit = ViewTransform::fitted(QSize(120, 80), 0, 0, viewer().CellRect(0));
    EXPECT_NEAR(viewer().TransformOf(1).zoom(), fit.zoom(), 1e-9);
    EXPECT_NEAR(viewer().TransformOf(1).pictureOnScreen().center().x(), viewer().CellRect(0).center().x(), 1.0);
    EXPECT_NEAR(viewer().TransformOf(1).pictureOnScreen().center().y(), viewer().CellRect(0).center().y(), 1.0);
    EXPECT_DOUBLE_EQ(viewer().TransformOf(2).zoom(), zoomed);
    const LibImagePtr first = viewer().ViewerImages().ItemAt(1);
    const int H = ViewerTools::GetCellHeightPixels();
    EXPECT_EQ(H, viewer().height());
    EXPECT_EQ(ViewerTools::LabelAt(*first, 9)->Top, H - 90);
    EXPECT_EQ(ViewerTools::LabelAt(*first, 16)->Top, H - 45);
    EXPECT_EQ(ViewerTools::LabelAt(*first, Viewer().ZoomLabelIndex)->Text, ViewerTools::ZoomText(fit.zoom()));
    EXPECT_EQ(rulerText(1), expectedRuler(1));
}

// Overlay texts on a bright picture in two narrow panes: every text is drawn inside its own cell,
// a right-aligned text too long for its row gives way to the left one and loses its start to
// "...", a short one stays whole, and the texts carry a dark rim that reads on white.
TEST_F(PanesTest, OverlayTextsStayInTheirCellsAndReadOnBrightPictures)
{
    const QString description = "Labrador, 7 Jahre, lahmt links hinten seit drei Wochen";
    addStudy(2, 140, 200, "0.2\\0.2", [](int, int, int) { return quint16(4000); },
             [&](LibImage &img, int) {
                 img.AddAttribute(0x0008, 0x1030, description);
                 img.AddAttribute(0x0008, 0x0080, "Tierklinik am Stadtrand, Abteilung Bildgebung");
             });
    viewer().resize(560, 400);
    layout("disp2");
    strip().ImgPrev_MouseDown(1, 1, 0, 0, 0);
    ASSERT_EQ(viewer().ViewerImages().ItemCount(), 2);

    for (int i = 1; i <= 2; ++i) {
        const LibImagePtr img = viewer().ViewerImages().ItemAt(i);
        const QRect cell = viewer().CellRect(i - 1);
        const std::vector<LabelPainter::TextPlacement> placed = LabelPainter::placeTexts(*img->Labels(), viewer().TransformOf(i));
        ASSERT_EQ(int(placed.size()), img->Labels()->Count());
        int shown = 0;
        for (size_t k = 0; k < placed.size(); ++k) {
            if (!placed[k].shown)
                continue;
            ++shown;
            EXPECT_TRUE(QRectF(cell).contains(placed[k].box)) << "image " << i << " label " << k + 1;
        }
        EXPECT_GE(shown, 9);
        const LabelPainter::TextPlacement &name = placed[0], &row8 = placed[4], &zoom = placed[7];
        EXPECT_EQ(name.text, "DOE JOHN");
        EXPECT_TRUE(row8.text.startsWith("...")) << row8.text.toStdString();
        EXPECT_TRUE(description.endsWith(row8.text.mid(3))) << row8.text.toStdString();
        EXPECT_GT(row8.text.size(), 6);
        EXPECT_GE(row8.box.left(), name.box.right());
        EXPECT_EQ(zoom.text, ViewerTools::LabelAt(*img, 8)->Text) << "a text that fits stays whole";
    }

    // White text on a white picture: the rim makes dark pixels inside the name's box.
    const QImage frame = viewer().composeFrame();
    const LibImagePtr second = viewer().ViewerImages().ItemAt(2);
    const LabelPainter::TextPlacement id = LabelPainter::placeTexts(*second->Labels(), viewer().TransformOf(2))[1];
    ASSERT_TRUE(id.shown);
    const QRect box = id.box.toAlignedRect().intersected(viewer().CellRect(1));
    ASSERT_TRUE(viewer().TransformOf(2).pictureOnScreen().contains(QRectF(box))) << "the ID lies on the picture";
    int dark = 0, bright = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const int g = qGray(frame.pixel(x, y));
            dark += g < 60;
            bright += g > 200;
        }
    EXPECT_GT(dark, 10);
    EXPECT_GT(bright, 10);
}

// The side-marker copy of a flipped or turned image: shown as its attributes say, its letter reads
// as the user placed it (an "L": the stem on the left, the foot at the bottom), and it stands where
// it was placed on the picture.
TEST_F(PanesTest, SideMarkerCopyReadsAsPlacedOnFlippedAndTurnedImages)
{
    addStudy(1, 600, 500, "0.2\\0.2", [](int, int, int) { return quint16(0); });
    strip().ImgPrev_MouseDown(1, 1, 0, 0, 0);
    struct Case
    {
        const char *name;
        std::vector<QAction *> commands;
    };
    const std::vector<Case> cases = {
        {"as stored", {}},
        {"flipped left to right", {form->mnuHoriz}},
        {"flipped top to bottom", {form->mnuVert}},
        {"turned left", {form->mnuLeft}},
        {"turned right and flipped", {form->mnuRight, form->mnuHoriz}},
    };
    const QDir scans(folder.file("scans"));
    for (const Case &c : cases) {
        for (const QString &f : scans.entryList({"*.dcm"}, QDir::Files))
            QFile::remove(scans.filePath(f));
        const LibImagePtr shown = viewer().ViewerImages().ItemAt(1);
        shown->setDisplayRotation(0);
        shown->setDisplayFlip(0);
        leftClick(centreOfCell(0));
        for (QAction *a : c.commands)
            a->trigger();
        form->mnuImageMarkerL->trigger();
        const QRectF picture = viewer().TransformOf(1).pictureOnScreen();
        const QPoint at = (picture.topLeft() + QPointF(30, 30)).toPoint();
        const QPointF placed = viewer().TransformOf(1).screenToImage(QPointF(at) + QPointF(0.5, 0.5));
        leftClick(at);
        const QStringList files = scans.entryList({"*.dcm"}, QDir::Files);
        ASSERT_EQ(files.size(), 1) << c.name;

        // The copy shown as it would be: its own rotation and flip.
        LibImage copy;
        copy.ReadFile(scans.filePath(files[0]));
        EXPECT_EQ(copy.PixelWidth(), 600) << c.name << ": the source's pixel order";
        copy.setDisplayRotation(copy.FindAttribute(0x0019, 0x0022).toInt());
        copy.setDisplayFlip(copy.FindAttribute(0x0019, 0x0023).toInt());
        EXPECT_EQ(copy.DisplayRotation(), shown->DisplayRotation()) << c.name;
        EXPECT_EQ(copy.DisplayFlip(), shown->DisplayFlip()) << c.name;
        const LibImagePtr seen = copy.RenderWithLabels(8, 1, false, 1.0);
        const std::shared_ptr<const PixelBuffer> px = seen->Pixels();
        QRect letter;
        for (int y = 0; y < px->height; ++y)
            for (int x = 0; x < px->width; ++x)
                if (px->value(x, y) > 30)
                    letter = letter.united(QRect(x, y, 1, 1));
        ASSERT_FALSE(letter.isEmpty()) << c.name;
        auto lit = [&](const QRect &r) {
            int n = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    n += px->value(x, y) > 30;
            return n;
        };
        const int w3 = letter.width() / 3, h3 = letter.height() / 3;
        const int left = lit(QRect(letter.left(), letter.top(), w3, letter.height()));
        const int right = lit(QRect(letter.right() - w3 + 1, letter.top(), w3, letter.height()));
        const int top = lit(QRect(letter.left(), letter.top(), letter.width(), h3));
        const int bottom = lit(QRect(letter.left(), letter.bottom() - h3 + 1, letter.width(), h3));
        EXPECT_GT(left, 2 * right) << c.name << ": the stem on the left";
        EXPECT_GT(bottom, top) << c.name << ": the foot at the bottom";
        EXPECT_GT(letter.height(), letter.width()) << c.name << ": upright";
        // Where it was placed: the letter starts at the click's point of the picture.
        const QPointF corner = ViewTransform(QSize(600, 500), copy.DisplayRotation(), copy.DisplayFlip(), 1.0,
                                             QPointF(0, 0), QRect(0, 0, px->width, px->height))
                                   .imageToScreen(placed);
        EXPECT_NEAR(letter.left(), corner.x(), 25) << c.name;
        EXPECT_NEAR(letter.top(), corner.y(), 60) << c.name;
    }
}

// Four panes over a study longer than they are: the viewer holds (and decodes) only the images
// its cells show, from the entry clicked on.
TEST_F(PanesTest, FourPanesHoldOnlyTheImagesTheyShow)
{
    addStudy(9);
    layout("disp4");
    strip().ImgPrev_MouseDown(1, 1, 0, 0, 0);
    ASSERT_EQ(viewer().ViewerImages().ItemCount(), 4);
    viewer().composeFrame();
    int decoded = 0;
    for (const LibImagePtr &img : viewer().ViewerImages().items())
        decoded += img->HasPixelCache();
    EXPECT_EQ(decoded, 4);
    strip().ImgPrev_MouseDown(7, 1, 0, 0, 0);
    ASSERT_EQ(viewer().ViewerImages().ItemCount(), 3);
    EXPECT_EQ(uidAt(1), "1.2.40.7");
    EXPECT_EQ(uidAt(3), "1.2.40.9");
}
