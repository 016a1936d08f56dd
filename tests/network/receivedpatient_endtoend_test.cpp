// Images that peers send, through the whole program: the storage server puts them into the scan
// directory, the watcher files them, and what the window shows and the next exposure get depends
// on whose images they are.
#include "acquisition/currentstudy.h"
#include "acquisition/importservices.h"
#include "acquisition/scanfiles.h"
#include "acquisition/scanwatcher.h"
#include "core/appstate.h"
#include "app/mainform.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "database/currentpatient.h"
#include "database/imagedatabase.h"
#include "database/messageboxes.h"
#include "database/patientsearch.h"
#include "database/studystrip.h"
#include "dicompeers.h"
#include "network/storereceiver.h"
#include "platform/dicomviewer.h"
#include "platform/libimage.h"
#include "tests/database/dbtestsupport.h"
#include "tests/support/testenv.h"
#include "tests/support/testboxes.h"
#include "viewer/viewertools.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSqlQuery>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

struct Patient
{
    QString id, name; // name as DICOM writes it: last^first
};

// A small grey image of the patient in a study of its own.
void writePatientImage(const QString &path, const QString &uid, const Patient &p, const QString &studyUid)
{
    LibImage img;
    img.AddAttribute(0x0008, 0x0016, QStringLiteral("1.2.840.10008.5.1.4.1.1.7"));
    img.setSopInstanceUid(uid);
    img.setStudyInstanceUid(studyUid);
    img.setSeriesInstanceUid(studyUid + ".1");
    img.setPatientName(p.name);
    img.setPatientID(p.id);
    img.setPatientBirthDate(QStringLiteral("20150201"));
    img.setPatientSex(QStringLiteral("F"));
    img.AddAttribute(0x0008, 0x0060, QStringLiteral("OT"));
    PixelBuffer pb;
    pb.width = 32;
    pb.height = 32;
    pb.bitsStored = 12;
    pb.grey.resize(32 * 32);
    for (size_t i = 0; i < pb.grey.size(); ++i)
        pb.grey[i] = quint16((i * 13) & 0x0FFF);
    img.SetPixels(pb);
    img.WriteFile(path);
}

// The program around the main window: a program folder, the database, the storage server
// listening, and the watcher driven by the test.
class ReceivedPatientEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MessageBoxes::setStandIn(&boxes);
        Settings() = ProgramSettings();
        Settings().ImageStorageDir = folder.file("dcmimg") + "/";
        Settings().SOPClassUID = "1.2.840.10008.5.1.4.1.1.1.1";
        Settings().Modality_Handle = "DX";
        ASSERT_TRUE(FreshProgramState());
        form = std::make_unique<MainForm>();
        form->DV[0]->resize(300, 300);
        form->Timer1->stop();
        port = freePort();
        QString error;
        ASSERT_TRUE(StoreReceiver::StartStorageServer(*form, port, &error)) << error.toStdString();
        QDir().mkpath(folder.file("source"));
        QDir().mkpath(folder.file("scans"));
    }
    void TearDown() override
    {
        if (form)
            StoreReceiver::StopStorageServer(*form, port);
        form.reset();
        EndProgramState();
    }

    void ticks()
    {
        ScanWatcher &watcher = ScanWatcher::of(*form);
        for (int tick = 0; tick < 6; ++tick)
            watcher.Timer1_Timer();
    }
    // A peer sends the file with storescu; it lies in the scan directory when storescu is done.
    void send(const QString &file)
    {
        const PeerResult r = runPeer("storescu", {"-aec", "ANY", "127.0.0.1", QString::number(port), file});
        ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    }
    // The next exposure: a picture in the scan directory, as the panel's frames arrive.
    void expose(const QString &name)
    {
        QImage picture(40, 30, QImage::Format_Grayscale8);
        picture.fill(120);
        ASSERT_TRUE(picture.save(folder.file("scans/" + name + ".bmp"), "BMP"));
        ticks();
    }
    QString shownUid() const
    {
        ViewerTools::SetViewer(form->DV[0]);
        const LibImagePtr shown = ViewerTools::ViewerCurrentImage();
        return shown ? shown->SopInstanceUid() : QString();
    }
    QStringList column(const QString &statement, const QVariantList &values = {})
    {
        return QueryColumn(statement, values);
    }
    // The stored images that are not one of the given ones (the new exposure).
    QStringList storedExcept(const QStringList &known)
    {
        QStringList out;
        for (const QString &f : QDir(folder.file("dcmimg")).entryList({"*.dcm"}, QDir::Files))
            if (!known.contains(QFileInfo(f).completeBaseName()))
                out << QFileInfo(f).completeBaseName();
        return out;
    }

    TempProgramFolder folder;
    AnsweringBoxes boxes;
    std::unique_ptr<MainForm> form;
    int port = 0;
};

} // namespace

