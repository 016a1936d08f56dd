#pragma once
#include "core/appstate.h"
#include "core/settings.h"
#include "platform/dicomviewer.h"
#include "platform/libimage.h"
#include "tests/support/testimages.h"
#include "viewer/viewertools.h"
#include <functional>
#include <gtest/gtest.h>

// A grey image whose pixel value tells where it lies: value = base + x + columns * y, or as the
// given function says.
inline LibImagePtr makeGreyImage(const QString &uid, int w, int h, int bitsStored = 12,
                                 const std::function<int(int x, int y)> &value = {})
{
    const int top = (1 << bitsStored) - 1;
    auto img = StoredTestImage(uid, w, h, [&](int x, int y) {
        return std::clamp(value ? value(x, y) : (x + y) % top, 0, top);
    }, bitsStored);
    img->setSeriesInstanceUid(QStringLiteral("1.2.3.4.1"));
    img->setWindowCenter(1000);
    img->setWindowWidth(2000);
    return img;
}

// Fills viewer as a load fills it: images fitted to their cells, the overlay labels, one entry
// in store per image, the first image current.
inline void ShowAsALoadDoes(DicomViewer &viewer, ImageStateStore &store, const std::vector<LibImagePtr> &images)
{
    for (const LibImagePtr &img : images) {
        viewer.ViewerImages().Add(img);
        ViewerTools::FreezeFitZoom(img);
        ViewerTools::CreateOverlayLabels(img);
        store.Add(qint16(store.Count() + 1), ViewerTools::RoundEven(img->WindowWidth()),
                  ViewerTools::RoundEven(img->WindowCenter()), ViewerTools::RoundEven(img->ScrollX()),
                  ViewerTools::RoundEven(img->ScrollY()), img->ActualZoom(), img->Labels());
    }
    ViewerTools::InitLabelDefaults();
    store.SetCurrentIndex(1);
    Viewer().CurrentImage = viewer.ViewerCurrentImage();
}

// Default settings, application and viewer state, and viewer (800 x 600 pixels) as the active
// viewer with store as its state store.
inline void MakeActiveViewer(DicomViewer &viewer, const ImageStateStorePtr &store)
{
    Settings() = ProgramSettings();
    AppState() = ApplicationState();
    Viewer().reset();
    viewer.resize(800, 600);
    ViewerTools::SetViewer(&viewer);
    ViewerTools::SetImageStateStore(store);
}

// A viewer of 800 x 600 pixels as the active viewer, filled as a load fills it.
struct ShownImages : ::testing::Test
{
    DicomViewer viewer;
    ImageStateStorePtr store = std::make_shared<ImageStateStore>();

    void SetUp() override { MakeActiveViewer(viewer, store); }
    void TearDown() override { Viewer().reset(); }

    void layout(int rows, int columns) { ViewerTools::SetViewerLayout(qint16(rows), qint16(columns)); }

    void show(const std::vector<LibImagePtr> &images) { ShowAsALoadDoes(viewer, *store, images); }

    LibImagePtr image(int i) const { return viewer.ViewerImages().ItemAt(i); }
    QString labelText(int i, int k) const
    {
        const LibLabelPtr l = ViewerTools::LabelAt(*image(i), k);
        return l ? l->Text : QStringLiteral("<none>");
    }
    // Where an image point shows on the viewer now.
    QPointF onScreen(int i, QPointF imagePoint) const { return viewer.TransformOf(i).imageToScreen(imagePoint); }
};
