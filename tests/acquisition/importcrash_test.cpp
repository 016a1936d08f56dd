#include "acquisition/currentstudy.h"
#include "acquisition/dicomhelpers.h"
#include "acquisition/exposurecontext.h"
#include "acquisition/imageimport.h"
#include "acquisition/importjournal.h"
#include "acquisition/importservices.h"
#include "acquisition/scanfiles.h"
#include "acquisition/scanwatcher.h"
#include "core/settings.h"
#include "database/currentpatient.h"
#include "database/imagedatabase.h"
#include "database/storerecovery.h"
#include "platform/filemove.h"
#include "platform/libimage.h"
#include "platform/programfolder.h"
#include "tests/support/testenv.h"
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

// The program killed (SIGKILL) in the middle of a batch of DICOM files and in the middle of a
// series of exposures, then started again: every input ends up stored exactly once with its row,
// under the patient it was taken for, or kept aside; no file without a row, no row without a file,
// no temporary file left. The killed program is this test binary run as a child process; it
// imports with the real imports and watcher, picture creation stood in by a small image.

namespace {

// The same stand-ins in the child and after the restart.
void installStandIns()
{
    Settings() = ProgramSettings();
    Settings().ImageStorageDir = ProgramFolder::file("dcmimg") + "/";
    ImportServices &s = Imports();
    s = ImportServices();
    s.CreateDicomImage = [](const QString &path, qint16 number, qint16 series, const QString &studyUid,
                            const QString &seriesUid, const QString &, const QString &) -> LibImagePtr {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return nullptr;
        auto image = std::make_shared<LibImage>();
        PixelBuffer pixels;
        pixels.width = 2;
        pixels.height = 2;
        pixels.grey = {1, 2, 3, 4};
        image->SetPixels(pixels);
        image->AddAttribute(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.1.1");
        image->setStudyInstanceUid(studyUid);
        image->setSeriesInstanceUid(seriesUid);
        image->setSopInstanceUid(GetNewUID());
        const PatientRows &rows = PatientFields();
        image->setPatientName(rows.text(PatientRows::LastName) + "^" + rows.text(PatientRows::FirstName));
        image->setPatientID(rows.text(PatientRows::PatientID));
        image->setStudyDescription(QString::fromLatin1(f.readAll())); // the input's marker
        image->AddAttribute(0x0020, 0x0011, QString::number(series));
        image->AddAttribute(0x0020, 0x0013, QString::number(number));
        return image;
    };
}

std::unique_ptr<ScanWatcher> makeWatcher()
{
    ScanWatcher::Hooks h;
    h.raw2tiff = [](const QString &raw, const QString &tiff) {
        QFile in(raw);
        if (!in.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray marker = in.readAll();
        const QString part = QFileInfo(tiff).absolutePath() + "/." + QFileInfo(tiff).fileName() + ".part";
        QFile out(part);
        if (!out.open(QIODevice::WriteOnly) || out.write(marker) != marker.size())
            return 0;
        out.close();
        FileMove::syncFile(part);
        return QFile::rename(part, tiff) ? 1 : 0;
    };
    h.importImage = [](const QString &path) { return ImportImage(path); };
    h.importDicom = [](const QString &path, const QString &name) { return ImportDicom(path, name); };
    h.importCanBeRetried = [] { return ImportCanBeRetried(); };
    return std::make_unique<ScanWatcher>(h);
}

QStringList importable()
{
    QStringList names = QDir(ProgramFolder::file("scans")).entryList(QDir::Files);
    if (QFileInfo::exists(ProgramFolder::mapWindowsPath("C:\\newimage.raw")))
        names << "newimage.raw";
    return names;
}

void tickUntilEmpty(ScanWatcher &w, int most = 100)
{
    for (int i = 0; i < most && !importable().isEmpty(); ++i)
        w.Timer1_Timer();
}

void setPatient(const QString &last, const QString &id, const QString &first)
{
    PatientRows &rows = PatientFields();
    rows.clearValues();
    rows.setText(PatientRows::LastName, last);
    rows.setText(PatientRows::PatientID, id);
    rows.setText(PatientRows::FirstName, first);
    rows.setText(PatientRows::Birthdate, "01.02.2015");
    rows.setText(PatientRows::Sex, "M");
}

// A frame at the hand-over path the way the panel library writes it.
void handOverFrame(const QString &marker)
{
    const QString path = ProgramFolder::mapWindowsPath("C:\\newimage.raw");
    ExposureContext::recordHandOver(path);
    ImportJournal::crashPoint("exposure");
    const QString part = QFileInfo(path).absolutePath() + "/.newimage.raw.part";
    QFile f(part);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(marker.toLatin1());
    f.close();
    ASSERT_TRUE(QFile::rename(part, path));
    // What has been handed over, for the check after the restart.
    QFile log(ProgramFolder::file("handed-over.txt"));
    ASSERT_TRUE(log.open(QIODevice::Append));
    log.write(marker.toLatin1() + "\n");
}

} // namespace

// The program that is killed: run only as the child of the tests below.
TEST(ImportCrashChild, Run)
{
    if (qEnvironmentVariableIsEmpty("XRAY_IMPORT_CHILD"))
        GTEST_SKIP() << "runs as the child of ImportCrash";
    installStandIns();
    const QByteArray point = qgetenv("XRAY_CRASH_POINT");
    const int count = qEnvironmentVariableIntValue("XRAY_CRASH_COUNT");
    ImportJournal::setCrashHook([point, count, seen = 0](const char *p) mutable {
        if (point == p && ++seen == count)
            ::raise(SIGKILL);
    });
    auto watcher = makeWatcher();
    setPatient("Miller", "A1", "Rex");
    if (qgetenv("XRAY_IMPORT_CHILD") == "batch") {
        tickUntilEmpty(*watcher);
    } else {
        // Four exposures: two of patient A, then the user takes patient B for two more.
        for (int k = 0; k < 4; ++k) {
            if (k == 2) {
                setPatient("Baker", "B2", "Tom");
                CurrentPatient().ResetStudy();
                CurrentStudy().clearStudy();
            }
            handOverFrame(QString("frame-%1").arg(k));
            for (int i = 0; i < 3; ++i)
                watcher->Timer1_Timer();
        }
        tickUntilEmpty(*watcher);
    }
    ImageDatabase::instance().shutdown();
}

namespace {

class ImportCrash : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = std::make_unique<TempProgramFolder>(false);
        ASSERT_TRUE(CreateDatabaseFromTemplate(*folder));
        QDir().mkpath(folder->file("scans"));
        QDir().mkpath(folder->file("dcmimg"));
        installStandIns();
        CurrentStudy().reset();
        PatientFields().clearValues();
    }
    void TearDown() override
    {
        ImageDatabase::instance().shutdown();
        Imports() = ImportServices();
        PatientFields().clearValues();
        CurrentStudy().reset();
    }

    // A batch of DICOM files in scans, each with its marker; one of them has the UID of an image
    // stored already (it is stored again under a new UID).
    QStringList dropBatch(int n, const QString &prefix = "dicom-")
    {
        QStringList markers;
        for (int k = 0; k < n; ++k) {
            LibImage image;
            PixelBuffer pixels;
            pixels.width = 2;
            pixels.height = 2;
            pixels.grey = {1, 2, 3, 4};
            image.SetPixels(pixels);
            image.AddAttribute(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.1.1");
            image.setPatientName("Owner^Pet" + QString::number(k));
            image.setPatientID("D" + QString::number(k));
            image.setStudyInstanceUid(GetNewUID());
            image.setSeriesInstanceUid(GetNewUID());
            image.setSopInstanceUid(k == 0 ? preStoredUid() : GetNewUID());
            const QString marker = prefix + QString::number(k);
            image.setStudyDescription(marker);
            image.WriteFile(folder->file("scans/" + prefix + "in" + QString::number(k) + ".dcm"));
            markers << marker;
        }
        return markers;
    }
    QString preStoredUid()
    {
        if (m_pre.isEmpty()) {
            m_pre = GetNewUID();
            LibImage image;
            PixelBuffer pixels;
            pixels.width = 2;
            pixels.height = 2;
            pixels.grey = {1, 2, 3, 4};
            image.SetPixels(pixels);
            image.setPatientID("PRE");
            image.setSopInstanceUid(m_pre);
            image.setStudyDescription("pre");
            image.WriteFile(folder->file("dcmimg/" + m_pre + ".dcm"));
            setPatient("Pre", "PRE", "Stored");
            EXPECT_EQ(AddImageRecord(PatientRecordOf(image), m_pre), m_pre);
            PatientFields().clearValues();
        }
        return m_pre;
    }

    // Runs the child; true when it was killed.
    bool runChild(const QString &scenario, const QString &point, int count, int killAfterStored = 0)
    {
        ImageDatabase::instance().shutdown();
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XRAY_IMPORT_CHILD", scenario);
        env.insert("XRAY_CRASH_POINT", point);
        env.insert("XRAY_CRASH_COUNT", QString::number(count));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=ImportCrashChild.Run"});
        EXPECT_TRUE(child.waitForStarted(10000));
        if (killAfterStored > 0) {
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 20000 && child.state() == QProcess::Running
                   && QDir(folder->file("dcmimg")).entryList({"*.dcm"}, QDir::Files).size() < killAfterStored + 1)
                QThread::usleep(200);
            child.kill();
        }
        EXPECT_TRUE(child.waitForFinished(30000));
        const bool killed = child.exitStatus() == QProcess::CrashExit;
        if (!killed) {
            EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
        }
        return killed;
    }

    // The start after the crash, with no patient on show, and the watcher until scans is empty.
    void restart()
    {
        PatientFields().clearValues();
        CurrentStudy().reset();
        installStandIns();
        // The program's start-up order: database check, the imports' own step, then the store
        // and the database matched and temporary files removed.
        StoreRecovery::recoverAtStart([] { ImportJournal::FinishPendingImports(); });
        auto watcher = makeWatcher();
        tickUntilEmpty(*watcher);
    }

    struct Stored
    {
        QString uid, marker, patientId;
    };
    // Checks the store against the database and returns the stored images.
    std::vector<Stored> checkStore()
    {
        std::vector<Stored> out;
        QStringList rowUids;
        ImageDatabase::instance().open();
        QSqlQuery q(ImageDatabase::instance().connection());
        EXPECT_TRUE(q.exec("SELECT InstanceUID FROM Images"));
        while (q.next())
            rowUids << q.value(0).toString();
        QStringList fileUids;
        for (const QString &n : QDir(folder->file("dcmimg")).entryList({"*.dcm"}, QDir::Files))
            fileUids << QFileInfo(n).completeBaseName();
        rowUids.sort();
        fileUids.sort();
        EXPECT_EQ(rowUids.join(" ").toStdString(), fileUids.join(" ").toStdString()) << "rows and files are one";
        EXPECT_EQ(rowUids.removeDuplicates(), 0);
        for (const QString &uid : fileUids) {
            LibImage image;
            image.ReadFile(folder->file("dcmimg/" + uid + ".dcm"));
            out.push_back({uid, image.StudyDescription(), image.PatientID()});
        }
        // Nothing half done is left.
        QDirIterator it(folder->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            EXPECT_FALSE(path.endsWith(".part")) << path.toStdString();
            EXPECT_FALSE(path.endsWith(".entry")) << path.toStdString();
            EXPECT_FALSE(path.endsWith(".exposure")) << path.toStdString();
        }
        EXPECT_TRUE(importable().isEmpty()) << importable().join(" ").toStdString();
        EXPECT_TRUE(QDir(folder->file("scans/failed")).entryList(QDir::Files).isEmpty());
        return out;
    }

    // After the exposure child and the restart: every frame that was handed over before the crash
    // is stored once, under the patient it was taken for (frames 0 and 1 of A1, 2 and 3 of B2).
    void expectEveryExposureStoredOnceUnderItsPatient()
    {
        QStringList seen;
        for (const Stored &s : checkStore()) {
            seen << s.marker;
            const int k = s.marker.section('-', 1).toInt();
            EXPECT_EQ(s.patientId.toStdString(), k < 2 ? "A1" : "B2") << s.marker.toStdString();
        }
        seen.sort();
        QFile log(folder->file("handed-over.txt"));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        QStringList expected = QString::fromLatin1(log.readAll()).split('\n', Qt::SkipEmptyParts);
        expected.sort();
        EXPECT_GE(expected.size(), 1);
        EXPECT_EQ(seen, expected);
    }

    std::unique_ptr<TempProgramFolder> folder;
    QString m_pre;
};

struct CrashCase
{
    const char *point;
    int count;
};
void PrintTo(const CrashCase &c, std::ostream *os) { *os << c.point << " #" << c.count; }

} // namespace

