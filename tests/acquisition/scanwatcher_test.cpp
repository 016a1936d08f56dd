/*
 * Drives a ScanWatcher one Timer1_Timer call at a time over real files in a temporary folder and
 * compares the folders after a tick with a one-line snapshot. Conversion, import, the idle checks
 * and messages are replaced by hooks, which record their calls in lists and counters and take
 * their answers from flags that the tests flip between ticks. Tables run within one test share the
 * watcher, the files and the recorded calls, so a table starts from what the one before it left
 * behind unless the test clears it. The last test uses the watcher held by a MainForm instead.
 */
#include "acquisition/acquisitionservices.h"
#include "acquisition/scanwatcher.h"
#include "app/mainform.h"
#include "core/subsystemservices.h"
#include "database/messageboxes.h"
#include "core/panelstate.h"
#include "core/settings.h"
#include "tests/support/testenv.h"
#include "qstringprint.h"
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMessageBox>
#include <QTimer>
#include <QRegularExpression>
#include <gtest/gtest.h>

// The scan watcher tick by tick: which files it takes, when, and where they end up. Conversion
// and import are stood in; the real ones have tests of their own.

namespace {

// The members are public because the table steps are lambdas that capture nothing and reach the
// files, flags and watcher through the fixture passed to them.
class WatcherFixture : public ::testing::Test
{
public:
    void SetUp() override
    {
        folder = std::make_unique<TempProgramFolder>(false);
        // Settings() and PanelState() outlive a single test; without this reset a value set in one
        // test, such as Debug = 1 or AutoCalibrate, would carry over into the next.
        Settings() = ProgramSettings();
        PanelState() = PanelStateData();
        ScanWatcher::Hooks h;
        h.statusText = [this](const QString &t) { statusTexts << t; };
        // On success it writes a 64-byte TIFF, a size that a later test uses to recognise the
        // file. With any other conversionResult no TIFF appears. The call is recorded by file
        // names only, as "a.raw -> b.tif".
        h.raw2tiff = [this](const QString &raw, const QString &tiff) {
            conversions << QFileInfo(raw).fileName() + " -> " + QFileInfo(tiff).fileName();
            if (conversionResult == 1)
                write(tiff, 64);
            return conversionResult;
        };
        h.importImage = [this](const QString &path) {
            imports << QFileInfo(path).fileName();
            return QFileInfo(path).fileName().startsWith("bad") || importFails ? QString()
                                                                                : QString("1.2.3.%1").arg(imports.size());
        };
        h.importCanBeRetried = [this] { return databaseBusy; };
        // DICOM files are recorded in the same list as pictures, so imports shows both kinds in
        // the order they were tried. The name handed over must be the file's own.
        h.importDicom = [this](const QString &path, const QString &name) {
            imports << name;
            EXPECT_EQ(QFileInfo(path).fileName(), name);
            return !name.startsWith("bad");
        };
        h.checkFreeDiskSpace = [this] { ++freeSpaceChecks; };
        h.showFailure = [this](const QString &t) { failures << t; };
        h.mainWindowInFront = [this] { return inFront; };
        h.mouseButtonPressed = [this] { return clicked; };
        h.calibrate = [this] { ++calibrations; };
        h.busy = [this] { return busy; };
        watcher = std::make_unique<ScanWatcher>(h);
        QDir().mkpath(scans());
    }

    QString scans() const { return folder->file("scans"); }
    QString handOver() const { return folder->file("newimage.raw"); }
    // Appends instead of replacing, so writing twice to one name makes a growing file: 1000 and
    // then 10 bytes give 1010. It is static so that the main window test can call it without a
    // fixture.
    static void write(const QString &path, int size, char fill = 'x')
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
        f.write(QByteArray(size, fill));
    }
    void drop(const QString &name, int size) { write(scans() + "/" + name, size); }

