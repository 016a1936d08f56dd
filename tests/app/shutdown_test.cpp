/*
 * Ends the program through its exit commands, the close box, a session end and signals, and checks
 * which steps ran, in which order, and what is left on disk. The fixture builds a main window on a
 * temporary folder and replaces the subsystem services with recorders that fill one call list. A
 * test sets the state that makes a step necessary, runs its trigger inside a real event loop and
 * compares the list, the flags and the files. Tests with a displayed image change the object in
 * the viewer and then read the stored file afresh. The Export sweep is also tested without a
 * window, and one test signals the program as a separate process.
 */
#include "acquisition/currentstudy.h"
#include "core/appstate.h"
#include "core/exportfolder.h"
#include "app/mainform.h"
#include "core/panelstate.h"
#include "core/settings.h"
#include "core/shutdownsignals.h"
#include "core/subsystemservices.h"
#include "database/imagecleanup.h"
#include "database/imagedatabase.h"
#include "database/messageboxes.h"
#include "database/storedimages.h"
#include "database/storerecovery.h"
#include "platform/filemove.h"
#include "platform/dicomviewer.h"
#include "platform/libimage.h"
#include "platform/settingsstore.h"
#include "tests/support/testenv.h"
#include "tests/support/testboxes.h"
#include "tests/support/testimages.h"
#include "viewer/viewertools.h"
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <csignal>
#include <functional>
#include <memory>
#include <cerrno>
#include <sys/mount.h>
#include <gtest/gtest.h>

namespace {

// Hidden and system entries are included, so a leftover such as ".1.2.7.dcm.part" shows up. The
// names are bare and sorted, which lets tests compare whole folders with a fixed list.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Runs trigger inside the application's event loop, as the running program does; the loop must
// end through the shut-down. Returns the loop's exit code (-99 when it did not end in time).
int runInEventLoop(const std::function<void()> &trigger)
{
    // Ends a loop that the shut-down failed to end after 10 seconds, with a code no test expects,
    // so the test fails instead of hanging. As a local object it stops when the function returns.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(-99); });
    watchdog.start(10000);
    // The zero timer delays the trigger until exec() is running; a quit requested before that
    // would not end the loop.
    QTimer::singleShot(0, qApp, trigger);
    return QApplication::exec();
}

LibImagePtr makeImage(const QString &uid)
{
    // The values follow the pixel index times 53, wrapped at 4000: x=1, y=0 gives 53, x=0, y=1
    // gives 1696, and index 76 gives 4028 - 4000 = 28. The window of centre 2000 and width 4000
    // covers this range.
    auto img = StoredTestImage(uid, 32, 24, [](int x, int y) { return ((y * 32 + x) * 53) % 4000; });
    img->setWindowCenter(2000);
    img->setWindowWidth(4000);
    return img;
}

// The main window without its load, an image store and an Export folder, and the subsystem
// steps of the shut-down recorded in their order.
struct ShutDown : ::testing::Test
{
    MainWindowFolder folder{false};
    std::unique_ptr<MainForm> form;
    // store ends with a slash and exportDir does not, so file names are appended directly to the
    // first and after a "/" to the second.
    QString store, exportDir;
    QStringList calls;
    AnsweringBoxes &boxes = folder.boxes;

