// Derived images through the whole program: a picture imported with an automatic filter gets its
// enhanced copy through the scan directory, the scale copy follows the same road, and the crop
// goes straight into the store; each becomes an entry of the strip and a row of the database.
#include "acquisition/currentstudy.h"
#include "acquisition/importservices.h"
#include "acquisition/scanwatcher.h"
#include "core/appstate.h"
#include "app/mainform.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "database/currentpatient.h"
#include "database/imagedatabase.h"
#include "database/messageboxes.h"
#include "database/studystrip.h"
#include "platform/dicomviewer.h"
#include "platform/libimage.h"
#include "tests/support/dicomcheck.h"
#include "tests/support/testenv.h"
#include "tests/support/testimages.h"
#include "viewer/cropimage.h"
#include "viewer/mousetools.h"
#include "viewer/scalecopy.h"
#include "viewer/viewertools.h"
#include <QTimer>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSqlQuery>
#include <gtest/gtest.h>
#include <set>

TEST(DerivedImagesEndToEnd, EnhancedScaleAndCropCopiesJoinTheStudy)
{
    TempProgramFolder folder;
    struct Boxes : MessageBoxes
    {
        QStringList texts;
        Answer show(QWidget *, const QString &text, Icon, Buttons buttons, const QString &) override
        {
            if (buttons == Buttons::YesNo)
                return Answer::Yes; // the side marker's question: make the copy
            texts << text;
            return Answer::Ok;
        }
    } boxes;
    MessageBoxes::setStandIn(&boxes);
    Settings() = ProgramSettings();
    Settings().ImageStorageDir = folder.file("dcmimg") + "/";
    Settings().SOPClassUID = "1.2.840.10008.5.1.4.1.1.1.1";
    Settings().Modality_Handle = "DX";
    Settings().PixelPitch = "0.127";
    ASSERT_TRUE(FreshProgramState());
    {
        MainForm form;
        form.DV[0]->resize(400, 400);
        // The test drives the watcher's ticks itself; the window's own timer would nest one in a
        // tick that waits (the enhancement's progress window).
        form.Timer1->stop();
        StudyStrip *strip = StudyStrip::current();
        ASSERT_TRUE(strip);
        form.cmbBodypart->addItem("Default");
        form.cmbBodypart->setCurrentIndex(0);
        // The preset of the picture asks for the medium filter.
        Imports().PresetAutoFilter = [] { return 2; };
        EnterPatient("Miller", "E2E7", "Rex", "01.02.2015", "M");

        QImage picture(80, 60, QImage::Format_Grayscale8);
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 80; ++x)
                picture.setPixel(x, y, x < 40 ? qRgb(60, 60, 60) : qRgb(180, 180, 180));
        QDir().mkpath(folder.file("scans"));
        ASSERT_TRUE(picture.save(folder.file("scans/picture.bmp"), "BMP"));

        ScanWatcher &watcher = ScanWatcher::of(form);
        const auto ticks = [&] {
            for (int tick = 0; tick < 8; ++tick)
                watcher.Timer1_Timer();
        };
        const auto stored = [&] { return QDir(folder.file("dcmimg")).entryList({"*.dcm"}, QDir::Files); };
        ticks();
        // The picture and its enhanced copy (a new UID: the stored file of the name exists).
        ASSERT_EQ(stored().size(), 2) << boxes.texts.join("|").toStdString();
        EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join("|").toStdString();
        EXPECT_TRUE(QDir(folder.file("scans")).entryList(QDir::Files | QDir::Hidden).isEmpty());
        EXPECT_TRUE(QDir(folder.file("Export")).entryList({"*.dcm"}, QDir::Files).isEmpty());
        int originals = 0, enhanced = 0;
        QString studyUid;
        for (const QString &f : stored()) {
            LibImage img;
            img.ReadFile(folder.file("dcmimg/" + f));
            EXPECT_EQ(img.SopInstanceUid() + ".dcm", f);
            if (img.AttributeText(0x0019, 0x0024) == "Original")
                ++originals;
            if (img.AttributeText(0x0019, 0x0019).endsWith("Enhancement medium"))
                ++enhanced;
            if (studyUid.isEmpty())
                studyUid = img.StudyInstanceUid();
            EXPECT_EQ(img.StudyInstanceUid(), studyUid);
        }
        EXPECT_EQ(originals, 1);
        EXPECT_EQ(enhanced, 1);

        // The scale copy of the image on show takes the same road.
        Imports().PresetAutoFilter = [] { return 0; };
        ASSERT_EQ(form.DV[0]->ViewerImages().ItemCount(), 1);
        form.mnuZoom50->trigger();
        ticks();
        ASSERT_EQ(stored().size(), 3);

        // The crop goes straight into the store and onto the screen.
        ViewerTools::SetViewer(form.DV[0]);
        LibImagePtr shown = ViewerTools::ViewerCurrentImage();
        ASSERT_TRUE(shown);
        const QString before = shown->SopInstanceUid();
        LibLabelPtr rect = TestRectangle(100, 150, 100, 80);
        CutROI(rect);
        ASSERT_EQ(stored().size(), 4);
        ASSERT_TRUE(ViewerTools::ViewerCurrentImage());
        EXPECT_NE(ViewerTools::ViewerCurrentImage()->SopInstanceUid(), before);
        EXPECT_EQ(ViewerTools::ViewerCurrentImage()->StudyInstanceUid(), studyUid);
        EXPECT_EQ(strip->entryCount() - 1, 4);

        ASSERT_TRUE(ImageDatabase::instance().open());
        QSqlQuery q(ImageDatabase::instance().connection());
        ASSERT_TRUE(q.exec("SELECT COUNT(*) FROM Images WHERE FKeyPatID1 = 'E2E7'"));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toInt(), 4);

        // The side-marker copy of the crop on show takes the road through the scan directory.
        ViewerTools::SetViewer(form.DV[0]);
        Viewer().CurrentTool = ViewerTool::MarkerL;
        const QRect cell = ViewerTools::ViewerCurrentImage()->CellRect();
        ViewerTools::DoMouseDownEvent(1, 0, cell.center().x(), cell.center().y());
        ViewerTools::DoMouseUpEvent(1, 0, cell.center().x(), cell.center().y());
        ticks();
        ASSERT_EQ(stored().size(), 5) << boxes.texts.join("|").toStdString();

        // Every image passes the IOD check of its class; the derived ones say what they come
        // from, each with its own number in the series.
        std::set<int> numbers;
        int derived = 0, burnt = 0;
        for (const QString &f : stored()) {
            SCOPED_TRACE(f.toStdString());
            const QStringList errors = DicomIodErrors(folder.file("dcmimg/" + f));
            EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
            LibImage img;
            img.ReadFile(folder.file("dcmimg/" + f));
            EXPECT_TRUE(numbers.insert(img.FindAttribute(0x0020, 0x0013).toInt()).second)
                << "instance number " << img.AttributeText(0x0020, 0x0013).toStdString();
            const bool original = img.AttributeText(0x0019, 0x0024) == "Original";
            EXPECT_EQ(img.AttributeText(0x0008, 0x0008), original ? "ORIGINAL\\PRIMARY" : "DERIVED\\SECONDARY");
            if (original)
                continue;
            ++derived;
            EXPECT_FALSE(img.AttributeText(0x0008, 0x2111).isEmpty());
            LibImage header;
            header.ReadHeader(folder.file("dcmimg/" + f));
            EXPECT_TRUE(header.FindAttribute(0x0008, 0x2112).IsPresent());
            if (img.AttributeText(0x0028, 0x0301) == "YES")
                ++burnt;
        }
        EXPECT_EQ(derived, 4);
        // The scale copy, the crop cut from it (on show then) and the side-marker copy.
        EXPECT_EQ(burnt, 3);
    }
    EndProgramState();
}