    // The files of the watched folders, UID names shown as "#" and the extension.
    QString snapshot() const
    {
        // Generated UID names differ from run to run and could not stand in an expected string.
        // "1.2.3.raw" is shown as "#.raw", while "frame.raw" keeps its name because it is not made
        // of numbers.
        static const QRegularExpression uidName("^[0-9]+(\\.[0-9]+)+\\.(raw|tif)$");
        QStringList parts;
        // A folder that does not exist lists as empty, so the snapshot does not tell a missing RAW
        // from an empty one. An empty folder leaves two spaces before the next bar. Sorting is
        // case-sensitive, which puts README before notes.txt.
        for (const char *sub : {"scans", "scans/failed", "RAW", "RAW/failed"}) {
            QStringList names = QDir(folder->file(sub)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
            // The exposures' side-cars are the watcher's own.
            names.erase(std::remove_if(names.begin(), names.end(), [](const QString &n) { return n.endsWith(".exposure"); }),
                        names.end());
            for (QString &n : names)
                if (uidName.match(n).hasMatch())
                    n = "#." + QFileInfo(n).suffix();
            parts << QString(sub) + ": " + names.join(" ");
        }
        parts << QString("handover: ") + (QFileInfo::exists(handOver()) ? "yes" : "no");
        return parts.join(" | ");
    }

    std::unique_ptr<TempProgramFolder> folder;
    std::unique_ptr<ScanWatcher> watcher;
    QStringList statusTexts, conversions, imports, failures;
    int freeSpaceChecks = 0, calibrations = 0;
    // 1 is the value that counts as a successful conversion.
    qint32 conversionResult = 1;
    // databaseBusy answers importCanBeRetried: together with a failed import it decides whether
    // the file stays in scans or goes aside.
    bool importFails = false, databaseBusy = false;
    bool inFront = true, clicked = false, busy = false;
};

// One row of a table. The step runs first, then the tick, then the comparison, so a file dropped
// in a row is first seen by that same row's tick.
struct Tick
{
    std::function<void(WatcherFixture &)> before; // what happens before the tick (may be empty)
    const char *after;                            // the folders after the tick
};

} // namespace

class WatcherTable : public WatcherFixture
{
protected:
    // Mismatches are reported with the table's name and the tick counted from 1, and the remaining
    // ticks still run. Since the watcher is not rebuilt, its memory of earlier looks passes on to
    // the next call.
    void run(const char *name, const std::vector<Tick> &ticks)
    {
        int n = 0;
        for (const Tick &t : ticks) {
            ++n;
            if (t.before)
                t.before(*this);
            watcher->Timer1_Timer();
            EXPECT_EQ(snapshot().toStdString(), std::string(t.after)) << name << ", tick " << n;
        }
    }
};