    void SetUp() override
    {
        // These objects are shared by the whole process, so flags and viewer contents left by an
        // earlier test are cleared before the form is built.
        AppState() = ApplicationState();
        PanelState() = PanelStateData();
        Viewer().reset();
        store = folder.file("dcmimg/");
        exportDir = folder.file("Export");
        QDir().mkpath(store);
        QDir().mkpath(exportDir);
        Settings().ImageStorageDir = store;
        Settings().ReceivingPort = 104;
        form = std::make_unique<MainForm>();
        SubsystemServices &s = Services();
        // Each step notes whether the study is still current (the strip's clearStudy ends it).
        auto note = [this](const QString &step) {
            // The suffix records whether a step came before or after the study was ended, so the
            // call list also fixes the place of that step, which has no recorder of its own.
            calls << (CurrentStudy().StudyUID.isEmpty() ? step : step + " [study]");
        };
        s.StopStorageServer = [note](MainWindow &, qint32 port) { note(QString("stop server %1").arg(port)); };
        s.CloseSecondaryForm = [note](MainWindow &) { note("close secondary"); };
        s.ShowCleanRequestForm = [note](MainWindow &) { note("clean request"); };
        s.RunAutomaticCleanUp = [note](MainWindow &) { note("automatic clean-up"); };
        s.ClosePanelLink = [note](MainWindow &) { note("close panel link"); };
        CurrentStudy().reset();
        CurrentStudy().StudyUID = "1.2.3.4";
    }
    void TearDown() override
    {
        // The form goes first, while the viewer state it works with is still intact; the viewer is
        // cleared after it.
        form.reset();
        Viewer().reset();
    }
    // An image of the store, shown in the main viewer as the strip shows it.
    LibImagePtr showStored(const QString &uid)
    {
        // The image is written to the store and then loaded from there, so it has a stored file to
        // be saved back to. The returned object is the one the viewer holds: what a test changes
        // on it is what the shut-down finds to save.
        makeImage(uid)->WriteFile(store + uid + ".dcm");
        form->DV[0]->resize(400, 300);
        // A fresh state store keeps the display state of an image shown earlier from being
        // restored onto this one.
        ViewerTools::SetImageStateStore(std::make_shared<ImageStateStore>());
        Viewer().CurrentPreviewIndex = 1;
        ViewerTools::LoadImages2(store + uid + ".dcm");
        ViewerTools::RestoreImageDisplayState();
        Viewer().CurrentImage = ViewerTools::ViewerCurrentImage();
        return Viewer().CurrentImage;
    }
    std::unique_ptr<LibImage> stored(const QString &uid) const
    {
        // Reads the file again instead of asking the viewer, so a test sees what was saved and not
        // what is in memory.
        auto image = std::make_unique<LibImage>();
        image->ReadFile(store + uid + ".dcm");
        return image;
    }
};

} // namespace

