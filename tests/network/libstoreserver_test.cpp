#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QProcess>
#include <QThread>

#include <sys/resource.h>
#include <sys/socket.h>
#include <atomic>
#include <csignal>
#include <thread>
#include <vector>
#include <unistd.h>

#include "dicompeers.h"
#include "platform/libstoreserver.h"
#include "tests/support/testenv.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcuid.h"

namespace {

const QString kAet = QStringLiteral("XRAYWS");

// Waits until pred holds, letting queued signals arrive.
bool waitFor(const std::function<bool()> &pred, int timeoutMs = 20000)
{
    // Gives false when the time runs out with pred still false, so a caller that needs the event
    // has to check the result.
    return WaitUntil(pred, timeoutMs);
}

// A folder that does not exist gives an empty list, so this can be called before the server has
// created scans. Names starting with a dot are hidden and QDir::Files alone leaves them out, so
// temporary files are not counted here; expectNoLeftovers looks for those. The list is sorted by
// name, which lets tests compare it as a whole.
QStringList dcmFiles(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.dcm")}, QDir::Files, QDir::Name);
}

// Gives each test a running server that answers to kAet and writes into scans, plus helpers to
// call it. Tests may change limits and timeouts on the running server, since the next test starts
// with a new one.
class StoreServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Only source is created here. The scans folder is left to the server, which has to make
        // it when the first image arrives; the test for unwritable images relies on this by
        // putting a file in its place.
        scans = env.file(QStringLiteral("scans"));
        source = env.file(QStringLiteral("source"));
        QDir().mkpath(source);
        server.setReceiveFolder(scans);
        server.setLocalAET(kAet);
        server.setPrepareServer(true);
        port = freePort();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // server that is not listening.
        ASSERT_GT(port, 0);
        ASSERT_TRUE(server.StartListening(port)) << server.ErrorDescription().toStdString();
    }

    PeerResult echo(const QString &called = kAet)
    {
        return runPeer(QStringLiteral("echoscu"), {QStringLiteral("-aec"), called, QStringLiteral("127.0.0.1"),
                                                   QString::number(port)});
    }
    // DCMTK tools expect options first, then host and port, then the files, which is why extra
    // starts the list and files ends it. Passing several files sends them over one association.
    PeerResult store(const QStringList &files, const QStringList &extra = {}, const QString &called = kAet)
    {
        QStringList args = extra;
        args << QStringLiteral("-aec") << called << QStringLiteral("127.0.0.1") << QString::number(port) << files;
        return runPeer(QStringLiteral("storescu"), args);
    }
    // Writes the image into source, never into scans, so whatever is found in scans came through
    // the server. Different seeds are used where two images must be told apart by their pixels.
    // The check is EXPECT rather than ASSERT because ASSERT returns without a value, which a
    // function returning QString does not allow.
    QString makeImage(const QString &name, const QString &uid, int rows = 64, int columns = 64, int bits = 16,
                      int seed = 1)
    {
        const QString path = source + QChar('/') + name;
        EXPECT_TRUE(writeTestImage(path, uid, rows, columns, bits, seed));
        return path;
    }
    // No temporary files remain and nothing outside scans was written.
    void expectNoLeftovers()
    {
        for (const QString &name : folderEntries(scans))
            EXPECT_FALSE(name.startsWith(QChar('.'))) << name.toStdString();
        for (const QString &name : folderEntries(env.path()))
            EXPECT_TRUE(name == QLatin1String("scans") || name == QLatin1String("source")) << name.toStdString();
    }

    // Members are destroyed in reverse order, so server goes before env and has ended while the
    // folder object it writes under still exists. Keep env declared first.
    TempProgramFolder env{false};
    QString scans, source;
    LibStoreServer server;
    int port = 0;
};

TEST(UidFileName, ValidAndInvalidUids)
{
    struct Case { const char *uid; bool valid; };
    // The accepted form is digits in groups separated by single dots, with no dot at either end
    // and at most 64 characters. The last two rows sit on both sides of that limit. Path
    // characters and spaces fail because they are neither digits nor dots.
    const Case cases[] = {
        {"1.2.3", true},
        {"1.2.840.10008.5.1.4.1.1.7", true},
        {"0", true},
        {"", false},
        {"../../x", false},
        {"1..2", false},
        {".1.2", false},
        {"1.2.", false},
        {"1.2.3a", false},
        {"1.2/3", false},
        {"1.2 3", false},
        {"1234567890123456789012345678901234567890123456789012345678901234", true},   // 64
        {"12345678901234567890123456789012345678901234567890123456789012345", false}, // 65
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsValidUidFileName(QString::fromLatin1(c.uid)), c.valid) << c.uid;
}