class ImportCrashBatch : public ImportCrash, public ::testing::WithParamInterface<CrashCase>
{
};

TEST_P(ImportCrashBatch, EveryDicomFileIsStoredOnceWithItsRow)
{
    const QStringList markers = dropBatch(4);
    const CrashCase c = GetParam();
    const bool killed = runChild("batch", c.point, c.count, QString(c.point) == "kill" ? c.count : 0);
    EXPECT_TRUE(killed || QString(c.point) == "kill") << "the child reached " << c.point;
    restart();
    QStringList seen;
    for (const Stored &s : checkStore())
        seen << s.marker;
    seen.sort();
    EXPECT_EQ(seen, QStringList({"dicom-0", "dicom-1", "dicom-2", "dicom-3", "pre"}));
}

INSTANTIATE_TEST_SUITE_P(CrashPoints, ImportCrashBatch,
                         ::testing::Values(CrashCase{"journal", 2}, CrashCase{"stored", 3}, CrashCase{"registered", 2},
                                           CrashCase{"source", 1}, CrashCase{"kill", 2}),
                         [](const auto &info) { return std::string(info.param.point) + std::to_string(info.param.count); });

class ImportCrashExposure : public ImportCrash, public ::testing::WithParamInterface<CrashCase>
{
};

TEST_P(ImportCrashExposure, EveryFrameIsStoredOnceUnderItsOwnPatient)
{
    const CrashCase c = GetParam();
    EXPECT_TRUE(runChild("exposure", c.point, c.count)) << "the child reached " << c.point;
    restart();
    expectEveryExposureStoredOnceUnderItsPatient();
}

