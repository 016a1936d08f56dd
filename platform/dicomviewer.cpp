/*
 * Shows a list of images in a grid of cells, with images that have their own display rectangle
 * lying over it. Changes to the list, the grid or the current image end in imagesChanged(), which
 * lays out the cells, frees what is hidden and asks for a repaint. Painting goes through
 * paintInto() for both the screen and composeFrame(), and reuses one rendered picture per image
 * while its state is unchanged. Image indexes count from 1, with 0 for no image, while cells count
 * from 0. Mouse and wheel input is passed on as signals in viewer pixels.
 */
#include "platform/dicomviewer.h"

#include "platform/labelpainter.h"
#include "platform/liberror.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QWheelEvent>
#include <algorithm>

namespace {

// Part of the test whether a cached picture still holds. The values are compared exactly, so the
// smallest change of window or edge setting renders the cell again.
bool sameDisplay(const DisplayParams &a, const DisplayParams &b)
{
    return a.windowCenter == b.windowCenter && a.windowWidth == b.windowWidth && a.rotation == b.rotation
        && a.flip == b.flip && a.edgeStrength == b.edgeStrength && a.edgeLength == b.edgeLength;
}

bool sameTransform(const ViewTransform &a, const ViewTransform &b)
{
    return a.imageSize() == b.imageSize() && a.rotation() == b.rotation() && a.flip() == b.flip()
        && a.zoom() == b.zoom() && a.scroll() == b.scroll() && a.cell() == b.cell();
}

} // namespace

DicomViewer::DicomViewer(QWidget *parent) : QWidget(parent)
{
    // Qt does not clear the background for an opaque widget, so paintInto() has to fill the cells
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, MouseMove would be sent only while a button is held.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    QPointer<DicomViewer> self(this);
    m_images.setChangeHandler([self] {
        if (self)
            self->imagesChanged();
    });
}

DicomViewer::~DicomViewer()
{
    // The QPointer in the handlers turns null only when the base class destructor runs. Until then
    // a change would still call into members being destroyed, so the handlers come off first.
    m_images.setChangeHandler(nullptr);
    for (const auto &img : m_images.items())
        img->setRedrawHandler(nullptr);
}

// ---- grid

void DicomViewer::setRows(int rows)
{
    setGrid(rows, m_columns);
}

void DicomViewer::setColumns(int columns)
{
    setGrid(m_rows, columns);
}

void DicomViewer::setGrid(int rows, int columns)
{
    // At least one row and one column, so the modulo by the cell count in layoutImages() never
    // divides by zero.
    m_rows = std::max(1, rows);
    m_columns = std::max(1, columns);
    // The current image stays on show: fewer cells start at it when it would fall off the page.
    if (m_images.ItemCount() > 0) {
        // Asked after the new grid is set. Going from 3 x 3 with images 1 to 9 and current image 5
        // to 1 x 2 would show only 1 and 2, so the page then starts at 5.
        const std::vector<int> shown = ShownImages();
        if (std::find(shown.begin(), shown.end(), CurrentIndex()) == shown.end())
            m_firstShown = CurrentIndex();
    }
    m_overlay.clear();
    imagesChanged();
}

QRect DicomViewer::CellRect(int cell) const
{
    return ViewerGrid(size(), m_rows, m_columns).cellRect(cell);
}

// ---- images

int DicomViewer::CurrentIndex() const
{
    // The stored index may be stale after images were removed: 5 with three images left reads as
    // 3.
    if (m_images.ItemCount() == 0)
        return 0;
    return std::clamp(m_currentIndex, 1, m_images.ItemCount());
}

void DicomViewer::setCurrentIndex(int index)
{
    // Making an image current also puts it in the first cell, so there is nothing to do only when
    // both already hold. An index out of range is ignored.
    if (index < 1 || index > m_images.ItemCount() || (index == m_currentIndex && index == m_firstShown))
        return;
    m_currentIndex = index;
    m_firstShown = index;
    imagesChanged();
}

