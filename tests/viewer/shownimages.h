#pragma once
#include "core/appstate.h"
#include "core/settings.h"
#include "platform/dicomviewer.h"
#include "platform/libimage.h"
#include "viewer/viewertools.h"
#include <functional>
#include <gtest/gtest.h>

// A grey image whose pixel value tells where it lies: value = base + x + columns * y, or as the
// given function says.
inline LibImagePtr makeGreyImage(const QString &uid, int w, int h, int bitsStored = 12,
                                 const std::function<int(int x, int y)> &value = {})
{
    auto img = std::make_shared<LibImage>();
    PixelBuffer pb;
    pb.width = w;
    pb.height = h;
    pb.bitsStored = bitsStored;
    pb.grey.resize(size_t(w) * size_t(h));
    const int top = (1 << bitsStored) - 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pb.grey[size_t(y) * size_t(w) + size_t(x)] = quint16(std::clamp(value ? value(x, y) : (x + y) % top, 0, top));
    img->SetPixels(pb);
    img->AddAttribute(0x0008, 0x0016, QStringLiteral("1.2.840.10008.5.1.4.1.1.1.1"));
    img->setSopInstanceUid(uid);
    img->setStudyInstanceUid(QStringLiteral("1.2.3.4"));
    img->setSeriesInstanceUid(QStringLiteral("1.2.3.4.1"));
    img->setPatientName(QStringLiteral("DOE^JOHN"));
    img->setPatientID(QStringLiteral("P1"));
    img->setWindowCenter(1000);
    img->setWindowWidth(2000);
    return img;
}

// A viewer of 800 x 600 pixels as the active viewer, filled as a load fills it: images fitted to
// their cells, the overlay labels, one store entry per image, the first image current.
struct ShownImages : ::testing::Test
{
    DicomViewer viewer;
    ImageStateStorePtr store = std::make_shared<ImageStateStore>();

    void SetUp() override
    {
        Settings() = ProgramSettings();
        AppState() = ApplicationState();
        Viewer().reset();
        viewer.resize(800, 600);
        ViewerTools::SetViewer(&viewer);
        ViewerTools::SetImageStateStore(store);
    }
    void TearDown() override { Viewer().reset(); }

    void layout(int rows, int columns) { ViewerTools::SetViewerLayout(qint16(rows), qint16(columns)); }

    void show(const std::vector<LibImagePtr> &images)
    {
        for (const LibImagePtr &img : images) {
            viewer.ViewerImages().Add(img);
            ViewerTools::FreezeFitZoom(img);
            ViewerTools::CreateOverlayLabels(img);
            store->Add(qint16(store->Count() + 1), ViewerTools::RoundEven(img->WindowWidth()),
                       ViewerTools::RoundEven(img->WindowCenter()), ViewerTools::RoundEven(img->ScrollX()),
                       ViewerTools::RoundEven(img->ScrollY()), img->ActualZoom(), img->Labels());
        }
        ViewerTools::InitLabelDefaults();
        store->SetCurrentIndex(1);
        Viewer().CurrentImage = viewer.ViewerCurrentImage();
    }

    LibImagePtr image(int i) const { return viewer.ViewerImages().ItemAt(i); }
    QString labelText(int i, int k) const
    {
        const LibLabelPtr l = ViewerTools::LabelAt(*image(i), k);
        return l ? l->Text : QStringLiteral("<none>");
    }
    // Where an image point shows on the viewer now.
    QPointF onScreen(int i, QPointF imagePoint) const { return viewer.TransformOf(i).imageToScreen(imagePoint); }
};