INSTANTIATE_TEST_SUITE_P(CrashPoints, ImportCrashExposure,
                         ::testing::Values(CrashCase{"exposure", 3}, CrashCase{"taken", 3}, CrashCase{"converted", 2},
                                           CrashCase{"kept", 2}, CrashCase{"stored", 2}, CrashCase{"registered", 3}, CrashCase{"source", 3}),
                         [](const auto &info) { return std::string(info.param.point) + std::to_string(info.param.count); });

// The machine loses its power instead: what was not synced is gone too. A TIFF is never synced
// (its frame waits in RAW until the TIFF's image is stored), so after the restart the TIFFs that
// were still in scans are found empty; the frames are converted again and every exposure is
// stored once, made from its frame, under its own patient.
class ImportPowerLoss : public ImportCrash, public ::testing::WithParamInterface<CrashCase>
{
};

TEST_P(ImportPowerLoss, TiffsCutShortAreMadeAgainFromTheirFrames)
{
    const CrashCase c = GetParam();
    EXPECT_TRUE(runChild("exposure", c.point, c.count)) << "the child reached " << c.point;
    int cut = 0;
    for (const QString &name : QDir(folder->file("scans")).entryList({"*.tif"}, QDir::Files)) {
        QFile tiff(folder->file("scans/" + name));
        ASSERT_TRUE(tiff.resize(0));
        ++cut;
    }
    EXPECT_GE(cut, QString(c.point) == "registered" ? 0 : 1) << "a TIFF was on its way";
    restart();
    expectEveryExposureStoredOnceUnderItsPatient();
    // The frames that waited have gone with their images stored.
    ScanFiles::waitForRemovals();
    EXPECT_TRUE(QDir(folder->file("RAW")).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << QDir(folder->file("RAW")).entryList(QDir::Files | QDir::Hidden).join(" ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(CrashPoints, ImportPowerLoss,
                         ::testing::Values(CrashCase{"converted", 2}, CrashCase{"kept", 1}, CrashCase{"kept", 3},
                                           CrashCase{"stored", 2}, CrashCase{"registered", 3}),
                         [](const auto &info) { return std::string(info.param.point) + std::to_string(info.param.count); });

// Frames and pictures that lie in the scan directory at start-up without the patient they were
// taken for are kept in scans/failed and named for the user; side-cars whose frame has gone are
// removed; a frame whose exposure changed patient before its import keeps its own patient; a
// picture with no patient at all is never imported under an empty one.
TEST_F(ImportCrash, FramesWithoutTheirPatientAreKeptAside)
{
    const QString handOver = ProgramFolder::mapWindowsPath("C:\\newimage.raw");
    auto put = [](const QString &path, const QByteArray &data) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    };
    put(handOver, "frame-x");
    put(folder->file("scans/old.tif"), "old");
    put(folder->file("scans/1.2.3.raw"), "raw");
    put(folder->file("scans/.gone.tif.exposure"), "{}");
    put(folder->file("scans/keep.dcm"), "dicom");
    setPatient("Miller", "A1", "Rex");
    ASSERT_TRUE(ExposureContext::write(folder->file("scans/own.tif"), ExposureContext::current()));
    put(folder->file("scans/own.tif"), "own");
    PatientFields().clearValues();

    QStringList aside;
    ImportJournal::FinishPendingImports(&aside);
    aside.sort();
    EXPECT_EQ(aside, QStringList({"1.2.3.raw", "newimage.raw", "old.tif"}));
    QStringList failed = QDir(folder->file("scans/failed")).entryList(QDir::Files);
    failed.sort();
    EXPECT_EQ(failed, aside);
    EXPECT_EQ(QDir(folder->file("scans")).entryList(QDir::Files | QDir::Hidden),
              QStringList({".own.tif.exposure", "keep.dcm", "own.tif"}));
    EXPECT_FALSE(QFileInfo::exists(handOver));
    QFile::remove(folder->file("scans/keep.dcm"));

    // The frame of patient A is imported under A, also with B on show by now (and B's study).
    auto watcher = makeWatcher();
    setPatient("Baker", "B2", "Tom");
    CurrentStudy().reset();
    StartStudyAndSeriesWhenNeeded();
    const QString studyOfB = CurrentStudy().StudyUID;
    tickUntilEmpty(*watcher);
    std::vector<Stored> stored;
    QDir(folder->file("scans/failed")).removeRecursively();
    stored = checkStore();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].patientId, "A1");
    EXPECT_EQ(stored[0].marker, "own");
    EXPECT_EQ(PatientFields().text(PatientRows::PatientID), "A1") << "the exposure's patient is the one on show";
    EXPECT_NE(CurrentStudy().StudyUID, studyOfB);

    // No patient: the picture is not imported under an empty one.
    PatientFields().clearValues();
    put(folder->file("scans/nobody.jpg"), "nobody");
    tickUntilEmpty(*watcher);
    EXPECT_TRUE(QFileInfo::exists(folder->file("scans/failed/nobody.jpg")));
    ImageDatabase::instance().open();
    QSqlQuery q(ImageDatabase::instance().connection());
    ASSERT_TRUE(q.exec("SELECT COUNT(*) FROM Images WHERE FKeyPatID1 = '' OR FKeyPatID1 = '0001'"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 0);
}

