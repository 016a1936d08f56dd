#pragma once
#include "platform/pixelbuffer.h"
#include "platform/viewtransform.h"
#include <QImage>
#include <memory>
#include <mutex>
#include <vector>

// The decoded pixels of one image prepared for fast drawing: the frame as decoded, the frame with
// the edge enhancement applied (cached for the last strength and length) and half-size levels of
// either, built on demand. Drawing a cell then only reads what the cell shows, at the cell's
// resolution; nothing is decoded per frame.
class RenderSource
{
public:
    explicit RenderSource(std::shared_ptr<const PixelBuffer> pixels);
    // Pixels whose smallest and largest stored value are known already.
    RenderSource(std::shared_ptr<const PixelBuffer> pixels, qint32 minValue, qint32 maxValue);

    const PixelBuffer &pixels() const { return *m_base; }
    std::shared_ptr<const PixelBuffer> pixelsPtr() const { return m_base; }
    // Pixels with the edge enhancement applied (the decoded pixels when strength is 0).
    std::shared_ptr<const PixelBuffer> enhanced(double strength, int length);
    // Level n of the enhanced pixels: 0 = full size, each next level half the size (box average).
    std::shared_ptr<const PixelBuffer> level(double strength, int length, int n);
    // Takes half, the half-size level of the decoded pixels (what level 1 without edge enhancement
    // would be built as), before any level is built; ignored when its size does not fit.
    void seedHalfLevel(std::shared_ptr<const PixelBuffer> half);
    // Smallest and largest stored value of the decoded pixels.
    qint32 minValue() const { return m_min; }
    qint32 maxValue() const { return m_max; }

private:
    std::mutex m_mutex;
    std::shared_ptr<const PixelBuffer> m_base;
    double m_edgeStrength = 0;
    int m_edgeLength = 0;
    std::shared_ptr<const PixelBuffer> m_enhanced;
    std::vector<std::shared_ptr<const PixelBuffer>> m_levels;  // of m_enhanced (or m_base)
    qint32 m_min = 0;
    qint32 m_max = 0;
};

namespace ImageRender {

// Bounds of the edge enhancement (our own unsharp mask): strength 0..MaxEdgeStrength,
// length (half the kernel size, in image pixels) 1..MaxEdgeLength; 0 strength is off.
constexpr double MaxEdgeStrength = 10.0;
constexpr int MaxEdgeLength = 50;

// Unsharp mask: v + strength * (v - boxblur(v, length)), clamped to the buffer's value range.
PixelBuffer unsharpMask(const PixelBuffer &src, double strength, int length);
// Half-size copy (2 x 2 box average).
PixelBuffer halfSize(const PixelBuffer &src);
// One row of a grey half-size copy from the source rows r0 and r1 (the same row at an odd height's
// end) of sw samples: (sw + 1) / 2 values, the last column of an odd width repeated.
void halfSizeRow(const quint16 *r0, const quint16 *r1, int sw, quint16 *out);
// Widens [lo, hi] to cover the n grey samples (lo > hi before the first: start with 0xFFFF, 0).
void widenSampleRange(const quint16 *samples, size_t n, quint16 &lo, quint16 &hi);
// Keeps the bits of mask in each of the n samples, then widens [lo, hi] to cover them.
void maskSamplesAndWidenRange(quint16 *samples, size_t n, quint16 mask, quint16 &lo, quint16 &hi);
// Box blur of one channel of w x h values with radius r (kernel 2r + 1), edges clamped; out gets
// w * h values. For grey samples and for intermediate results of the enhancement filter.
void boxBlur(const quint16 *in, int w, int h, int r, std::vector<float> &out);
void boxBlur(const float *in, int w, int h, int r, std::vector<float> &out);

// Lookup table from grey sample (stored value - valueOffset) to the 8-bit shown value, for the
// window (centre, width in modality values: stored * slope + intercept). Width 0 = full range of
// the values given; a negative width shows the image inverted; MONOCHROME1 inverts once more.
// The table covers the samples minSample..maxSample (the rest clamps to the ends).
void buildGreyLut(const PixelBuffer &pb, double centre, double width, qint32 minStored, qint32 maxStored,
                  std::vector<quint8> &lut);
// 8-bit table for colour channels (window over 0..255).
void buildColourLut(double centre, double width, std::vector<quint8> &lut);

// The 32-bit form of the grey table (opaque grey RGB values).
void buildGreyLut32(const PixelBuffer &pb, double centre, double width, qint32 minStored, qint32 maxStored,
                    std::vector<quint32> &lut);

// The grey samples of one cell resampled from one level: kept while the geometry (level, cell,
// zoom, scroll, rotation, flip, sampling) stays, so that a new window only maps them through its
// table. Samples cover the inside rectangle [xa, xb) x [ya, yb) of the region.
struct CellSamples
{
    std::shared_ptr<const PixelBuffer> level;
    QRect region;
    QPointF p00, px, py;
    bool smooth = false;
    bool built = false;   // false: the geometry was drawn once, its samples are not kept yet
    int xa = 0, xb = 0, ya = 0, yb = 0;
    std::vector<quint16> samples;
    bool sameGeometry(const CellSamples &other) const;
};

// What one image's renders keep between frames.
struct RenderCache
{
    CellSamples cell;
};

// Renders what the transform's cell shows into `target` (QImage::Format_RGB32 or Format_Grayscale8),
// at the target's resolution. Pixels outside the picture become `background` (0 = black).
// smooth: bilinear sampling of the best level; otherwise nearest neighbour (fast, for dragging).
// cache (optional, grey images): the resampled cell is kept once a geometry is drawn a second time.
void render(RenderSource &source, const DisplayParams &display, const ViewTransform &transform,
            QImage &target, bool smooth = true, quint32 background = 0, RenderCache *cache = nullptr);

// Resamples the (edge-enhanced) pixels into a new buffer of the transform's cell size (the cell's
// top-left taken as the buffer's origin): stored values are kept (bilinear from the best level),
// rotation and flip are applied. Parts outside the image get the value that shows black.
PixelBuffer resample(RenderSource &source, double edgeStrength, int edgeLength, const ViewTransform &transform);

} // namespace ImageRender
