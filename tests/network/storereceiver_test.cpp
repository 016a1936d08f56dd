#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QThread>

#include <unistd.h>

#include "core/appstate.h"
#include "app/mainform.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "database/messageboxes.h"
#include "dicompeers.h"
#include "network/storereceiver.h"
#include "network/storestatusform.h"
#include "platform/libstoreserver.h"
#include "platform/settingsstore.h"
#include "tests/support/testenv.h"
#include "tests/support/testboxes.h"

namespace {

bool waitUntil(const std::function<bool()> &pred, int timeoutMs = 10000)
{
    return WaitUntil(pred, timeoutMs);
}

bool echoes(int port, const QString &aet = QStringLiteral("ANY-SCP"))
{
    return runPeer(QStringLiteral("echoscu"), {QStringLiteral("-aec"), aet, QStringLiteral("127.0.0.1"),
                                               QString::number(port)}).exitCode == 0;
}

QString errorLog(const TempProgramFolder &folder)
{
    QFile f(folder.file(QStringLiteral("Logs/Error.log")));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(f.readAll());
}

struct ReceiverFixture : ::testing::Test
{
    MainWindowFolder folder;
    std::unique_ptr<MainForm> form;

    void SetUp() override
    {
        AppState() = ApplicationState();
        StoreReceiver::RegisterServices(Services());
        QDir().mkpath(folder.file(QStringLiteral("scans")));
        form = std::make_unique<MainForm>();
    }
    void TearDown() override
    {
        form.reset();
        AppState() = ApplicationState();
    }
    // The options dialog confirmed with these values.
    void confirmOptions(qint16 autoListen, qint32 port)
    {
        const qint32 old = Settings().ReceivingPort;
        Settings().AutoListen = autoListen;
        Settings().ReceivingPort = port;
        Services().ApplyStorageServerOptions(*form, old);
    }
    bool listensOn(int port) const { return form->dcmServer && form->dcmServer->isListeningOn(port); }
};

} // namespace

TEST_F(ReceiverFixture, StartUpListensReceivedImagesLandInScansExitStops)
{
    const int port = freePort();
    SaveSetting("PaxScan", "Corvalink", "AutoListen", "1");
    SaveSetting("PaxScan", "Corvalink", "ReceivingPort", QString::number(port));
    SaveSetting("PaxScan", "Corvalink", "LocalAET", "XRAYWS");
    form->Form_Load();
    ASSERT_TRUE(AppState().ReceiverListening);
    ASSERT_TRUE(listensOn(port));

    // Calls to another AE title are refused; the own one is answered.
    EXPECT_FALSE(echoes(port, QStringLiteral("OTHER")));
    EXPECT_TRUE(echoes(port, QStringLiteral("XRAYWS")));
    const QString source = folder.file(QStringLiteral("source.dcm"));
    ASSERT_TRUE(writeTestImage(source, QStringLiteral("1.2.3"), 32, 32, 16));
    const PeerResult sent = runPeer(QStringLiteral("storescu"), {QStringLiteral("-aec"), QStringLiteral("XRAYWS"),
                                                                 QStringLiteral("127.0.0.1"), QString::number(port),
                                                                 source});
    ASSERT_EQ(sent.exitCode, 0) << sent.output.toStdString();
    // In the folder of received images in scans, where the watcher tells them from opened files.
    EXPECT_TRUE(QFileInfo::exists(folder.file(QStringLiteral("scans/received/1.2.3.dcm"))));
    // The refused call was logged as a receive failure once the window thread had its turn.
    EXPECT_TRUE(waitUntil([&] { return errorLog(folder).contains(QStringLiteral("dcmServer ImageReceivedAsync")); }));

    Services().StopStorageServer(*form, Settings().ReceivingPort);
    EXPECT_EQ(form->dcmServer, nullptr);
    EXPECT_FALSE(AppState().ReceiverListening);
    EXPECT_FALSE(canConnect(port));
}

TEST_F(ReceiverFixture, StartUpWithThePortTakenLogsAndShowsTheError)
{
    int held = 0;
    const int holder = holdPort(held);
    ASSERT_GE(holder, 0);
    SaveSetting("PaxScan", "Corvalink", "AutoListen", "1");
    SaveSetting("PaxScan", "Corvalink", "ReceivingPort", QString::number(held));
    form->Form_Load();
    ::close(holder);
    EXPECT_FALSE(AppState().ReceiverListening);
    EXPECT_TRUE(form->StatusText(1).contains(QString::number(held))) << form->StatusText(1).toStdString();
    EXPECT_TRUE(errorLog(folder).contains(QString::number(held)));
}

TEST_F(ReceiverFixture, OptionsDialogStartsAndMovesTheServer)
{
    const int first = freePort();
    // AutoListen off: the dialog starts nothing.
    confirmOptions(0, first);
    EXPECT_FALSE(AppState().ReceiverListening);
    EXPECT_EQ(form->dcmServer, nullptr);

    // AutoListen on, not listening: starts on the port.
    confirmOptions(1, first);
    ASSERT_TRUE(AppState().ReceiverListening);
    EXPECT_TRUE(listensOn(first));
    LibStoreServer *server = form->dcmServer;

    // Same port, AutoListen switched off: keeps running.
    confirmOptions(0, first);
    EXPECT_TRUE(AppState().ReceiverListening);
    EXPECT_TRUE(listensOn(first));

    // A new port while listening: moves there, whatever AutoListen says, with the same object.
    const int second = freePort();
    confirmOptions(0, second);
    EXPECT_TRUE(AppState().ReceiverListening);
    EXPECT_EQ(form->dcmServer, server);
    EXPECT_TRUE(listensOn(second));
    EXPECT_FALSE(canConnect(first));
    EXPECT_TRUE(echoes(second));

    // The status window's Stop then stops listening on the new port.
    StoreStatusForm *window = StoreStatusForm::showFor(*form);
    window->cmdStopListen_Click();
    EXPECT_FALSE(AppState().ReceiverListening);
    EXPECT_FALSE(canConnect(second));
    EXPECT_EQ(window->lblOnline->text(), QStringLiteral("OFFLINE"));
    window->cmdClose_Click();
}

