// Viewer speed: one window/level drag step on a full-size panel image, from the mouse event to the
// painted frame, in one pane of 1000 x 1400 and in four panes; and what 20 images in the viewer
// keep decoded. Runs offscreen and prints its figures.
#include "benchsupport.h"
#include "platform/dicomviewer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

namespace {

// Builds an image whose pixels run from 8000 to 28999, inside the window of 5000 to 35000 set
// here. Labels 0 to 7 go down the left side at Top 0 to 105, the other ten to the right, where 16
// and 17 reuse the Top of 8 and 9. WindowLevelDrag rewrites Item(10), so the list must not become
// shorter than that needs.
LibImagePtr makePanelImage()
{
    auto img = std::make_shared<LibImage>();
    img->SetPixels(PanelCheckerboard());
    img->setWindowCenter(20000);
    img->setWindowWidth(30000);
    for (int i = 0; i < 18; ++i) {
        auto l = std::make_shared<LibLabel>();
        l->Text = QStringLiteral("Label %1").arg(i);
        l->Top = 15 * (i % 8);
        l->Alignment = i < 8 ? LibLabel::AlignLeft : LibLabel::AlignRight;
        img->Labels()->Add(l);
    }
    return img;
}

// Handles events until the window is exposed, for about 5 seconds at most. After that it prints a
// warning and the benchmark goes on. windowHandle() is null until the native window exists, hence
// the test before isExposed().
void waitExposed(QWidget &w)
{
    QElapsedTimer t;
    t.start();
    while (!(w.windowHandle() && w.windowHandle()->isExposed()) && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!w.windowHandle() || !w.windowHandle()->isExposed())
        std::printf("the viewer was not exposed: the figures below do not include painting\n");
}

struct Stats { double median, worst; };

// Sorts its own copy, so the caller's order stays. For 60 timings the median is v[30], the upper
// of the two middle values. The list must not be empty.
Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.back()};
}

// The program's right-button drag: width follows x, centre follows y (factor 4 for 16 bits), the
// window label is rewritten and the image redrawn.
struct WindowLevelDrag
{
    std::vector<LibImagePtr> images;
    // The window at the start of the drag. Moves are computed from it and not from the previous
    // step, so nothing accumulates; all images of a drag share this one pair.
    double originWidth = 0, originCentre = 0;
    void move(int x, int y)
    {
        for (const auto &img : images) {
            // From an origin of 30000 and 20000, move(100, 200) gives a width of 30400 and a
            // centre of 19200.
            img->setWindowWidth(originWidth + x * 4);
            img->setWindowCenter(originCentre - y * 4);
            img->Labels()->Item(10)->Text = QStringLiteral("W: %1 L: %2").arg(int(img->WindowWidth())).arg(int(img->WindowCenter()));
            img->Redraw();
        }
    }
};