// Unlike setCurrentIndex(), keeps the page as it is when the image is already on it, and turns to
// the image only when it is not.
void DicomViewer::setCurrentPane(int index)
{
    if (index < 1 || index > m_images.ItemCount())
        return;
    const std::vector<int> shown = ShownImages();
    if (std::find(shown.begin(), shown.end(), index) == shown.end()) {
        setCurrentIndex(index);
        return;
    }
    m_currentIndex = index;   // the cells and their pictures stay
}

int DicomViewer::FirstShownIndex() const
{
    if (m_images.ItemCount() == 0)
        return 0;
    return std::clamp(m_firstShown, 1, m_images.ItemCount());
}

LibImagePtr DicomViewer::ViewerCurrentImage() const
{
    return m_images.ItemAt(CurrentIndex());
}

// Element c is the index of the image in cell c. Images with their own rectangle take no cell:
// starting at 2 with four cells and image 3 on its own, the result is 2, 4, 5, 6.
std::vector<int> DicomViewer::ShownImages() const
{
    std::vector<int> shown;
    const int first = FirstShownIndex();
    if (first == 0)
        return shown;
    for (int i = first; i <= m_images.ItemCount() && int(shown.size()) < CellCount(); ++i)
        if (!m_images.ItemAt(i)->OwnDisplayRect())
            shown.push_back(i);
    return shown;
}

QRect DicomViewer::displayRectOf(const LibImage &image) const
{
    // Thousandths of the viewer's width and height; may reach beyond the viewer.
    const QRect t = image.DisplayRect();
    // The edges are rounded, not the sizes, so neighbours meet without a gap. In a viewer 801
    // wide, 0 to 499 covers columns 0 to 400 and 500 to 999 covers 401 to 800. QRect's right and
    // bottom are inclusive, hence the + 1 here and the - 1 at the end.
    const double w = width(), h = height();
    const int l = int(std::lround(t.left() * w / 1000.0));
    const int tp = int(std::lround(t.top() * h / 1000.0));
    const int r = int(std::lround((t.right() + 1) * w / 1000.0));
    const int b = int(std::lround((t.bottom() + 1) * h / 1000.0));
    return QRect(QPoint(l, tp), QPoint(r - 1, b - 1));
}

void DicomViewer::layoutImages() const
{
    // Every image gets the cell it occupies on its page of CellCount() images, counted from the
    // current index, so that its fitted zoom and scroll are known before it is shown.
    const ViewerGrid grid(size(), m_rows, m_columns);
    const int n = grid.cellCount();
    const int first = FirstShownIndex();
    int ordinalOfFirst = 0;
    int ordinal = 0;
    for (int i = 1; i <= m_images.ItemCount(); ++i) {
        const auto &img = m_images.ItemAt(i);
        // Taken before the count goes up. If the first image has its own rectangle, this is the
        // ordinal of the next image in the grid, the one ShownImages() puts in cell 0.
        if (i == first)
            ordinalOfFirst = ordinal;
        if (!img->OwnDisplayRect())
            ++ordinal;
    }
    ordinal = 0;
    for (int i = 1; i <= m_images.ItemCount(); ++i) {
        const auto &img = m_images.ItemAt(i);
        if (img->OwnDisplayRect()) {
            img->setCellRect(displayRectOf(*img));
            continue;
        }
        // In C++ the remainder of a negative number is negative, so n is added and the remainder
        // taken again. With four cells and ordinal 5 first, ordinal 0 gives -1 and so slot 3, the
        // last cell of an earlier page.
        const int slot = (((ordinal - ordinalOfFirst) % n) + n) % n;
        img->setCellRect(grid.cellRect(slot));
        ++ordinal;
    }
}

void DicomViewer::releaseHiddenImages()
{
    const std::vector<int> shown = ShownImages();
    for (int i = 1; i <= m_images.ItemCount(); ++i) {
        const auto &img = m_images.ItemAt(i);
        const bool visible = img->OwnDisplayRect() || std::find(shown.begin(), shown.end(), i) != shown.end();
        if (!visible)
            img->ReleasePixelCache();
    }
    // Caches of images that left the viewer go too.
    m_caches.erase(std::remove_if(m_caches.begin(), m_caches.end(),
                                  [this](const CellCache &c) {
                                      // Entries are matched by address, so they must not outlive
                                      // their image: a new image at the same address could
                                      // otherwise find an old entry.
                                      for (const auto &img : m_images.items())
                                          if (img.get() == c.image)
                                              return false;
                                      return true;
                                  }),
                   m_caches.end());
}

