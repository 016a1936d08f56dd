#include "acquisition/acquisitionservices.h"
#include "acquisition/currentstudy.h"
#include "core/subsystemservices.h"
#include "acquisition/dicomhelpers.h"
#include "acquisition/imageimport.h"
#include "acquisition/importjournal.h"
#include "acquisition/importservices.h"
#include "core/appstate.h"
#include "core/settings.h"
#include "database/currentpatient.h"
#include "database/imagedatabase.h"
#include "database/previewfile.h"
#include "platform/libimage.h"
#include "tests/support/testenv.h"
#include "qstringprint.h"
#include <QDir>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <gtest/gtest.h>

// Picture and DICOM import into the store, with the image creation stood in by a small image of
// the arguments it is given, and the viewer and strip stood in by recorders.

namespace {

class ImportFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = std::make_unique<TempProgramFolder>(true);
        Settings() = ProgramSettings();
        Settings().ImageStorageDir = folder->file("dcmimg") + "/";
        CurrentStudy().reset();
        AppState().PendingMoveSource.clear();
        AppState().PendingMoveTarget.clear();
        ASSERT_TRUE(CreateLocalDatabase());
        EnterPatient("Miller", "P1", "Rex", "01.02.2015", "M");

        saved = Imports();
        RegisterAcquisitionServices(Services());
        ImportServices &s = Imports();
        s = ImportServices();
        s.CreateDicomImage = [this](const QString &path, qint16 number, qint16 series, const QString &studyUid,
                                    const QString &seriesUid, const QString &date, const QString &time) -> LibImagePtr {
            calls << "create";
            if (!QFileInfo::exists(path))
                return nullptr;
            auto image = std::make_shared<LibImage>();
            PixelBuffer pixels;
            pixels.width = 4;
            pixels.height = 2;
            pixels.grey = {1, 2, 3, 4, 5, 6, 7, 8};
            image->SetPixels(pixels);
            image->AddAttribute(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.1.1");
            image->setStudyInstanceUid(studyUid);
            image->setSeriesInstanceUid(seriesUid);
            image->setSopInstanceUid(nextSop.isEmpty() ? GetNewUID() : nextSop);
            image->AddAttribute(0x0008, 0x0020, CurrentStudy().StudyDate);
            image->AddAttribute(0x0008, 0x0030, CurrentStudy().StudyTime);
            image->AddAttribute(0x0008, 0x0021, date);
            image->AddAttribute(0x0008, 0x0031, time);
            image->AddAttribute(0x0020, 0x0011, QString::number(series));
            image->AddAttribute(0x0020, 0x0013, QString::number(number));
            image->setPatientID("P1");
            return image;
        };
        s.SaveCurrentImage = [this](const QString &) {
            calls << "save";
            AppState().PendingMoveTarget = pendingTarget;
            return pendingSource;
        };
        s.MoveFile = [this](QString &src, QString &dst) {
            calls << "move " + src + " " + dst;
            src.clear();
            dst.clear();
        };
        s.CreateThumbnailImage = [this](const QString &path, const LibImagePtr &image) {
            // The strip gets the image just written with its file, so that it need not read it back.
            EXPECT_TRUE(image && image->SopInstanceUid() + ".dcm" == QFileInfo(path).fileName()) << path.toStdString();
            calls << "thumbnail " + QFileInfo(path).fileName();
        };
        s.AddDicomStripEntry = [this](const QString &path, const LibImagePtr &image) {
            calls << "strip " + QFileInfo(path).fileName() + " " + (image ? image->SopInstanceUid() : QString("-"));
        };
        s.LoadLastImage = [this] { calls << "show"; };
        s.UpdateImageCountStatus = [this] { calls << "count"; };
        s.PresetAutoFilter = [this] { return autoFilter; };
        s.cmdImgEnhancement_Click = [this](int index) { calls << "enhance " + QString::number(index); };
    }
    void TearDown() override
    {
        Imports() = saved;
        ImageDatabase::instance().shutdown();
        PatientFields().clearValues();
    }

    QString picture(const QString &name) const
    {
        const QString path = folder->file("scans/" + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("picture");
        return path;
    }
    QString stored(const QString &uid) const { return folder->file("dcmimg/" + uid + ".dcm"); }
    static LibImagePtr read(const QString &path)
    {
        auto image = std::make_shared<LibImage>();
        image->ReadFile(path);
        return image;
    }
    QStringList imageRows() const
    {
        QStringList uids;
        ImageDatabase::instance().open();
        QSqlQuery q(ImageDatabase::instance().connection());
        q.exec("SELECT InstanceUID FROM Images ORDER BY rowid");
        while (q.next())
            uids << q.value(0).toString();
        return uids;
    }

    std::unique_ptr<TempProgramFolder> folder;
    ImportServices saved;
    QStringList calls;
    QString pendingSource, pendingTarget, nextSop;
    int autoFilter = 0;
};

} // namespace