TEST(ExportSweep, UidNamedImagesReturnToTheStoreEverythingElseIsDeleted)
{
    TempProgramFolder folder(false);
    const QString exportDir = folder.file("Export");
    const QString store = folder.file("dcmimg/");
    QDir().mkpath(store);
    WriteTestFile(store + "1.2.5.dcm", "stored original");

    struct Case
    {
        const char *name;
        const char *storedAs; // name in the store afterwards, "" when the file is not stored
    };
    const Case cases[] = {
        {"1.2.3.dcm", "1.2.3.dcm"},                 // stray image, no namesake: back into the store
        {"1.2.4.DCM", "1.2.4.dcm"},                 // upper-case ending: the same, under the store's spelling
        {"1.2.5.dcm", ""},                          // older than its stored namesake: the copy is deleted, the original stays
        {"secondary.dcm", ""},                      // temporary image of the secondary display
        {"roi.dcm", ""},                            // temporary image of a region copy
        {"1..2.dcm", ""},                           // not a valid UID
        {".1.2.6.dcm", ""},                         // not a valid UID (leading dot)
        {".1.2.7.dcm.part", ""},                    // half-written file
        {"1.2.3.jpg", ""},                          // a preview
        {"12345678901234567890123456789012345678901234567890123456789012345.dcm", ""}, // 65 digits
        {"readonly.txt", ""},
    };
    for (const Case &c : cases)
        WriteTestFile(exportDir + "/" + c.name, QByteArray("content of ") + c.name);
    // A file without write permission must be deleted like the others.
    QFile::setPermissions(exportDir + "/readonly.txt", QFileDevice::ReadOwner);
    {
        // A copy no newer than its stored file holds nothing the store lacks.
        QFile copy(exportDir + "/1.2.5.dcm");
        // setFileTime() works only on an open file. The copy is dated 60 seconds before its
        // namesake in the store, which makes it the older of the two.
        ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
        copy.setFileTime(QFileInfo(store + "1.2.5.dcm").lastModified().addSecs(-60), QFileDevice::FileModificationTime);
    }
    // The sweep does not descend: this file has a valid UID name, yet it is neither returned to
    // the store nor deleted.
    QDir().mkpath(exportDir + "/sub");
    WriteTestFile(exportDir + "/sub/1.2.8.dcm", "in a sub-folder");

    // The two calls belong together: the first moves images back and returns the paths it could
    // not place, the second deletes the files not on that list. Emptying first would destroy the
    // stray images.
    const QStringList kept = ExportFolder::ReturnStrayImages(exportDir, store);
    EXPECT_TRUE(kept.isEmpty());
    ExportFolder::EmptyFolder(exportDir, kept);

    EXPECT_EQ(entries(exportDir), QStringList{"sub"}) << "only the sub-folder stays";
    EXPECT_EQ(entries(exportDir + "/sub"), QStringList{"1.2.8.dcm"});
    for (const Case &c : cases) {
        if (*c.storedAs) {
            EXPECT_EQ(ReadTestFile(store + c.storedAs), QByteArray("content of ") + c.name) << c.name;
        }
    }
    EXPECT_EQ(ReadTestFile(store + "1.2.5.dcm"), QByteArray("stored original"));
    // The exact listing covers the cases with an empty storedAs: a temporary or badly named file
    // that reached the store would appear here.
    EXPECT_EQ(entries(store), (QStringList{"1.2.3.dcm", "1.2.4.dcm", "1.2.5.dcm"}));
}

TEST(ExportSweep, AnImageThatCannotBeStoredIsKept)
{
    TempProgramFolder folder(false);
    const QString exportDir = folder.file("Export");
    WriteTestFile(exportDir + "/1.2.3.dcm", "image");
    WriteTestFile(exportDir + "/roi.dcm", "temporary");
    // The folder is never created, so moving the image into it fails.
    const QString missingStore = folder.file("no such store/");
    const QStringList kept = ExportFolder::ReturnStrayImages(exportDir, missingStore);
    // The list holds full paths, the form in which EmptyFolder() takes the files to spare; roi.dcm
    // is not on it and is deleted.
    EXPECT_EQ(kept, QStringList{exportDir + "/1.2.3.dcm"});
    ExportFolder::EmptyFolder(exportDir, kept);
    EXPECT_EQ(entries(exportDir), QStringList{"1.2.3.dcm"});
    EXPECT_TRUE(ReadTestFile(folder.file("Logs/Error.log")).contains("1.2.3.dcm"));
}

TEST_F(ShutDown, StepsRunInTheirOrderAndTheEventLoopEnds)
{
    // Each of these three settings makes one step necessary: the listening receiver, the secondary
    // display and the open panel link.
    AppState().ReceiverListening = true;
    Settings().SecDisp = 1;
    PanelState().PanelLinkOpen = true;
    form->show();
    const int rc = runInEventLoop([this] { form->mnuExit_Click(); });
    EXPECT_EQ(rc, 0);
    // The study ends between closing the secondary display and closing the panel link, which is
    // why only the last entry lacks the suffix.
    EXPECT_EQ(calls, (QStringList{"stop server 104 [study]", "close secondary [study]", "close panel link"}));
    EXPECT_TRUE(CurrentStudy().StudyUID.isEmpty());
    EXPECT_TRUE(AppState().ReceiverListening) << "the flag keeps its value";
    EXPECT_FALSE(PanelState().PanelLinkOpen);
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_TRUE(form->ShuttingDown());
}