// Patient A is on show when an image of patient B arrives: B is filed and can be found, but A
// stays the current patient, with A's study, strip and viewer, and the next exposure is A's.
// A's own images from a peer, and B's image opened by the user, are shown as always.
TEST_F(ReceivedPatientEndToEnd, AnotherPatientsImageIsFiledWithoutTakingOver)
{
    const Patient a{"A100", "Ames^Anna"};
    const Patient b{"B200", "Berg^Bella"};
    const QString studyA = "1.2.826.0.1.3680043.2.1143.700";
    // A is opened by the user (File > Open puts the file into scans).
    writePatientImage(folder.file("scans/a1.dcm"), "1.2.826.0.1.3680043.2.1143.701", a, studyA);
    ticks();
    ASSERT_EQ(shownUid(), "1.2.826.0.1.3680043.2.1143.701");
    ASSERT_EQ(PatientFields().text(PatientRows::PatientID), "A100");
    StudyStrip *strip = StudyStrip::current();
    ASSERT_TRUE(strip);
    ASSERT_EQ(strip->entryCount(), 2);

    writePatientImage(folder.file("source/b1.dcm"), "1.2.826.0.1.3680043.2.1143.801", b, "1.2.826.0.1.3680043.2.1143.800");
    send(folder.file("source/b1.dcm"));
    EXPECT_TRUE(QFileInfo::exists(ScanFiles::receivedFolder() + "/1.2.826.0.1.3680043.2.1143.801.dcm"));
    ticks();
    // Filed under B ...
    EXPECT_TRUE(QFileInfo::exists(folder.file("dcmimg/1.2.826.0.1.3680043.2.1143.801.dcm")));
    EXPECT_TRUE(QFileInfo::exists(folder.file("dcmimg/1.2.826.0.1.3680043.2.1143.801.jpg")));
    EXPECT_TRUE(QDir(ScanFiles::receivedFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_EQ(column("SELECT FKeyPatID1 FROM Images WHERE InstanceUID = ?", {"1.2.826.0.1.3680043.2.1143.801"}),
              QStringList{"B200"});
    const auto found = PatientSearch::Run(PatientSearch::Mode::Patients, "Berg", "", 0, QDate::currentDate(), nullptr);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1);
    EXPECT_EQ(found->first().id, "B200");
    EXPECT_EQ(found->first().firstName, "Bella");
    // ... while A stays on show and current, and the user is told.
    EXPECT_EQ(shownUid(), "1.2.826.0.1.3680043.2.1143.701");
    EXPECT_EQ(strip->entryCount(), 2);
    EXPECT_EQ(PatientFields().text(PatientRows::PatientID), "A100");
    EXPECT_EQ(PatientFields().text(PatientRows::LastName), "Ames");
    EXPECT_EQ(CurrentStudy().StudyUID, studyA);
    EXPECT_TRUE(form->windowTitle().contains("A100")) << form->windowTitle().toStdString();
    const QString status = form->StatusText(1);
    EXPECT_TRUE(status.contains("B200") && status.contains("Berg")) << status.toStdString();
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join("|").toStdString();

    // The next exposure is A's, in A's study.
    const QStringList before = {"1.2.826.0.1.3680043.2.1143.701", "1.2.826.0.1.3680043.2.1143.801"};
    expose("exposure1");
    const QStringList fresh = storedExcept(before);
    ASSERT_EQ(fresh.size(), 1);
    LibImage exposure;
    exposure.ReadFile(folder.file("dcmimg/" + fresh.first() + ".dcm"));
    EXPECT_EQ(exposure.PatientID(), "A100");
    EXPECT_EQ(exposure.PatientName(), "Ames^Anna");
    EXPECT_EQ(exposure.StudyInstanceUid(), studyA);
    EXPECT_EQ(column("SELECT FKeyPatID1 FROM Images WHERE InstanceUID = ?", {fresh.first()}), QStringList{"A100"});
    EXPECT_EQ(strip->entryCount(), 3);

    // A's own image from a peer is shown at once.
    writePatientImage(folder.file("source/a2.dcm"), "1.2.826.0.1.3680043.2.1143.702", a, studyA);
    send(folder.file("source/a2.dcm"));
    ticks();
    EXPECT_EQ(shownUid(), "1.2.826.0.1.3680043.2.1143.702");
    EXPECT_EQ(strip->entryCount(), 4);

    // B's image opened by the user takes over, as opening a file always did.
    writePatientImage(folder.file("scans/b2.dcm"), "1.2.826.0.1.3680043.2.1143.802", b, "1.2.826.0.1.3680043.2.1143.800");
    ticks();
    EXPECT_EQ(shownUid(), "1.2.826.0.1.3680043.2.1143.802");
    EXPECT_EQ(PatientFields().text(PatientRows::PatientID), "B200");
    EXPECT_EQ(column("SELECT COUNT(*) FROM Patient WHERE PATID = 'B200'"), QStringList{"1"});
}

// A patient whose name does not fit Latin-1 arrives in UTF-8 while nobody is on show: the image
// becomes the current patient, the next exposure carries the name unbroken in UTF-8, the patient
// has one row, and an upper-case search beyond ASCII finds it.
TEST_F(ReceivedPatientEndToEnd, Utf8PatientThroughImportExposureAndDatabase)
{
    const Patient p{"PL1", QString::fromUtf8("Łukasz^Żółć")};
    writePatientImage(folder.file("source/pl.dcm"), "1.2.826.0.1.3680043.2.1143.901", p, "1.2.826.0.1.3680043.2.1143.900");
    {
        LibImage sent;
        sent.ReadFile(folder.file("source/pl.dcm"));
        ASSERT_EQ(sent.AttributeText(0x0008, 0x0005), "ISO_IR 192");
    }
    send(folder.file("source/pl.dcm"));
    ticks();
    ASSERT_EQ(shownUid(), "1.2.826.0.1.3680043.2.1143.901");
    EXPECT_EQ(PatientFields().text(PatientRows::LastName), QString::fromUtf8("Łukasz"));
    EXPECT_EQ(PatientFields().text(PatientRows::FirstName), QString::fromUtf8("Żółć"));

    expose("exposure1");
    const QStringList fresh = storedExcept({"1.2.826.0.1.3680043.2.1143.901"});
    ASSERT_EQ(fresh.size(), 1);
    LibImage exposure;
    exposure.ReadFile(folder.file("dcmimg/" + fresh.first() + ".dcm"));
    EXPECT_EQ(exposure.PatientName(), QString::fromUtf8("Łukasz^Żółć"));
    EXPECT_EQ(exposure.AttributeText(0x0008, 0x0005), "ISO_IR 192");
    StudyStrip *strip = StudyStrip::current();
    ASSERT_TRUE(strip);
    ASSERT_EQ(strip->entryCount(), 3);

    EXPECT_EQ(column("SELECT LastName || '^' || FirstName FROM Patient WHERE PATID = 'PL1'"),
              QStringList{QString::fromUtf8("Łukasz^Żółć")});
    EXPECT_EQ(column("SELECT COUNT(*) FROM Images WHERE FKeyPatID1 = 'PL1'"), QStringList{"2"});
    for (const char *box : {"ŁUK", "łuk", "*ASZ"}) {
        const auto found = PatientSearch::Run(PatientSearch::Mode::Patients, QString::fromUtf8(box), "", 0,
                                              QDate::currentDate(), nullptr);
        ASSERT_TRUE(found);
        ASSERT_EQ(found->size(), 1) << box;
        EXPECT_EQ(found->first().firstName, QString::fromUtf8("Żółć"));
    }
}