TEST_F(WatcherTable, PicturesDicomFilesAndOtherKinds)
{
    run("a picture is taken on the tick after the one that first saw it",
        {{[](auto &f) { f.drop("picture.tif", 100); }, "scans: picture.tif | scans/failed:  | RAW:  | RAW/failed:  | handover: no"},
         {nullptr, "scans:  | scans/failed:  | RAW:  | RAW/failed:  | handover: no"}});
    EXPECT_EQ(imports, QStringList({"picture.tif"}));
    imports.clear();

    // The size is 10, 20 and then 30 bytes at the first three ticks, so no two looks agree until
    // the fourth. The mixed case of "Tif" shows that the extension is matched without regard to
    // case.
    run("a file still growing waits until a look finds it unchanged",
        {{[](auto &f) { f.drop("x.Tif", 10); }, "scans: x.Tif | scans/failed:  | RAW:  | RAW/failed:  | handover: no"},
         {[](auto &f) { f.drop("x.Tif", 10); }, "scans: x.Tif | scans/failed:  | RAW:  | RAW/failed:  | handover: no"},
         {[](auto &f) { f.drop("x.Tif", 10); }, "scans: x.Tif | scans/failed:  | RAW:  | RAW/failed:  | handover: no"},
         {nullptr, "scans:  | scans/failed:  | RAW:  | RAW/failed:  | handover: no"}});
    EXPECT_EQ(imports, QStringList({"x.Tif"}));
    imports.clear();

    // The file in the sub-folder is not part of the snapshot; that it was passed over shows only
    // in the empty import list. The third tick shows that files already set aside stay where they
    // are.
    run("kinds the watcher does not take go aside once complete; hidden files and sub-folders are passed over",
        {{[](auto &f) {
              f.drop("picture.png", 5);
              f.drop("notes.txt", 5);
              f.drop("README", 5);
              f.drop(".y.tif.part", 5);
              QDir().mkpath(f.scans() + "/sub");
              f.write(f.scans() + "/sub/z.tif", 5);
          },
          "scans: .y.tif.part README notes.txt picture.png | scans/failed:  | RAW:  | RAW/failed:  | handover: no"},
         {nullptr, "scans: .y.tif.part | scans/failed: README notes.txt picture.png | RAW:  | RAW/failed:  | handover: no"},
         {nullptr, "scans: .y.tif.part | scans/failed: README notes.txt picture.png | RAW:  | RAW/failed:  | handover: no"}});
    EXPECT_TRUE(imports.isEmpty());
    {
        QFile log(folder->file("Logs/Error.log"));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromLatin1(log.readAll());
        for (const char *n : {"picture.png", "notes.txt", "README"})
            EXPECT_TRUE(text.contains(QString("Not a kind of file the scan directory takes: ") + n)) << n;
    }
    // Cleared away so that the next table can expect empty folders from its first tick.
    QFile::remove(scans() + "/.y.tif.part");
    for (const char *n : {"picture.png", "notes.txt", "README"})
        QFile::remove(folder->file(QString("scans/failed/") + n));

    // The two ".done" files, in either case, are already gone after the first tick, without the
    // second look that the other files need.
    run("marks of earlier passes go at once; jpg, jpeg, tiff and bmp are pictures, dcm keeps its own import",
        {{[](auto &f) {
              f.drop("a.tif.done", 5);
              f.drop("A.DONE", 5);
              f.drop("b.jpg", 5);
              f.drop("c.BMP", 5);
              f.drop("d.dcm", 5);
              f.drop("e.JPEG", 5);
              f.drop("f.tiff", 5);
          },
          "scans: b.jpg c.BMP d.dcm e.JPEG f.tiff | scans/failed:  | RAW:  | RAW/failed:  | handover: no"},
         {nullptr, "scans:  | scans/failed:  | RAW:  | RAW/failed:  | handover: no"}});
    // Sorted because the order in which one tick takes the files is not what is tested here.
    imports.sort();
    EXPECT_EQ(imports, QStringList({"b.jpg", "c.BMP", "d.dcm", "e.JPEG", "f.tiff"}));
    // Of the files imported so far only d.dcm is DICOM, so pictures do not trigger the check.
    EXPECT_EQ(freeSpaceChecks, 1) << "after each DICOM file";
}

TEST_F(WatcherTable, FilesTheStorageServerCompletedAreTakenAtTheNextTick)
{
    // r.dcm is reported at its final size and goes on tick 1; s.dcm, dropped beside it without a
    // report, is only noted then and goes on tick 2.
    run("a received file reported complete goes at the first tick; one not reported waits for a second look",
        {{[](auto &f) {
              f.drop("r.dcm", 50);
              f.watcher->FileComplete(f.scans() + "/r.dcm");
              f.drop("s.dcm", 50);
              // Outside scans or hidden: no effect.
              f.watcher->FileComplete(f.folder->file("r.dcm"));
              f.drop(".t.dcm.part", 50);
              f.watcher->FileComplete(f.scans() + "/.t.dcm.part");
          },
          "scans: .t.dcm.part s.dcm | scans/failed:  | RAW:  | RAW/failed:  | handover: no"},
         {nullptr, "scans: .t.dcm.part | scans/failed:  | RAW:  | RAW/failed:  | handover: no"}});
    EXPECT_EQ(imports, QStringList({"r.dcm", "s.dcm"}));
    imports.clear();
    // The report was made at 50 bytes and the file has 100 when the tick looks, so the report no
    // longer counts and one unchanged look is needed.
    run("a file changed after its report waits as any other",
        {{[](auto &f) {
              f.drop("u.dcm", 50);
              f.watcher->FileComplete(f.scans() + "/u.dcm");
              f.drop("u.dcm", 50);
          },
          "scans: .t.dcm.part u.dcm | scans/failed:  | RAW:  | RAW/failed:  | handover: no"},
         {nullptr, "scans: .t.dcm.part | scans/failed:  | RAW:  | RAW/failed:  | handover: no"}});
    EXPECT_EQ(imports, QStringList({"u.dcm"}));
}

