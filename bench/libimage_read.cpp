// Reading a full-size panel image file, beside reading the same bytes with cat.
#include "platform/libimage.h"
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

int main()
{
    const int W = 2304, H = 3200;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("full.dcm"));
    {
        PixelBuffer pb;
        pb.width = W;
        pb.height = H;
        pb.bitsStored = 16;
        pb.grey.resize(size_t(W) * H);
        for (size_t i = 0; i < pb.grey.size(); ++i)
            pb.grey[i] = quint16(i * 2654435761u >> 16);
        LibImage img;
        img.SetPixels(pb);
        img.AddAttribute(0x0008, 0x0016, QStringLiteral("1.2.840.10008.5.1.4.1.1.1.1"));
        img.AddAttribute(0x0008, 0x0018, QStringLiteral("1.2.3.4"));
        img.AddAttribute(0x0010, 0x0010, QStringLiteral("BENCH^MARK"));
        img.WriteFile(path);
    }
    const int rounds = 20;
    auto catOnce = [&] {
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start(QStringLiteral("cat"), {path});
        p.waitForFinished();
    };
    catOnce();   // page cache warm for both
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < rounds; ++i)
        catOnce();
    const double catMs = double(t.nsecsElapsed()) / 1e6 / rounds;

    t.restart();
    for (int i = 0; i < rounds; ++i) {
        LibImage img;
        img.ReadFile(path);
    }
    const double readMs = double(t.nsecsElapsed()) / 1e6 / rounds;

    t.restart();
    for (int i = 0; i < rounds; ++i) {
        LibImage img;
        img.ReadFile(path);
        img.Pixels();
    }
    const double decodeMs = double(t.nsecsElapsed()) / 1e6 / rounds;

    std::printf("file %lld bytes\n", QFile(path).size());
    std::printf("%-36s %7.2f ms\n", "cat of the same bytes (process)", catMs);
    std::printf("%-36s %7.2f ms (%.2f x cat)\n", "LibImage::ReadFile", readMs, readMs / catMs);
    std::printf("%-36s %7.2f ms (%.2f x cat)\n", "ReadFile + pixels decoded", decodeMs, decodeMs / catMs);
    return 0;
}