TEST_F(StoreServerTest, AnswersEchoAndStoresImagesInEveryTransferSyntax)
{
    EXPECT_EQ(echo().exitCode, 0);

    // Uncompressed 16-bit and 8-bit sources, then copies in the other transfer syntaxes, each sent
    // by a peer that proposes that transfer syntax (storescu has no option for JPEG process 14,
    // dcmsend proposes a file's own transfer syntax).
    struct Variant { QString name; QString tool; QStringList args; int bits; QString ts; QString peer; QStringList propose; };
    const QString base16 = makeImage(QStringLiteral("base16.dcm"), QStringLiteral("1.2.826.0.1.3680043.2.1143.10"));
    const QString base8 = makeImage(QStringLiteral("base8.dcm"), QStringLiteral("1.2.826.0.1.3680043.2.1143.11"),
                                    64, 64, 8);
    const QString storescu = QStringLiteral("storescu");
    // In each row args drives the converter, ts is the syntax the converted file must have, and
    // propose makes the peer offer that syntax. The bits column picks the depth of the source
    // image: baseline JPEG takes 8-bit samples, so that row differs from the others.
    const QList<Variant> variants = {
        {QStringLiteral("implicit"), QStringLiteral("dcmconv"), {QStringLiteral("+ti")}, 16, UID_LittleEndianImplicitTransferSyntax, storescu, {QStringLiteral("-xi")}},
        {QStringLiteral("deflate"), QStringLiteral("dcmconv"), {QStringLiteral("+td")}, 16, UID_DeflatedExplicitVRLittleEndianTransferSyntax, storescu, {QStringLiteral("-xd")}},
        {QStringLiteral("jpeg-sv1"), QStringLiteral("dcmcjpeg"), {QStringLiteral("+e1")}, 16, UID_JPEGProcess14SV1TransferSyntax, storescu, {QStringLiteral("-xs")}},
        {QStringLiteral("jpeg-lossless"), QStringLiteral("dcmcjpeg"), {QStringLiteral("+el")}, 16, UID_JPEGProcess14TransferSyntax, QStringLiteral("dcmsend"), {QStringLiteral("-dn")}},
        {QStringLiteral("jpeg-extended"), QStringLiteral("dcmcjpeg"), {QStringLiteral("+ee")}, 16, UID_JPEGProcess2_4TransferSyntax, storescu, {QStringLiteral("-xx")}},
        {QStringLiteral("jpeg-baseline"), QStringLiteral("dcmcjpeg"), {QStringLiteral("+eb")}, 8, UID_JPEGProcess1TransferSyntax, storescu, {QStringLiteral("-xy")}},
        {QStringLiteral("jpls-lossless"), QStringLiteral("dcmcjpls"), {QStringLiteral("+el")}, 16, UID_JPEGLSLosslessTransferSyntax, storescu, {QStringLiteral("-xt")}},
        {QStringLiteral("jpls-near"), QStringLiteral("dcmcjpls"), {QStringLiteral("+en")}, 16, UID_JPEGLSLossyTransferSyntax, storescu, {QStringLiteral("-xu")}},
        {QStringLiteral("rle"), QStringLiteral("dcmcrle"), {}, 16, UID_RLELosslessTransferSyntax, storescu, {QStringLiteral("-xr")}},
    };
    // Starts with the two uncompressed sources and grows by one per variant, ending at 2 + 9 = 11.
    // The number of signals and the number of stored files are both compared with it.
    QStringList files = {base16, base8};
    QMap<QString, QString> expectedTs; // uid -> transfer syntax
    expectedTs[QStringLiteral("1.2.826.0.1.3680043.2.1143.10")] = UID_LittleEndianExplicitTransferSyntax;
    expectedTs[QStringLiteral("1.2.826.0.1.3680043.2.1143.11")] = UID_LittleEndianExplicitTransferSyntax;
    // A spy records only signals emitted after it was created, so it has to exist before the first
    // store.
    QSignalSpy received(&server, &LibStoreServer::ImageReceived);
    // Several files over one association.
    PeerResult sent = store({base16, base8});
    ASSERT_EQ(sent.exitCode, 0) << sent.output.toStdString();
    int n = 20;
    for (const Variant &v : variants) {
        // n is raised here and used again as the seed below, so the first variant gets a UID
        // ending in .20 and seed 21. Each variant thus has its own UID and its own pixels.
        const QString uid = QStringLiteral("1.2.826.0.1.3680043.2.1143.%1").arg(n++);
        // Give each copy its own UID first, then convert it.
        const QString plain = makeImage(v.name + QStringLiteral("-plain.dcm"), uid, 64, 64, v.bits, n);
        const QString out = source + QChar('/') + v.name + QStringLiteral(".dcm");
        const PeerResult conv = runPeer(v.tool, QStringList(v.args) << plain << out);
        ASSERT_EQ(conv.exitCode, 0) << v.name.toStdString() << conv.output.toStdString();
        // Checks the converter's output before sending. Otherwise a tool that left the file in
        // another syntax would make the later comparison fail as if the server had changed it.
        ASSERT_EQ(fileTransferSyntax(out), v.ts) << v.name.toStdString();
        files << out;
        expectedTs[fileSopInstanceUid(out)] = v.ts; // lossy coders give the copy a new UID
        sent = runPeer(v.peer, QStringList(v.propose) << QStringLiteral("-aec") << kAet << QStringLiteral("127.0.0.1")
                                                      << QString::number(port) << out);
        ASSERT_EQ(sent.exitCode, 0) << v.name.toStdString() << sent.output.toStdString();
    }
    // The peers have already been answered, but the signals are delivered only while events are
    // processed, so the count is waited for.
    ASSERT_TRUE(waitFor([&] { return received.count() == files.size(); }));

    const QStringList arrived = dcmFiles(scans);
    ASSERT_EQ(arrived.size(), files.size()) << arrived.join(' ').toStdString();
    // Looks up files by the UID read from the sent copy. This proves three things per image: the
    // file name is the UID plus .dcm, the data set inside carries the same UID, and the server
    // stored the bytes in the transfer syntax they came in rather than converting them.
    for (auto it = expectedTs.cbegin(); it != expectedTs.cend(); ++it) {
        const QString path = scans + QChar('/') + it.key() + QStringLiteral(".dcm");
        ASSERT_TRUE(QFileInfo::exists(path)) << it.key().toStdString();
        EXPECT_EQ(fileSopInstanceUid(path), it.key());
        EXPECT_EQ(fileTransferSyntax(path), it.value()) << it.key().toStdString();
        EXPECT_FALSE(pixelChecksum(path).isEmpty()) << "not decodable: " << it.key().toStdString();
    }
    // The uncompressed image arrives with its pixels unchanged.
    EXPECT_EQ(pixelChecksum(scans + QStringLiteral("/1.2.826.0.1.3680043.2.1143.10.dcm")), pixelChecksum(base16));
    // The signal names the file and the UID.
    const QList<QVariant> first = received.first();
    EXPECT_EQ(first.at(0).toInt(), 0);
    EXPECT_TRUE(QFileInfo::exists(first.at(1).toString()));
    // completeBaseName cuts only the last suffix, so 1.2.3.dcm gives 1.2.3. With baseName the
    // result would be just 1, as UIDs contain dots.
    EXPECT_EQ(QFileInfo(first.at(1).toString()).completeBaseName(), first.at(2).toString());
    expectNoLeftovers();
}