TEST_F(WatcherTable, EmptyFiles)
{
    run("an empty file goes once it was empty and unchanged at the previous look",
        {{[](auto &f) { f.drop("e.dcm", 0); }, "scans: e.dcm | scans/failed:  | RAW:  | RAW/failed:  | handover: no"},
         {nullptr, "scans:  | scans/failed:  | RAW:  | RAW/failed:  | handover: no"}});
    // The file is empty at the first look and has 50 bytes at the second. That change protects it
    // from deletion, and the third look finds it unchanged and imports it.
    run("an empty file that is being written is not deleted",
        {{[](auto &f) { f.drop("g.tif", 0); }, "scans: g.tif | scans/failed:  | RAW:  | RAW/failed:  | handover: no"},
         {[](auto &f) { f.drop("g.tif", 50); }, "scans: g.tif | scans/failed:  | RAW:  | RAW/failed:  | handover: no"},
         {nullptr, "scans:  | scans/failed:  | RAW:  | RAW/failed:  | handover: no"}});
    // The list covers both tables, so it also shows that the empty e.dcm was removed without an
    // import being tried.
    EXPECT_EQ(imports, QStringList({"g.tif"}));
}

TEST_F(WatcherTable, PanelFrameFromHandOverToImport)
{
    // The first tick only notes the hand-over file. The second moves it into scans and converts it
    // within the same tick, and the third imports the TIFF and then lets the raw frame go.
    run("the frame: taken over, converted, imported; the raw frame waits in RAW until its image is stored and is "
        "not kept without Debug",
        {{[](auto &f) { f.write(f.handOver(), 1000); }, "scans:  | scans/failed:  | RAW:  | RAW/failed:  | handover: yes"},
         {nullptr, "scans: #.tif | scans/failed:  | RAW: #.raw | RAW/failed:  | handover: no"},
         {nullptr, "scans:  | scans/failed:  | RAW:  | RAW/failed:  | handover: no"}});
    ASSERT_EQ(conversions.size(), 1);
    EXPECT_EQ(imports.size(), 1);

    Settings().Debug = 1;
    conversions.clear();
    // The hand-over file grows from 1000 to 1010 bytes between the first two ticks, so it is taken
    // over one tick later than in the table above.
    run("with Debug the raw frame is kept in RAW under the UID of its TIFF file",
        {{[](auto &f) { f.write(f.handOver(), 1000); }, "scans:  | scans/failed:  | RAW:  | RAW/failed:  | handover: yes"},
         {[](auto &f) { f.write(f.handOver(), 10); }, "scans:  | scans/failed:  | RAW:  | RAW/failed:  | handover: yes"},
         {nullptr, "scans: #.tif | scans/failed:  | RAW: #.raw | RAW/failed:  | handover: no"},
         {nullptr, "scans:  | scans/failed:  | RAW: #.raw | RAW/failed:  | handover: no"}});
    ASSERT_EQ(conversions.size(), 1);
    // The record reads "<raw name>.raw -> <TIFF name>.tif". Cutting four characters from either
    // side drops the extension and leaves the UID.
    const QString tiffUid = conversions[0].section(" -> ", 1).chopped(4);
    const QString rawInScans = conversions[0].section(" -> ", 0, 0).chopped(4);
    EXPECT_TRUE(QFileInfo::exists(folder->file("RAW/" + tiffUid + ".raw")));
    // The frame has a UID of its own while in scans and takes that of its TIFF only on the move to
    // RAW, which is what links the two files afterwards.
    EXPECT_NE(rawInScans, tiffUid);
    EXPECT_EQ(QFileInfo(folder->file("RAW/" + tiffUid + ".raw")).size(), 1010);
}