TEST_F(ShutDown, NothingIsStoppedThatDoesNotRun)
{
    form->show();
    EXPECT_EQ(runInEventLoop([this] { form->mnuExit_Click(); }), 0);
    // With no receiver, secondary display or panel link in use, no service is called, but the
    // study is still ended.
    EXPECT_EQ(calls, QStringList{});
    EXPECT_TRUE(CurrentStudy().StudyUID.isEmpty());
}

TEST_F(ShutDown, CleanUpIsOfferedOrRunByTheSettings)
{
    struct Case { qint16 request, automatic; const char *expected; };
    // The request wins over the automatic clean-up: with both set to 1 only the request is shown.
    for (const Case c : {Case{1, 1, "clean request"}, Case{1, 0, "clean request"}, Case{0, 1, "automatic clean-up"},
                         Case{0, 0, ""}}) {
        calls.clear();
        // Each pass shuts its form down, so the next one needs a new form.
        form = std::make_unique<MainForm>();
        Settings().RequestAutoDelete = c.request;
        Settings().AutoDelete = c.automatic;
        EXPECT_EQ(runInEventLoop([this] { form->mnuExit_Click(); }), 0);
        // The expected texts carry no "[study]": the clean-up comes after the study has ended.
        EXPECT_EQ(calls, *c.expected ? QStringList{c.expected} : QStringList{}) << c.request << "," << c.automatic;
    }
}

TEST_F(ShutDown, TheCloseBoxClosesThePanelLinkFirstAndStoresTheNormalPlacement)
{
    PanelState().PanelLinkOpen = true;
    AppState().ReceiverListening = true;
    form->setGeometry(QRect(40, 60, 900, 700));
    form->show();
    QCoreApplication::processEvents();
    // The window is maximized after its normal geometry has taken effect, so the stored position
    // can be told apart from the maximized one.
    form->showMaximized();
    QCoreApplication::processEvents();
    // A marker value: a number found later must have been written by this close.
    SaveSetting("PaxScan", "GUI", "WinLeft", "unset");
    // The close box: the query with unload mode 0 (a close event from the window system).
    const int rc = runInEventLoop([this] {
        qint16 cancel = 0;
        form->Form_QueryUnload(cancel, 0);
        EXPECT_EQ(cancel, 0);
    });
    EXPECT_EQ(rc, 0);
    // Here the panel link is closed by the query, ahead of the shut-down and with the study still
    // current; on the exit menu it is the last step.
    EXPECT_EQ(calls, (QStringList{"close panel link [study]", "stop server 104 [study]"}));
    EXPECT_TRUE(CurrentStudy().StudyUID.isEmpty());
    // Positions are stored at 15 units per pixel: 40 × 15 = 600 for the left edge and 60 × 15 =
    // 900 for the top.
    EXPECT_EQ(GetSetting("PaxScan", "GUI", "WinLeft"), "600");
    EXPECT_EQ(GetSetting("PaxScan", "GUI", "WinTop"), "900");
    EXPECT_FALSE(form->isVisible());
}

// Closes the window once through the widget and once through its window handle, without an event
// loop. Both close the panel link and store the placement (10 × 15 = 150), but the study stays
// current, the timer runs on and no shut-down begins.
TEST_F(ShutDown, ACloseFromTheProgramRunsOnlyTheQuery)
{
    for (int way = 0; way < 2; ++way) {
        calls.clear();
        form = std::make_unique<MainForm>();
        PanelState().PanelLinkOpen = true;
        form->setGeometry(QRect(10, 20, 700, 500));
        form->show();
        SaveSetting("PaxScan", "GUI", "WinLeft", "unset");
        if (way == 0)
            form->close();
        else
            form->windowHandle()->close();
        EXPECT_EQ(calls, QStringList{"close panel link [study]"}) << way;
        EXPECT_EQ(GetSetting("PaxScan", "GUI", "WinLeft"), "150") << way;
        EXPECT_FALSE(form->ShuttingDown()) << way;
        EXPECT_TRUE(form->Timer1->isActive()) << way;
    }
}

