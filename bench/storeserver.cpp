// Receiving 20 full-size panel images (2304 x 3200, 16 bits) from storescu: our storage server
// against the toolkit's storescp, on 127.0.0.1, same files, same peer. Prints both times and their
// ratio; the target is a ratio of at most 1.1.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/libstoreserver.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"

namespace {

constexpr int kImages = 20;
constexpr int kRows = 3200, kColumns = 2304;
constexpr int kRounds = 3;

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

bool writeImage(const QString &path, int index)
{
    DcmFileFormat file;
    DcmDataset *ds = file.getDataset();
    char uid[100];
    ds->putAndInsertString(DCM_SOPClassUID, UID_DigitalXRayImageStorageForPresentation);
    ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1143.7");
    ds->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.1143.7.1");
    ds->putAndInsertString(DCM_PatientName, "Bench^Image");
    ds->putAndInsertString(DCM_PatientID, "1");
    ds->putAndInsertString(DCM_Modality, "DX");
    ds->putAndInsertUint16(DCM_Rows, kRows);
    ds->putAndInsertUint16(DCM_Columns, kColumns);
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, 16);
    ds->putAndInsertUint16(DCM_HighBit, 15);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    std::vector<Uint16> pixels(size_t(kRows) * kColumns);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = Uint16((i * 2654435761u + size_t(index) * 97) >> 7);
    ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), (unsigned long)pixels.size());
    return file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
}

// Runs storescu with all files over one association; seconds from its start to its end.
double sendAll(int port, const QStringList &files)
{
    QProcess peer;
    peer.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    peer.start(QStringLiteral("storescu"),
               QStringList{QStringLiteral("-aec"), QStringLiteral("BENCH"), QStringLiteral("127.0.0.1"),
                           QString::number(port)} + files);
    peer.waitForFinished(600000);
    const double seconds = timer.elapsed() / 1000.0;
    if (peer.exitCode() != 0) {
        std::fprintf(stderr, "storescu failed: %s\n", peer.readAll().constData());
        return -1;
    }
    return seconds;
}

void emptyFolder(const QString &folder)
{
    QDir dir(folder);
    dir.removeRecursively();
    QDir().mkpath(folder);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir work;
    const QString sourceDir = work.path() + QStringLiteral("/source");
    const QString storescpDir = work.path() + QStringLiteral("/storescp");
    const QString scansDir = work.path() + QStringLiteral("/scans");
    QDir().mkpath(sourceDir);

    QStringList files;
    for (int i = 0; i < kImages; ++i) {
        const QString path = sourceDir + QStringLiteral("/img%1.dcm").arg(i, 2, 10, QChar('0'));
        if (!writeImage(path, i)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        files << path;
    }
    std::printf("%d images of %d x %d pixels, 16 bits (%.1f MB each), %d rounds\n", kImages, kColumns, kRows,
                QFileInfo(files.first()).size() / 1e6, kRounds);

    std::vector<double> reference, ours;
    for (int round = 0; round < kRounds; ++round) {
        // storescp with its default options.
        emptyFolder(storescpDir);
        const int refPort = freePort();
        QProcess storescp;
        storescp.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        storescp.start(QStringLiteral("storescp"),
                       {QStringLiteral("-od"), storescpDir, QString::number(refPort)});
        storescp.waitForStarted();
        for (int i = 0; i < 200 && !canConnect(refPort); ++i)
            QThread::msleep(10);
        const double ref = sendAll(refPort, files);
        storescp.terminate();
        storescp.waitForFinished(5000);
        if (ref < 0 || QDir(storescpDir).entryList(QDir::Files).size() != kImages) {
            std::fprintf(stderr, "storescp did not receive every image\n");
            return 1;
        }

        // Our server into a scans folder.
        emptyFolder(scansDir);
        LibStoreServer server;
        server.setReceiveFolder(scansDir);
        server.setPrepareServer(true);
        const int port = freePort();
        if (!server.StartListening(port)) {
            std::fprintf(stderr, "%s\n", qPrintable(server.ErrorDescription()));
            return 1;
        }
        const double mine = sendAll(port, files);
        server.StopListening(port);
        if (mine < 0 || QDir(scansDir).entryList({QStringLiteral("*.dcm")}, QDir::Files).size() != kImages) {
            std::fprintf(stderr, "the storage server did not receive every image\n");
            return 1;
        }
        reference.push_back(ref);
        ours.push_back(mine);
        std::printf("round %d: storescp %.3f s, LibStoreServer %.3f s\n", round + 1, ref, mine);
    }
    const double r = median(reference), m = median(ours);
    std::printf("median: storescp %.3f s, LibStoreServer %.3f s, ratio %.2f (target <= 1.10) %s\n", r, m, m / r,
                m / r <= 1.10 ? "OK" : "MISSED");
    return 0;
}