// Sends synthetic mouse moves to the viewer and times each up to the finished repaint, in
// milliseconds. The viewer's MouseMove signal leads back into drag.move(), so the event handling
// is part of the figure.
Stats dragSteps(DicomViewer &viewer, WindowLevelDrag &drag, int steps)
{
    QObject::connect(&viewer, &DicomViewer::MouseMove, &viewer, [&drag](int button, int, int x, int y) {
        if (button == 2)
            drag.move(x, y);
    });
    std::vector<double> ms;
    QElapsedTimer t;
    for (int i = 0; i < steps; ++i) {
        // Runs from (100, 200) to (277, 259) in 60 steps; the position differs at each step, so no
        // move repeats the one before.
        const QPointF pos(100 + i * 3, 200 + i);
        t.start();
        // A move event names no changed button; the held right button goes into the button state.
        QMouseEvent e(QEvent::MouseMove, pos, pos, Qt::NoButton, Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(&viewer, &e);
        // repaint() paints before it returns, while update() would leave the painting outside the
        // measured time.
        viewer.repaint();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    // The lambda refers to the caller's drag and must not outlive this call. Left connected, it
    // would also apply each move twice in the next series on the same viewer.
    QObject::disconnect(&viewer, &DicomViewer::MouseMove, &viewer, nullptr);
    return stats(ms);
}

} // namespace

int main(int argc, char **argv)
{
    // Must precede the QApplication, which picks its platform plugin when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int steps = 60;
    // "--save <folder>": also write the composed frames as PNG files, to look at them.
    const QStringList args = app.arguments();
    // Without the option, or without a folder after it, saveDir stays empty and no picture is
    // written. Nothing here creates the folder.
    const int saveAt = int(args.indexOf(QStringLiteral("--save")));
    const QString saveDir = saveAt >= 0 && saveAt + 1 < args.size() ? args[saveAt + 1] : QString();

    // One pane, 1000 x 1400.
    {
        DicomViewer viewer;
        viewer.resize(1000, 1400);
        viewer.show();
        waitExposed(viewer);
        auto img = makePanelImage();
        QElapsedTimer t;
        t.start();
        // Adding the image is inside the measured time, so work done on adding counts towards the
        // first frame.
        viewer.ViewerImages().Add(img);
        viewer.repaint();
        std::printf("first frame (decode cache, render, labels): %.1f ms\n", t.nsecsElapsed() / 1e6);
        WindowLevelDrag drag{{img}, img->WindowWidth(), img->WindowCenter()};
        img->setDrawQuality1(1);
        img->setDrawQuality2(1);
        Stats s = dragSteps(viewer, drag, steps);
        std::printf("1 pane 1000x1400, drag step while dragging (fast drawing): median %.2f ms, worst %.2f ms (target < 16)\n",
                    s.median, s.worst);
        img->setDrawQuality1(2);
        img->setDrawQuality2(2);
        // Starts again from the same origin, so both quality settings go through the same
        // positions and windows.
        s = dragSteps(viewer, drag, steps);
        std::printf("1 pane 1000x1400, drag step at full quality:                median %.2f ms, worst %.2f ms\n",
                    s.median, s.worst);
        // Pan: scroll changes only.
        img->setFitToCell(false);
        std::vector<double> ms;
        for (int i = 0; i < steps; ++i) {
            t.start();
            // Scrolls from (-50, -20) to (245, 157) in 60 steps while the window stays as the last
            // drag step left it.
            img->setScrollX(-50 + i * 5);
            img->setScrollY(-20 + i * 3);
            img->Redraw();
            viewer.repaint();
            ms.push_back(t.nsecsElapsed() / 1e6);
        }
        // Holds the pan figures until their line is printed, after the render measurement that
        // comes in between.
        s = stats(ms);
        std::vector<double> renderOnly;
        QImage cell(1000, 1400, QImage::Format_RGB32);
        for (int i = 0; i < 20; ++i) {
            // The width changes from pass to pass, 20000 to 21900, and is set before the timer
            // starts, so only RenderInto is measured.
            img->setWindowWidth(20000 + i * 100);
            t.start();
            img->RenderInto(cell, QRect(0, 0, 1000, 1400), false);
            renderOnly.push_back(t.nsecsElapsed() / 1e6);
        }
        std::printf("   of which the toolkit's smooth render of the cell alone: median %.2f ms\n", stats(renderOnly).median);
        // Follows the measurements of this pane, so the extra label and the file writing do not
        // affect them.
        if (!saveDir.isEmpty()) {
            auto band = LibLabel();
            band.LabelType = LibLabel::RectangleLabel;
            band.Colour = 0x0000FF;
            band.DrawXor = true;
            band.Left = 300;
            band.Top = 400;
            band.Width = 250;
            band.Height = 180;
            viewer.DrawLabelOnScreen(band);
            viewer.composeFrame().save(saveDir + QStringLiteral("/viewer-1pane.png"));
        }
        std::printf("1 pane 1000x1400, pan step:                                 median %.2f ms, worst %.2f ms\n",
                    s.median, s.worst);
    }

    // Four panes of full-size images in the same area.
    {
        DicomViewer viewer;
        viewer.resize(1000, 1400);
        viewer.setGrid(2, 2);
        viewer.show();
        waitExposed(viewer);
        WindowLevelDrag drag;
        for (int i = 0; i < 4; ++i) {
            auto img = makePanelImage();
            // Unlike in the one-pane case, the images are added before the timer starts; the two
            // first-frame figures therefore do not cover the same work.
            viewer.ViewerImages().Add(img);
            drag.images.push_back(img);
        }
        QElapsedTimer t;
        t.start();
        viewer.repaint();
        std::printf("4 panes, first frame: %.1f ms\n", t.nsecsElapsed() / 1e6);
        // These must match the window set in makePanelImage, or the first step would jump.
        drag.originWidth = 30000;
        drag.originCentre = 20000;
        Stats s = dragSteps(viewer, drag, steps);
        if (!saveDir.isEmpty()) {
            drag.images[1]->setDisplayRotation(1);
            drag.images[2]->setDisplayFlip(1);
            drag.images[3]->setSelectionMarker(true);
            drag.images[3]->setFrameWidth(3);
            drag.images[3]->setFrameColour(0xFF4444);
            viewer.Redraw();
            viewer.composeFrame().save(saveDir + QStringLiteral("/viewer-4panes.png"));
        }
        std::printf("4 panes 2x2 in 1000x1400, all four windows changed per step: median %.2f ms, worst %.2f ms (target < 40)\n",
                    s.median, s.worst);
    }

    // Memory: 20 full-size images read from files into a one-pane viewer.
    {
        // Declared before the viewer, so the folder with the file is removed only after the viewer
        // is gone.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("panel.dcm"));
        makePanelImage()->WriteFile(path);
        // Taken after the file is written but before the viewer exists, so the growth includes the
        // viewer itself. Where RssKiB cannot read the memory, both calls give -1 and the growth
        // prints as 0.
        const long before = RssKiB();
        DicomViewer viewer;
        viewer.resize(1000, 1400);
        viewer.show();
        waitExposed(viewer);
        for (int i = 0; i < 20; ++i)
            viewer.ViewerImages().LoadFile(path);
        viewer.repaint();
        int decoded = 0;
        // Counts the images that hold a pixel cache. For scale: 2304 x 3200 pixels of 16 bits take
        // about 14 MiB, so 20 decoded images would need about 281 MiB.
        for (const auto &img : viewer.ViewerImages().items())
            decoded += img->HasPixelCache();
        std::printf("20 full-size images in a one-pane viewer: %d keep decoded pixels, memory +%ld MiB\n", decoded,
                    (RssKiB() - before) / 1024);
    }
    return 0;
}