void DicomViewer::imagesChanged()
{
    QPointer<DicomViewer> self(this);
    // Set again on every change, since images new to the list have no handler of this viewer yet.
    for (const auto &img : m_images.items()) {
        img->setRedrawHandler([self] {
            if (self) {
                self->m_overlay.clear();
                if (self->m_autoRedraw)
                    self->update();
            }
        });
    }
    // An emptied viewer starts again at image 1 when the next images arrive.
    if (m_images.ItemCount() == 0)
        m_currentIndex = m_firstShown = 1;
    m_overlay.clear();
    layoutImages();
    // With redrawing off the layout is still kept up to date, but no pixels are released and no
    // repaint is asked for; setAutoRedraw(true) runs this method again to catch up.
    if (m_autoRedraw) {
        releaseHiddenImages();
        update();
    }
}

// ---- hit-testing

int DicomViewer::positionForCell(int cell) const
{
    const std::vector<int> shown = ShownImages();
    // Any cell without an image, including a negative number, gives 0.
    return cell >= 0 && cell < int(shown.size()) ? shown[size_t(cell)] : 0;
}

int DicomViewer::ImageIndexAt(int x, int y) const
{
    return positionForCell(ViewerGrid(size(), m_rows, m_columns).cellAt(QPoint(x, y)));
}

ViewTransform DicomViewer::TransformOf(int index) const
{
    const auto img = m_images.ItemAt(index);
    if (!img)
        return ViewTransform();
    // The transform depends on the cell rectangle, so the layout is brought up to date before it
    // is read.
    layoutImages();
    return img->viewTransform();
}

double DicomViewer::ImageXAt(int x, int y) const
{
    const int i = ImageIndexAt(x, y);
    // Half a pixel is added to convert the centre of the screen pixel, not its corner. Outside any
    // image the result is 0.0, which can also be a real coordinate; ImageIndexAt() tells the two
    // apart.
    return i ? TransformOf(i).screenToImage(QPointF(x + 0.5, y + 0.5)).x() : 0.0;
}

double DicomViewer::ImageYAt(int x, int y) const
{
    const int i = ImageIndexAt(x, y);
    return i ? TransformOf(i).screenToImage(QPointF(x + 0.5, y + 0.5)).y() : 0.0;
}

// ---- drawing

void DicomViewer::setAutoRedraw(bool on)
{
    if (on == m_autoRedraw)
        return;
    m_autoRedraw = on;
    // Changes made while the switch was off were not painted, so everything is laid out and
    // repainted now.
    if (on)
        imagesChanged();
}

void DicomViewer::Redraw()
{
    m_overlay.clear();
    layoutImages();
    if (m_autoRedraw) {
        releaseHiddenImages();
        update();
    }
}

void DicomViewer::DrawLabelOnScreen(const LibLabel &label)
{
    const QRectF before = m_overlay.bounds();
    m_overlay.draw(label);
    // Covers the overlay's bounds from before and after the drawing, rounded outwards, and not the
    // whole viewer.
    if (m_autoRedraw)
        update(before.united(m_overlay.bounds()).toAlignedRect().adjusted(-2, -2, 2, 2));
}

void DicomViewer::setBackColour(quint32 colour)
{
    m_backColour = colour;
    update();
}

// Finds the image's entry or adds an empty one. paintInto() uses each reference at once, before
// the next call can add an entry.
DicomViewer::CellCache &DicomViewer::cacheFor(const LibImage *image)
{
    for (auto &c : m_caches)
        if (c.image == image)
            return c;
    m_caches.push_back(CellCache());
    m_caches.back().image = image;
    return m_caches.back();
}

