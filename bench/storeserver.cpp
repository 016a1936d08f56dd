// Receiving 20 full-size panel images (2304 x 3200, 16 bits) from storescu on 127.0.0.1: the
// program against DCMTK's storescp. For storescp the time runs from storescu's start until it ends
// (storescp has written every file by then). For the program it runs from storescu's start until
// every image is in the image store with its database row: the main window with its storage server,
// its scan watcher's timer, the strip and the viewer, as it runs. The two take turns, several
// rounds; each round has images of its own. Prints min and median of each and of the pairwise
// ratios; the target is a ratio of at most 1.1.
#include "benchprogramfolder.h"
#include "app/mainform.h"
#include "core/settings.h"
#include "core/subsystemservices.h"
#include "database/currentpatient.h"
#include "database/imagedatabase.h"
#include "network/storereceiver.h"
#include "platform/settingsstore.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"

namespace {

// Also the number of rows and of received files that a round must reach to count.
constexpr int kImages = 20;
constexpr int kRows = 3200, kColumns = 2304;
// An odd number, so that median() finds a true middle value: index 5 / 2 = 2 of the sorted five.
constexpr int kRounds = 5;

// Port 0 asks the system for an unused port and getsockname reads back which one it chose. The
// socket is closed before returning so that the receiver under test can bind the port.
int freePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// A single attempt without waiting of its own: on the loopback address a port nobody listens on
// refuses at once. The caller does the repeating and the pausing.
bool canConnect(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(quint16(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// A panel image of the bench patient; uid is its SOP Instance UID.
bool writeImage(const QString &path, const QString &uid, int index)
{
    // The patient name and ID written here must match the fields main() fills in, or the images
    // would not belong to the patient on show.
    DcmFileFormat file;
    DcmDataset *ds = file.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, UID_DigitalXRayImageStorageForPresentation);
    ds->putAndInsertString(DCM_SOPInstanceUID, uid.toLatin1().constData());
    ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1143.7");
    ds->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.1143.7.1");
    ds->putAndInsertString(DCM_PatientName, "Bench^Image");
    ds->putAndInsertString(DCM_PatientID, "B1");
    ds->putAndInsertString(DCM_Modality, "DX");
    ds->putAndInsertUint16(DCM_Rows, kRows);
    ds->putAndInsertUint16(DCM_Columns, kColumns);
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, 16);
    ds->putAndInsertUint16(DCM_HighBit, 15);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    // 3200 * 2304 values of two bytes, about 14.7 MB an image.
    std::vector<Uint16> pixels(size_t(kRows) * kColumns);
    // The large multiplier makes neighbouring pixels jump, so the picture is close to noise: in
    // image 0 the first pixel is 0 and the second (2654435761 >> 7) cut to 16 bits, which is
    // 28403. The index term gives different images different contents.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = Uint16((i * 2654435761u + size_t(index) * 97) >> 7);
    ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), (unsigned long)pixels.size());
    // Explicit little endian is uncompressed, so the full pixel data goes through the file and,
    // with it, the transfer.
    return file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
}

// Leaves an existing, empty folder whether or not it was there before. Files of an earlier round
// must go, because main() counts the files storescp wrote.
void emptyFolder(const QString &folder)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
}