TEST_F(StoreServerTest, RefusesCallsToAnotherAeTitle)
{
    // Both the refused echo and the refused store must raise ReceiveFailed, hence the count of two
    // further down.
    QSignalSpy failed(&server, &LibStoreServer::ReceiveFailed);
    const PeerResult wrong = echo(QStringLiteral("SOMEONE"));
    EXPECT_NE(wrong.exitCode, 0);
    EXPECT_TRUE(wrong.output.contains(QStringLiteral("Called AE Title Not Recognized"), Qt::CaseInsensitive))
        << wrong.output.toStdString();
    const QString file = makeImage(QStringLiteral("a.dcm"), QStringLiteral("1.2.3.4"));
    EXPECT_NE(store({file}, {}, QStringLiteral("SOMEONE")).exitCode, 0);
    EXPECT_TRUE(dcmFiles(scans).isEmpty());
    EXPECT_TRUE(waitFor([&] { return failed.count() >= 2; }));
    EXPECT_EQ(failed.first().at(0).toInt(), int(LibStoreServer::ErrRefused));
    // The right title still gets through; without an own title any title does.
    EXPECT_EQ(echo().exitCode, 0);
    // The title is changed while the server is listening and has to count for the next association
    // without a restart.
    server.setLocalAET(QString());
    EXPECT_EQ(echo(QStringLiteral("SOMEONE")).exitCode, 0);
}

TEST_F(StoreServerTest, StopClosesThePortAndStartOpensItAgain)
{
    ASSERT_TRUE(server.isListeningOn(port));
    ASSERT_TRUE(server.StopListening(port));
    EXPECT_FALSE(server.isListening());
    EXPECT_FALSE(canConnect(port));
    EXPECT_NE(echo().exitCode, 0);
    // Stopping a port that is already closed is an error with its own number, not a silent
    // success.
    EXPECT_FALSE(server.StopListening(port));
    EXPECT_EQ(server.ErrorNumber(), int(LibStoreServer::ErrNotListening));

    ASSERT_TRUE(server.StartListening(port)) << server.ErrorDescription().toStdString();
    EXPECT_EQ(echo().exitCode, 0);
    // A second port at the same time, then the first one closed alone.
    const int second = freePort();
    ASSERT_TRUE(server.StartListening(second));
    ASSERT_TRUE(server.StopListening(port));
    EXPECT_EQ(runPeer(QStringLiteral("echoscu"), {QStringLiteral("-aec"), kAet, QStringLiteral("127.0.0.1"),
                                                  QString::number(second)}).exitCode, 0);
    EXPECT_NE(echo().exitCode, 0);
}