TEST_F(ShutDown, ExitFromANestedDialogEndsEveryLoopAndUnloadsEveryWindow)
{
    form->show();
    // Owned by form as its parent, so it still exists for the check after the loop and is deleted
    // with the form.
    auto *other = new QDialog(form.get()); // a modeless window of the program
    other->show();
    bool dialogReturned = false;
    const int rc = runInEventLoop([&] {
        QDialog dialog(form.get());
        // Queued before dialog.exec(), so the exit click runs inside the dialog's loop, nested in
        // the application's loop; both must end.
        QTimer::singleShot(0, &dialog, [this] { form->tbGeneral_ButtonClick(form->ToolbarButton(form->tbGeneral, "exit")); });
        dialog.exec();
        // Reached only when the inner exec() has returned, which shows that the nested loop was
        // unwound too.
        dialogReturned = true;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(dialogReturned);
    EXPECT_FALSE(other->isVisible());
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->ShuttingDown());
}

TEST_F(ShutDown, TheTouchButtonAndTheMenuEntryRunTheShutDown)
{
    for (int way = 0; way < 2; ++way) {
        calls.clear();
        form = std::make_unique<MainForm>();
        form->show();
        EXPECT_EQ(runInEventLoop([this, way] {
                      if (way == 0)
                          form->cmdTouchExit->click();
                      else
                          form->mnuExit->trigger();
                  }),
                  0);
        EXPECT_TRUE(form->ShuttingDown()) << way;
        EXPECT_FALSE(form->Timer1->isActive()) << way;
    }
}

TEST_F(ShutDown, ExitWithAnImageShownStoresItsLastDisplayStateAndEmptiesExport)
{
    LibImagePtr shown = showStored("1.2.9.2");
    ASSERT_TRUE(shown);
    ASSERT_EQ(form->DV[0]->ViewerImages().ItemCount(), 1);
    // The four display values differ from one another, so a value saved under the wrong tag would
    // be noticed. They are read back below as centre (0028,1050), width (0028,1051), rotation
    // (0019,0022) and flip (0019,0023).
    shown->setWindowCenter(1234);
    shown->setWindowWidth(-567); // inverted
    shown->setDisplayRotation(3);
    shown->setDisplayFlip(1);
    form->txtImageComment->setText("last state");
    WriteTestFile(exportDir + "/roi.dcm", "temporary");
    WriteTestFile(exportDir + "/secondary.dcm", "temporary");

    EXPECT_EQ(runInEventLoop([this] { form->mnuExit_Click(); }), 0);
    const auto image = stored("1.2.9.2");
    EXPECT_EQ(image->FindAttribute(0x0028, 0x1050).toInt(), 1234);
    EXPECT_EQ(image->FindAttribute(0x0028, 0x1051).toInt(), -567);
    EXPECT_EQ(image->FindAttribute(0x0019, 0x0022).toInt(), 3);
    EXPECT_EQ(image->FindAttribute(0x0019, 0x0023).toInt(), 1);
    EXPECT_EQ(image->AttributeText(0x0020, 0x4000), "last state");
    EXPECT_TRUE(entries(exportDir).isEmpty()) << entries(exportDir).join(",").toStdString();
    // The temporary images must be deleted from Export, not returned to the store as stray images.
    EXPECT_FALSE(QFileInfo::exists(store + "roi.dcm"));
    EXPECT_FALSE(QFileInfo::exists(store + "secondary.dcm"));
    EXPECT_EQ(form->DV[0]->ViewerImages().ItemCount(), 0);
    EXPECT_TRUE(AppState().PendingMoveTarget.isEmpty()) << "no move left pending";
}

TEST_F(ShutDown, TheCloseBoxSavesTheShownImageLikeTheExitMenu)
{
    LibImagePtr shown = showStored("1.2.9.5");
    ASSERT_TRUE(shown);
    shown->setDisplayRotation(1);
    EXPECT_EQ(runInEventLoop([this] {
                  qint16 cancel = 0;
                  form->Form_QueryUnload(cancel, 0);
              }),
              0);
    EXPECT_EQ(stored("1.2.9.5")->FindAttribute(0x0019, 0x0022).toInt(), 1);
    EXPECT_TRUE(entries(exportDir).isEmpty());
}

TEST_F(ShutDown, SessionEndSavesTheShownImageLikeTheExit)
{
    LibImagePtr shown = showStored("1.2.9.3");
    ASSERT_TRUE(shown);
    PanelState().PanelLinkOpen = true;
    form->setGeometry(QRect(20, 30, 800, 600));
    form->show();
    shown->setDisplayRotation(2);

    // Logoff asked: the state is saved, the program goes on running with its panel link.
    form->SaveStateAtSessionEnd(false);
    // The state is on disk although no loop has run and nothing was shut down; the window position
    // is stored as well, 20 × 15 = 300.
    EXPECT_EQ(stored("1.2.9.3")->FindAttribute(0x0019, 0x0022).toInt(), 2);
    EXPECT_TRUE(entries(exportDir).isEmpty());
    EXPECT_TRUE(PanelState().PanelLinkOpen);
    EXPECT_EQ(GetSetting("PaxScan", "GUI", "WinLeft"), "300");
    EXPECT_TRUE(form->Timer1->isActive());

    // The session ends the application: the image shown next is saved too and the link closed,
    // without the rest of the shut-down.
    LibImagePtr next = showStored("1.2.9.4");
    ASSERT_TRUE(next);
    next->setDisplayFlip(2);
    // A plain quit() that bypasses the exit menu and the close box, so the save has to be tied to
    // the end of the application itself.
    EXPECT_EQ(runInEventLoop([] { QCoreApplication::quit(); }), 0);
    EXPECT_EQ(stored("1.2.9.4")->FindAttribute(0x0019, 0x0023).toInt(), 2);
    // The suffix shows that the study was still current: ending it belongs to the shut-down steps
    // left out here.
    EXPECT_EQ(calls, QStringList{"close panel link [study]"}) << "no shut-down steps at a session end";
    EXPECT_TRUE(entries(exportDir).isEmpty());
}

TEST_F(ShutDown, ASignalRunsTheShutDownInItsOrderWithoutItsQuestions)
{
    ASSERT_TRUE(ShutdownSignals::instance().install());
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        calls.clear();
        // The shut-down of the previous pass ended the study, so it is set again; without it the
        // "[study]" suffix would be missing from the second signal on.
        CurrentStudy().StudyUID = "1.2.3.4";
        form = std::make_unique<MainForm>();
        AppState().ReceiverListening = true;
        PanelState().PanelLinkOpen = true;
        // On the exit menu these settings would bring up the clean-up request. After a signal
        // neither the request nor the automatic clean-up may appear in the call list.
        Settings().RequestAutoDelete = 1;
        Settings().AutoDelete = 1;
        form->show();
        // The signal arrives while a message box of the program is open.
        const int rc = runInEventLoop([sig] {
            // Queued ahead of box.exec(), so the signal is raised while the box's own loop is
            // running.
            QTimer::singleShot(0, [sig] { ::raise(sig); });
            QDialog box;
            box.exec();
        });
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(calls, (QStringList{"stop server 104 [study]", "close panel link"}));
        EXPECT_FALSE(PanelState().PanelLinkOpen);
        EXPECT_TRUE(form->ShuttingDown());
    }
    QFile log(folder.file("Logs/Error.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains(QByteArray("Signal ") + QByteArray::number(SIGTERM)));
}

TEST(ShutDownProcess, TheProgramEndsNormallyOnSigtermAndSigint)
{
    // The real program in a program folder of its own, started without a panel so that nothing
    // modal waits; once its window is up, the signal.
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString programFolder = dir.filePath("program"), settings = dir.filePath("settings");
        // The program runs from a copy, so its log and its instance lock are found in this test's
        // folder and each signal starts from a new one.
        ASSERT_EQ(QProcess::execute("cp", {"-r", buildProgramDir(), programFolder}), 0);
        QDir().mkpath(settings);
        QDir().mkpath(programFolder + "/IMAGERs/1234-56");
        WriteTestFile(settings + "/settings.txt",
                  "[PaxScan|Scanner]\nVarianPath=C:\\IMAGERs\\1234-56\nPaxScanIndex=-1\n[PaxScan|GUI]\nMaximized=0\n");
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XRAY_PROGRAM_DIR", programFolder);
        env.insert("XRAY_SETTINGS_DIR", settings);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(env);
        program.start(programFolder + "/paxscan", {});
        ASSERT_TRUE(program.waitForStarted(5000));
        // The main window is shown once its placement is stored.
        auto stored = [&settings] { return ReadTestFile(settings + "/settings.txt").contains("WinLeft"); };
        // Polls for up to 200 × 50 ms = 10 seconds and stops early when the program has ended, in
        // which case the check below prints its error log.
        for (int i = 0; i < 200 && !stored() && program.state() == QProcess::Running; ++i)
            QThread::msleep(50);
        ASSERT_TRUE(stored()) << ReadTestFile(programFolder + "/Logs/Error.log").toStdString();
        ::kill(pid_t(program.processId()), sig);
        ASSERT_TRUE(program.waitForFinished(15000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit); // not killed by the signal
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_TRUE(ReadTestFile(programFolder + "/Logs/Error.log").contains("Signal " + QByteArray::number(sig)));
        // What only an orderly end does: the instance lock is given back.
        EXPECT_FALSE(QFileInfo::exists(programFolder + "/.instance.lock"));
    }
}

TEST_F(ShutDown, AFailedFinalMoveKeepsTheWorkingCopyAndTheNextStartPutsItBack)
{
    LibImagePtr shown = showStored("1.2.9.6");
    ASSERT_TRUE(shown);
    shown->setDisplayRotation(2);
    form->txtImageComment->setText("edited last");
    // Every move into the image store fails (a full disk, a store gone offline).
    const QString storeDir = QDir::cleanPath(store);
    FileMove::setRenameForTests([storeDir](const QByteArray &from, const QByteArray &to, bool noReplace) {
        // Only moves whose target lies directly in the store fail; the others reach the real
        // rename, so the working copy in Export can still be handled.
        if (QFileInfo(QFile::decodeName(to)).absolutePath() == storeDir)
            return EIO;
        return FileMove::systemRename(from, to, noReplace);
    });
    EXPECT_EQ(runInEventLoop([this] { form->mnuExit_Click(); }), 0);
    // Cleared before the recovery below, whose move into the store would otherwise fail in the
    // same way.
    FileMove::setRenameForTests({});

    // Rotation 0 is the value from before the change to 2, so the failed move has not altered the
    // stored file.
    EXPECT_EQ(stored("1.2.9.6")->FindAttribute(0x0019, 0x0022).toInt(), 0) << "the stored file is as it was";
    ASSERT_EQ(entries(exportDir), QStringList{"1.2.9.6.dcm"}) << "the working copy is kept";
    EXPECT_TRUE(ReadTestFile(folder.file("Logs/Error.log")).contains("Working copy kept in Export"));

    // The next start puts it back over its stored file.
    StoreRecovery::Report report;
    // Plays the part of the next start: the copy carries the rotation and the comment, and both
    // are in the stored file afterwards.
    StoreRecovery::returnWorkingCopies(exportDir, store, &report);
    EXPECT_EQ(report.copiesReturned, 1);
    EXPECT_EQ(stored("1.2.9.6")->FindAttribute(0x0019, 0x0022).toInt(), 2);
    EXPECT_EQ(stored("1.2.9.6")->AttributeText(0x0020, 0x4000), "edited last");
    EXPECT_TRUE(entries(exportDir).isEmpty());
}

TEST_F(ShutDown, AnImageStoreOnAnotherFileSystemTakesTheLastDisplayState)
{
    // A small tmpfs as the image store where the machine allows mounting; else a rename that
    // answers EXDEV between the program folder and the store, as the kernel does.
    const QString other = folder.file("otherfs");
    QDir().mkpath(other);
    // Mounting needs privileges, so a failure is expected on many machines and only selects the
    // other branch.
    const bool mounted = ::mount("tmpfs", QFile::encodeName(other).constData(), "tmpfs", 0, "size=2m") == 0;
    if (!mounted) {
        FileMove::setRenameForTests([](const QByteArray &from, const QByteArray &to, bool noReplace) {
            // Renames within one folder still go through, as they would on a single file system;
            // only a change of folder is answered with EXDEV.
            if (QFileInfo(QFile::decodeName(from)).absolutePath() != QFileInfo(QFile::decodeName(to)).absolutePath())
                return EXDEV;
            return FileMove::systemRename(from, to, noReplace);
        });
    }
    // The store is redirected before showStored(), so the image is written to and shown from the
    // other file system.
    store = other + "/";
    Settings().ImageStorageDir = store;
    LibImagePtr shown = showStored("1.2.9.7");
    ASSERT_TRUE(shown);
    shown->setDisplayFlip(1);
    EXPECT_EQ(runInEventLoop([this] { form->mnuExit_Click(); }), 0);
    EXPECT_EQ(stored("1.2.9.7")->FindAttribute(0x0019, 0x0023).toInt(), 1) << (mounted ? "tmpfs" : "stand-in");
    EXPECT_TRUE(entries(exportDir).isEmpty());
    // The jpg is the preview beside the image. An exact listing would reveal a partial file left
    // by copying across file systems.
    EXPECT_EQ(entries(other), (QStringList{"1.2.9.7.dcm", "1.2.9.7.jpg"})) << "no temporary file is left";
    FileMove::setRenameForTests({});
    if (mounted)
        ::umount2(QFile::encodeName(other).constData(), MNT_DETACH);
}

TEST_F(ShutDown, AnImageDeletedWhileShownIsNotWrittenBack)
{
    // This test needs a real database, because deleting an image also removes its row in Images;
    // the row for the shown image is inserted below.
    ASSERT_TRUE(CreateDatabaseFromTemplate(folder));
    ASSERT_TRUE(ImageDatabase::instance().open());
    ASSERT_TRUE(OpenImageDatabaseRecordset("INSERT INTO Images (InstanceUID, FKeyPatID1) VALUES ('1.2.9.8', 'P1')"));
    LibImagePtr shown = showStored("1.2.9.8");
    ASSERT_TRUE(shown);
    // The changed rotation gives the shut-down something to save, which makes a wrongly recreated
    // file visible.
    shown->setDisplayRotation(1);
    // The clean-up deletes it meanwhile.
    ImageCleanUp::Error error;
    // Removes the file and the row while the viewer still holds the image object.
    ASSERT_TRUE(ImageCleanUp::deleteImage("1.2.9.8", store, &error)) << error.text.toStdString();

    EXPECT_EQ(runInEventLoop([this] { form->mnuExit_Click(); }), 0);
    EXPECT_TRUE(entries(store).isEmpty()) << entries(store).join(",").toStdString();
    EXPECT_TRUE(entries(exportDir).isEmpty());
    // Compared with an optional that holds false: an empty optional, which carries no answer,
    // would not pass as "no row".
    EXPECT_EQ(StoredImages::hasRow("1.2.9.8"), std::optional<bool>(false));
    // Closes the database before the fixture removes the folder it lies in.
    ImageDatabase::instance().shutdown();
}