TEST_F(ImportFixture, StudyAndSeriesOfNewPictures)
{
    const QString p = picture("a.tif");
    // The first picture starts a study and a series.
    const QString uid1 = ImportImage(p);
    ASSERT_FALSE(uid1.isEmpty());
    const CurrentStudyData first = CurrentStudy();
    EXPECT_EQ(first.StudyDate.size(), 8);
    EXPECT_EQ(first.StudyTime.size(), 6);
    EXPECT_EQ(first.ImageCounter, 1);
    auto image = read(stored(uid1));
    EXPECT_EQ(image->StudyInstanceUid(), first.StudyUID);
    EXPECT_EQ(image->SeriesInstanceUid(), first.SeriesUID);
    EXPECT_EQ(image->AttributeText(0x0020, 0x0013), "1");
    EXPECT_EQ(image->TransferSyntaxUid(), "1.2.840.10008.1.2.1");
    EXPECT_TRUE(QFileInfo::exists(p)) << "the picture stays for the watcher";

    // The next one joins them.
    const QString uid2 = ImportImage(p);
    EXPECT_EQ(read(stored(uid2))->SeriesInstanceUid(), first.SeriesUID);
    EXPECT_EQ(read(stored(uid2))->AttributeText(0x0020, 0x0013), "2");

    // Another patient: a new study and series, numbered from 1.
    CurrentPatient().ResetStudy();
    const QString uid3 = ImportImage(p);
    EXPECT_NE(CurrentStudy().StudyUID, first.StudyUID);
    EXPECT_NE(CurrentStudy().SeriesUID, first.SeriesUID);
    EXPECT_EQ(read(stored(uid3))->AttributeText(0x0020, 0x0013), "1");

    // A study taken over from an image on display: a new series of that study, which keeps its
    // date and time; the series does not carry over into the next study change either.
    const QString before = CurrentStudy().SeriesUID;
    CurrentStudy().takeFromImage("1.2.826.0.1.3680043.2.99.1", "20200102", "101112");
    const QString uid4 = ImportImage(p);
    auto fourth = read(stored(uid4));
    EXPECT_EQ(fourth->StudyInstanceUid(), "1.2.826.0.1.3680043.2.99.1");
    EXPECT_NE(fourth->SeriesInstanceUid(), before);
    EXPECT_EQ(fourth->AttributeText(0x0008, 0x0020), "20200102");
    EXPECT_EQ(fourth->AttributeText(0x0008, 0x0030), "101112");
    CurrentStudy().takeFromImage(first.StudyUID, first.StudyDate, first.StudyTime);
    const QString uid5 = ImportImage(p);
    EXPECT_NE(read(stored(uid5))->SeriesInstanceUid(), fourth->SeriesInstanceUid());

    EXPECT_EQ(imageRows(), QStringList({uid1, uid2, uid3, uid4, uid5}));
    EXPECT_EQ(QDir(folder->file("dcmimg")).entryList(QDir::Files | QDir::Hidden).size(), 5);
}

TEST_F(ImportFixture, ImportImageHandsOverInOrderAndFailsCleanly)
{
    pendingSource = folder->file("Export/old.dcm");
    pendingTarget = folder->file("dcmimg/old.dcm");
    autoFilter = 3;
    const QString uid = ImportImage(picture("b.jpg"));
    ASSERT_FALSE(uid.isEmpty());
    EXPECT_EQ(calls, QStringList({"create", "save", "thumbnail " + uid + ".dcm",
                                  "move " + pendingSource + " " + pendingTarget, "enhance 2"}));

    // A missing picture uses up its number and stores nothing.
    calls.clear();
    const qint32 counter = CurrentStudy().ImageCounter;
    EXPECT_EQ(ImportImage(folder->file("scans/gone.tif")), "");
    EXPECT_EQ(CurrentStudy().ImageCounter, counter + 1);
    EXPECT_EQ(calls, QStringList({"create"}));

    // A created image whose UID cannot be a file name, or is taken, is stored under a new one.
    for (const QString &bad : {QString("../../escape"), uid}) {
        nextSop = bad;
        const QString other = ImportImage(picture("c.tif"));
        ASSERT_FALSE(other.isEmpty());
        EXPECT_NE(other, bad);
        EXPECT_EQ(read(stored(other))->SopInstanceUid(), other);
    }
    EXPECT_FALSE(QFileInfo::exists(folder->path() + "/../escape.dcm"));

    // Without image creation nothing is imported.
    Imports().CreateDicomImage = nullptr;
    EXPECT_EQ(ImportImage(picture("d.tif")), "");
}