// A start-up that could not settle the journal (its database was held): the watcher settles an
// earlier run's entry before it imports that source again, so nothing is stored twice.
TEST_F(ImportCrash, TheWatcherSettlesAnEarlierRunsEntryBeforeItImportsTheSource)
{
    for (const char *point : {"registered", "stored"}) {
        dropBatch(3, QString(point) + "-");
        ASSERT_TRUE(runChild("batch", point, 1));
        PatientFields().clearValues();
        installStandIns();
        auto watcher = makeWatcher();
        tickUntilEmpty(*watcher);
    }
    QStringList seen;
    for (const Stored &s : checkStore())
        seen << s.marker;
    seen.sort();
    EXPECT_EQ(seen, QStringList({"pre", "registered-0", "registered-1", "registered-2", "stored-0", "stored-1", "stored-2"}));
}

// The database held by another program for longer than the busy wait: each tick waits about the
// busy time-out once, the DICOM file stays in scans (not scans/failed) and nothing is stored; once
// the database is free the next tick stores it with its row.
TEST_F(ImportCrash, ABusyDatabaseKeepsTheFileForALaterTick)
{
    dropBatch(2, "busy-");
    ImageDatabase::instance().shutdown();
    ImageDatabase::instance().setBusyTimeoutMs(100);
    auto watcher = makeWatcher();
    {
        QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "holder");
        other.setDatabaseName(ImageDatabase::filePath());
        ASSERT_TRUE(other.open());
        QSqlQuery hold(other);
        ASSERT_TRUE(hold.exec("BEGIN EXCLUSIVE"));
        for (int tick = 0; tick < 3; ++tick) {
            QElapsedTimer t;
            t.start();
            watcher->Timer1_Timer();
            EXPECT_LT(t.elapsed(), 2 * 100 + 3000) << "tick " << tick << " (slack for a loaded machine)";
        }
        EXPECT_EQ(QDir(folder->file("scans")).entryList(QDir::Files).size(), 2);
        EXPECT_TRUE(QDir(folder->file("scans/failed")).entryList(QDir::Files).isEmpty());
        EXPECT_EQ(QDir(folder->file("dcmimg")).entryList({"*.dcm"}, QDir::Files).size(), 1) << "only the image stored before";
        hold.exec("ROLLBACK");
        other.close();
    }
    QSqlDatabase::removeDatabase("holder");
    tickUntilEmpty(*watcher);
    QStringList seen;
    for (const Stored &s : checkStore())
        seen << s.marker;
    seen.sort();
    EXPECT_EQ(seen, QStringList({"busy-0", "busy-1", "pre"}));
    ImageDatabase::instance().shutdown();
    ImageDatabase::instance().setBusyTimeoutMs(1000);
}
