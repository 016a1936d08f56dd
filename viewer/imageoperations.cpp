#include "viewer/imageoperations.h"
#include "platform/dicomviewer.h"
#include "viewer/viewertools.h"
#include <algorithm>

namespace ViewerTools {

namespace {

// Position (1-based) of the image in the active viewer's list, 0 when it is not there.
int positionInViewer(const LibImagePtr &image)
{
    DicomViewer *viewer = GetViewer();
    if (!viewer || !image)
        return 0;
    const LibImageList &images = viewer->ViewerImages();
    for (int i = 1; i <= images.ItemCount(); ++i)
        if (images.ItemAt(i) == image)
            return i;
    return 0;
}

// The store entry of the image: FirstIndex + its position - 1 (FirstIndex when it is not in the
// viewer, as a blank image is not).
int entryIndexOf(const LibImagePtr &image)
{
    const ImageStateStorePtr store = Viewer().ImageStateStore;
    const int first = store ? store->FirstIndex() : 0;
    const int pos = positionInViewer(image);
    return pos > 0 ? first + pos - 1 : first;
}

void refreshViewer()
{
    if (DicomViewer *viewer = GetViewer())
        viewer->Refresh();
}

void flipImages(int bit, bool allImages)
{
    const LibImagePtr current = GetCurrentImage();
    if (!current)
        return;
    const ImageStateStorePtr store = Viewer().ImageStateStore;
    const qint16 state = qint16(current->DisplayFlip() ^ bit);
    if (store)
        if (ImageStateItem *item = store->CurrentItem())
            item->FlipState = state;
    DicomViewer *viewer = GetViewer();
    if (allImages) {
        if (store)
            for (int k = 1; k <= store->Count(); ++k)
                store->Item(k)->FlipState = state;
        if (viewer)
            for (const LibImagePtr &img : viewer->ViewerImages().items())
                img->setDisplayFlip(state);
    } else {
        current->setDisplayFlip(state);
    }
    ZoomImages(FitZoom, false);
}

void rotateBy(int quarterTurns)
{
    const LibImagePtr current = GetCurrentImage();
    if (!current)
        return;
    current->setDisplayRotation((current->DisplayRotation() + quarterTurns) % 4);
    ZoomImages(FitZoom, false);
}

} // namespace

void ZoomImages(double z, bool allImages)
{
    if (z > MaximumZoom)
        z = MaximumZoom;
    if (z != FitZoom && z < MinimumZoom)
        z = MinimumZoom;
    DicomViewer *viewer = GetViewer();
    const ImageStateStorePtr store = Viewer().ImageStateStore;
    if (z == FitZoom) {
        if (allImages) {
            if (viewer) {
                const LibImageList &images = viewer->ViewerImages();
                const int first = store ? store->FirstIndex() : 0;
                for (int i = 1; i <= images.ItemCount(); ++i)
                    FitImageToCell(first + i - 1, images.ItemAt(i));
            }
        } else {
            const LibImagePtr current = GetCurrentImage();
            FitImageToCell(entryIndexOf(current), current);
        }
        refreshViewer();
        return;
    }
    const LibImagePtr image = GetCurrentImage();
    if (!image)
        return;
    if (image->FitToCell())
        FreezeFitZoom(image);
    // Grows or shrinks about the centre of the picture as it is shown (turned or not).
    const bool turned = image->DisplayRotation() & 1;
    const double w = turned ? image->PixelHeight() : image->PixelWidth();
    const double h = turned ? image->PixelWidth() : image->PixelHeight();
    const double z0 = image->Zoom();
    image->setScrollX(image->ScrollX() + w * (z - z0) / 2);
    image->setScrollY(image->ScrollY() + h * (z - z0) / 2);
    image->setZoom(z);
    if (store)
        if (ImageStateItem *item = store->CurrentItem()) {
            item->Zoom = z;
            item->ScrollX = RoundEven(image->ScrollX());
            item->ScrollY = RoundEven(image->ScrollY());
        }
    SetZoomLabel(*image, z);
    UpdateRulerLabel(image);
    image->Redraw();
}

void FlipImagesHorizontal(bool allImages) { flipImages(1, allImages); }
void FlipImagesVertical(bool allImages) { flipImages(2, allImages); }
void RotateImageLeft() { rotateBy(1); }
void RotateImageRight() { rotateBy(3); }

void InvertImages()
{
    DicomViewer *viewer = GetViewer();
    const ImageStateStorePtr store = Viewer().ImageStateStore;
    if (store && store->AllImages()) {
        for (int k = 1; k <= store->Count(); ++k)
            store->Item(k)->Width = -store->Item(k)->Width;
        if (viewer)
            for (const LibImagePtr &img : viewer->ViewerImages().items()) {
                img->setWindowWidth(-img->WindowWidth());
                SetWindowLevelLabel(*img, img->WindowWidth(), img->WindowCenter());
            }
    } else if (const LibImagePtr image = GetCurrentImage()) {
        image->setWindowWidth(-image->WindowWidth());
        if (store)
            if (ImageStateItem *item = store->CurrentItem())
                item->Width = RoundEven(image->WindowWidth());
        SetWindowLevelLabel(*image, image->WindowWidth(), image->WindowCenter());
    }
    refreshViewer();
}

void ResetImages()
{
    if (const ImageStateStorePtr store = Viewer().ImageStateStore)
        for (int k = 1; k <= store->Count(); ++k) {
            ImageStateItem *entry = store->Item(k);
            entry->FitPending = true;
            UpdateWindowLevelLabels(*entry);
        }
    ResetWindowLevelAll();
}

void ResetWindowLevelAll()
{
    DicomViewer *viewer = GetViewer();
    const ImageStateStorePtr store = Viewer().ImageStateStore;
    if (!viewer || !store)
        return;
    const LibImageList &images = viewer->ViewerImages();
    for (int i = 1; i <= images.ItemCount(); ++i) {
        const LibImagePtr image = images.ItemAt(i);
        ImageStateItem *entry = store->Item(store->FirstIndex() + i - 1);
        if (!entry)
            continue;
        if (entry->FitPending)
            FitImageToCell(store->FirstIndex() + i - 1, image);
        image->setWindowWidth(entry->Width);
        image->setWindowCenter(entry->Level);
        image->setFitToCell(false);
        image->setScrollX(entry->ScrollX);
        image->setScrollY(entry->ScrollY);
        image->setZoom(entry->Zoom);
        SetWindowLevelLabel(*image, entry->Width, entry->Level);
        SetZoomLabel(*image, entry->Zoom);
        UpdateWindowLevelLabels(*entry);
        UpdateRulerLabel(image);
    }
    viewer->Refresh();
}

bool HasCurrentImage() { return Viewer().CurrentImage != nullptr; }

// The flip bits act on the screen axes after the rotation (ViewTransform), so the horizontal
// flip turns the picture left to right on the screen whatever its rotation.
void FlipOnScreenHorizontal()
{
    if (HasCurrentImage())
        FlipImagesHorizontal(false);
}

void FlipOnScreenVertical()
{
    if (HasCurrentImage())
        FlipImagesVertical(false);
}

void ZoomCurrentImageBy(double delta)
{
    if (!HasCurrentImage())
        return;
    const LibImagePtr image = GetCurrentImage();
    if (image)
        ZoomImages(image->ActualZoom() + delta, false);
}

void FitCurrentImage()
{
    if (!HasCurrentImage())
        return;
    if (const LibImagePtr image = ViewerCurrentImage()) {
        image->setFitToCell(true);
        SetZoomLabel(*image, image->ActualZoom());
        UpdateRulerLabel(image);
        image->Redraw();
    }
}

} // namespace ViewerTools