// Takes its own copy, so the caller's values stay in the order of the rounds. The vector must not
// be empty; for an even count this gives the upper of the two middle values.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The vector must not be empty, as the iterator is dereferenced unchecked.
double minimum(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

// Rows of the Images table whose UID is one of uids.
int rowsOf(const QStringList &uids)
{
    QSqlQuery q(ImageDatabase::instance().connection());
    // A text range stands in for a list of 20 values. It works because uids is in ascending order
    // and its last parts all have two digits: in round 1 they run from "8.1.10" to "8.1.29", so
    // text order equals number order. With 9 and 10 among them the range would break.
    q.prepare(QStringLiteral("SELECT COUNT(*) FROM Images WHERE InstanceUID >= ? AND InstanceUID <= ?"));
    q.addBindValue(uids.first());
    q.addBindValue(uids.last());
    // A failed query gives -1, which is below kImages, so the polling in main() simply tries again
    // until its time limit.
    if (!q.exec() || !q.next())
        return -1;
    return q.value(0).toInt();
}

// Returns as soon as the start is requested, without waiting for it. The caller owns the process
// object and puts it into a unique_ptr.
QProcess *startStorescu(int port, const QStringList &files)
{
    auto *peer = new QProcess;
    peer->setProcessChannelMode(QProcess::MergedChannels);
    // All files go on one command line, so a single storescu run sends the whole round.
    peer->start(QStringLiteral("storescu"),
                QStringList{QStringLiteral("-aec"), QStringLiteral("BENCH"), QStringLiteral("127.0.0.1"),
                            QString::number(port)} + files);
    return peer;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to be set before QApplication is constructed, which is when Qt chooses its platform
    // plugin. It lets the main window run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const BenchProgramFolder folder;
    const QString program = folder.path();
    if (program.isEmpty())
        return 1;
    Settings().ImageStorageDir = program + "/dcmimg/";
    // The images are of the patient on show: they go to the strip and the viewer.
    PatientRows &rows = PatientFields();
    // These three values correspond to "Bench^Image" and "B1" in writeImage().
    rows.setText(PatientRows::LastName, "Bench");
    rows.setText(PatientRows::FirstName, "Image");
    rows.setText(PatientRows::PatientID, "B1");
    // The table of services is reset first, so that RegisterServices() fills an empty one.
    Services() = SubsystemServices();
    RegisterServices();

    const QString sourceDir = folder.tempPath() + "/source";
    const QString storescpDir = folder.tempPath() + "/storescp";
    QDir().mkpath(sourceDir);
    std::vector<double> reference, ours, ratios, sentTimes;
    for (int round = 0; round < kRounds; ++round) {
        // This round's images.
        emptyFolder(sourceDir);
        QStringList files, uids;
        for (int i = 0; i < kImages; ++i) {
            // Round and image both go into the UID, so no image repeats one that is already in the
            // database from an earlier round. Adding 10 keeps the last part at two digits, 10 to
            // 29, which the range query in rowsOf() depends on.
            const QString uid = QStringLiteral("1.2.826.0.1.3680043.2.1143.8.%1.%2").arg(round + 1).arg(i + 10);
            // The number is padded to two digits, img00.dcm to img19.dcm.
            const QString path = sourceDir + QStringLiteral("/img%1.dcm").arg(i, 2, 10, QChar('0'));
            // The index runs on across the rounds, so the pixels differ as well: image 3 of the
            // third round gets 3 + 2 * 20 = 43.
            if (!writeImage(path, uid, i + round * kImages)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 1;
            }
            files << path;
            uids << uid;
        }
        // Printed only now because the size is taken from a file that has to be written first.
        if (round == 0)
            std::printf("%d images of %d x %d pixels, 16 bits (%.1f MB each), %d rounds, storescp and the program in turn\n",
                        kImages, kColumns, kRows, QFileInfo(files.first()).size() / 1e6, kRounds);

        // storescp with its default options.
        emptyFolder(storescpDir);
        const int refPort = freePort();
        QProcess storescp;
        storescp.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        storescp.start(QStringLiteral("storescp"), {QStringLiteral("-od"), storescpDir, QString::number(refPort)});
        storescp.waitForStarted();
        // Waits at most about 2 seconds for the port to open, so that storescp's own start-up is
        // not part of the measured time.
        for (int i = 0; i < 200 && !canConnect(refPort); ++i)
            QThread::msleep(10);
        QElapsedTimer timer;
        // Started before storescu is launched, here and for the program below, so its start-up
        // weighs equally on both sides.
        timer.start();
        std::unique_ptr<QProcess> peer(startStorescu(refPort, files));
        peer->waitForFinished(600000);
        // Read before the exit code is checked and storescp is stopped, so neither adds to the
        // time.
        const double ref = timer.nsecsElapsed() / 1e9;
        const bool refOk = peer->exitCode() == 0;
        storescp.terminate();
        storescp.waitForFinished(5000);
        // Both conditions are needed: storescu must report success and the folder must hold one
        // file per image. Otherwise the reference time would be for less work.
        if (!refOk || QDir(storescpDir).entryList(QDir::Files).size() != kImages) {
            std::fprintf(stderr, "storescp did not receive every image\n");
            return 1;
        }

        // The program: until every image has its row.
        double mine = -1;
        {
            // Each round gets a new window, which is destroyed at the end of this block, before
            // the next round's storescp is measured.
            MainForm form;
            form.show();
            const int port = freePort();
            qint32 number = 0;
            QString error;
            if (!StoreReceiver::StartListening(form, port, &number, &error)) {
                std::fprintf(stderr, "the storage server does not listen: %s\n", qPrintable(error));
                return 1;
            }
            ImageDatabase::instance().open();
            // Settle: the window's start-up work is done before the clock starts.
            QEventLoop settle;
            // The event loop has to run for these 300 ms; a plain sleep would leave the window's
            // queued events and timers waiting until the measurement.
            QTimer::singleShot(300, &settle, &QEventLoop::quit);
            settle.exec();
            timer.restart();
            // Replaces the finished storescu of the storescp run, whose object is deleted here.
            peer.reset(startStorescu(port, files));
            // Stays -1 until the finished signal arrives.
            double sent = -1;
            // Noted separately because storescu can end before the last row is in the database.
            // The difference to the total shows how long the program works on after the transfer.
            QObject::connect(peer.get(), &QProcess::finished, [&] { sent = timer.nsecsElapsed() / 1e9; });
            QEventLoop wait;
            QTimer poll;
            // The check runs from a timer in the same event loop that drives the window, so the
            // window's own timers and events go on between checks. Blocking here would stall the
            // work being measured.
            QObject::connect(&poll, &QTimer::timeout, [&] {
                // The second condition gives up after 120 seconds, so lost images end in the error
                // below and not in an endless wait.
                if (rowsOf(uids) >= kImages || timer.elapsed() > 120000)
                    wait.quit();
            });
            // Polling every 5 ms means the end is noticed up to about 5 ms late, little against a
            // round that moves some 295 MB.
            poll.start(5);
            wait.exec();
            poll.stop();
            mine = timer.nsecsElapsed() / 1e9;
            // The rows can be complete while storescu is still closing down. Waiting lets its
            // finished signal set the sending time before the next line stores it.
            peer->waitForFinished(10000);
            sentTimes.push_back(sent);
            // Tells a completed round from one that ran into the time limit.
            if (rowsOf(uids) < kImages) {
                std::fprintf(stderr, "only %d of %d images reached the database\n", rowsOf(uids), kImages);
                return 1;
            }
            // The timer is stopped before the listener, so it does not fire while the server and
            // the window are being taken down.
            form.Timer1->stop();
            StoreReceiver::StopListening(form, port, &number, &error);
        }
        reference.push_back(ref);
        ours.push_back(mine);
        // The ratio is formed within a round, where both runs used the same files and came right
        // after each other, so slow drift of the machine largely cancels out.
        ratios.push_back(mine / ref);
        std::printf("round %d: storescp %.3f s, program until the rows %.3f s (storescu done after %.3f s), ratio %.2f\n",
                    round + 1, ref, mine, sentTimes.back(), mine / ref);
        // Shows each round at once even when the output goes to a pipe or file, where stdout is
        // buffered.
        std::fflush(stdout);
    }
    std::printf("storescp:                  min %.3f s, median %.3f s\n", minimum(reference), median(reference));
    std::printf("program until every row:   min %.3f s, median %.3f s\n", minimum(ours), median(ours));
    // The median of the rounds' ratios, which need not equal the ratio of the two medians printed
    // above. For example 1.05 s against 1.00 s gives 1.05, within the target.
    const double r = median(ratios);
    std::printf("ratio program / storescp:  min %.2f, median %.2f (target <= 1.10) %s\n", minimum(ratios), r,
                r <= 1.10 ? "OK" : "MISSED");
    ImageDatabase::instance().shutdown();
    // A missed target changes only the printed word; the exit code is 1 only when the set-up or a
    // round fails.
    return 0;
}
