// Memory of the viewer in four panes: a study of 50 panel images in the strip, a click on its
// first preview, and what the process holds then. The images are written at a reduced size (half
// the panel's width and height unless "--full" is given) and the growth is scaled to full-size
// images (2304 x 3200, 16 bit). Exits with 1 when the projection reaches 400 MB.
//   bench_viewerpanes_memory [--full] [--images N]
#include "benchsupport.h"
#include "core/appstate.h"
#include "core/settings.h"
#include "database/thumbnailstrip.h"
#include "platform/dicomviewer.h"
#include "platform/libimage.h"
#include "viewer/viewertools.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <malloc.h>

namespace {

long settledRssKiB()
{
    malloc_trim(0);
    return RssKiB();
}

void writeImage(const QString &path, int k, int w, int h)
{
    LibImage img;
    img.SetPixels(BenchPixels(w, h, [k](int x, int y) { return 8000 + (x * 7 + y * 3 + k * 11) % 20000; }));
    img.AddAttribute(0x0008, 0x0016, QStringLiteral("1.2.840.10008.5.1.4.1.1.1.1"));
    img.setSopInstanceUid(QStringLiteral("1.2.826.0.1.3680043.9.7777.50.%1").arg(k));
    img.setStudyInstanceUid(QStringLiteral("1.2.826.0.1.3680043.9.7777.50"));
    img.setPatientName(QStringLiteral("BENCH^FIFTY"));
    img.setPatientID(QStringLiteral("B50"));
    img.AddAttribute(0x0020, 0x0013, k);
    img.AddAttribute(0x0028, 0x0030, QStringLiteral("0.139\\0.139"));
    img.AddAttribute(0x0028, 0x1050, 18000);
    img.AddAttribute(0x0028, 0x1051, 20000);
    img.WriteFile(path, true);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    qputenv("XRAY_PROGRAM_DIR", dir.path().toLocal8Bit());
    qputenv("XRAY_SETTINGS_DIR", (dir.path() + "/.settings").toLocal8Bit());
    QApplication app(argc, argv);
    bool full = false;
    int count = 50;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        if (a == "--full")
            full = true;
        else if (a == "--images" && i + 1 < argc)
            count = std::max(1, atoi(argv[++i]));
    }
    const int w = full ? 2304 : 1152, h = full ? 3200 : 1600;
    const double scale = (2304.0 * 3200.0) / (double(w) * h);

    Settings().ImageStorageDir = dir.path() + "/dcmimg/";
    QDir().mkpath(Settings().ImageStorageDir);
    QDir().mkpath(dir.path() + "/Export");
    DicomViewer viewer;
    viewer.resize(1400, 1000);
    ViewerTools::SetViewer(&viewer);
    ThumbnailStrip strip(&viewer);
    ViewerTools::ConnectStrip(strip);
    StudyStrip::setCurrent(&strip);
    for (int k = 1; k <= count; ++k) {
        const QString path = Settings().ImageStorageDir + QStringLiteral("1.2.826.0.1.3680043.9.7777.50.%1.dcm").arg(k);
        writeImage(path, k, w, h);
        strip.AddDicomStripEntry(path, nullptr);
    }
    AppState().ViewerPaneCount = 4;
    ViewerTools::SetViewerLayout(2, 2);

    const long before = settledRssKiB();
    strip.ImgPrev_MouseDown(1, 1, 0, 0, 0);   // the first preview, four panes
    viewer.composeFrame();                    // what the cells show is decoded and drawn
    const long after = settledRssKiB();

    int held = 0, decoded = 0;
    for (const LibImagePtr &img : viewer.ViewerImages().items()) {
        ++held;
        decoded += img->HasPixelCache();
    }
    const double grownMiB = double(after - before) / 1024.0;
    const double projectedMiB = grownMiB * scale;
    std::printf("study of %d images %d x %d (16 bit), four panes 1400 x 1000\n", count, w, h);
    std::printf("strip entries: %d, images in the viewer: %d, decoded: %d\n", strip.CountVisiblePreviews(), held, decoded);
    std::printf("RSS before the click %.1f MiB, after %.1f MiB, grown %.1f MiB\n", before / 1024.0, after / 1024.0,
                grownMiB);
    std::printf("projected for 2304 x 3200 images: %.1f MiB (limit 400 MB = %.1f MiB): %s\n", projectedMiB,
                400e6 / 1048576.0, projectedMiB * 1048576.0 < 400e6 ? "ok" : "TOO MUCH");
    StudyStrip::setCurrent(nullptr);
    ViewerTools::ClearViewer();
    return projectedMiB * 1048576.0 < 400e6 ? 0 : 1;
}
