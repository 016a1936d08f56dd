#pragma once
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <vector>

class LibImage;
class ViewTransform;

// A label drawn over an image or its cell: a text, a rectangle or a ruler (a vertical or
// horizontal bar with ticks). Coordinates are screen pixels of the image's cell until the label
// is bound to an image; a bound label's coordinates are pixels of the image matrix (before
// rotation and flip) and it follows the image's zoom, scroll, rotation and flip.
// Colours are Windows colour values 0x00BBGGRR. Texts are drawn as plain text.
class LibLabel
{
public:
    enum Type { TextLabel = 1, RectangleLabel = 2, RulerLabel = 3, LineLabel = 4 };
    enum Alignment { AlignLeft = 0, AlignCentre = 1, AlignRight = 2 };
    // Preset flags (Presets). TransparentBackground: no box behind a text; the value 16 is
    // what the overlay texts and the burnt-in labels use.
    enum PresetFlag { ShowOnScreen = 1, ShowWhenPrinted = 2, TransparentBackground = 16 };

    int LabelType = TextLabel;
    QString Text;
    double Left = 0;
    double Top = 0;
    double Width = 0;            // may be negative: the shape extends to the left of Left
    double Height = 0;           // may be negative: the shape extends above Top
    QString FontName = QStringLiteral("Tahoma");
    double FontSize = 10;
    bool FontBold = false;
    bool FontItalic = false;
    quint32 Colour = 0xFFFFFF;   // 0x00BBGGRR
    int Alignment = AlignLeft;   // for text labels not bound to an image: side of the cell
    bool Visible = true;
    int LineWidth = 1;
    double TextAngle = 0;        // degrees, counter-clockwise
    QPointF EndPoint;            // line labels: the second point
    bool Anchored = false;       // scales and moves with the image once bound
    bool MarkerFlag = false;     // side-marker label (kept with the image's burnt-in copy)
    int Presets = TransparentBackground;
    bool DrawOnScreen = false;   // the two on-screen drawing flags of a label shown on the viewer
    bool DrawXor = false;
    int Tag = 0;

    // Exact sizes: the same as Width/Height, for callers that set a fractional length.
    void setExactWidth(double w) { Width = w; }
    void setExactHeight(double h) { Height = h; }
    double ExactWidth() const { return Width; }
    double ExactHeight() const { return Height; }

    // Binds the label to the image: its present coordinates, read as screen pixels of the image's
    // cell, are turned into image pixel coordinates through the transform (the image's own when
    // none is given). Binding an already bound label does nothing.
    void BindToImage(const LibImage &image);
    void BindToImage(const ViewTransform &transform);
    bool IsBound() const { return m_bound; }
    void setBound(bool bound) { m_bound = bound; }
    // The label's rectangle (normalised) in its own coordinates.
    QRectF rect() const { return QRectF(Left, Top, Width, Height).normalized(); }

private:
    bool m_bound = false;
};

using LibLabelPtr = std::shared_ptr<LibLabel>;

// The label collection of an image (items counted from 1, as the callers do).
class LibLabelList
{
public:
    int Count() const { return int(m_items.size()); }
    // Item k, 1-based; nullptr outside 1..Count().
    LibLabelPtr Item(int k) const { return k >= 1 && k <= Count() ? m_items[size_t(k - 1)] : nullptr; }
    void Add(LibLabelPtr label) { if (label) m_items.push_back(std::move(label)); }
    // Removes item k (1-based); outside the range nothing happens.
    void Remove(int k) { if (k >= 1 && k <= Count()) m_items.erase(m_items.begin() + (k - 1)); }
    void Clear() { m_items.clear(); }
    const std::vector<LibLabelPtr> &items() const { return m_items; }

private:
    std::vector<LibLabelPtr> m_items;
};

using LibLabelListPtr = std::shared_ptr<LibLabelList>;
