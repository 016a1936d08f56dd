#pragma once
#include "platform/libimagelist.h"
#include "platform/viewergrid.h"
#include "platform/vieweroverlay.h"

#include <QImage>
#include <QWidget>
#include <vector>

// The viewer control: a grid of rows x columns cells showing the images of its collection.
//
// The cells show the images from the current index on, row by row (images that use their own
// display rectangle, like the magnifier, take no cell and are drawn over the cells). Every image
// of the collection is given the rectangle of the cell it occupies, or would occupy on its page,
// so its fitted zoom and scroll are known at once. Each cell is rendered from the image's cached
// decoded pixels, only what the cell shows and at the cell's resolution, and kept until the
// image's display state or the cell changes. Images that no cell shows give up their decoded
// pixels.
//
// Mouse events report screen pixels within the viewer; buttons are 1 left, 2 right, 4 middle
// (moves report every button held), shift is 1 Shift, 2 Ctrl, 4 Alt.
class DicomViewer : public QWidget
{
    Q_OBJECT
public:
    explicit DicomViewer(QWidget *parent = nullptr);
    ~DicomViewer() override;

    // ---- grid
    int Rows() const { return m_rows; }
    int Columns() const { return m_columns; }
    void setRows(int rows);
    void setColumns(int columns);
    void setGrid(int rows, int columns);
    int CellCount() const { return m_rows * m_columns; }
    // Rectangle of cell 0..CellCount()-1 in viewer pixels.
    QRect CellRect(int cell) const;

    // ---- images
    // The collection; adding or removing images through it updates the viewer.
    LibImageList &ViewerImages() { return m_images; }
    const LibImageList &ViewerImages() const { return m_images; }
    // 1-based index of the current image (the one the commands act on); 0 when the viewer is empty.
    int CurrentIndex() const;
    // Makes image `index` current and the first one the cells show.
    void setCurrentIndex(int index);
    // Makes image `index` current; the cells stay as they are when a cell shows it (a click on
    // a pane), else it becomes the first one the cells show.
    void setCurrentPane(int index);
    LibImagePtr ViewerCurrentImage() const;
    // 1-based index of the image in the first cell; 0 when the viewer is empty.
    int FirstShownIndex() const;
    // Images shown in cells: positions FirstShownIndex() .. (at most CellCount() of them).
    std::vector<int> ShownImages() const;

    // ---- hit-testing (points in viewer pixels)
    // 1-based index of the image whose cell holds the point; 0 when no image is there.
    int ImageIndexAt(int x, int y) const;
    // Pixel coordinates of the image matrix under the point (continuous; may lie outside the
    // matrix when the point is beside the picture). 0 when no image is there.
    double ImageXAt(int x, int y) const;
    double ImageYAt(int x, int y) const;
    // The transform of image `index` in its cell (screen <-> image).
    ViewTransform TransformOf(int index) const;

    // ---- drawing
    // Redraw switch: while off, the viewer keeps showing what it showed.
    bool AutoRedraw() const { return m_autoRedraw; }
    void setAutoRedraw(bool on);
    // Shows the images' current state (labels, window, zoom, ...); drops on-screen drawings.
    void Redraw();
    void Refresh() { Redraw(); }
    // Draws a label straight onto the screen (viewer pixels), not into an image. With the label's
    // toggle flag a second drawing at the same place removes it. Redraw drops these drawings.
    void DrawLabelOnScreen(const LibLabel &label);
    const ViewerOverlay &ScreenOverlay() const { return m_overlay; }
    // A free option of the control, kept for the callers.
    bool ViewerOption() const { return m_option; }
    void setViewerOption(bool on) { m_option = on; }
    // Background of the cells, a Windows colour 0x00BBGGRR.
    void setBackColour(quint32 colour);

    // What the viewer shows now, composed at its size (for tests and the benchmark).
    QImage composeFrame();
    // Counters for tests and the benchmark: cells rendered since the start.
    qint64 cellRenders() const { return m_cellRenders; }

signals:
    void MouseDown(int button, int shift, int x, int y);
    void MouseMove(int button, int shift, int x, int y);
    void MouseUp(int button, int shift, int x, int y);
    // value: the shift state; amount: +120 per notch turned towards the user, -120 away.
    void MouseWheelZoom(int value, int amount, int x, int y);
    // The event without arguments: a double-click with the left button or the key H.
    void ShowHistogram();
    // The viewer's size changed. Sent before the images are given their new cells: each image's
    // CellRect() still holds the cell it was shown in.
    void Resized();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    struct CellCache
    {
        const LibImage *image = nullptr;
        QRect cell;
        DisplayParams display;
        ViewTransform transform;
        const PixelBuffer *pixels = nullptr;
        bool fast = false;
        QImage picture;
        bool valid = false;
    };

    void imagesChanged();
    void layoutImages() const;
    void paintInto(QPainter &p, const QRect &dirty);
    void paintImage(QPainter &p, const LibImagePtr &image, const QRect &cell, CellCache &cache);
    CellCache &cacheFor(const LibImage *image);
    QRect displayRectOf(const LibImage &image) const;
    int positionForCell(int cell) const;
    void releaseHiddenImages();
    static int buttonsOf(Qt::MouseButtons b);
    static int buttonOf(Qt::MouseButton b);
    static int shiftOf(Qt::KeyboardModifiers m);

    LibImageList m_images;
    int m_rows = 1;
    int m_columns = 1;
    int m_currentIndex = 1;
    int m_firstShown = 1;
    bool m_autoRedraw = true;
    bool m_option = false;
    quint32 m_backColour = 0;
    ViewerOverlay m_overlay;
    std::vector<CellCache> m_caches;   // one per drawn image, reused
    QImage m_lastFrame;                // what was shown when the redraw switch went off
    int m_wheelRemainder = 0;
    bool m_interacting = false;        // a mouse button is held: draw fast, smooth again on release
    qint64 m_cellRenders = 0;
};