TEST_F(WatcherTable, AFrameWaitsInRawWhileItsTiffIsNotStored)
{
    // Both flags are needed: the import has to fail, and the failure has to be one that can be
    // retried.
    importFails = true;
    databaseBusy = true;
    run("the database is busy: the TIFF stays in scans and its frame in RAW",
        {{[](auto &f) { f.write(f.handOver(), 1000); }, "scans:  | scans/failed:  | RAW:  | RAW/failed:  | handover: yes"},
         {nullptr, "scans: #.tif | scans/failed:  | RAW: #.raw | RAW/failed:  | handover: no"},
         {nullptr, "scans: #.tif | scans/failed:  | RAW: #.raw | RAW/failed:  | handover: no"},
         {nullptr, "scans: #.tif | scans/failed:  | RAW: #.raw | RAW/failed:  | handover: no"}});
    databaseBusy = false;
    // A single tick without a step: it works on the TIFF and the frame left by the table above,
    // and now treats the same failure as final.
    run("the import fails: the TIFF is kept aside and the frame goes",
        {{nullptr, "scans:  | scans/failed: #.tif | RAW:  | RAW/failed:  | handover: no"}});
    const QStringList failed = QDir(folder->file("scans/failed")).entryList(QDir::Files);
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(QFileInfo(folder->file("scans/failed/" + failed[0])).size(), 64);
    // The snapshot leaves out ".exposure" files but this listing does not, so a side-car left
    // behind would show here.
    EXPECT_TRUE(QDir(folder->file("RAW")).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(WatcherTable, ConvertedFrameNeverStaysInScans)
{
    // RAW cannot be made (a file is in its place): the converted frame is deleted from scans, the
    // TIFF holds its pixels, and it is not converted a second time.
    write(folder->file("RAW"), 3);
    // Listing a plain file as a folder gives nothing, so the RAW column stays empty throughout.
    // The third tick shows that the TIFF is imported even though its frame could not be kept.
    run("RAW missing and not makeable",
        {{[](auto &f) { f.drop("frame.raw", 100); }, "scans: frame.raw | scans/failed:  | RAW:  | RAW/failed:  | handover: no"},
         {nullptr, "scans: #.tif | scans/failed:  | RAW:  | RAW/failed:  | handover: no"},
         {nullptr, "scans:  | scans/failed:  | RAW:  | RAW/failed:  | handover: no"}});
    EXPECT_EQ(conversions.size(), 1);
    EXPECT_EQ(imports.size(), 1);
}

TEST_F(WatcherTable, FailuresGoAsideAndTheWatcherGoesOn)
{
    conversionResult = 0;
    // The failed frame keeps its own name in RAW/failed, and p.tif is still imported on the tick
    // in which the conversion failed.
    run("a raw frame that cannot be converted goes to RAW/failed; the same tick goes on",
        {{[](auto &f) {
              f.drop("frame.raw", 100);
              f.drop("p.tif", 10);
          },
          "scans: frame.raw p.tif | scans/failed:  | RAW:  | RAW/failed:  | handover: no"},
         {nullptr, "scans:  | scans/failed:  | RAW:  | RAW/failed: frame.raw | handover: no"}});
    EXPECT_EQ(imports, QStringList({"p.tif"}));
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].startsWith("Error #0: "));
    conversionResult = 1;
    // The new frame has the same name as the failed one, which stays untouched. A frame dropped
    // straight into scans is not left waiting in RAW after conversion, unlike one taken from the
    // hand-over file.
    run("and the next frame converts",
        {{[](auto &f) { f.drop("frame.raw", 100); }, "scans: frame.raw | scans/failed:  | RAW:  | RAW/failed: frame.raw | handover: no"},
         {nullptr, "scans: #.tif | scans/failed:  | RAW:  | RAW/failed: frame.raw | handover: no"}});

    QFile::remove(folder->file("RAW/failed/frame.raw"));
    // Removes the TIFF that the last table left in scans; otherwise the next table would import it
    // and its snapshots and import count would be off.
    const auto clean = [](auto &f) {
        for (const QString &n : QDir(f.scans()).entryList(QDir::Files))
            QFile::remove(f.scans() + "/" + n);
    };
    clean(*this);
    imports.clear();
    // bad.dcm already exists in scans/failed, so the new one becomes bad-1.dcm. The second bad.tif
    // meets the first in the same way and becomes bad-1.tif. The folder can be written to here
    // because earlier ticks made it.
    run("failed imports go to scans/failed under a free name and are not tried again",
        {{[](auto &f) {
              f.drop("bad.tif", 10);
              f.drop("bad.dcm", 10);
              f.write(f.folder->file("scans/failed/bad.dcm"), 3);
          },
          "scans: bad.dcm bad.tif | scans/failed: bad.dcm | RAW:  | RAW/failed:  | handover: no"},
         {nullptr, "scans:  | scans/failed: bad-1.dcm bad.dcm bad.tif | RAW:  | RAW/failed:  | handover: no"},
         {[](auto &f) { f.drop("bad.tif", 10); }, "scans: bad.tif | scans/failed: bad-1.dcm bad.dcm bad.tif | RAW:  | RAW/failed:  | handover: no"},
         {nullptr, "scans:  | scans/failed: bad-1.dcm bad-1.tif bad.dcm bad.tif | RAW:  | RAW/failed:  | handover: no"},
         {nullptr, "scans:  | scans/failed: bad-1.dcm bad-1.tif bad.dcm bad.tif | RAW:  | RAW/failed:  | handover: no"}});
    // Two imports on the second tick and one on the fourth. The fifth adds none, so files set
    // aside are not picked up again.
    EXPECT_EQ(imports.size(), 3);
    EXPECT_EQ(QFileInfo(folder->file("scans/failed/bad.dcm")).size(), 3) << "nothing in scans/failed is replaced";
}

