#pragma once
#include <QPointF>
#include <QSize>
#include <QtGlobal>
#include <vector>

// Decoded pixels of one frame, as the toolkit hands them to the renderer and the image tools.
// Grey images keep one 16-bit sample per pixel: stored value = sample + valueOffset (valueOffset is
// -32768 for signed data, else 0). Colour images keep RGB triplets of 8 bits.
struct PixelBuffer
{
    int width = 0;
    int height = 0;
    int samplesPerPixel = 1;     // 1 grey, 3 colour
    int bitsStored = 16;         // of the grey samples
    qint32 valueOffset = 0;
    bool monochrome1 = false;    // grey: low values are bright
    double rescaleSlope = 1.0;
    double rescaleIntercept = 0.0;
    std::vector<quint16> grey;   // width * height when samplesPerPixel == 1
    std::vector<quint8> rgb;     // width * height * 3 when samplesPerPixel == 3

    // Takes how other's samples are to be read (layout, stored bits, sign, photometric, rescale),
    // not its size or samples: a level or copy made from other reads as other does.
    void takeDescriptionOf(const PixelBuffer &other)
    {
        samplesPerPixel = other.samplesPerPixel;
        bitsStored = other.bitsStored;
        valueOffset = other.valueOffset;
        monochrome1 = other.monochrome1;
        rescaleSlope = other.rescaleSlope;
        rescaleIntercept = other.rescaleIntercept;
    }

    bool isNull() const { return width <= 0 || height <= 0; }
    bool isColour() const { return samplesPerPixel == 3; }
    QSize size() const { return QSize(width, height); }
    // Stored value of a grey pixel (no bounds check).
    qint32 value(int x, int y) const { return qint32(grey[size_t(y) * size_t(width) + size_t(x)]) + valueOffset; }
};

// How one image is shown: the display state the image carries plus the view of its cell.
struct DisplayParams
{
    double windowCenter = 0;     // in modality values (stored * rescale slope + intercept)
    double windowWidth = 0;      // 0: full range; negative: shown inverted
    int rotation = 0;            // quarter turns anticlockwise, 0..3
    int flip = 0;                // bit 1 horizontal, bit 2 vertical (applied after the rotation)
    double edgeStrength = 0;     // edge enhancement (unsharp mask) strength; 0 = off
    int edgeLength = 0;          // edge enhancement kernel length in pixels
    double zoom = 0;             // screen pixels per image pixel; 0 = fit to the cell
    QPointF scroll;              // top-left of the cell in the zoomed picture, in screen pixels
                                 // (screen = displayed * zoom - scroll; see ViewTransform)
};