TEST_F(ImportFixture, ImportDicomStoresUnderTheImagesOwnValidUid)
{
    // An incoming file named after something else.
    nextSop = "1.2.826.0.1.3680043.2.99.7";
    const QString made = ImportImage(picture("a.tif"));
    ASSERT_EQ(made, nextSop);
    auto source = read(stored(made));
    source->setSopInstanceUid("1.2.826.0.1.3680043.2.99.8");
    const QString incoming = folder->file("scans/received.dcm");
    source->WriteFile(incoming);
    calls.clear();

    ASSERT_TRUE(ImportDicom(incoming, "received.dcm"));
    EXPECT_FALSE(QFileInfo::exists(incoming)) << "moved into the store";
    EXPECT_TRUE(QFileInfo::exists(stored("1.2.826.0.1.3680043.2.99.8")));
    EXPECT_FALSE(QFileInfo::exists(folder->file("dcmimg/received.dcm")));
    EXPECT_EQ(calls, QStringList({"save", "strip 1.2.826.0.1.3680043.2.99.8.dcm 1.2.826.0.1.3680043.2.99.8", "show", "count"}));

    // The same image again: stored anew under a new UID; the incoming file goes once stored.
    source->WriteFile(incoming);
    ASSERT_TRUE(ImportDicom(incoming, "received.dcm"));
    EXPECT_FALSE(QFileInfo::exists(incoming));
    // A UID that is no UID (a path, here) never becomes a file name.
    source->setSopInstanceUid("../../x");
    source->WriteFile(folder->file("scans/evil.dcm"));
    ASSERT_TRUE(ImportDicom(folder->file("scans/evil.dcm"), "evil.dcm"));
    EXPECT_FALSE(QFileInfo::exists(folder->path() + "/../x.dcm"));

    const QStringList rows = imageRows();
    ASSERT_EQ(rows.size(), 4);
    for (const QString &uid : rows.mid(1)) {
        EXPECT_TRUE(QFileInfo::exists(stored(uid))) << uid.toStdString();
        EXPECT_EQ(read(stored(uid))->SopInstanceUid(), uid);
    }

    // Not a DICOM file: reported, left where it is, nothing stored.
    const QString junk = picture("junk.dcm");
    const int storedBefore = QDir(folder->file("dcmimg")).entryList(QDir::Files).size();
    EXPECT_FALSE(ImportDicom(junk, "junk.dcm"));
    EXPECT_TRUE(QFileInfo::exists(junk));
    EXPECT_EQ(QDir(folder->file("dcmimg")).entryList(QDir::Files).size(), storedBefore);
}

// The database held by another connection for longer than the busy wait, then a database whose
// Images table is gone: no import leaves a stored file without its row, the sources stay, each
// attempt waits once (about the busy time-out), and a busy database can be tried again.
// The preview is written while the disk takes the stored file: after the file, before its row,
// from the image as written; it goes with the stored file when the row cannot be written.
TEST_F(ImportFixture, ThePreviewComesBeforeTheRowAndGoesWithoutIt)
{
    QStringList seen;
    Imports().WritePreview = [&](const QString &path, const LibImagePtr &image) {
        ASSERT_TRUE(image);
        EXPECT_EQ(image->SopInstanceUid() + ".dcm", QFileInfo(path).fileName());
        EXPECT_TRUE(QFileInfo(path).isFile()) << "written before its preview";
        EXPECT_FALSE(imageRows().contains(image->SopInstanceUid())) << "no row yet";
        ExportFile(*image, PreviewPathFor(path));
        seen << image->SopInstanceUid();
        calls << "preview";
    };
    const QString uid = ImportImage(picture("a.tif"));
    ASSERT_FALSE(uid.isEmpty());
    EXPECT_EQ(seen, QStringList{uid});
    EXPECT_TRUE(QFileInfo(folder->file("dcmimg/" + uid + ".jpg")).isFile());
    EXPECT_EQ(imageRows(), QStringList{uid});
    ASSERT_GE(calls.size(), 2);
    const qsizetype strip = calls.indexOf(QRegularExpression("thumbnail .*"));
    EXPECT_GE(calls.indexOf("preview"), 0);
    EXPECT_LT(calls.indexOf("preview"), strip) << calls.join(", ").toStdString();

    // The row cannot be written: neither the stored file nor its preview stays.
    ImageDatabase::instance().shutdown();
    ImageDatabase::instance().setBusyTimeoutMs(150);
    const QStringList before = QDir(folder->file("dcmimg")).entryList(QDir::Files | QDir::Hidden);
    const QString pic = picture("b.tif");
    {
        QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "holder");
        other.setDatabaseName(ImageDatabase::filePath());
        ASSERT_TRUE(other.open());
        QSqlQuery hold(other);
        ASSERT_TRUE(hold.exec("BEGIN EXCLUSIVE"));
        EXPECT_EQ(ImportImage(pic), "");
        EXPECT_EQ(seen.size(), 2) << "the preview was made before the row failed";
        EXPECT_EQ(QDir(folder->file("dcmimg")).entryList(QDir::Files | QDir::Hidden), before);
        EXPECT_FALSE(ImportJournal::pending(pic));
        hold.exec("ROLLBACK");
        other.close();
    }
    QSqlDatabase::removeDatabase("holder");
}