TEST_F(WatcherTable, ImportsThatMeetABusyDatabaseStayForALaterTick)
{
    bool dbBusy = true;
    // Replaces the fixture's hook on the running watcher. The lambda refers to a local variable,
    // so the watcher must not tick once this test body has ended.
    watcher->hooks().importCanBeRetried = [&] { return dbBusy; };
    run("while the database is busy the files stay in scans and are tried on every tick",
        {{[](auto &f) {
              f.drop("bad.tif", 10);
              f.drop("bad.dcm", 10);
          },
          "scans: bad.dcm bad.tif | scans/failed:  | RAW:  | RAW/failed:  | handover: no"},
         {nullptr, "scans: bad.dcm bad.tif | scans/failed:  | RAW:  | RAW/failed:  | handover: no"},
         {nullptr, "scans: bad.dcm bad.tif | scans/failed:  | RAW:  | RAW/failed:  | handover: no"}});
    // Each attempt waits for the database: a tick makes one, the other files wait unasked, or the
    // window would be held for one wait per file.
    EXPECT_EQ(imports.size(), 2) << "one import attempt per tick while the database is busy";
    dbBusy = false;
    // With the database free, a failed attempt no longer ends the round of imports, so both files
    // go aside in one tick.
    run("a failure that is not the busy database sends them aside",
        {{nullptr, "scans:  | scans/failed: bad.dcm bad.tif | RAW:  | RAW/failed:  | handover: no"}});
}

TEST_F(WatcherTable, BusyTickDoesNothingAndFoldersAreMade)
{
    busy = true;
    drop("p.tif", 10);
    // Two ticks would be enough to import p.tif, so the empty list shows that busy holds back the
    // whole tick, including the making of folders.
    watcher->Timer1_Timer();
    watcher->Timer1_Timer();
    EXPECT_TRUE(imports.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder->file("RAW")));
    busy = false;
    // Takes p.tif along with the folder, so the next tick has to make scans itself, beside the
    // other four folders.
    QDir(scans()).removeRecursively();
    watcher->Timer1_Timer();
    for (const char *sub : {"scans", "scans/failed", "scans/debug", "RAW", "RAW/failed"})
        EXPECT_TRUE(QFileInfo(folder->file(sub)).isDir()) << sub;
    EXPECT_EQ(statusTexts.last(), "") << "the first panel is emptied at the end of a tick";
}

