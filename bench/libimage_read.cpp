// Reading a full-size panel image file (2304 x 3200, 16 bits, no window attributes): LibImage's
// read (with the default window it takes from the decoded pixels) beside DCMTK's
// DcmFileFormat::loadFile of the same file with the same options, in turn, several rounds; the
// minimum and the median of the rounds are printed.
#include "benchsupport.h"
#include "platform/libimage.h"
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

int main()
{
    const int W = kPanelWidth, H = kPanelHeight;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("full.dcm"));
    {
        LibImage img;
        img.SetPixels(BenchPixels(W, H, [W](int x, int y) {
            const size_t i = size_t(y) * size_t(W) + size_t(x);
            return i * 2654435761u >> 16;
        }));
        img.AddAttribute(0x0008, 0x0016, QStringLiteral("1.2.840.10008.5.1.4.1.1.1.1"));
        img.AddAttribute(0x0008, 0x0018, QStringLiteral("1.2.3.4"));
        img.AddAttribute(0x0010, 0x0010, QStringLiteral("BENCH^MARK"));
        img.WriteFile(path);
    }
    const QByteArray native = QFile::encodeName(path);
    struct Case { const char *name; std::function<void()> run; std::vector<double> ms; };
    std::vector<Case> cases = {
        {"DcmFileFormat::loadFile", [&] {
             DcmFileFormat f;
             f.loadFile(native.constData(), EXS_Unknown, EGL_noChange, OFstatic_cast(Uint32, -1), ERM_autoDetect);
         }, {}},
        {"LibImage::ReadFile", [&] {
             LibImage img;
             img.ReadFile(path);
         }, {}},
        {"LibImage::ReadFile + Pixels()", [&] {
             LibImage img;
             img.ReadFile(path);
             img.Pixels();
         }, {}},
    };
    for (Case &c : cases)
        c.run();   // page cache warm for all
    const int rounds = 15;
    for (int round = 0; round < rounds; ++round) {
        for (Case &c : cases) {
            QElapsedTimer t;
            t.start();
            c.run();
            c.ms.push_back(double(t.nsecsElapsed()) / 1e6);
        }
    }
    const double ref = Median(cases[0].ms);
    std::printf("file %lld bytes, %d rounds, cases in turn\n", QFile(path).size(), rounds);
    std::printf("%-32s %9s %9s %14s\n", "ms", "min", "median", "median ratio");
    for (const Case &c : cases)
        std::printf("%-32s %9.2f %9.2f %11.2f x\n", c.name, *std::min_element(c.ms.begin(), c.ms.end()), Median(c.ms),
                    Median(c.ms) / ref);
    return 0;
}
