/*
 * Maps points between image, turned picture and screen. A point goes through rotation, flip, zoom
 * and scroll in that order, and the way back undoes them in reverse. The rectangle, QTransform and
 * visible-part methods are all built on these point mappings, so a change to the rotation or flip
 * formulas reaches each of them.
 */
#include "platform/viewtransform.h"
#include <algorithm>
#include <cmath>

ViewTransform::ViewTransform(QSize imageSize, int rotation, int flip, double zoom, QPointF scroll, QRect cell)
    : m_image(imageSize), m_rotation(normRotation(rotation)), m_flip(normFlip(flip)),
      m_zoom(zoom > 0 ? zoom : 1.0), m_scroll(scroll), m_cell(cell)
{
}

double ViewTransform::fitZoom(QSize imageSize, int rotation, QSize cell)
{
    QSize d = (normRotation(rotation) & 1) ? imageSize.transposed() : imageSize;
    // An empty image or cell has no fitting zoom; 1.0 avoids a division by zero.
    if (d.width() <= 0 || d.height() <= 0 || cell.width() <= 0 || cell.height() <= 0)
        return 1.0;
    return std::min(double(cell.width()) / d.width(), double(cell.height()) / d.height());
}

ViewTransform ViewTransform::fitted(QSize imageSize, int rotation, int flip, QRect cell)
{
    const double z = fitZoom(imageSize, rotation, cell.size());
    QSize d = (normRotation(rotation) & 1) ? imageSize.transposed() : imageSize;
    // Half the surplus goes to each side. A 100 x 50 image in a 200 x 200 cell gets zoom 2 and
    // scroll (0, -50), so it starts 50 pixels below the cell's top.
    QPointF scroll((d.width() * z - cell.width()) / 2.0, (d.height() * z - cell.height()) / 2.0);
    return ViewTransform(imageSize, rotation, flip, z, scroll, cell);
}

QSize ViewTransform::displayedSize() const
{
    return (m_rotation & 1) ? m_image.transposed() : m_image;
}

QPointF ViewTransform::imageToDisplayed(QPointF p) const
{
    const double W = m_image.width(), H = m_image.height();
    QPointF d;
    // With W = 4, case 1 sends the top-right corner (4, 0) to (0, 0), a quarter turn
    // anticlockwise.
    switch (m_rotation) {
    case 1: d = QPointF(p.y(), W - p.x()); break;
    case 2: d = QPointF(W - p.x(), H - p.y()); break;
    case 3: d = QPointF(H - p.y(), p.x()); break;
    default: d = p; break;
    }
    // The flip mirrors within the turned size, so width and height must come from displayedSize().
    const QSize ds = displayedSize();
    if (m_flip & 1) d.setX(ds.width() - d.x());
    if (m_flip & 2) d.setY(ds.height() - d.y());
    return d;
}

QPointF ViewTransform::displayedToImage(QPointF d) const
{
    const double W = m_image.width(), H = m_image.height();
    const QSize ds = displayedSize();
    // The flip was applied last, so it is undone before the rotation.
    if (m_flip & 1) d.setX(ds.width() - d.x());
    if (m_flip & 2) d.setY(ds.height() - d.y());
    switch (m_rotation) {
    case 1: return QPointF(W - d.y(), d.x());
    case 2: return QPointF(W - d.x(), H - d.y());
    case 3: return QPointF(d.y(), H - d.x());
    default: return d;
    }
}

QPointF ViewTransform::imageToScreen(QPointF p) const
{
    const QPointF d = imageToDisplayed(p);
    return QPointF(m_cell.left() + d.x() * m_zoom - m_scroll.x(), m_cell.top() + d.y() * m_zoom - m_scroll.y());
}

QPointF ViewTransform::screenToImage(QPointF s) const
{
    const QPointF d((s.x() - m_cell.left() + m_scroll.x()) / m_zoom, (s.y() - m_cell.top() + m_scroll.y()) / m_zoom);
    return displayedToImage(d);
}

QRectF ViewTransform::imageToScreen(const QRectF &r) const
{
    // A turn or flip can swap the corners; normalized() makes width and height positive again.
    return QRectF(imageToScreen(r.topLeft()), imageToScreen(r.bottomRight())).normalized();
}

QRectF ViewTransform::screenToImage(const QRectF &r) const
{
    return QRectF(screenToImage(r.topLeft()), screenToImage(r.bottomRight())).normalized();
}

QTransform ViewTransform::toScreen() const
{
    // Built from three points: the map is affine.
    const QPointF o = imageToScreen(QPointF(0, 0));
    // The images of the two unit steps, less the origin, are the matrix rows.
    const QPointF ex = imageToScreen(QPointF(1, 0)) - o;
    const QPointF ey = imageToScreen(QPointF(0, 1)) - o;
    return QTransform(ex.x(), ex.y(), ey.x(), ey.y(), o.x(), o.y());
}

QRect ViewTransform::visibleImageRect() const
{
    if (m_image.isEmpty() || m_cell.isEmpty())
        return QRect();
    const QRectF cellF(m_cell.left(), m_cell.top(), m_cell.width(), m_cell.height());
    const QRectF r = screenToImage(cellF).intersected(QRectF(0, 0, m_image.width(), m_image.height()));
    if (r.isEmpty())
        return QRect();
    // Rounding outwards keeps pixels that show only in part: a right edge of 7.2 becomes 8, so
    // column 7 is the last one included.
    const int x0 = int(std::floor(r.left())), y0 = int(std::floor(r.top()));
    const int x1 = int(std::ceil(r.right())), y1 = int(std::ceil(r.bottom()));
    return QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
}

QRectF ViewTransform::pictureOnScreen() const
{
    return imageToScreen(QRectF(0, 0, m_image.width(), m_image.height()));
}
