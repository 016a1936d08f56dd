#pragma once
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QTransform>

// The one mapping between image pixels and the screen, used by drawing, hit-testing, labels,
// region copies, previews, print and burnt-in copies alike.
//
// Image coordinates are continuous pixel coordinates of the stored matrix (pixel (i, j) covers
// [i, i+1) x [j, j+1)), before rotation and flip. The displayed picture is the matrix turned by
// `rotation` quarter turns anticlockwise (the viewer's "rotate left" adds one), then mirrored: flip bit 1 left-right, bit 2 top-bottom (on
// the turned picture, i.e. on the screen). The displayed picture is scaled by `zoom` (screen pixels
// per image pixel) and placed so that screen = cell.topLeft + displayed * zoom - scroll: `scroll` is
// the position of the cell's top-left corner in the zoomed displayed picture, in screen pixels
// (negative when the picture starts inside the cell).
class ViewTransform
{
public:
    ViewTransform() = default;
    ViewTransform(QSize imageSize, int rotation, int flip, double zoom, QPointF scroll, QRect cell);
    // Zoom and scroll that fit the whole displayed picture into the cell, centred.
    static ViewTransform fitted(QSize imageSize, int rotation, int flip, QRect cell);
    static double fitZoom(QSize imageSize, int rotation, QSize cell);

    QSize imageSize() const { return m_image; }
    int rotation() const { return m_rotation; }
    int flip() const { return m_flip; }
    double zoom() const { return m_zoom; }
    QPointF scroll() const { return m_scroll; }
    QRect cell() const { return m_cell; }
    // Size of the turned picture in image pixels (width and height swapped for odd rotations).
    QSize displayedSize() const;

    // Image matrix -> turned and flipped picture (image pixels), and back.
    QPointF imageToDisplayed(QPointF p) const;
    QPointF displayedToImage(QPointF p) const;
    QPointF imageToScreen(QPointF p) const;
    QPointF screenToImage(QPointF p) const;
    // Axis-parallel rectangles both ways (quarter turns keep them axis-parallel).
    QRectF imageToScreen(const QRectF &r) const;
    QRectF screenToImage(const QRectF &r) const;
    // Image -> screen as a QTransform (for QPainter), and its inverse.
    QTransform toScreen() const;
    // The part of the image matrix that shows in the cell (clipped to the image); empty when none.
    QRect visibleImageRect() const;
    // The screen rectangle the whole picture covers (may exceed the cell).
    QRectF pictureOnScreen() const;

    // Normalised rotation 0..3 and flip 0..3.
    static int normRotation(int r) { return ((r % 4) + 4) % 4; }
    static int normFlip(int f) { return f & 3; }

private:
    QSize m_image;
    int m_rotation = 0;
    int m_flip = 0;
    double m_zoom = 1.0;
    QPointF m_scroll;
    QRect m_cell;
};
