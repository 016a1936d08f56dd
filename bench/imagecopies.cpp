// Derived images of a full-size panel image (2304 x 3200, 16 bits): the enhancement filter with
// the shipped medium parameters (in memory and file to file), and the scale copy with its bar
// burnt in. Prints its figures.
#include "benchsupport.h"
#include "platform/cvimageenhancement.h"
#include "platform/libimage.h"
#include "viewer/scalecopy.h"
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// Keeps the fastest run in milliseconds, since other load on the machine can only add time. The
// start value of 1e300 gives way to the first measurement; with runs at 0 it would be returned as
// it is.
template <typename F> double bestOf(int runs, F &&f)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before the QApplication, which picks its platform plugin while it is constructed;
    // offscreen lets the benchmark run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const PixelBuffer pixels = PanelCheckerboard();
    EnhancementParameters medium;
    medium.EdgeGain = 1.0;
    medium.KernelSize = 11;
    medium.NoiseReduction = 0.2;
    medium.LatitudeCompression = 0.35;

    PixelBuffer out;
    const double filter = bestOf(3, [&] { EnhancePixels(pixels, medium, out); });
    std::printf("enhancement filter, 2304 x 3200 in memory: %.1f ms\n", filter);

    QTemporaryDir dir;
    const QString in = dir.filePath("in.dcm"), result = dir.filePath("out.dcm"), par = dir.filePath("p.par");
    LibImage image;
    image.SetPixels(pixels);
    image.setSopInstanceUid("1.2.3.4");
    // The doubled backslash is one character in the string, the DICOM separator between the row
    // and the column spacing. The scale copy below is passed the same 0.127.
    image.AddAttribute(0x0028, 0x0030, QStringLiteral("0.127\\0.127"));
    image.setWindowCenter(20000);
    image.setWindowWidth(30000);
    image.WriteFile(in);
    QFile f(par);
    f.open(QIODevice::WriteOnly);
    // The same four values as in medium, so both enhancement timings use equal settings. The close
    // that follows flushes them to disk before the job is given the path.
    f.write("[Enhancement]\r\nEdgeGain=1.0\r\nKernelSize=11\r\nNoiseReduction=0.2\r\nLatitudeCompression=0.35\r\n");
    f.close();
    const double job = bestOf(3, [&] { CV_ImageEnhancement(in, result, 2304, 3200, par, nullptr); });
    std::printf("CV_ImageEnhancement file to file: %.1f ms\n", job);

    const double scale = bestOf(3, [&] { ScaleCopy::MakeScaleCopy(image, 100, 0.127); });
    std::printf("scale copy of 100 mm: %.1f ms\n", scale);
    return 0;
}