TEST_F(ImportFixture, NoStoredFileWithoutItsRow)
{
    ImageDatabase::instance().shutdown();
    ImageDatabase::instance().setBusyTimeoutMs(150);
    nextSop = "1.2.826.0.1.3680043.2.99.20";
    const QString made = ImportImage(picture("a.tif"));
    ASSERT_EQ(made, nextSop);
    auto incomingImage = read(stored(made));
    incomingImage->setSopInstanceUid("1.2.826.0.1.3680043.2.99.21");
    incomingImage->setPatientID("OTHER");
    const QString incoming = folder->file("scans/in.dcm");
    incomingImage->WriteFile(incoming);
    const QString pic = picture("b.tif");
    nextSop.clear();
    const QStringList before = QDir(folder->file("dcmimg")).entryList(QDir::Files | QDir::Hidden);

    {
        QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "holder");
        other.setDatabaseName(ImageDatabase::filePath());
        ASSERT_TRUE(other.open());
        QSqlQuery hold(other);
        ASSERT_TRUE(hold.exec("BEGIN EXCLUSIVE"));
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(ImportDicom(incoming, "in.dcm"));
        EXPECT_TRUE(ImportCanBeRetried());
        EXPECT_EQ(ImportImage(pic), "");
        EXPECT_TRUE(ImportCanBeRetried());
        EXPECT_LT(t.elapsed(), 2 * 150 + 3000) << "one short wait per attempt (slack for a loaded machine)";
        EXPECT_TRUE(QFileInfo::exists(incoming));
        EXPECT_TRUE(QFileInfo::exists(pic));
        EXPECT_EQ(QDir(folder->file("dcmimg")).entryList(QDir::Files | QDir::Hidden), before);
        EXPECT_FALSE(ImportJournal::pending(incoming));
        EXPECT_FALSE(ImportJournal::pending(pic));
        hold.exec("ROLLBACK");
        other.close();
    }
    QSqlDatabase::removeDatabase("holder");

    // Free again: both are stored with their rows, the DICOM file under its own patient.
    ASSERT_TRUE(ImportDicom(incoming, "in.dcm"));
    EXPECT_FALSE(QFileInfo::exists(incoming));
    const QString uid = ImportImage(pic);
    ASSERT_FALSE(uid.isEmpty());
    EXPECT_EQ(imageRows(), QStringList({made, "1.2.826.0.1.3680043.2.99.21", uid}));
    {
        QSqlQuery q(ImageDatabase::instance().connection());
        ASSERT_TRUE(q.exec("SELECT FKeyPatID1 FROM Images WHERE InstanceUID = '1.2.826.0.1.3680043.2.99.21'"));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toString(), "OTHER") << "the row takes the image's own patient";
        ASSERT_TRUE(q.exec("SELECT COUNT(*) FROM Patient WHERE PATID = 'OTHER'"));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toInt(), 1);
    }

    // A damaged database: nothing stored, not to be retried.
    {
        QSqlQuery q(ImageDatabase::instance().connection());
        ASSERT_TRUE(q.exec("DROP VIEW view_images"));
        ASSERT_TRUE(q.exec("DROP TABLE Images"));
    }
    incomingImage->setSopInstanceUid("1.2.826.0.1.3680043.2.99.22");
    incomingImage->WriteFile(incoming);
    const QStringList now = QDir(folder->file("dcmimg")).entryList(QDir::Files | QDir::Hidden);
    EXPECT_FALSE(ImportDicom(incoming, "in.dcm"));
    EXPECT_FALSE(ImportCanBeRetried());
    EXPECT_EQ(ImportImage(pic), "");
    EXPECT_FALSE(ImportCanBeRetried());
    EXPECT_TRUE(QFileInfo::exists(incoming));
    EXPECT_EQ(QDir(folder->file("dcmimg")).entryList(QDir::Files | QDir::Hidden), now);
    ImageDatabase::instance().shutdown();
    ImageDatabase::instance().setBusyTimeoutMs(1000);
}
