/*
 * Drives a real MainForm through both ways an image can arrive: a frame taken on a simulated
 * panel, and DICOM files dropped into the "scans" folder. The form's timer is stopped and the
 * watcher is ticked by hand, so each import happens at a known point. The results are then read
 * back from the stored files, the strip or viewer, and the Images table. Settings, patient fields
 * and the database are shared by the whole process, so each test sets them up before building the
 * form and clears up after the form is gone.
 */
#include "acquisition/acquisitionservices.h"
#include "acquisition/currentstudy.h"
#include "acquisition/scanwatcher.h"
#include "core/appstate.h"
#include "app/mainform.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "database/currentpatient.h"
#include "database/imagedatabase.h"
#include "database/messageboxes.h"
#include "database/studystrip.h"
#include "platform/liberror.h"
#include "platform/libimage.h"
#include "platform/panelsimulator.h"
#include "platform/rawframe.h"
#include "platform/raw2tiff.h"
#include "tests/support/testenv.h"
#include "tests/support/testimages.h"
#include "pictureimport.h"
#include "qstringprint.h"
#include "platform/dicomviewer.h"
#include <QTimer>
#include <QDir>
#include <QFileInfo>
#include <QSqlQuery>
#include <gtest/gtest.h>

// One exposure of the simulated 4030R through the whole program: the frame at the hand-over path,
// the watcher's ticks, image creation, the store, the strip's preview and the database row.
TEST(EndToEnd, PanelFrameBecomesStoredImagePreviewAndRow)
{
    MainWindowFolder folder;
    if (!PictureImportBuilt(folder.path()))
        GTEST_SKIP() << "the toolkit has no picture import yet";
    Settings().ImageStorageDir = folder.file("dcmimg") + "/";
    Settings().PaxScanIndex = 0;
    Settings().SOPClassUID = "1.2.840.10008.5.1.4.1.1.1.1";
    Settings().Modality_Handle = "DX";
    ASSERT_TRUE(FreshProgramState());
    {
        // The form lives in an inner block so that it is destroyed before the database is shut
        // down and before the temporary folder goes.
        MainForm form;
        form.Timer1->stop(); // the test drives the watcher's ticks itself
        if (!StudyStrip::current())
            GTEST_SKIP() << "the thumbnail strip is not built yet";
        EnterPatient("Miller", "E2E1", "Rex", "01.02.2015", "M");

        // The exposure.
        QDir().mkpath(folder.file("IMAGERs/1234-56"));
        auto panel = std::make_shared<SimulatedVarianPanel>();
        setVarianLibrary(panel);
        ASSERT_EQ(V_open_link(0, "C:\\IMAGERs\\1234-56", "", 0), 0);
        ASSERT_EQ(V_io_enable(1), 0);
        panel->pressExposureSwitch();
        qint32 status = 0, ready = 0, count = 0, complete = 0, a = 0, b = 0;
        // The limit of 20 polls keeps a panel that never reports completion from hanging the test.
        // The exposure is permitted only once the panel reports ready.
        for (int i = 0; i < 20 && !complete; ++i) {
            V_io_query_status(status, ready);
            if (ready == 1)
                V_io_permit_exposure();
            V_queryProgress(count, complete, a, b);
        }
        ASSERT_EQ(V_writeImageToFile(), 0);
        // The panel is unplugged before the first tick, so the import has only the written frame
        // to work from.
        setVarianLibrary(nullptr);

        ScanWatcher &watcher = ScanWatcher::of(form);
        // A received file needs two ticks, one to be seen and one to be imported. Five leave room
        // to spare, and the later ones must not store the image twice, since exactly one .dcm is
        // expected below.
        for (int tick = 0; tick < 5; ++tick)
            watcher.Timer1_Timer();

        // Hidden files are listed too, so a leftover temporary file would also fail this.
        EXPECT_TRUE(QDir(folder.file("scans")).entryList(QDir::Files | QDir::Hidden).isEmpty());
        const QStringList dcm = QDir(folder.file("dcmimg")).entryList({"*.dcm"}, QDir::Files);
        ASSERT_EQ(dcm.size(), 1);
        // Cuts off ".dcm"; what remains must be the image's SOP Instance UID, which is checked
        // once the file is read.
        const QString uid = dcm[0].chopped(4);
        EXPECT_TRUE(QFileInfo::exists(folder.file("dcmimg/" + uid + ".jpg")));
        // The strip's entry, shown in the viewer.
        StudyStrip *strip = StudyStrip::current();
        EXPECT_EQ(strip->findEntryByFileName(dcm[0]), 1);
        EXPECT_EQ(strip->shownEntry(), 1);
        LibImage stored;
        stored.ReadFile(folder.file("dcmimg/" + dcm[0]));
        EXPECT_EQ(stored.SopInstanceUid(), uid);
        EXPECT_EQ(stored.PixelWidth(), 2304);
        EXPECT_EQ(stored.PixelHeight(), 3200);
        EXPECT_EQ(stored.StudyInstanceUid(), CurrentStudy().StudyUID);

        ASSERT_TRUE(ImageDatabase::instance().open());
        QSqlQuery q(ImageDatabase::instance().connection());
        ASSERT_TRUE(q.exec("SELECT InstanceUID, FKeyPatID1 FROM Images"));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toString(), uid);
        EXPECT_EQ(q.value(1).toString(), "E2E1");
        // No second row: one exposure gives exactly one entry.
        EXPECT_FALSE(q.next());
    }
    ImageDatabase::instance().shutdown();
    PatientFields().clearValues();
}