TEST_F(StoreServerTest, ListenFailuresAreClearErrors)
{
    // The port is held by another program.
    int held = 0;
    // holdPort stores the port it took in held, and the returned descriptor keeps it occupied
    // until it is closed after the attempt below. Closing it earlier would let the server bind the
    // port.
    const int holder = holdPort(held);
    ASSERT_GE(holder, 0);
    LibStoreServer other;
    other.setReceiveFolder(scans);
    other.setPrepareServer(true);
    EXPECT_FALSE(other.StartListening(held));
    ::close(holder);
    EXPECT_EQ(other.ErrorNumber(), int(LibStoreServer::ErrListenFailed));
    EXPECT_TRUE(other.ErrorDescription().contains(QString::number(held))) << other.ErrorDescription().toStdString();
    EXPECT_FALSE(other.isListening());

    struct Case { int port; int error; };
    // TCP ports end at 65535, so 65536 is the first value above the range, while 0 and -5 lie
    // below it. The last case is a valid number that this same server already uses, which must
    // give a different error from a port held by another program.
    for (const Case c : {Case{0, LibStoreServer::ErrBadPort}, Case{-5, LibStoreServer::ErrBadPort},
                         Case{65536, LibStoreServer::ErrBadPort}, Case{port, LibStoreServer::ErrAlreadyListening}}) {
        EXPECT_FALSE(server.StartListening(c.port)) << c.port;
        EXPECT_EQ(server.ErrorNumber(), c.error) << c.port;
        EXPECT_FALSE(server.ErrorDescription().isEmpty());
    }
    // Everything but setPrepareServer is in place, so the refusal can only come from the missing
    // preparation.
    LibStoreServer unprepared;
    unprepared.setReceiveFolder(scans);
    EXPECT_FALSE(unprepared.StartListening(freePort()));
    EXPECT_EQ(unprepared.ErrorNumber(), int(LibStoreServer::ErrNotPrepared));
    // The running server is not disturbed.
    EXPECT_EQ(echo().exitCode, 0);
}

TEST_F(StoreServerTest, UnsafeOrInvalidUidsGetNewNamesInsideScans)
{
    // The first four break the form of a UID; the last is well formed but 71 characters long, over
    // the limit of 64. The first would lead out of scans if it were used as a file name.
    const QStringList uids = {QStringLiteral("../../x"), QStringLiteral("1..2"), QStringLiteral("1.2.3."),
                              QStringLiteral("1.2.3a"),
                              QStringLiteral("1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17.18.19.20.21.22.23.24.25.26.27")};
    QStringList files;
    int i = 0;
    for (const QString &uid : uids)
        files << makeImage(QStringLiteral("bad%1.dcm").arg(i++), uid, 16, 16);
    QSignalSpy received(&server, &LibStoreServer::ImageReceived);
    // The -nh option tells storescu to go on after an unsuccessful store, so one refused file does
    // not keep the later ones from being sent.
    const PeerResult sent = store(files, {QStringLiteral("-nh")});
    // Whatever the peer dared to send arrived inside scans under a valid name.
    waitFor([&] { return received.count() == files.size(); }, 5000);
    const QStringList arrived = dcmFiles(scans);
    // How many of the five images arrive depends on what storescu agrees to send, so the count is
    // compared with the signals and only one arrival is required. The result of the wait above is
    // not checked for the same reason: with fewer arrivals it simply runs out after 5 seconds.
    EXPECT_EQ(arrived.size(), received.count()) << sent.output.toStdString();
    EXPECT_GE(arrived.size(), 1) << sent.output.toStdString();
    QStringList arrivedUids;
    for (const QString &name : arrived) {
        EXPECT_TRUE(IsValidUidFileName(QFileInfo(name).completeBaseName())) << name.toStdString();
        arrivedUids << fileSopInstanceUid(scans + QChar('/') + name);
    }
    // Only the file name is replaced; the data set keeps the UID it came with. This also proves
    // that the dangerous UID was really sent, without which the checks below would show nothing.
    EXPECT_TRUE(arrivedUids.contains(QStringLiteral("../../x"))) << sent.output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(env.file(QStringLiteral("x"))));
    // Resolves ../../x as seen from scans. With env at /tmp/t the scans folder is /tmp/t/scans, so
    // the name would end up at /tmp/x, or at /tmp/x.dcm with the suffix added. The line above
    // covers one level up, /tmp/t/x.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(env.path()).absolutePath() + QStringLiteral("/x")));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(env.path()).absolutePath() + QStringLiteral("/x.dcm")));
    expectNoLeftovers();
}

