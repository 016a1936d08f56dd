#pragma once
#include <QtGlobal>

// The image operations of the image toolbar, the Image menu and the touch panel. They change the
// display state of the current image (or of every image of the active viewer), keep the
// image-state store up to date and refresh the zoom and window/level labels. Rotation and flip
// are display states; they reach the file when the display state is saved.
namespace ViewerTools {

constexpr double MinimumZoom = 0.1;
constexpr double MaximumZoom = 16.0;
// ZoomImages' value for "fit to the cell again".
constexpr double FitZoom = -1.0;

// zoom -1: fit to the cell again (every image with allImages, else the current one). Any other
// zoom (limited to 0.1 .. 16) applies to the current image about its centre and is kept in the
// store's current entry.
void ZoomImages(double zoom, bool allImages);
// Toggles the horizontal (vertical) flip of the current image; with allImages every image and
// store entry takes the current image's new state. The current image is then fitted again.
void FlipImagesHorizontal(bool allImages);
void FlipImagesVertical(bool allImages);
// A quarter turn of the current image to the left (right), then fitted again.
void RotateImageLeft();
void RotateImageRight();
// Negates the window width of the current image (of every image when the store says AllImages).
void InvertImages();
// Every image back to the window it had at loading, fitted to its cell.
void ResetImages();
// Applies the store's entries to the images of the viewer (fitting those marked fit-pending).
void ResetWindowLevelAll();

// ---- the commands as the menu, toolbar and touch panel give them ----
// True when there is an image the commands act on (CurrentImage is set).
bool HasCurrentImage();
// Flips along the screen axis the user sees: on a quarter-turned image the other axis.
void FlipOnScreenHorizontal();
void FlipOnScreenVertical();
// ZoomImages with the current image's zoom factor plus delta (zoom in +0.1, zoom out -0.1).
void ZoomCurrentImageBy(double delta);
// The current image of the active viewer is fitted to its cell (stretch-to-fit on).
void FitCurrentImage();

} // namespace ViewerTools
