/*
 * Drives the main window's load, the splash layout, the single-instance claim and the service
 * registration inside temporary program folders, then checks what each leaves behind. A typical
 * load test writes settings and files first, puts recording lambdas into the service slots, loads
 * the form, and compares widgets, settings, message boxes and the recorded calls. Application
 * state, panel state, settings and services are reached through global accessors, so they must be
 * put back to a known start before a load. The placement tests need a running event loop, because
 * geometry is stored with a delay.
 */
#include "core/appstate.h"
#include "app/mainform.h"
#include "database/messageboxes.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "core/panelstate.h"
#include "app/singleinstance.h"
#include "app/splashform.h"
#include "database/patientlistview.h"
#include "platform/dicomviewer.h"
#include "platform/settingsstore.h"
#include "tests/support/testenv.h"
#include "tests/support/testboxes.h"
#include <QDir>
#include <QMenu>
#include <QFile>
#include <QFileInfo>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QSlider>
#include <QTabWidget>
#include <QCoreApplication>
#include <QLocalServer>
#include <QProcess>
#include <QSysInfo>
#include <atomic>
#include <memory>
#include <thread>
#include <gtest/gtest.h>

namespace {

// Runs the main window's load in a program folder with the subsystem slots a test gives.
struct StartupFixture : ::testing::Test
{
    // Must stay declared before boxes, which is a reference to a member of this object and is
    // bound during construction in declaration order.
    MainWindowFolder folder;
    AnsweringBoxes &boxes = folder.boxes;
    // Counts across all loads of one test, so a second load that registers nothing leaves the
    // number where it was.
    int tiffRegistrations = 0;

    // The global state outlives a test, so it is replaced before each one. The slot counts its
    // calls and reports success; a test that needs a failure puts its own lambda in afterwards.
    void SetUp() override
    {
        AppState() = ApplicationState();
        PanelState() = PanelStateData();
        Services().RegTifLibrary = [this](MainWindow &) { ++tiffRegistrations; return true; };
    }
    // The form is local and destroyed on return, so two calls act like two program starts that
    // share the folder. The loading flag must be down again by the time the load returns.
    void runLoad()
    {
        MainForm form;
        form.Form_Load();
        EXPECT_FALSE(form.MainFormLoading);
    }
};

} // namespace