TEST_F(StoreServerTest, SameUidTwiceKeepsBothFiles)
{
    const QString uid = QStringLiteral("1.2.826.0.1.3680043.2.1143.500");
    // Same UID, different seeds: the pixel checksums show which of the two images a stored file
    // holds.
    const QString first = makeImage(QStringLiteral("one.dcm"), uid, 32, 32, 16, 1);
    const QString second = makeImage(QStringLiteral("two.dcm"), uid, 32, 32, 16, 2);
    ASSERT_EQ(store({first}).exitCode, 0);
    ASSERT_EQ(store({second}).exitCode, 0);
    // Read without waiting, so a file must be in place under its final name by the time the peer
    // has its answer.
    const QStringList arrived = dcmFiles(scans);
    ASSERT_EQ(arrived.size(), 2);
    EXPECT_TRUE(arrived.contains(uid + QStringLiteral(".dcm")));
    // The first file keeps its name and content; the second got a new name.
    EXPECT_EQ(pixelChecksum(scans + QChar('/') + uid + QStringLiteral(".dcm")), pixelChecksum(first));
    for (const QString &name : arrived) {
        if (name != uid + QStringLiteral(".dcm")) {
            EXPECT_EQ(pixelChecksum(scans + QChar('/') + name), pixelChecksum(second));
        }
    }
}

TEST_F(StoreServerTest, ImageThatCannotBeWrittenGetsAFailureStatus)
{
    const QString file = makeImage(QStringLiteral("a.dcm"), QStringLiteral("1.2.826.0.1.3680043.2.1143.600"), 512, 512);
    QSignalSpy failed(&server, &LibStoreServer::ReceiveFailed);
    QSignalSpy received(&server, &LibStoreServer::ImageReceived);

    // scans cannot be created: a file of that name is in the way.
    {
        // The file is closed at the end of this block but stays on disk, so a folder cannot be
        // created under that name.
        QFile blocker(scans);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    // With -v storescu prints the status of each response, which the checks on its output depend
    // on.
    PeerResult sent = store({file}, {QStringLiteral("-v")});
    EXPECT_TRUE(sent.output.contains(QStringLiteral("Refused: OutOfResources"))) << sent.output.toStdString();
    EXPECT_FALSE(sent.output.contains(QStringLiteral("Status Success"))) << sent.output.toStdString();
    ASSERT_TRUE(waitFor([&] { return failed.count() >= 1; }));
    EXPECT_EQ(failed.first().at(0).toInt(), int(LibStoreServer::ErrWriteFailed));
    QFile::remove(scans);

    // The file system refuses the data part-way (file size limit below the image size).
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, the write
    // fails with an error instead, and the server can report it. The server runs inside this
    // process, so the limit set here applies to its files.
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // The image has 512 x 512 x 2 = 524288 bytes of pixels, so the write starts well and fails
    // part-way. Only the soft limit is lowered, so the old value can be set again without special
    // rights.
    small.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    failed.clear();
    // No ASSERT may stand between setting the limit and restoring it, because an early return
    // would leave the rest of the test program with the limit in force.
    sent = store({file}, {QStringLiteral("-v")});
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(sent.output.contains(QStringLiteral("Refused: OutOfResources"))) << sent.output.toStdString();
    EXPECT_TRUE(waitFor([&] { return failed.count() >= 1; }));
    // The partly written file must be gone and no ImageReceived may have been sent, since a
    // receiver would take it for a whole image.
    EXPECT_TRUE(dcmFiles(scans).isEmpty());
    EXPECT_EQ(received.count(), 0);
    expectNoLeftovers();

    // Once the disk takes data again, the same image arrives.
    EXPECT_EQ(store({file}).exitCode, 0);
    EXPECT_EQ(dcmFiles(scans).size(), 1);
}

TEST_F(StoreServerTest, BrokenPeersLoseNothingAndTheServerKeepsListening)
{
    QSignalSpy failed(&server, &LibStoreServer::ReceiveFailed);
    // In both modes the peer leaves before its image is complete, so there is nobody to answer and
    // nothing may be kept.
    for (BadPeerMode mode : {BadPeerMode::DropMidImage, BadPeerMode::AbortMidImage}) {
        const BadPeerResult r = runBadPeer(port, kAet, mode);
        EXPECT_TRUE(r.associated);
        EXPECT_FALSE(r.answered);
    }
    const BadPeerResult garbage = runBadPeer(port, kAet, BadPeerMode::GarbageDataSet);
    EXPECT_TRUE(garbage.associated);
    EXPECT_TRUE(garbage.answered);
    // Compares only the top hexadecimal digit, so any status from 0xC000 to 0xCFFF passes: 0xC123
    // & 0xF000 is 0xC000.
    EXPECT_EQ(garbage.status & 0xF000, 0xC000u) << std::hex << garbage.status;
    // A deflated data set whose compressed stream was spoilt inside its pixels is not an image,
    // whether it breaks off with an error or inflates to bytes of the wrong length.
    for (BadPeerMode mode : {BadPeerMode::DamagedDeflatedDataSet, BadPeerMode::SpoiltDeflatedDataSet}) {
        const BadPeerResult damaged = runBadPeer(port, kAet, mode);
        EXPECT_TRUE(damaged.associated);
        EXPECT_TRUE(damaged.answered);
        EXPECT_EQ(damaged.status & 0xF000, 0xC000u) << std::hex << damaged.status;
    }
    ASSERT_TRUE(waitFor([&] { return failed.count() >= 2; }));
    EXPECT_TRUE(dcmFiles(scans).isEmpty());
    expectNoLeftovers();

    // A peer that connects and says nothing does not keep others out for long.
    ASSERT_TRUE(server.StopListening(port));
    server.setAssociationTimeout(1);
    ASSERT_TRUE(server.StartListening(port));
    const int silent = openSilentConnection(port);
    ASSERT_GE(silent, 0);
    // Gives the silent connection time to reach the server first, so that the echo really comes
    // after it.
    QThread::msleep(100);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(echo().exitCode, 0);
    EXPECT_LT(timer.elapsed(), 5000);
    ::close(silent);
    const QString file = makeImage(QStringLiteral("ok.dcm"), QStringLiteral("1.2.826.0.1.3680043.2.1143.700"));
    EXPECT_EQ(store({file}).exitCode, 0);
    // The list holds just this image, which also confirms that none of the broken transfers above
    // turned up late.
    EXPECT_EQ(dcmFiles(scans), QStringList{QStringLiteral("1.2.826.0.1.3680043.2.1143.700.dcm")});
}

TEST_F(StoreServerTest, SeveralPeersAtOnce)
{
    // Makes 5 x 4 = 20 images. Peer 2, file 3 gets a UID ending in .82.3 and seed 23, so no two
    // images share a UID or a seed and a mix-up between associations shows in the checksums.
    constexpr int kPeers = 5, kFilesEach = 4;
    QList<QStringList> batches;
    for (int p = 0; p < kPeers; ++p) {
        QStringList batch;
        for (int f = 0; f < kFilesEach; ++f)
            batch << makeImage(QStringLiteral("p%1f%2.dcm").arg(p).arg(f),
                               QStringLiteral("1.2.826.0.1.3680043.2.1143.8%1.%2").arg(p).arg(f), 256, 256, 16, p * 10 + f);
        batches << batch;
    }
    QList<QProcess *> peers;
    // All peers are started before the first is waited for; starting and waiting in one loop would
    // run them one after another.
    for (const QStringList &batch : batches) {
        auto *process = new QProcess;
        // Puts error output into the same channel, so readAll below shows why a peer failed.
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QStringLiteral("storescu"),
                       QStringList{QStringLiteral("-aec"), kAet, QStringLiteral("127.0.0.1"), QString::number(port)} + batch);
        peers << process;
    }
    for (QProcess *process : peers) {
        // Waiting blocks the test thread without running its event loop, so this passes only if
        // the server receives without help from that thread.
        EXPECT_TRUE(process->waitForFinished(60000));
        EXPECT_EQ(process->exitCode(), 0) << process->readAll().toStdString();
        delete process;
    }
    const QStringList arrived = dcmFiles(scans);
    EXPECT_EQ(arrived.size(), kPeers * kFilesEach);
    for (int p = 0; p < kPeers; ++p)
        for (int f = 0; f < kFilesEach; ++f)
            EXPECT_EQ(pixelChecksum(scans + QStringLiteral("/1.2.826.0.1.3680043.2.1143.8%1.%2.dcm").arg(p).arg(f)),
                      pixelChecksum(batches[p][f]));
    expectNoLeftovers();
}