namespace {

// A small received image as a peer sends it: no window attributes, no display group.
void writeReceived(const QString &path, const QString &uid, quint16 shade)
{
    LibImage image;
    // The remainder keeps every value below 4000, within 12 bits. With shade 1, pixel (0,1) is 40
    // * 29 + 1 = 1161, and the last one, (39,29), is 34772 % 4000 = 2772. A different shade gives
    // each image different pixels.
    image.SetPixels(GreyPixels(40, 30, 12, [shade](int x, int y) { return ((y * 40 + x) * 29 + shade) % 4000; }));
    image.AddAttribute(0x0008, 0x0016, QStringLiteral("1.2.840.10008.5.1.4.1.1.1.1"));
    // The UID is taken as given, so a caller can also send a malformed one.
    image.setSopInstanceUid(uid);
    image.setStudyInstanceUid(QStringLiteral("1.2.826.0.1.3680043.2.1143.77"));
    image.setPatientName(QStringLiteral("Peer^Rex"));
    image.setPatientID(QStringLiteral("R77"));
    image.WriteFile(path);
}

} // namespace

TEST(EndToEnd, ReceivedImagesAreShownAsReadAndRewrittenOnlyWhenChanged)
{
    TempProgramFolder folder;
    // Reset first, then set the folder: the other order would wipe it again.
    Settings() = ProgramSettings();
    Settings().ImageStorageDir = folder.file("dcmimg") + "/";
    ASSERT_TRUE(FreshProgramState());
    {
        MainForm form;
        form.Timer1->stop(); // the test drives the watcher's ticks itself
        if (!StudyStrip::current())
            GTEST_SKIP() << "the thumbnail strip is not built yet";
        ScanWatcher &watcher = ScanWatcher::of(form);
        const QString scans = folder.file("scans");
        QDir().mkpath(scans);
        auto receive = [&](const QString &name, const QString &uid, quint16 shade) {
            writeReceived(scans + "/" + name, uid, shade);
            watcher.Timer1_Timer(); // seen
            watcher.Timer1_Timer(); // unchanged since: imported
        };
        // Null while the viewer is empty, so callers assert the result before using it.
        auto shown = [&] { return form.DV[0]->ViewerImages().ItemCount() > 0 ? form.DV[0]->ViewerCurrentImage() : nullptr; };

        const QString a = "1.2.826.0.1.3680043.2.1143.77.1";
        receive(a + ".dcm", a, 1);
        const QString storedA = folder.file("dcmimg/" + a + ".dcm");
        ASSERT_TRUE(QFileInfo::exists(storedA));
        // Kept to compare byte for byte after the next image has replaced this one in the viewer.
        const QByteArray bytesA = ReadTestFile(storedA);
        const QByteArray previewA = ReadTestFile(folder.file("dcmimg/" + a + ".jpg"));
        EXPECT_FALSE(previewA.isEmpty());
        // The viewer shows the image as it was read for the store, not a second read.
        LibImagePtr image = shown();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->FileName(), storedA);
        EXPECT_FALSE(image->EditedSinceRead());
        EXPECT_TRUE(image->HasPixelCache());
        // Lets go of the image so that the test does not keep it alive while the next one arrives.
        image.reset();

        // A second image: the first one, unchanged, is not written again (nor its preview).
        const QString b = "1.2.826.0.1.3680043.2.1143.77.2";
        receive(b + ".dcm", b, 2);
        EXPECT_EQ(ReadTestFile(storedA), bytesA);
        EXPECT_EQ(ReadTestFile(folder.file("dcmimg/" + a + ".jpg")), previewA);
        {
            LibImage stored;
            stored.ReadFile(storedA);
            // (0028,1050) is the window center. The sender wrote neither attribute, so finding one
            // here would mean the program had added it to the file.
            EXPECT_FALSE(stored.FindAttribute(0x0028, 0x1050).IsPresent()) << "no window added";
            EXPECT_FALSE(stored.FindAttribute(0x0019, 0x0022).IsPresent()) << "no display group added";
        }

        // One whose UID cannot name a file is stored under a new UID; the viewer shows that image.
        // The shown image is turned first: that change goes back to its file.
        image = shown();
        ASSERT_TRUE(image);
        // The rotation is kept in (0019,0022), so the 1 set here is the 1 read back from the file
        // of the second image after the third arrives.
        image->setDisplayRotation(1);
        image.reset();
        // "1.2.3..4" has an empty component between two dots, which makes it an invalid UID.
        receive("odd.dcm", "1.2.3..4", 3);
        {
            LibImage stored;
            stored.ReadFile(folder.file("dcmimg/" + b + ".dcm"));
            EXPECT_EQ(stored.FindAttribute(0x0019, 0x0022).toInt(), 1);
        }
        image = shown();
        ASSERT_TRUE(image);
        EXPECT_NE(image->SopInstanceUid(), "1.2.3..4");
        // The new UID cannot be known beforehand, so the expected path is built from the image
        // itself.
        EXPECT_EQ(image->FileName(), folder.file("dcmimg/" + image->SopInstanceUid() + ".dcm"));
        EXPECT_TRUE(QFileInfo::exists(image->FileName()));
        EXPECT_FALSE(image->EditedSinceRead());
        image.reset();

        ASSERT_TRUE(ImageDatabase::instance().open());
        QSqlQuery q(ImageDatabase::instance().connection());
        ASSERT_TRUE(q.exec("SELECT COUNT(*) FROM Images"));
        ASSERT_TRUE(q.next());
        // Three arrivals, three rows: writing the turned image back added none.
        EXPECT_EQ(q.value(0).toInt(), 3);
    }
    ImageDatabase::instance().shutdown();
    PatientFields().clearValues();
    // Puts back an empty service table so that nothing registered during this test carries over
    // into the next.
    Services() = SubsystemServices();
}