// Draws the picture, then the labels, then the selection frame. The picture comes from the cache
// when pixels, cell, display values and transform all match. A cell counts as large above 250000
// pixels, so 512 x 512 does and 400 x 600 does not.
void DicomViewer::paintImage(QPainter &p, const LibImagePtr &image, const QRect &cell, CellCache &cache)
{
    if (cell.isEmpty())
        return;
    const ViewTransform t = image->viewTransform(cell);
    const DisplayParams display = image->displayParams();
    // Fast drawing while the image's drag mode asks for it, or while a mouse drag is under way in
    // a large cell (small ones, like the magnifier, stay smooth); the release draws the cells
    // smooth again.
    const bool largeCell = qint64(cell.width()) * cell.height() > 500 * 500;
    const bool fast = (m_interacting && largeCell) || image->DrawQuality1() == 1 || image->DrawQuality2() == 1;
    std::shared_ptr<const PixelBuffer> pixels;
    try {
        if (image->HasPixelData())
            pixels = image->Pixels();
    } catch (const LibError &) {
        pixels.reset();   // an image that cannot be decoded shows as an empty cell
    }
    if (pixels) {
        // A smooth picture of the same state also serves a fast request.
        const bool hit = cache.valid && cache.cell == cell && cache.pixels == pixels.get() && (cache.fast == fast || !cache.fast)
            && sameDisplay(cache.display, display) && sameTransform(cache.transform, t);
        // A fast picture never serves a smooth request, which is how the repaint after a drag gets
        // its smooth version.
        if (!hit) {
            if (cache.picture.size() != cell.size())
                cache.picture = QImage(cell.size(), QImage::Format_RGB32);
            try {
                image->RenderInto(cache.picture, QRect(QPoint(0, 0), cell.size()), fast);
                cache.valid = true;
            } catch (const LibError &) {
                cache.picture.fill(Qt::black);
                // The black picture is shown for now, and as the entry is not valid the next paint
                // tries to render again.
                cache.valid = false;
            }
            cache.cell = cell;
            cache.pixels = pixels.get();
            cache.fast = fast;
            cache.display = display;
            cache.transform = t;
            ++m_cellRenders;
        }
        p.drawImage(cell.topLeft(), cache.picture);
    }
    // Labels and frame are painted each time and are not part of the cached picture, so changing
    // them needs no new rendering of the pixels.
    p.save();
    p.setClipRect(cell);
    LabelPainter::paintAll(p, *image->Labels(), t);
    if (image->SelectionMarker() && image->FrameWidth() > 0) {
        QPen pen(LabelPainter::colour(image->FrameColour()));
        const int fw = image->FrameWidth();
        pen.setWidth(fw);
        pen.setJoinStyle(Qt::MiterJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // The pen is centred on the line, so the rectangle moves in by half its width: a frame of
        // 4 moves in by 2 and its outer edge lies on the cell's border.
        p.drawRect(QRectF(cell).adjusted(fw / 2.0, fw / 2.0, -fw / 2.0, -fw / 2.0));
    }
    p.restore();
}

void DicomViewer::paintInto(QPainter &p, const QRect &dirty)
{
    layoutImages();
    const ViewerGrid grid(size(), m_rows, m_columns);
    const QColor back = LabelPainter::colour(m_backColour);
    const std::vector<int> shown = ShownImages();
    for (int c = 0; c < grid.cellCount(); ++c) {
        const QRect cell = grid.cellRect(c);
        // Cells outside the dirty area are neither filled nor rendered.
        if (!cell.intersects(dirty))
            continue;
        if (c < int(shown.size())) {
            const auto img = m_images.ItemAt(shown[size_t(c)]);
            p.fillRect(cell, back);
            paintImage(p, img, cell, cacheFor(img.get()));
        } else {
            p.fillRect(cell, back);
        }
    }
    // Images in their own display rectangle (the magnifier) lie over the cells.
    for (const auto &img : m_images.items()) {
        if (!img->OwnDisplayRect())
            continue;
        const QRect r = displayRectOf(*img);
        if (!r.intersects(dirty))
            continue;
        p.save();
        p.setClipRect(r.intersected(rect()));
        p.fillRect(r, back);
        paintImage(p, img, r, cacheFor(img.get()));
        p.restore();
    }
    // On-screen drawings are in viewer pixels: a transform whose cell is the whole viewer.
    const ViewTransform screen(QSize(1, 1), 0, 0, 1.0, QPointF(0, 0), rect());
    // Painted last, so these drawings lie over the cells and the overlying images alike.
    for (const auto &l : m_overlay.items())
        LabelPainter::paint(p, l, screen);
}

void DicomViewer::paintEvent(QPaintEvent *event)
{
    if (!m_autoRedraw)
        return;   // the redraw switch is off: what is on the screen stays
    QPainter p(this);
    paintInto(p, event->rect());
}

// Paints into an image of the viewer's size whatever the redraw switch says, sharing the cached
// pictures with the screen.
QImage DicomViewer::composeFrame()
{
    QImage frame(size(), QImage::Format_RGB32);
    frame.fill(Qt::black);
    QPainter p(&frame);
    paintInto(p, rect());
    return frame;
}

void DicomViewer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Sent before the layout, so what directly connected slots change is laid out below. The
    // overlay holds viewer pixels of the old size and is dropped.
    emit Resized();
    m_overlay.clear();
    layoutImages();
    update();
}