TEST_F(WatcherFixture, IdleCheckStartsTheCalibration)
{
    ProgramSettings &s = Settings();
    s.AutoCalibrate = true;
    s.CaliTimeOutMax = 3;
    // clicks holds one entry per tick, so its length is also the number of ticks. counter is the
    // IdleCounter expected after the last of them.
    struct Case { const char *what; bool inFront, dialog, auto_; qint32 limit; std::vector<bool> clicks; int calibrations; qint32 counter; };
    // Calibration starts when the count passes the limit: with limit 3 the counter goes 1, 2, 3,
    // and the fourth tick calibrates and sets it back to 0. In the click row it runs 1, 2, 0, 1,
    // 2, 3. With the dialog open it goes on counting to 5 without calibrating.
    const Case cases[] = {
        {"calibrates on the fourth idle tick", true, false, true, 3, {false, false, false, false}, 1, 0},
        {"three idle ticks are not enough", true, false, true, 3, {false, false, false}, 0, 3},
        {"a click restarts the count", true, false, true, 3, {false, false, true, false, false, false}, 0, 3},
        {"not while the acquisition dialog is open", true, true, true, 3, {false, false, false, false, false}, 0, 5},
        {"nothing counts while another window is in front", false, false, true, 3, {false, false, false, false, false}, 0, 0},
        {"off without automatic calibration", true, false, false, 3, {false, false, false, false, false}, 0, 0},
        {"off with limit 0", true, false, true, 0, {false, false, false, false, false}, 0, 0},
    };
    for (const Case &c : cases) {
        // One watcher serves all the rows, so the counter, the calls and the due flag are reset
        // before a row's ticks.
        watcher->IdleCounter = 0;
        calibrations = 0;
        inFront = c.inFront;
        PanelState().AcquisitionDialogOpen = c.dialog;
        PanelState().CalibrationDue = false;
        s.AutoCalibrate = c.auto_;
        s.CaliTimeOutMax = c.limit;
        for (bool click : c.clicks) {
            clicked = click;
            watcher->Timer1_Timer();
        }
        EXPECT_EQ(calibrations, c.calibrations) << c.what;
        EXPECT_EQ(watcher->IdleCounter, c.counter) << c.what;
        EXPECT_EQ(PanelState().CalibrationDue, c.calibrations > 0) << c.what;
    }
}

// The watcher the main window holds: a frame that cannot be converted goes aside, the user is
// told in a box that does not stop the program, and the timer keeps running.
TEST(ScanWatcherInMainForm, FailedConversionIsShownAndTheWatcherKeepsRunning)
{
    MainWindowFolder folder;
    RegisterAcquisitionServices(Services());
    {
        // The inner scope destroys the form, and with it the watcher's timer and the message box,
        // before the program folder goes.
        MainForm form;
        ScanWatcher &watcher = ScanWatcher::of(form);
        EXPECT_EQ(&ScanWatcher::of(form), &watcher);
        QDir().mkpath(folder.file("scans"));
        WatcherFixture::write(folder.file("scans/short.raw"), 1000); // not a whole frame
        // The first tick notes the file and the second tries to convert it, here with the real
        // conversion instead of the fixture's hook.
        form.Timer1_Timer();
        form.Timer1_Timer();
        EXPECT_TRUE(QFileInfo::exists(folder.file("RAW/failed/short.raw")));
        EXPECT_FALSE(QFileInfo::exists(folder.file("scans/short.raw")));
        EXPECT_TRUE(form.Timer1->isActive());
        // The box is found as a child of the form. The ASSERT ends the test when there is none,
        // since the checks below use the pointer.
        QMessageBox *box = form.findChild<QMessageBox *>();
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        // A modal box run from the tick would hold Timer1_Timer until somebody closed it, and the
        // scan directory would not be served meanwhile.
        EXPECT_FALSE(box->isModal());
        EXPECT_TRUE(box->text().startsWith("Error #0: "));
        EXPECT_EQ(form.StatusText(1), "");
    }
}
