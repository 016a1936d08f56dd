/*
 * Runs the receiving path in one process without a main window. DCMTK's command line tools act as
 * the peer and send three files to a real storage server, which stores them in scans. The test
 * then ticks a scan watcher by hand until that folder holds no more .dcm files. The watcher's
 * import hook calls the real ImportDicom, so the checks at the end cover the database rows, the
 * files in dcmimg and the strip callback together.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSqlQuery>
#include <QThread>

#include "acquisition/imageimport.h"
#include "acquisition/importservices.h"
#include "acquisition/scanwatcher.h"
#include "core/appstate.h"
#include "core/settings.h"
#include "database/currentpatient.h"
#include "database/imagedatabase.h"
#include "dicompeers.h"
#include "platform/libstoreserver.h"
#include "tests/support/testdatabase.h"
#include "tests/support/testenv.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcuid.h"

// Images sent by a peer reach the image store and the database: the storage server writes them
// into scans, the scan watcher's DICOM import takes them from there.

namespace {

QStringList imageRows()
{
    return QueryColumn("SELECT InstanceUID FROM Images ORDER BY rowid");
}

} // namespace

TEST(ReceiveToStore, ReceivedImagesEndInTheStoreWithTheirRows)
{
    TempProgramFolder folder(true);
    Settings() = ProgramSettings();
    Settings().ImageStorageDir = folder.file("dcmimg") + "/";
    AppState().PendingMoveSource.clear();
    AppState().PendingMoveTarget.clear();
    ASSERT_TRUE(CreateLocalDatabase());
    EnterPatient("Peer", "4711", "Test", "01.02.2015", "M");

    const ImportServices saved = Imports();
    Imports() = ImportServices();
    QStringList strip;
    // The callback keeps a reference to the local strip list, so it may stay installed only while
    // this test runs.
    Imports().AddDicomStripEntry = [&](const QString &path, const LibImagePtr &) { strip << QFileInfo(path).fileName(); };

    ScanWatcher::Hooks hooks;
    // Only the import does real work; the other hooks give fixed answers, so the ticks need no
    // window, mouse or status bar.
    hooks.importDicom = [](const QString &path, const QString &name) { return ImportDicom(path, name); };
    hooks.statusText = [](const QString &) {};
    hooks.busy = [] { return false; };
    hooks.mainWindowInFront = [] { return false; };
    hooks.mouseButtonPressed = [] { return false; };
    ScanWatcher watcher(hooks);

    const QString scans = folder.file("scans");
    QDir().mkpath(scans);
    LibStoreServer server;
    server.setReceiveFolder(scans);
    server.setPrepareServer(true);
    const int port = freePort();
    ASSERT_TRUE(server.StartListening(port));

    // A plain image, a JPEG-LS copy and one whose UID is a path.
    QDir().mkpath(folder.file("source"));
    const QString plain = folder.file("source/plain.dcm");
    const QString evil = folder.file("source/evil.dcm");
    const QString jpls = folder.file("source/jpls.dcm");
    ASSERT_TRUE(writeTestImage(plain, "1.2.826.0.1.3680043.2.1143.31", 64, 64, 16, 1));
    // Appended to a folder unchanged, this UID would climb out of it: dcmimg/../../x.dcm is x.dcm
    // beside the program folder.
    ASSERT_TRUE(writeTestImage(evil, "../../x", 64, 64, 16, 2));
    ASSERT_TRUE(writeTestImage(folder.file("source/jpls-src.dcm"), "1.2.826.0.1.3680043.2.1143.32", 64, 64, 16, 3));
    ASSERT_EQ(runPeer("dcmcjpls", {folder.file("source/jpls-src.dcm"), jpls}).exitCode, 0);
    const QStringList peerArgs = {"-aec", "ANY", "127.0.0.1", QString::number(port)};
    ASSERT_EQ(runPeer("storescu", QStringList(peerArgs) << plain << evil).exitCode, 0);
    // By default storescu proposes only uncompressed transfer syntaxes; -xt adds JPEG-LS lossless,
    // so this file can travel without being decompressed.
    ASSERT_EQ(runPeer("storescu", QStringList{"-xt"} << peerArgs << jpls).exitCode, 0);
    ASSERT_EQ(QDir(scans).entryList({"*.dcm"}, QDir::Files).size(), 3);

    // The watcher takes a file once it has seen it unchanged for a tick.
    for (int tick = 0; tick < 20 && !QDir(scans).entryList({"*.dcm"}, QDir::Files).isEmpty(); ++tick) {
        watcher.Timer1_Timer();
        // Twenty ticks at 20 ms each limit the waiting to about 0.4 seconds, after which a file
        // still in scans fails the check below.
        QThread::msleep(20);
    }
    EXPECT_TRUE(QDir(scans).entryList({"*.dcm"}, QDir::Files).isEmpty());
    const QStringList uids = imageRows();
    ASSERT_EQ(uids.size(), 3);
    EXPECT_TRUE(uids.contains("1.2.826.0.1.3680043.2.1143.31"));
    EXPECT_TRUE(uids.contains("1.2.826.0.1.3680043.2.1143.32"));
    for (const QString &uid : uids) {
        // The image sent as ../../x must therefore have its row and its file under another UID,
        // one that is valid as a file name.
        EXPECT_TRUE(IsValidUidFileName(uid)) << uid.toStdString();
        EXPECT_TRUE(QFileInfo::exists(folder.file("dcmimg/" + uid + ".dcm"))) << uid.toStdString();
    }
    // The import must keep the compressed encoding it received.
    EXPECT_EQ(fileTransferSyntax(folder.file("dcmimg/1.2.826.0.1.3680043.2.1143.32.dcm")),
              QString(UID_JPEGLSLosslessTransferSyntax));
    EXPECT_EQ(strip.size(), 3);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(folder.path()).absolutePath() + "/x.dcm"));

    server.StopListening(port);
    // The services, database and patient fields are global and outlive this test, so they are put
    // back or cleared here for the next one.
    Imports() = saved;
    ImageDatabase::instance().shutdown();
    PatientFields().clearValues();
}