TEST_F(StoreServerTest, AssociationsBeyondTheLimitAreRefusedForTheMoment)
{
    server.setMaxAssociations(1);
    {
        // Holds the single place until the end of this block, where the destructor runs. The
        // refusal must be a transient one, which tells the peer that it may try again later.
        HeldAssociation held(port, kAet);
        ASSERT_TRUE(held.isOpen());
        const PeerResult refused = echo();
        EXPECT_NE(refused.exitCode, 0);
        EXPECT_TRUE(refused.output.contains(QStringLiteral("Transient"), Qt::CaseInsensitive)) << refused.output.toStdString();
    }
    // Once the first association has ended, the next one is served.
    EXPECT_TRUE(waitFor([&] { return echo().exitCode == 0; }, 5000));
}

TEST_F(StoreServerTest, NoPeerHoldsUpAnother)
{
    // The time limit must cover the whole request and not the gap between bytes. With a byte every
    // 200 ms, a timer restarted by each byte would never reach its end.
    server.setAssociationTimeout(2);
    // One peer sends half an association request and then a byte now and then; three others
    // connect and say nothing.
    const int half = openHalfRequest(port);
    ASSERT_GE(half, 0);
    std::vector<int> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(openSilentConnection(port));
        ASSERT_GE(silent.back(), 0);
    }
    std::atomic<bool> dribbling{true};
    std::thread dribble([&] {
        while (dribbling.load()) {
            // The loop may still be sending after the server has closed the connection.
            // MSG_NOSIGNAL turns the SIGPIPE that would end the test program into an error, which
            // is ignored.
            const char byte = 'X';
            (void)!::send(half, &byte, 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    QThread::msleep(100);

    // Meanwhile a sender is served at once.
    const QString file = makeImage(QStringLiteral("quick.dcm"), QStringLiteral("1.2.826.0.1.3680043.2.1143.950"));
    QElapsedTimer timer;
    timer.start();
    const PeerResult sent = store({file});
    EXPECT_EQ(sent.exitCode, 0) << sent.output.toStdString();
    // Shorter than the association timeout of 2 seconds, so the sender cannot have been served
    // merely because the stalled peers had timed out.
    EXPECT_LT(timer.elapsed(), 1500);
    EXPECT_EQ(dcmFiles(scans), QStringList{QStringLiteral("1.2.826.0.1.3680043.2.1143.950.dcm")});

    // The half request and the silent peers are closed once their time is up, the dribbling
    // one included.
    EXPECT_TRUE(waitForPeerClose(half, 4000));
    dribbling.store(false);
    // Has to come before half is closed, or the thread could write to a descriptor number that has
    // since been given to another connection.
    dribble.join();
    for (int fd : silent)
        EXPECT_TRUE(waitForPeerClose(fd, 2000));

    // A peer that opens with something other than an association request, or with one larger than
    // any real request, is closed at once.
    const unsigned char notARequest[] = {0x04, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00};
    const unsigned char hugeRequest[] = {0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01};
    for (const unsigned char *start : {notARequest, hugeRequest}) {
        const int fd = openSilentConnection(port);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, start, 8, MSG_NOSIGNAL), 8);
        // One second is less than the association timeout, so the close must be caused by the
        // bytes themselves and not by the time limit.
        EXPECT_TRUE(waitForPeerClose(fd, 1000));
        ::close(fd);
    }
    ::close(half);
    for (int fd : silent)
        ::close(fd);
    expectNoLeftovers();

    // A large but real request (128 contexts of 16 transfer syntaxes, about 60 KB) is served.
    EXPECT_TRUE(associateWithManyContexts(port, kAet, 128, 16));
}

TEST_F(StoreServerTest, AnIdleAssociationIsAbortedAndFreesItsPlace)
{
    // Both values are set before the association opens. The refused echo below has to finish
    // within the idle time, as the place becomes free after that.
    server.setIdleTimeout(1);
    server.setMaxAssociations(1);
    QSignalSpy failed(&server, &LibStoreServer::ReceiveFailed);
    HeldAssociation held(port, kAet);
    ASSERT_TRUE(held.isOpen());
    // While the silent association holds the only place, others are turned away; once it has
    // been silent too long it is aborted and the next peer is served.
    EXPECT_NE(echo().exitCode, 0);
    EXPECT_TRUE(waitFor([&] { return echo().exitCode == 0; }, 5000));
    EXPECT_TRUE(waitFor([&] {
        // Other failures may be recorded as well, such as the echoes turned away meanwhile, so the
        // entries are searched by their text, the second argument of the signal.
        for (const QList<QVariant> &args : failed)
            if (args.at(1).toString().contains(QStringLiteral("silent")))
                return true;
        return false;
    }, 2000));
}

TEST_F(StoreServerTest, DataSetsBeyondTheSizeLimitAreRefusedWhileArriving)
{
    // The limit is 204800 bytes. The big image has 512 x 512 x 2 = 524288 bytes of pixels and
    // exceeds it; the small one has 128 x 128 x 2 = 32768 and stays below.
    server.setMaxDataSetSize(200 * 1024);
    QSignalSpy failed(&server, &LibStoreServer::ReceiveFailed);
    // 512 x 512 pixels of 16 bits: 512 KiB, as received or once inflated from a small deflated
    // transfer.
    const QString big = makeImage(QStringLiteral("big.dcm"), QStringLiteral("1.2.826.0.1.3680043.2.1143.960"),
                                  512, 512, 16, 2);
    struct Case { const char *name; QStringList options; };
    // The deflated case shows that the limit counts inflated bytes, not just those on the wire.
    // Otherwise a small transfer could grow past it.
    const Case cases[] = {
        {"plain", {QStringLiteral("-v")}},
        {"deflated", {QStringLiteral("-v"), QStringLiteral("-xd")}},
    };
    for (const Case &c : cases) {
        const PeerResult sent = store({big}, c.options);
        EXPECT_NE(sent.exitCode, 0) << c.name << sent.output.toStdString();
        EXPECT_TRUE(sent.output.contains(QStringLiteral("Refused: OutOfResources"))) << c.name << sent.output.toStdString();
    }
    EXPECT_TRUE(dcmFiles(scans).isEmpty());
    expectNoLeftovers();
    ASSERT_TRUE(waitFor([&] { return failed.count() >= 2; }));
    EXPECT_EQ(failed.at(0).at(0).toInt(), int(LibStoreServer::ErrTooLarge));

    // Images within the limit arrive, deflated or not.
    const QString small = makeImage(QStringLiteral("small.dcm"), QStringLiteral("1.2.826.0.1.3680043.2.1143.961"),
                                    128, 128, 16, 3);
    EXPECT_EQ(store({small}, {QStringLiteral("-xd")}).exitCode, 0);
    EXPECT_EQ(dcmFiles(scans), QStringList{QStringLiteral("1.2.826.0.1.3680043.2.1143.961.dcm")});
    EXPECT_EQ(pixelChecksum(scans + QStringLiteral("/1.2.826.0.1.3680043.2.1143.961.dcm")), pixelChecksum(small));
}

TEST_F(StoreServerTest, AnImageMustComeOnAContextOfItsOwnStorageClass)
{
    const QString file = makeImage(QStringLiteral("sc.dcm"), QStringLiteral("1.2.826.0.1.3680043.2.1143.970"));
    const char *unknownClass = "1.2.826.0.1.3680043.9.7777.99";
    struct Case { const char *name; const char *context; const char *affected; const char *instance; unsigned status; };
    // The first three rows name a class in the command that does not fit the context and expect
    // 0x0122. In the last two, command and context agree but the data set holds another class or
    // another instance, which can only be found by looking into it; these expect 0xA900.
    const Case cases[] = {
        {"unknown class on a CT context", UID_CTImageStorage, unknownClass, "", 0x0122},
        {"image on the verification context", UID_VerificationSOPClass, UID_SecondaryCaptureImageStorage, "", 0x0122},
        {"image on another class's context", UID_CTImageStorage, UID_SecondaryCaptureImageStorage, "", 0x0122},
        {"secondary capture sent as CT", UID_CTImageStorage, UID_CTImageStorage, "", 0xA900},
        {"command names another instance", UID_SecondaryCaptureImageStorage, UID_SecondaryCaptureImageStorage,
         "1.2.826.0.1.3680043.2.1143.971", 0xA900},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(storeOnContext(port, kAet, c.context, c.affected, file, QString::fromLatin1(c.instance)), c.status)
            << c.name;
        EXPECT_TRUE(dcmFiles(scans).isEmpty()) << c.name;
    }
    // The data set must come on the context of its command.
    const BadPeerResult split = runBadPeer(port, kAet, BadPeerMode::DataSetOnOtherContext);
    EXPECT_TRUE(split.associated);
    EXPECT_TRUE(split.answered);
    EXPECT_EQ(split.status, 0xA900u) << std::hex << split.status;
    EXPECT_TRUE(dcmFiles(scans).isEmpty());
    expectNoLeftovers();
    // The same image on its own context is stored.
    EXPECT_EQ(storeOnContext(port, kAet, UID_SecondaryCaptureImageStorage, UID_SecondaryCaptureImageStorage, file), 0u);
    EXPECT_EQ(dcmFiles(scans), QStringList{QStringLiteral("1.2.826.0.1.3680043.2.1143.970.dcm")});
}

TEST_F(StoreServerTest, VeryLargeDataSetArrivesWhole)
{
    // 6000 x 6000 pixels of 16 bits: 72 MB in one data set.
    const QString file = makeImage(QStringLiteral("big.dcm"), QStringLiteral("1.2.826.0.1.3680043.2.1143.900"),
                                   6000, 6000, 16, 9);
    const PeerResult sent = store({file});
    ASSERT_EQ(sent.exitCode, 0) << sent.output.toStdString();
    const QString arrived = scans + QStringLiteral("/1.2.826.0.1.3680043.2.1143.900.dcm");
    ASSERT_TRUE(QFileInfo::exists(arrived));
    // Both files are needed for this comparison, so they are removed only afterwards.
    EXPECT_EQ(pixelChecksum(arrived), pixelChecksum(file));
    QFile::remove(file);
    QFile::remove(arrived);
    expectNoLeftovers();
}

TEST_F(StoreServerTest, DestroyingTheServerEndsOpenAssociations)
{
    // A peer holds an association open; destroying the server must not hang.
    auto extra = std::make_unique<LibStoreServer>();
    // A server of its own, so that it can be destroyed in the middle of the test while the
    // fixture's server stays untouched.
    extra->setReceiveFolder(scans);
    extra->setPrepareServer(true);
    const int p = freePort();
    ASSERT_TRUE(extra->StartListening(p));
    QProcess peer;
    // echoscu repeats the echo with a pause, keeping one association open meanwhile.
    peer.start(QStringLiteral("echoscu"), {QStringLiteral("--repeat"), QStringLiteral("1000"),
                                           QStringLiteral("127.0.0.1"), QString::number(p)});
    ASSERT_TRUE(peer.waitForStarted());
    // Lets the association open before the server is destroyed; without the pause the test could
    // pass with no association to end.
    QThread::msleep(300);
    QElapsedTimer timer;
    timer.start();
    extra.reset();
    // The peer would go on for up to 1000 echoes, so a destructor that waited for it to finish
    // would go far beyond this limit.
    EXPECT_LT(timer.elapsed(), 5000);
    peer.waitForFinished(10000);
}

} // namespace
