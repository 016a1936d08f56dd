// Window/level rendering of a full-size panel image into a 1000 x 1400 viewer cell, beside DCMTK's
// own render of the same frame: with the image scaled to the cell once (what a viewer built on
// DicomImage does) and at full size. Each case draws a new window every frame; the cases take
// turns within each round, several rounds; the minimum and the median of the rounds are printed.
#include "benchsupport.h"
#include "platform/imagerender.h"
#include "platform/libimage.h"
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <QElapsedTimer>
#include <QImage>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

struct Case
{
    const char *name;
    std::function<void(int frame)> draw;
    std::vector<double> msPerFrame;
};

} // namespace

int main()
{
    const int W = kPanelWidth, H = kPanelHeight;
    const PixelBuffer pb = BenchPixels(W, H, [](int x, int y) { return (x * 7 + y * 13 + ((x * y) >> 6)) & 0xFFFF; });
    LibImage img;
    img.SetPixels(pb);
    img.AddAttribute(0x0008, 0x0016, QStringLiteral("1.2.840.10008.5.1.4.1.1.1.1"));
    img.Pixels();   // decoded once, as the viewer does on load
    const QRect cell(0, 0, 1000, 1400);
    QImage target(cell.size(), QImage::Format_RGB32);
    img.setCellRect(cell);
    img.setFitToCell(true);
    img.RenderInto(target, cell);   // first frame builds the cached level

    DicomImage full(img.dataset(), EXS_LittleEndianExplicit);
    if (full.getStatus() != EIS_Normal) {
        std::printf("DicomImage failed: %s\n", DicomImage::getString(full.getStatus()));
        return 1;
    }
    // The fitted picture size in the cell, scaled once with interpolation.
    const double fit = std::min(double(cell.width()) / W, double(cell.height()) / H);
    const unsigned long sw = (unsigned long)(W * fit + 0.5), sh = (unsigned long)(H * fit + 0.5);
    std::unique_ptr<DicomImage> scaled(full.createScaledImage(sw, sh, 1, 0));
    if (!scaled || scaled->getStatus() != EIS_Normal) {
        std::printf("DicomImage::createScaledImage failed\n");
        return 1;
    }

    auto ours = [&](bool fast, int rotation, double edge) {
        return [&img, &target, cell, fast, rotation, edge](int i) {
            img.setDisplayRotation(rotation);
            img.setDisplayEdgeStrength(edge);
            img.setDisplayEdgeLength(edge > 0 ? 5 : 0);
            img.setWindowCenter(20000 + i * 300);
            img.setWindowWidth(30000 - i * 200);
            img.RenderInto(target, cell, fast);
        };
    };
    auto dcmtk = [](DicomImage &di) {
        return [&di](int i) {
            di.setWindow(20000 + i * 300, 30000 - i * 200);
            if (!di.getOutputData(8))
                std::printf("getOutputData failed\n");
        };
    };
    std::vector<Case> cases = {
        {"ours, smooth (at rest)", ours(false, 0, 0), {}},
        {"DCMTK, scaled to the cell once", dcmtk(*scaled), {}},
        {"ours, nearest (while dragging)", ours(true, 0, 0), {}},
        {"ours, smooth, quarter turn", ours(false, 1, 0), {}},
        {"ours, smooth, edge enhancement on (cached)", ours(false, 0, 2.0), {}},
        {"DCMTK, full 2304 x 3200 output", dcmtk(full), {}},
    };
    const int rounds = 7, frames = 30;
    for (int round = 0; round < rounds; ++round) {
        for (Case &c : cases) {
            c.draw(-1);   // the case's own geometry and edge values are in place before timing
            c.draw(-2);
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < frames; ++i)
                c.draw(i);
            c.msPerFrame.push_back(double(t.nsecsElapsed()) / 1e6 / frames);
        }
    }
    std::printf("2304 x 3200 16-bit into a 1000 x 1400 cell (DCMTK scaled: %lu x %lu, 8-bit output), new window every frame,\n"
                "one core, %d rounds of %d frames, cases in turn\n", sw, sh, rounds, frames);
    std::printf("%-44s %9s %9s\n", "ms per frame", "min", "median");
    for (const Case &c : cases)
        std::printf("%-44s %9.2f %9.2f\n", c.name, *std::min_element(c.msPerFrame.begin(), c.msPerFrame.end()),
                    Median(c.msPerFrame));
    std::printf("target: ours smooth at most 3 ms\n");
    return 0;
}