// ---- mouse and keys

int DicomViewer::buttonOf(Qt::MouseButton b)
{
    switch (b) {
    case Qt::LeftButton: return 1;
    case Qt::RightButton: return 2;
    case Qt::MiddleButton: return 4;
    default: return 0;
    }
}

// The buttons held, added up: left and right together give 3. buttonOf() names the single button
// that caused a press or release.
int DicomViewer::buttonsOf(Qt::MouseButtons b)
{
    return (b & Qt::LeftButton ? 1 : 0) | (b & Qt::RightButton ? 2 : 0) | (b & Qt::MiddleButton ? 4 : 0);
}

int DicomViewer::shiftOf(Qt::KeyboardModifiers m)
{
    return (m & Qt::ShiftModifier ? 1 : 0) | (m & Qt::ControlModifier ? 2 : 0) | (m & Qt::AltModifier ? 4 : 0);
}

void DicomViewer::mousePressEvent(QMouseEvent *e)
{
    const QPoint pos = e->position().toPoint();
    // Set before the signal, so a repaint its receivers cause already draws fast.
    m_interacting = true;
    emit MouseDown(buttonOf(e->button()), shiftOf(e->modifiers()), pos.x(), pos.y());
}

void DicomViewer::mouseMoveEvent(QMouseEvent *e)
{
    const QPoint pos = e->position().toPoint();
    emit MouseMove(buttonsOf(e->buttons()), shiftOf(e->modifiers()), pos.x(), pos.y());
}

void DicomViewer::mouseReleaseEvent(QMouseEvent *e)
{
    const QPoint pos = e->position().toPoint();
    emit MouseUp(buttonOf(e->button()), shiftOf(e->modifiers()), pos.x(), pos.y());
    // The drag ends only when the last button is up, and after MouseUp has been handled; the
    // repaint then draws the cells smooth.
    if (m_interacting && e->buttons() == Qt::NoButton) {
        m_interacting = false;
        if (m_autoRedraw)
            update();
    }
}

void DicomViewer::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        emit ShowHistogram();
        return;
    }
    // Qt sends a double click in place of the second press, so for the other buttons it is handled
    // as a press.
    mousePressEvent(e);
}

void DicomViewer::wheelEvent(QWheelEvent *e)
{
    // One event per notch (120 units), also for devices that report finer steps.
    m_wheelRemainder += e->angleDelta().y();
    const QPoint pos = e->position().toPoint();
    // Three steps of 50 add up to 150: the third sends one event and 30 stays for the next. A
    // single step of 240 sends two.
    while (std::abs(m_wheelRemainder) >= 120) {
        const int away = m_wheelRemainder > 0 ? 1 : -1;
        m_wheelRemainder -= away * 120;
        // The sign is turned round: a notch away from the user, positive in Qt, is sent as -120.
        emit MouseWheelZoom(shiftOf(e->modifiers()), -away * 120, pos.x(), pos.y());
    }
    e->accept();
}

void DicomViewer::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_H && e->modifiers() == Qt::NoModifier) {
        emit ShowHistogram();
        return;
    }
    // Other keys go to the base class, which leaves them to the parent widget.
    QWidget::keyPressEvent(e);
}
