// Window/level rendering of a full-size panel image into a viewer cell, beside DCMTK's own render.
#include "platform/imagerender.h"
#include "platform/libimage.h"
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <QElapsedTimer>
#include <QImage>
#include <cstdio>

int main()
{
    const int W = 2304, H = 3200;
    PixelBuffer pb;
    pb.width = W;
    pb.height = H;
    pb.bitsStored = 16;
    pb.grey.resize(size_t(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            pb.grey[size_t(y) * W + x] = quint16((x * 7 + y * 13 + ((x * y) >> 6)) & 0xFFFF);
    LibImage img;
    img.SetPixels(pb);
    img.AddAttribute(0x0008, 0x0016, QStringLiteral("1.2.840.10008.5.1.4.1.1.1.1"));
    img.Pixels();   // decoded once, as the viewer does on load
    const QRect cell(0, 0, 1000, 1400);
    QImage target(cell.size(), QImage::Format_RGB32);
    img.setCellRect(cell);
    img.setFitToCell(true);
    img.RenderInto(target, cell);   // first frame builds the cached level

    const int frames = 60;
    auto run = [&](const char *name, bool fast, int rotation, double edge) {
        img.setDisplayRotation(rotation);
        img.setDisplayEdgeStrength(edge);
        img.setDisplayEdgeLength(edge > 0 ? 5 : 0);
        img.RenderInto(target, cell, fast);   // cache for these parameters
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < frames; ++i) {
            img.setWindowCenter(20000 + i * 300);
            img.setWindowWidth(30000 - i * 200);
            img.RenderInto(target, cell, fast);
        }
        std::printf("%-44s %7.2f ms/frame\n", name, double(t.nsecsElapsed()) / 1e6 / frames);
    };
    std::printf("2304 x 3200 16-bit into a 1000 x 1400 cell, new window every frame, one core\n");
    run("ours, smooth (at rest)", false, 0, 0);
    run("ours, nearest (while dragging)", true, 0, 0);
    run("ours, smooth, quarter turn", false, 1, 0);
    run("ours, smooth, edge enhancement on (cached)", false, 0, 2.0);

    // DCMTK's own full render of the same frame.
    DicomImage di(img.dataset(), EXS_LittleEndianExplicit);
    if (di.getStatus() != EIS_Normal) {
        std::printf("DicomImage failed: %s\n", DicomImage::getString(di.getStatus()));
        return 1;
    }
    QElapsedTimer t;
    t.start();
    const int dFrames = 10;
    for (int i = 0; i < dFrames; ++i) {
        di.setWindow(20000 + i * 300, 30000 - i * 200);
        const void *data = di.getOutputData(8);
        if (!data) return 1;
    }
    std::printf("%-44s %7.2f ms/frame (full 2304 x 3200 output)\n", "DCMTK DicomImage setWindow+getOutputData",
                double(t.nsecsElapsed()) / 1e6 / dFrames);
    return 0;
}