TEST_F(StartupFixture, FirstStartCreatesFilesAndFoldersSecondStartNothing)
{
    // Without this the load would find a database already there and the later existence check
    // would prove nothing. The two files asserted next are what the first start needs to find.
    QFile::remove(folder.file("local.mdb"));
    ASSERT_TRUE(QFileInfo::exists(folder.file("defaultlocal.mdb")));
    ASSERT_TRUE(QFileInfo::exists(folder.file("tiff.reg")));
    runLoad();

    // The bytes are compared exactly, including the spaces around the number and the CRLF ending.
    QFile patId(folder.file("PatID.txt"));
    ASSERT_TRUE(patId.open(QIODevice::ReadOnly));
    EXPECT_EQ(patId.readAll(), QByteArray(" 110 \r\n"));
    for (const char *dir : {"Export", "dcmimg", "scans", "RAW", "RAW/failed"})
        EXPECT_TRUE(QFileInfo(folder.file(dir)).isDir()) << dir;
    EXPECT_TRUE(QFileInfo::exists(folder.file("local.mdb")));
    EXPECT_TRUE(QFileInfo::exists(folder.file("tiff.done")));
    EXPECT_EQ(tiffRegistrations, 1);
    // No panel configured: the start without a panel shows message 0 once.
    EXPECT_EQ(boxes.texts.size(), 1);

    // Second start: nothing is made again; what the user changed stays.
    QFile::remove(folder.file("PatID.txt"));
    {
        // The inner block destroys f, which flushes and closes it, so the second load finds the
        // complete text on disk.
        QFile f(folder.file("PatID.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(" 120 \r\n");
    }
    // An empty marker file: it would be gone if the second start removed and remade the folder,
    // which a check for the folder alone would miss.
    QFile marker(folder.file("dcmimg/keep.txt"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    // The file's existence cannot show whether it was copied over again; an unchanged modification
    // time can.
    const QDateTime mdbTime = QFileInfo(folder.file("local.mdb")).lastModified();
    runLoad();
    EXPECT_EQ(tiffRegistrations, 1);
    QFile again(folder.file("PatID.txt"));
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), QByteArray(" 120 \r\n"));
    EXPECT_TRUE(QFileInfo::exists(folder.file("dcmimg/keep.txt")));
    EXPECT_EQ(QFileInfo(folder.file("local.mdb")).lastModified(), mdbTime);
}

// A registration that returns false must not leave tiff.done behind, because its absence is what
// makes the next start try again. Two loads therefore give two calls, against one call for two
// loads when the first succeeds.
TEST_F(StartupFixture, FailedTiffRegistrationLeavesMarkerAbsent)
{
    Services().RegTifLibrary = [this](MainWindow &) { ++tiffRegistrations; return false; };
    runLoad();
    EXPECT_FALSE(QFileInfo::exists(folder.file("tiff.done")));
    runLoad();
    EXPECT_EQ(tiffRegistrations, 2);
}

namespace {

// Keeps the form alive after the load so that a test can inspect and move it. Being a member of
// the derived class, the form is destroyed before the program folder in the base class. The slots
// append their names to calls, which gives the order they ran in.
struct LoadedForm : StartupFixture
{
    std::unique_ptr<MainForm> form;
    QStringList calls;

    // On a repeated call the new form is constructed first, then the assignment destroys the old
    // one, and only then does the load run.
    void load()
    {
        form = std::make_unique<MainForm>();
        form->Form_Load();
    }
    // Writes the list exactly as given, line endings included, and makes folders only for the
    // names passed, so a test can have lines with and without a folder. A failed ASSERT leaves
    // just this helper, not the calling test.
    void writeBodyparts(const QByteArray &text, const QStringList &folders)
    {
        QDir().mkpath(folder.file("LUT"));
        QFile f(folder.file("LUT/Bodyparts.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        for (const QString &name : folders)
            QDir().mkpath(folder.file("LUT/" + name));
    }
    // The setting holds a Windows path, while the matching folder is made below the test's program
    // folder. The last part of the path, 1234-56, is what the panel test expects back as the
    // serial number.
    void configurePanel(int paxScanIndex)
    {
        SaveSetting("PaxScan", "Scanner", "VarianPath", "C:\\IMAGERs\\1234-56");
        SaveSetting("PaxScan", "Scanner", "PaxScanIndex", QString::number(paxScanIndex));
        QDir().mkpath(folder.file("IMAGERs/1234-56"));
    }
    // A log that cannot be opened reads as empty text, so a check for a message fails normally.
    QString errorLog()
    {
        QFile f(folder.file("Logs/Error.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

} // namespace

// Of six lines two are taken. NoFolder has no folder, the blank line and ".." are refused although
// they would name existing directories, and Last is left out although its folder exists: it is the
// one line without a line break after it.
TEST_F(LoadedForm, BodypartListsTakeOnlyLinesWithFolders)
{
    writeBodyparts("Thorax\r\nAbdomen\r\nNoFolder\r\n\r\n..\r\nLast", {"Thorax", "Abdomen", "Last"});
    struct Case { int index; int selected; const char *label; };
    // Stored index, expected row and label: 1 selects Abdomen, 2 is past the two entries and falls
    // back to row 0, and -1 means no selection with an empty label. The setting keeps the stored
    // number even where the row differs, as with 2.
    for (const Case c : {Case{1, 1, "Abdomen"}, Case{2, 0, "Thorax"}, Case{-1, -1, ""}, Case{0, 0, "Thorax"}}) {
        SaveSetting("PaxScan", "Default", "BodypartIndex", QString::number(c.index));
        load();
        ASSERT_EQ(form->cmbBodypart->count(), 2);
        EXPECT_EQ(form->cmbBodypart->itemText(0), "Thorax");
        EXPECT_EQ(form->lstBodypart->count(), 2);
        EXPECT_EQ(form->cmbBodypart->currentIndex(), c.selected) << c.index;
        EXPECT_EQ(form->lstBodypart->currentRow(), c.selected) << c.index;
        EXPECT_EQ(form->lblCurFilter->text(), c.label) << c.index;
        // The selection while loading does not write the setting back.
        EXPECT_EQ(GetSetting("PaxScan", "Default", "BodypartIndex"), QString::number(c.index));
    }
    // After the load a choice is stored.
    form->cmbBodypart->setCurrentIndex(1);
    EXPECT_EQ(GetSetting("PaxScan", "Default", "BodypartIndex"), "1");
    // Changing the combo box moves the list along with it.
    EXPECT_EQ(form->lstBodypart->currentRow(), 1);
}

TEST_F(LoadedForm, EmptyBodypartFileLeavesListsEmpty)
{
    writeBodyparts("", {});
    load();
    EXPECT_EQ(form->cmbBodypart->count(), 0);
    EXPECT_EQ(form->lblCurFilter->text(), "");
}

// Listening needs AutoListen on, a port in range and a server that really starts. With AutoListen
// 0 or port 0 the slot is not called and no message appears; 70000 is reported without a call;
// port 104 is passed on, and the slot's answer decides whether the receiver counts as listening.
TEST_F(LoadedForm, StorageServerListensOnlyWhenItReallyListens)
{
    struct Case { const char *autoListen, *port; bool serverAnswers; bool called, listening; const char *status; };
    const Case cases[] = {
        {"0", "104", true, false, false, ""},
        {"1", "0", true, false, false, ""},
        {"1", "70000", true, false, false, "outside 1 to 65535"},
        {"1", "104", false, true, false, "address in use"},
        {"1", "104", true, true, true, ""},
    };
    for (const Case &c : cases) {
        SaveSetting("PaxScan", "Corvalink", "AutoListen", c.autoListen);
        SaveSetting("PaxScan", "Corvalink", "ReceivingPort", c.port);
        bool called = false;
        // Captures the round's case and flag by reference, as it runs during the load of the same
        // round. A refusal hands its reason back through error, and that text must reach the
        // status bar and the log.
        Services().StartStorageServer = [&](MainWindow &, qint32 port, QString *error) {
            called = true;
            EXPECT_EQ(port, 104);
            if (!c.serverAnswers)
                *error = "address in use";
            return c.serverAnswers;
        };
        // Starts the round from default settings, so that values read in the round before cannot
        // decide this one.
        Settings() = ProgramSettings();
        load();
        EXPECT_EQ(called, c.called) << c.autoListen << "/" << c.port;
        EXPECT_EQ(AppState().ReceiverListening, c.listening) << c.autoListen << "/" << c.port;
        // Tests the first character: an empty expected text means the status must stay empty.
        if (*c.status) {
            EXPECT_TRUE(form->StatusText(1).contains(c.status)) << form->StatusText(1).toStdString();
            EXPECT_TRUE(errorLog().contains(c.status));
        } else {
            EXPECT_TRUE(form->StatusText(1).isEmpty()) << form->StatusText(1).toStdString();
        }
    }
}

// The recorded names must match the whole list, so a missing, extra or swapped step fails. The
// 4030E and select slots are filled only to show that this configuration does not call them.
TEST_F(LoadedForm, ConfiguredPanelRunsThePanelStepsInOrder)
{
    configurePanel(0);
    SaveSetting("PaxScan", "GUI", "SecDisp", "1");
    SaveSetting("PaxScan", "GUI", "PanelIndex", "2");
    SaveSetting("PaxScan", "GUI", "InitTab", "2");
    Services().LoadVarianModeSelectMenu = [&](MainWindow &) { calls << "menu"; };
    Services().InitVarianLanTexts = [&] { calls << "texts"; };
    // The checks inside the slots fix when the loading flag drops: still set while the panel is
    // initialised, cleared before the disk space check.
    Services().InitPanel4030R = [&](MainWindow &f) { calls << "4030R"; EXPECT_TRUE(f.MainFormLoading); };
    Services().InitPanel4030E = [&](MainWindow &) { calls << "4030E"; };
    Services().SetViewerLayout = [&](MainWindow &, qint16 r, qint16 c) { calls << QString("layout %1x%2").arg(r).arg(c); };
    Services().CheckFreeDiskSpace = [&](MainWindow &f) { calls << "freespace"; EXPECT_FALSE(f.MainFormLoading); };
    Services().ShowSecondaryForm = [&](MainWindow &) { calls << "secondary"; };
    Services().SelectPanelForm = [&](MainWindow &) { calls << "select"; };
    load();
    EXPECT_EQ(calls, QStringList({"layout 2x2", "menu", "texts", "4030R", "freespace", "secondary"}));
    EXPECT_EQ(PanelState().PanelSerialNumber, "1234-56");
    // Follows from the layout step: 2 rows by 2 columns give 4 panes.
    EXPECT_EQ(AppState().ViewerPaneCount, 4);
    EXPECT_EQ(form->Slider1->maximum(), 4096);
    EXPECT_EQ(form->SSTab1->currentIndex(), 2);
    EXPECT_TRUE(form->DV[0]->ViewerOption());
    EXPECT_TRUE(boxes.texts.isEmpty());
}

// Three ways to have no panel: an empty path, the IMAGERs folder without a panel name, and a path
// whose folder does not exist. Just the empty path brings up the panel selection. In all three the
// load still finishes with one message and a visible form, and neither the menu nor the disk space
// step runs.
TEST_F(LoadedForm, WithoutPanelConfigurationTheStartEndsWithMessageZero)
{
    struct Case { const char *path; bool makeFolder; bool selectionShown; };
    for (const Case c : {Case{"", false, true}, Case{"C:\\IMAGERs\\", true, false}, Case{"C:\\IMAGERs\\none", false, false}}) {
        SaveSetting("PaxScan", "Scanner", "VarianPath", c.path);
        if (c.makeFolder)
            QDir().mkpath(folder.file("IMAGERs"));
        // Both lists would otherwise grow from round to round, and the counts below are meant for
        // one load.
        calls.clear();
        boxes.texts.clear();
        Services().SelectPanelForm = [&](MainWindow &) { calls << "select"; };
        Services().LoadVarianModeSelectMenu = [&](MainWindow &) { calls << "menu"; };
        Services().CheckFreeDiskSpace = [&](MainWindow &) { calls << "freespace"; };
        Settings() = ProgramSettings();
        load();
        EXPECT_EQ(calls, c.selectionShown ? QStringList{"select"} : QStringList{}) << c.path;
        EXPECT_EQ(boxes.texts.size(), 1) << c.path;
        EXPECT_TRUE(form->isVisible());
        EXPECT_FALSE(form->MainFormLoading);
        // No mode was read: the design's placeholder item never shows.
        EXPECT_FALSE(form->mnuVarianMode->menuAction()->isEnabled()) << c.path;
        ASSERT_EQ(form->mnuVarianModeSelect.size(), 1);
        EXPECT_FALSE(form->mnuVarianModeSelect[0]->isVisible()) << c.path;
    }
}

// Stored placement is in units of 15 to the pixel: 1500 / 15 = 100 left, 750 / 15 = 50 top, 18000
// / 15 = 1200 wide and 13500 / 15 = 900 high.
TEST_F(LoadedForm, PlacementIsRestoredAndBroughtOntoAScreen)
{
    configurePanel(-1);
    SaveSetting("PaxScan", "GUI", "Maximized", "0");
    SaveSetting("PaxScan", "GUI", "WinLeft", "1500");
    SaveSetting("PaxScan", "GUI", "WinTop", "750");
    SaveSetting("PaxScan", "GUI", "WinWidth", "18000");
    SaveSetting("PaxScan", "GUI", "WinHeight", "13500");
    load();
    EXPECT_FALSE(form->isMaximized());
    EXPECT_EQ(form->geometry(), QRect(100, 50, 1200, 900));

    // Off every screen: moved onto the primary screen.
    SaveSetting("PaxScan", "GUI", "WinLeft", "-3000000");
    SaveSetting("PaxScan", "GUI", "WinTop", "-3000000");
    load();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Any overlap with the primary screen is enough; the window need not lie wholly inside it.
    EXPECT_TRUE(screen.intersects(form->geometry())) << form->geometry().x() << "," << form->geometry().y();
}

// The reverse conversion: 30 * 15 = 450, 40 * 15 = 600, 1280 * 15 = 19200 and 960 * 15 = 14400.
// The wait watches WinLeft alone and the other values are read straight after it, so they have to
// be stored together.
TEST_F(LoadedForm, NormalGeometryIsStoredAfterTheLoad)
{
    configurePanel(-1);
    SaveSetting("PaxScan", "GUI", "Maximized", "0");
    load();
    form->setGeometry(QRect(30, 40, 1280, 960));
    QCoreApplication::processEvents();
    // Stored once the window has been still for a moment.
    EXPECT_TRUE(QTest::qWaitFor([] { return GetSetting("PaxScan", "GUI", "WinLeft") == "450"; }, 3000));
    EXPECT_EQ(GetSetting("PaxScan", "GUI", "Maximized"), "0");
    EXPECT_EQ(GetSetting("PaxScan", "GUI", "WinLeft"), "450");
    EXPECT_EQ(GetSetting("PaxScan", "GUI", "WinTop"), "600");
    EXPECT_EQ(GetSetting("PaxScan", "GUI", "WinWidth"), "19200");
    EXPECT_EQ(GetSetting("PaxScan", "GUI", "WinHeight"), "14400");
}

TEST_F(LoadedForm, ADragIsStoredOnceWhenItEndsOrAtTheClose)
{
    configurePanel(-1);
    SaveSetting("PaxScan", "GUI", "Maximized", "0");
    load();
    // Lets a store still pending from the load finish, so that the write count taken next stands
    // still.
    QTest::qWait(MainForm::kPlacementSettleMs + 100);
    SettingsStore &store = SettingsStore::instance();
    // A drag: many moves and resizes in a row.
    qint64 before = store.writeCount();
    // The last pass has i = 29, which gives left 39 and width 1029; those are the values expected
    // in the settings, times 15.
    for (int i = 0; i < 30; ++i) {
        form->setGeometry(QRect(10 + i, 20 + i, 1000 + i, 800));
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(store.writeCount(), before); // nothing yet: the drag goes on
    QTest::qWait(MainForm::kPlacementSettleMs + 200);
    // One write for the whole drag, although it stores several values.
    EXPECT_EQ(store.writeCount(), before + 1);
    EXPECT_EQ(GetSetting("PaxScan", "GUI", "WinLeft"), QString::number(39 * 15));
    EXPECT_EQ(GetSetting("PaxScan", "GUI", "WinWidth"), QString::number(1029 * 15));
    // Moved and closed at once: the close stores it.
    form->setGeometry(QRect(200, 100, 900, 700));
    QCoreApplication::processEvents();
    qint16 cancel = 0;
    // Called without waiting for the settle time, so the values have to come from the close
    // itself.
    form->Form_QueryUnload(cancel, 1);
    EXPECT_EQ(GetSetting("PaxScan", "GUI", "WinLeft"), QString::number(200 * 15));
    EXPECT_EQ(GetSetting("PaxScan", "GUI", "WinHeight"), QString::number(700 * 15));
}

// Each value is the fallback for a folder without a splash file. Version and year are computed
// here in the same way, so the test does not go stale with a new release or a new year.
TEST(SplashLayout, DefaultsWithoutSplashIni)
{
    TempProgramFolder folder(false);
    ReadSplashLayout();
    EXPECT_EQ(AppState().AppTitle, "Tavorin");
    EXPECT_EQ(AppState().VersionText, QString("Version %1.%2.%3").arg(XRAY_VERSION_MAJOR).arg(XRAY_VERSION_MINOR).arg(XRAY_VERSION_PATCH));
    EXPECT_TRUE(AppState().Copyright.contains(QString::number(QDate::currentDate().year())));
    EXPECT_EQ(AppState().Icon, folder.file("vqr.ico"));
    EXPECT_EQ(AppState().Logo, "");
    EXPECT_EQ(AppState().FitImage, 0);
}

TEST(SingleInstanceTest, SecondClaimAsksTheFirstToComeForward)
{
    TempProgramFolder folder(false);
    SingleInstance first(folder.path());
    ASSERT_TRUE(first.claim());
    // Attached before the second claim, since a signal sent earlier would not be recorded.
    QSignalSpy spy(&first, &SingleInstance::activationRequested);
    SingleInstance second(folder.path());
    EXPECT_FALSE(second.claim());
    // wait() returns true only for a signal that arrives while it waits. One already delivered
    // during the second claim is caught by the count.
    EXPECT_TRUE(spy.wait(3000) || spy.count() > 0);
    // Another program folder is another program.
    TempProgramFolder other(false);
    SingleInstance third(other.path());
    EXPECT_TRUE(third.claim());
}

TEST(SingleInstanceTest, StartsAtTheSameMomentLetExactlyOneRun)
{
    // Pairs of starts racing for the same folder, each on its own thread: one claim wins, the
    // other is refused, every time.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        TempProgramFolder folder(false);
        const QString path = folder.path();
        // claimed counts finished attempts, won or lost. Each thread raises won before claimed, so
        // once claimed reaches 2 the value of won is final.
        std::atomic<int> ready{0}, claimed{0}, won{0};
        std::atomic<bool> release{false};
        auto start = [&] {
            SingleInstance instance(path);
            ++ready;
            // Both threads wait here with their instance built, so that the claims start as close
            // together as possible.
            while (ready.load() < 2)
                std::this_thread::yield();
            if (instance.claim())
                ++won;
            ++claimed;
            // The instance is held until both attempts are over. If the winner left earlier, its
            // lock would be freed and the other thread could win as well, making won 2.
            while (!release.load())
                std::this_thread::yield();
        };
        std::thread a(start), b(start);
        while (claimed.load() < 2)
            std::this_thread::yield();
        EXPECT_EQ(won.load(), 1);
        release = true;
        // Joining waits until both instances are destroyed, which the following claim depends on.
        a.join();
        b.join();
        // Both gone: the lock is free again and the socket removed.
        SingleInstance next(path);
        EXPECT_TRUE(next.claim());
    }
}

TEST(SingleInstanceTest, ALockLeftByAKilledRunIsTakenAndTheSocketGoesAtExit)
{
    TempProgramFolder folder(false);
    // What a run killed with SIGKILL leaves: its lock file naming a process that is gone, and
    // its socket.
    QProcess gone;
    gone.start("sleep", {"0.05"});
    ASSERT_TRUE(gone.waitForStarted(5000));
    // Has to be read before waiting for the end, because QProcess reports 0 once the process has
    // finished.
    const qint64 deadPid = gone.processId();
    ASSERT_TRUE(gone.waitForFinished(5000));
    {
        // Three lines: process number, application name and host name. The last two match this
        // run, so the process being gone is what marks the lock as stale. The block closes the
        // file before anyone claims it.
        QFile lock(SingleInstance::lockFilePath(folder.path()));
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        lock.write(QByteArray::number(deadPid) + "\n" + QCoreApplication::applicationName().toUtf8() + "\n" +
                   QSysInfo::machineHostName().toUtf8() + "\n");
    }
    QLocalServer leftover;
    ASSERT_TRUE(leftover.listen(SingleInstance::serverName(folder.path())));
    // Kept now, as the path is needed after the instances are gone to check that the socket file
    // was removed.
    const QString socketPath = leftover.fullServerName();
    {
        // The first claim has to get past both leftovers, and the second shows that the lock taken
        // over really holds. Leaving the block destroys both instances, after which neither file
        // may remain.
        SingleInstance instance(folder.path());
        EXPECT_TRUE(instance.claim());
        SingleInstance second(folder.path());
        EXPECT_FALSE(second.claim());
    }
    EXPECT_FALSE(QFileInfo::exists(socketPath));
    EXPECT_FALSE(QFileInfo::exists(SingleInstance::lockFilePath(folder.path())));
}

// Starting from an empty registry shows first that the check does report missing slots, so the
// empty list after the registration means something. The last line empties the registry again, so
// the real services do not stay in place for later tests.
TEST(ServiceRegistry, EverySlotIsFilledByTheRegistration)
{
    TempProgramFolder folder(false);
    Services() = SubsystemServices();
    EXPECT_FALSE(MissingServices().isEmpty());
    RegisterServices();
    EXPECT_EQ(MissingServices(), QStringList());
    Services() = SubsystemServices();
}