TEST_F(ReceiverFixture, OptionsMovingToATakenPortReportsAndClearsTheFlag)
{
    const int first = freePort();
    confirmOptions(1, first);
    ASSERT_TRUE(AppState().ReceiverListening);
    int held = 0;
    const int holder = holdPort(held);
    ASSERT_GE(holder, 0);
    confirmOptions(1, held);
    ::close(holder);
    // The server is not listening any more, and the flag says so.
    EXPECT_FALSE(AppState().ReceiverListening);
    EXPECT_FALSE(form->dcmServer->isListening());
    EXPECT_TRUE(errorLog(folder).contains(QStringLiteral("Mainform mnuOptions_Click")));
    EXPECT_FALSE(form->StatusText(1).isEmpty());

    // A port below 1 while listening: the server stops and stays stopped, without an error.
    const int third = freePort();
    confirmOptions(1, third);
    ASSERT_TRUE(AppState().ReceiverListening);
    const QString logBefore = errorLog(folder);
    confirmOptions(1, 0);
    EXPECT_FALSE(AppState().ReceiverListening);
    EXPECT_FALSE(canConnect(third));
    EXPECT_EQ(errorLog(folder), logBefore);
}

TEST_F(ReceiverFixture, StatusWindowStartsAndStopsTheServer)
{
    // Port 0: Start does nothing.
    Settings().ReceivingPort = 0;
    StoreStatusForm *window = StoreStatusForm::showFor(*form);
    window->cmdStartListen_Click();
    EXPECT_FALSE(AppState().ReceiverListening);
    EXPECT_EQ(form->dcmServer, nullptr);
    EXPECT_EQ(window->lblOnline->text(), QStringLiteral("OFFLINE"));
    EXPECT_EQ(window->Picture1->palette().color(QPalette::Window), QColor(0xFF, 0, 0));
    window->cmdClose_Click();

    const int port = freePort();
    Settings().ReceivingPort = port;
    window = StoreStatusForm::showFor(*form);
    EXPECT_EQ(window->lblPortAddress->text(), QString::number(port));
    window->cmdStartListen_Click();
    ASSERT_TRUE(AppState().ReceiverListening);
    EXPECT_EQ(window->lblOnline->text(), QStringLiteral("ONLINE"));
    EXPECT_EQ(window->Picture1->palette().color(QPalette::Window), QColor(0, 0xFF, 0));
    LibStoreServer *server = form->dcmServer;
    // Start twice: nothing happens.
    window->cmdStartListen_Click();
    EXPECT_EQ(form->dcmServer, server);
    EXPECT_TRUE(echoes(port));
    // The same window is shown again while it is loaded; a new one after closing shows the state.
    EXPECT_EQ(StoreStatusForm::showFor(*form), window);
    window->cmdClose_Click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(AppState().ReceiverListening); // closing the window changes nothing
    window = StoreStatusForm::showFor(*form);
    EXPECT_EQ(window->lblOnline->text(), QStringLiteral("ONLINE"));
    // Captions come from the language database.
    EXPECT_FALSE(window->cmdStartListen->text().isEmpty());

    window->cmdStopListen_Click();
    EXPECT_FALSE(AppState().ReceiverListening);
    EXPECT_EQ(window->lblOnline->text(), QStringLiteral("OFFLINE"));
    EXPECT_NE(form->dcmServer, nullptr); // the object stays assigned
    EXPECT_FALSE(canConnect(port));

    // A port that is taken: logged, the window stays OFFLINE.
    int held = 0;
    const int holder = holdPort(held);
    Settings().ReceivingPort = held;
    window->cmdStartListen_Click();
    ::close(holder);
    EXPECT_FALSE(AppState().ReceiverListening);
    EXPECT_EQ(window->lblOnline->text(), QStringLiteral("OFFLINE"));
    EXPECT_TRUE(errorLog(folder).contains(QStringLiteral("StoreStatusForm cmdStartListen_Click")));
    window->cmdClose_Click();
}

TEST_F(ReceiverFixture, AssigningAServerMovesTheHandling)
{
    auto *first = new LibStoreServer;
    StoreReceiver::AssignServer(*form, first);
    EXPECT_EQ(form->dcmServer, first);
    auto *second = new LibStoreServer;
    StoreReceiver::AssignServer(*form, second); // deletes the first
    EXPECT_EQ(form->dcmServer, second);
    // The image-received handling follows the object held: a failure of the new one is logged.
    emit second->ReceiveFailed(4711, QStringLiteral("test failure"));
    EXPECT_TRUE(waitUntil([&] { return errorLog(folder).contains(QStringLiteral("test failure")); }));
    StoreReceiver::ReleaseServer(*form);
    EXPECT_EQ(form->dcmServer, nullptr);
}
