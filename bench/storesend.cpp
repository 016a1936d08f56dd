// Sending 20 full-size panel images to one storescp: our store-send (one association per image, as
// the program sends) against storescu sending the same files. Prints both and their ratio.
#include "benchsupport.h"
#include "platform/libimage.h"
#include "platform/libstoresend.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

// Binding to port 0 makes the system pick an unused port. The server object is destroyed on
// return, which closes the listener, so storescp can then bind that number itself.
static int freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// Returns at the first connection accepted, or silently after 200 failed tries. A try waits at
// most 50 ms and then sleeps 25 ms, so the limit is about 15 seconds.
static void waitListening(int port)
{
    for (int i = 0; i < 200; ++i) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(50))
            return;
        QThread::msleep(25);
    }
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString files = dir.filePath("files"), received = dir.filePath("received");
    QDir().mkpath(files);
    QDir().mkpath(received);
    QStringList paths;
    for (int i = 0; i < 20; ++i) {
        LibImage image;
        // The pattern is masked to 14 bits, so values stay within 0 to 16383. The image number
        // shifts it: the second pixel of image 2 is 1 * 7 + 2 * 131 = 269, while in image 0 it is
        // 7.
        image.SetPixels(BenchPixels(kPanelWidth, kPanelHeight, [i](int x, int y) {
            const size_t k = size_t(y) * size_t(kPanelWidth) + size_t(x);
            return (k * 7 + size_t(i) * 131) & 0x3FFF;
        }));
        image.AddAttribute(0x0008, 0x0016, QStringLiteral("1.2.840.10008.5.1.4.1.1.1.1"));
        image.setSopInstanceUid(QStringLiteral("1.2.826.0.1.3680043.9.7777.900.%1").arg(i));
        image.setStudyInstanceUid(QStringLiteral("1.2.826.0.1.3680043.9.7777.900"));
        image.setSeriesInstanceUid(QStringLiteral("1.2.826.0.1.3680043.9.7777.901"));
        image.setPatientName(QStringLiteral("Bench^Dog"));
        const QString path = files + QStringLiteral("/%1.dcm").arg(i);
        image.WriteFile(path);
        paths << path;
    }
    const int port = freePort();
    QProcess scp;
    // With --ignore storescp receives the data but does not store it, so its disk writes stay out
    // of both timings.
    scp.start("storescp", {"--ignore", "-od", received, "-aet", "DEST", QString::number(port)});
    // Without this wait the first storescu could try to connect before storescp has opened its
    // port.
    waitListening(port);

    std::vector<double> ours, theirs;
    // Both senders use the same files and the same running storescp, one after the other in each
    // round.
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer t;
        t.start();
        QProcess scu;
        scu.start("storescu", QStringList{"-aet", "PAXSCAN", "-aec", "DEST", "127.0.0.1", QString::number(port)} + paths);
        scu.waitForFinished(120000);
        // The clock started before the process did, so storescu's start-up and its reading of the
        // files are counted.
        theirs.push_back(t.nsecsElapsed() / 1e6);

        t.restart();
        for (const QString &path : paths) {
            // The file is read inside the timed loop because storescu has to read its files too.
            LibImage image;
            image.ReadFile(path);
            const StoreSendResult r = StoreSend(*image.dataset(), "127.0.0.1", port, "PAXSCAN", "DEST");
            // One image that is not stored ends the run, since a time for fewer than 20 images
            // could not be compared.
            if (!r.stored()) {
                std::printf("send failed: %s\n", qPrintable(r.description));
                return 1;
            }
        }
        ours.push_back(t.nsecsElapsed() / 1e6);
    }
    // storescp serves until it is stopped, so it has to be ended here before the results are
    // printed.
    scp.kill();
    scp.waitForFinished();
    // Sorting three times puts the median at index 1, which is what the print below reads. If ours
    // is 1050 ms there and theirs 1000 ms, the ratio is 1.05.
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    std::printf("20 images 2304x3200x16 to storescp (median of 3): store-send %.0f ms (reading the files included), "
                "storescu %.0f ms, ratio %.2f (target at most 1.10)\n",
                ours[1], theirs[1], ours[1] / theirs[1]);
    return 0;
}
