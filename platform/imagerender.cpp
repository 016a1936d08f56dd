// The pixel loops here run per frame: let the compiler vectorise them.
#pragma GCC optimize("O3")
#include "platform/imagerender.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The range of stored samples that sharpened values are clamped to. With a value offset the
// samples are centred on 32768: 12 bits give 30720..34815, and without an offset 0..4095. Colour
// channels use 0..255.
void sampleRange(const PixelBuffer &pb, qint32 &lo, qint32 &hi)
{
    if (pb.isColour()) { lo = 0; hi = 255; return; }
    const int bits = std::clamp(pb.bitsStored, 1, 16);
    if (pb.valueOffset != 0) {
        lo = 32768 - (1 << (bits - 1));
        hi = 32768 + (1 << (bits - 1)) - 1;
    } else {
        lo = 0;
        hi = (1 << bits) - 1;
    }
}

// Box blur of one channel (values in `in`, width w, height h, stride between samples `step`).
template <typename T>
void boxBlur(const T *in, int w, int h, int step, int r, std::vector<float> &out)
{
    // Holds the horizontal averages that the vertical pass reads. Both passes keep a running sum,
    // so the cost per pixel does not grow with r. The result is one channel of w x h values even
    // when step is 3.
    std::vector<float> tmp(size_t(w) * size_t(h));
    out.assign(size_t(w) * size_t(h), 0.f);
    // Horizontal pass with clamped edges.
    for (int y = 0; y < h; ++y) {
        const T *row = in + size_t(y) * size_t(w) * size_t(step);
        double sum = 0;
        // The full window for x = 0. Positions left of the row repeat its first sample: with r = 2
        // sample 0 counts three times, samples 1 and 2 once each. w must be at least 1 for the
        // clamp to be valid.
        for (int k = -r; k <= r; ++k)
            sum += row[size_t(std::clamp(k, 0, w - 1)) * size_t(step)];
        float *o = tmp.data() + size_t(y) * size_t(w);
        const double inv = 1.0 / (2 * r + 1);
        for (int x = 0; x < w; ++x) {
            o[x] = float(sum * inv);
            // Moves the window one step: sample x + r + 1 enters and x - r leaves, clamped as in
            // the first sum so that 2r + 1 samples stay counted. With r = 1 and the row 10, 20, 30
            // the sum starts at 40 (10 + 10 + 20), then 30 enters and 10 leaves, giving 60 and the
            // average 20.
            const int add = std::min(x + r + 1, w - 1), sub = std::max(x - r, 0);
            sum += double(row[size_t(add) * size_t(step)]) - double(row[size_t(sub) * size_t(step)]);
        }
    }
    // Vertical pass.
    const double inv = 1.0 / (2 * r + 1);
    // One running sum per column lets this pass walk memory row by row instead of down each
    // column.
    std::vector<double> sums(size_t(w), 0.0);
    for (int k = -r; k <= r; ++k) {
        const float *row = tmp.data() + size_t(std::clamp(k, 0, h - 1)) * size_t(w);
        for (int x = 0; x < w; ++x)
            sums[size_t(x)] += row[x];
    }
    for (int y = 0; y < h; ++y) {
        float *o = out.data() + size_t(y) * size_t(w);
        const float *add = tmp.data() + size_t(std::min(y + r + 1, h - 1)) * size_t(w);
        const float *sub = tmp.data() + size_t(std::max(y - r, 0)) * size_t(w);
        // The sum is used for row y first and only then moved on to row y + 1.
        for (int x = 0; x < w; ++x) {
            o[x] = float(sums[size_t(x)] * inv);
            sums[size_t(x)] += double(add[x]) - double(sub[x]);
        }
    }
}

} // namespace

// Finds the smallest and largest value by scanning all samples; the other constructor takes them
// from a caller who knows them. A null pointer is replaced by an empty buffer, so m_base can be
// dereferenced everywhere.
RenderSource::RenderSource(std::shared_ptr<const PixelBuffer> pixels) : m_base(std::move(pixels))
{
    if (!m_base)
        m_base = std::make_shared<const PixelBuffer>();
    const PixelBuffer &pb = *m_base;
    if (pb.isNull())
        return;
    if (pb.isColour()) {
        auto [lo, hi] = std::minmax_element(pb.rgb.begin(), pb.rgb.end());
        m_min = *lo;
        m_max = *hi;
    } else {
        // Start values the wrong way round, so that the first sample sets both.
        quint16 lo = 0xFFFF, hi = 0;
        ImageRender::widenSampleRange(pb.grey.data(), pb.grey.size(), lo, hi);
        // The range is kept in values with the offset applied; greyLutRuns() subtracts the offset
        // again to get back to table positions.
        m_min = qint32(lo) + pb.valueOffset;
        m_max = qint32(hi) + pb.valueOffset;
    }
}

// The given range has to cover the samples: greyLutRuns() shows every sample beyond it like the
// one at its nearer end.
RenderSource::RenderSource(std::shared_ptr<const PixelBuffer> pixels, qint32 minValue, qint32 maxValue)
    : m_base(std::move(pixels)), m_min(minValue), m_max(maxValue)
{
    if (!m_base)
        m_base = std::make_shared<const PixelBuffer>();
}

// Keeps the result of one edge setting, the last one asked for. A caller's shared pointer keeps
// its buffer alive when another setting replaces it here.
std::shared_ptr<const PixelBuffer> RenderSource::enhanced(double strength, int length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Clamped before the comparison below, so two requests beyond the limit count as the same
    // setting and are not computed twice.
    strength = std::clamp(strength, 0.0, ImageRender::MaxEdgeStrength);
    length = std::clamp(length, 0, ImageRender::MaxEdgeLength);
    // No sharpening means the base itself. The enhanced buffer stays, so switching back to the
    // same setting costs nothing.
    if (strength <= 0 || length <= 0)
        return m_base;
    if (!m_enhanced || m_edgeStrength != strength || m_edgeLength != length) {
        m_enhanced = std::make_shared<const PixelBuffer>(ImageRender::unsharpMask(*m_base, strength, length));
        m_edgeStrength = strength;
        m_edgeLength = length;
        // The reduced levels were made from the previous top level and would show the old
        // sharpening.
        m_levels.clear();
    }
    return m_enhanced;
}

// Takes over a half-size picture made elsewhere, so that level() need not compute it. It is
// ignored when levels exist already, for colour, or when the size differs from what halfSize()
// would give: a 513 x 512 base needs a half of 257 x 256.
void RenderSource::seedHalfLevel(std::shared_ptr<const PixelBuffer> half)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const PixelBuffer &base = *m_base;
    if (!half || !m_levels.empty() || base.isNull() || base.isColour() || (base.width <= 1 && base.height <= 1)
        || half->width != (base.width + 1) / 2 || half->height != (base.height + 1) / 2 || half->isColour()
        || half->grey.size() != size_t(half->width) * size_t(half->height))
        return;
    // Level 0 has to be the base pointer itself, because level() compares it with the buffer it
    // wants and otherwise throws the seeded half away.
    m_levels.push_back(m_base);
    m_levels.push_back(std::move(half));
}

std::shared_ptr<const PixelBuffer> RenderSource::level(double strength, int length, int n)
{
    // Called before the lock is taken: enhanced() locks the same mutex, and a std::mutex must not
    // be locked twice by one thread.
    auto top = enhanced(strength, length);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Levels belong to the top buffer they were made from. A change between plain and sharpened
    // pixels starts a new chain.
    if (m_levels.empty() || m_levels[0] != top) {
        m_levels.clear();
        m_levels.push_back(top);
    }
    // Missing levels are made one from the other and kept for later calls. The chain ends at 1 x
    // 1, where halving changes nothing more.
    while (int(m_levels.size()) <= n) {
        const PixelBuffer &last = *m_levels.back();
        if (last.width <= 1 && last.height <= 1)
            break;
        m_levels.push_back(std::make_shared<const PixelBuffer>(ImageRender::halfSize(last)));
    }
    // A request beyond the last level gets the smallest one: a 4 x 4 picture has levels 0 to 2, so
    // n = 5 returns level 2. Callers must therefore read the size from the buffer, not derive it
    // from n.
    return m_levels[size_t(std::min(n, int(m_levels.size()) - 1))];
}

namespace ImageRender {

// Sharpens by adding strength times the difference between a sample and its surroundings. With the
// sample 100, a blurred value of 90 and strength 0.5 the result is 105; in an even area nothing
// changes. The length is the blur radius in pixels.
PixelBuffer unsharpMask(const PixelBuffer &src, double strength, int length)
{
    PixelBuffer out = src;
    strength = std::clamp(strength, 0.0, MaxEdgeStrength);
    length = std::clamp(length, 1, MaxEdgeLength);
    if (src.isNull() || strength <= 0)
        return out;
    qint32 lo, hi;
    // Bounds for the overshoot at strong edges, which could otherwise wrap around in the 16-bit
    // sample or leave the stored bit range.
    sampleRange(src, lo, hi);
    std::vector<float> blur;
    const size_t n = size_t(src.width) * size_t(src.height);
    if (!src.isColour()) {
        ::boxBlur(src.grey.data(), src.width, src.height, 1, length, blur);
        for (size_t i = 0; i < n; ++i) {
            const double v = src.grey[i];
            const double e = v + strength * (v - blur[i]);
            out.grey[i] = quint16(std::clamp<qint64>(std::llround(e), lo, hi));
        }
    } else {
        // Each channel is blurred from the untouched source, so the order of the channels does not
        // matter.
        for (int ch = 0; ch < 3; ++ch) {
            ::boxBlur(src.rgb.data() + ch, src.width, src.height, 3, length, blur);
            for (size_t i = 0; i < n; ++i) {
                const double v = src.rgb[i * 3 + size_t(ch)];
                const double e = v + strength * (v - blur[i]);
                out.rgb[i * 3 + size_t(ch)] = quint8(std::clamp<qint64>(std::llround(e), 0, 255));
            }
        }
    }
    return out;
}

// A negative radius counts as 0, which copies the samples to float. The leading :: is needed
// because inside this namespace the name boxBlur hides the template above.
void boxBlur(const quint16 *in, int w, int h, int r, std::vector<float> &out)
{
    ::boxBlur(in, w, h, 1, std::max(r, 0), out);
}

void boxBlur(const float *in, int w, int h, int r, std::vector<float> &out)
{
    ::boxBlur(in, w, h, 1, std::max(r, 0), out);
}

// lo and hi are both input and result, so a picture can be scanned piece by piece. With n = 0 they
// come back unchanged.
void widenSampleRange(const quint16 *samples, size_t n, quint16 &lo, quint16 &hi)
{
    // In signed form (top bit flipped) the base instruction set has 16-bit minimum and maximum
    // instructions; the unsigned ones need emulating.
    qint16 l = qint16(lo ^ 0x8000u), h = qint16(hi ^ 0x8000u);
    // Flipping the top bit keeps the order: 0 becomes -32768 and 65535 becomes 32767, so the
    // signed comparison picks the same samples.
    for (size_t i = 0; i < n; ++i) {
        const qint16 v = qint16(samples[i] ^ 0x8000u);
        l = std::min(l, v);
        h = std::max(h, v);
    }
    lo = quint16(quint16(l) ^ 0x8000u);
    hi = quint16(quint16(h) ^ 0x8000u);
}

// Averages blocks of 2 x 2 samples from two rows; r0 and r1 may be the same row. With sw = 5 the
// output has 3 columns: two full pairs, and a last one that uses source column 4 twice.
void halfSizeRow(const quint16 *r0, const quint16 *r1, int sw, quint16 *o)
{
    // Columns whose two source columns both lie inside; an odd width's last column repeats.
    const int w = std::max(1, (sw + 1) / 2), pairs = std::min(w, sw / 2);
    // Kept free of clamping so that it vectorises. The + 2 rounds to nearest: 10, 11, 12 and 12
    // sum to 45, and 47 >> 2 is 11.
    for (int x = 0; x < pairs; ++x)
        o[x] = quint16((quint32(r0[2 * x]) + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1] + 2) >> 2);
    for (int x = pairs; x < w; ++x) {
        const int x0 = std::min(2 * x, sw - 1), x1 = std::min(2 * x + 1, sw - 1);
        o[x] = quint16((quint32(r0[x0]) + r0[x1] + r1[x0] + r1[x1] + 2) >> 2);
    }
}

// The range is taken after masking, so it describes the samples as they are kept.
void maskSamplesAndWidenRange(quint16 *samples, size_t n, quint16 mask, quint16 &lo, quint16 &hi)
{
    // A full mask would change nothing, so that pass over the samples is saved.
    if (mask != 0xFFFF) {
        for (size_t i = 0; i < n; ++i)
            samples[i] = quint16(samples[i] & mask);
    }
    widenSampleRange(samples, n, lo, hi);
}

PixelBuffer halfSize(const PixelBuffer &src)
{
    // The description of the source without its samples (no copy of the full-size buffer).
    PixelBuffer out;
    out.takeDescriptionOf(src);
    const int w = std::max(1, (src.width + 1) / 2), h = std::max(1, (src.height + 1) / 2);
    out.width = w;
    out.height = h;
    const int sw = src.width, sh = src.height;
    if (!src.isColour()) {
        out.grey.resize(size_t(w) * size_t(h));
        for (int y = 0; y < h; ++y) {
            // Row numbers are clamped to the last row: with a height of 5, output row 2 averages
            // source row 4 with itself.
            const quint16 *r0 = src.grey.data() + size_t(std::min(2 * y, sh - 1)) * size_t(sw);
            const quint16 *r1 = src.grey.data() + size_t(std::min(2 * y + 1, sh - 1)) * size_t(sw);
            halfSizeRow(r0, r1, sw, out.grey.data() + size_t(y) * size_t(w));
        }
    } else {
        out.rgb.resize(size_t(w) * size_t(h) * 3);
        for (int y = 0; y < h; ++y) {
            // Same clamping and rounding as for grey, applied to each of the three interleaved
            // channels.
            const int y0 = std::min(2 * y, sh - 1), y1 = std::min(2 * y + 1, sh - 1);
            for (int x = 0; x < w; ++x) {
                const int x0 = std::min(2 * x, sw - 1), x1 = std::min(2 * x + 1, sw - 1);
                for (int c = 0; c < 3; ++c) {
                    auto at = [&](int xx, int yy) { return quint32(src.rgb[(size_t(yy) * size_t(sw) + size_t(xx)) * 3 + size_t(c)]); };
                    out.rgb[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)] = quint8((at(x0, y0) + at(x1, y0) + at(x0, y1) + at(x1, y1) + 2) >> 2);
                }
            }
        }
    }
    return out;
}

// DICOM's linear window: below c - 0.5 - (w - 1) / 2 black, above c - 0.5 + (w - 1) / 2 white.
static inline quint8 windowValue(double x, double c, double w)
{
    // A width of 1 or less leaves no ramp, and w - 1 below could be zero as a divisor, so the
    // window becomes a step at c.
    if (w <= 1)
        return x < c ? 0 : 255;
    const double lo = c - 0.5 - (w - 1) / 2, hi = c - 0.5 + (w - 1) / 2;
    if (x <= lo) return 0;
    if (x > hi) return 255;
    // With c = 40 and w = 400 the ramp runs from -160 to 239, and x = 40 gives (0.5 / 399 + 0.5) *
    // 255 = 127.8, shown as 128.
    const double y = ((x - (c - 0.5)) / (w - 1) + 0.5) * 255.0;
    return quint8(std::clamp(std::lround(y), 0L, 255L));
}

namespace {

// The window's table for grey samples, as runs of one shown value: fill(from, to, value) is called
// for consecutive ranges of samples that together cover 0..65535. The shown value is monotonic in the
// sample (the modality value is linear in it), so each run's end is found by a galloping search with
// the window function itself: a few thousand evaluations instead of one per sample, and the same
// table as evaluating every sample.
template <typename Fill>
void greyLutRuns(const PixelBuffer &pb, double centre, double width, qint32 minStored, qint32 maxStored, Fill &&fill)
{
    // A slope of 0 would give every sample the same value, so it is read as 1.
    const double slope = pb.rescaleSlope == 0 ? 1.0 : pb.rescaleSlope, icpt = pb.rescaleIntercept;
    bool invert = pb.monochrome1;
    double c = centre, w = width;
    // A negative width asks for the inverted picture. For a monochrome1 image, which is inverted
    // already, the two cancel out.
    if (w < 0) { w = -w; invert = !invert; }
    // Without a usable window the image's own range is spread over black to white. Values 0 to
    // 4095 give w = 4096 and c = 2048, so the ramp runs exactly from 0 to 4095. A negative slope
    // turns the ends round, hence the swap.
    if (w == 0 || !std::isfinite(w) || !std::isfinite(c)) {
        double lo = minStored * slope + icpt, hi = maxStored * slope + icpt;
        if (lo > hi) std::swap(lo, hi);
        w = hi - lo + 1;
        c = (lo + hi + 1) / 2;
    }
    // From values back to table positions, limited to the 65536 entries of the table.
    const qint32 sMin = std::clamp(minStored - pb.valueOffset, 0, 65535);
    const qint32 sMax = std::clamp(maxStored - pb.valueOffset, 0, 65535);
    if (sMax < sMin) {
        fill(0, 65535, quint8(0));
        return;
    }
    // The reference for the whole table: sample to modality value, through the window, then
    // inverted if asked. The search below only decides how often it is called.
    auto value = [&](qint32 s) {
        const double m = (s + pb.valueOffset) * slope + icpt;
        const quint8 v = windowValue(m, c, w);
        return invert ? quint8(255 - v) : v;
    };
    // Samples below the image's minimum are not expected in the picture, so they take the value of
    // the minimum without a search.
    if (sMin > 0)
        fill(0, sMin - 1, value(sMin));
    // The search relies on a monotonic curve, which is not given once a number is infinite or NaN.
    if (!std::isfinite(slope) || !std::isfinite(icpt) || !std::isfinite(c) || !std::isfinite(w)) {
        // Not a straight line: every sample on its own.
        for (qint32 s = sMin; s <= sMax; ++s)
            fill(s, s, value(s));
    } else {
        qint32 s = sMin;
        while (s <= sMax) {
            const quint8 v = value(s);
            qint32 last = s;   // value(last) == v
            // The distance doubles as long as the shown value stays the same: samples s + 1, s +
            // 3, s + 7 and so on are tried, up to sMax.
            qint32 step = 1;
            while (last < sMax) {
                const qint32 next = qint32(std::min<qint64>(qint64(last) + step, sMax));
                if (value(next) == v) {
                    last = next;
                    step *= 2;
                    continue;
                }
                // The run ends between last and next.
                qint32 a = last, b = next;
                // Halves the gap while value(a) equals v and value(b) does not; at the end b is a
                // + 1, so a is the last sample of the run.
                while (b - a > 1) {
                    const qint32 mid = a + (b - a) / 2;
                    if (value(mid) == v) a = mid; else b = mid;
                }
                last = a;
                break;
            }
            fill(s, last, v);
            // last is never below s, so each round moves on by at least one sample.
            s = last + 1;
        }
    }
    if (sMax < 65535)
        fill(sMax + 1, 65535, value(sMax));
}

} // namespace

void buildGreyLut(const PixelBuffer &pb, double centre, double width, qint32 minStored, qint32 maxStored,
                  std::vector<quint8> &lut)
{
    lut.resize(65536);
    quint8 *l = lut.data();
    greyLutRuns(pb, centre, width, minStored, maxStored,
                [l](qint32 from, qint32 to, quint8 v) { std::memset(l + from, v, size_t(to - from + 1)); });
}

// Same table with finished pixels: the shown value 0x80 becomes 0xFF808080, so drawing needs one
// lookup and no packing.
void buildGreyLut32(const PixelBuffer &pb, double centre, double width, qint32 minStored, qint32 maxStored,
                    std::vector<quint32> &lut)
{
    lut.resize(65536);
    quint32 *l = lut.data();
    greyLutRuns(pb, centre, width, minStored, maxStored, [l](qint32 from, qint32 to, quint8 v) {
        std::fill(l + from, l + to + 1, 0xFF000000u | (quint32(v) * 0x010101u));
    });
}

// Builds the table for 8-bit channels, which go through the window without a rescale slope or
// intercept. A negative width inverts, as for grey.
void buildColourLut(double centre, double width, std::vector<quint8> &lut)
{
    lut.assign(256, 0);
    bool invert = false;
    double c = centre, w = width;
    if (w < 0) { w = -w; invert = true; }
    // This window leaves colours as they are: its ramp runs from 0 to 255 and maps each value to
    // itself.
    if (w == 0 || !std::isfinite(w)) { w = 256; c = 128; }
    for (int s = 0; s < 256; ++s) {
        const quint8 v = windowValue(s, c, w);
        lut[size_t(s)] = invert ? quint8(255 - v) : v;
    }
}

namespace {

// The sampling table of one output direction. The sample for column x and row k lies at ax.off0[x]
// + ay.off0[k]; simply adding the two works because each output direction follows just one image
// axis.
struct Axis
{
    // For each output position: the two neighbouring source offsets along one source axis
    // (already multiplied by the stride), the weight of the second (0..256) and whether it is inside.
    std::vector<qint64> off0, off1;
    std::vector<quint32> weight;
    std::vector<quint8> inside;
};

// Builds the sampling table along one output direction. `coord(k)` gives the continuous level
// coordinate (along source axis of size `size`, stride `stride`) for output index k.
template <typename F>
void buildAxis(Axis &a, int count, int size, qint64 stride, bool smooth, F coord)
{
    a.off0.resize(size_t(count));
    a.off1.resize(size_t(count));
    a.weight.resize(size_t(count));
    a.inside.resize(size_t(count));
    for (int k = 0; k < count; ++k) {
        const double u = coord(k);
        // Decided before the offsets are clamped. Positions outside still get offsets within the
        // picture, but callers paint background there.
        a.inside[size_t(k)] = (u >= 0 && u < size) ? 1 : 0;
        if (smooth) {
            // Pixel i has its centre at i + 0.5. For u = 2.75, t is 2.25, so pixels 2 and 3 are
            // mixed with weight 64 of 256 for the second.
            const double t = u - 0.5;
            int i0 = int(std::floor(t));
            double f = t - i0;
            int i1 = i0 + 1;
            // Clamping comes after the fraction is taken. At the border both offsets then name the
            // same pixel: u = 0.2 gives -1 and 0, both clamped to 0, and the weight no longer
            // matters.
            i0 = std::clamp(i0, 0, size - 1);
            i1 = std::clamp(i1, 0, size - 1);
            a.off0[size_t(k)] = qint64(i0) * stride;
            a.off1[size_t(k)] = qint64(i1) * stride;
            a.weight[size_t(k)] = quint32(std::clamp(std::lround(f * 256.0), 0L, 256L));
        } else {
            // Nearest pixel: both offsets are equal and the weight is 0, so code that always
            // interpolates still returns the plain sample.
            const int i = std::clamp(int(std::floor(u)), 0, size - 1);
            a.off0[size_t(k)] = a.off1[size_t(k)] = qint64(i) * stride;
            a.weight[size_t(k)] = 0;
        }
    }
}

} // namespace

namespace {

// The table entries of one output column side by side, with w0 + w1 = 256, so the inner loop reads
// a single record. The offsets are 32 bits wide here.
struct Tap { qint32 o0, o1; quint32 w1, w0; };

// The grey samples of output row k at the positions xa..xb-1 of the cell, each handed to
// sink(x, sample): nearest, or bilinear in 8-bit fixed point.
template <typename Sink>
inline void sampleGreyRow(const quint16 *g, const Axis &ay, const Tap *tp, int k, int xa, int xb, bool smooth, Sink &&sink)
{
    const quint16 *r0 = g + ay.off0[size_t(k)];
    if (!smooth) {
        for (int x = xa; x < xb; ++x)
            sink(x, quint32(r0[tp[x].o0]));
        return;
    }
    const quint16 *r1 = g + ay.off1[size_t(k)];
    const quint32 wy = ay.weight[size_t(k)], wy0 = 256 - wy;
    // The second row would have no weight. The shorter formula gives the same result as the full
    // one, because (top * 256 + 32768) >> 16 equals (top + 128) >> 8.
    if (wy == 0) {
        // On a source row: interpolate along the row only.
        for (int x = xa; x < xb; ++x) {
            const Tap t1 = tp[x];
            sink(x, (quint32(r0[t1.o0]) * t1.w0 + quint32(r0[t1.o1]) * t1.w1 + 128u) >> 8);
        }
        return;
    }
    for (int x = xa; x < xb; ++x) {
        const Tap t1 = tp[x];
        const quint32 top = quint32(r0[t1.o0]) * t1.w0 + quint32(r0[t1.o1]) * t1.w1;
        const quint32 bot = quint32(r1[t1.o0]) * t1.w0 + quint32(r1[t1.o1]) * t1.w1;
        // The weights multiply up to 65536, which the shift removes; 32768 rounds to nearest. Even
        // four samples of 65535 stay below 2^32, so quint32 is enough.
        sink(x, (top * wy0 + bot * wy + 32768u) >> 16);
    }
}

// First and one past the last inside position of an axis (the inside positions form one run).
void insideRun(const Axis &a, int count, int &from, int &to)
{
    // When no position is inside, both ends become count, an empty run that callers recognise by
    // from >= to.
    from = 0;
    to = count;
    while (from < count && !a.inside[size_t(from)]) ++from;
    while (to > from && !a.inside[size_t(to - 1)]) --to;
}

} // namespace

// The window is left out, as it changes only the table and not the samples. A different edge
// setting shows up as a different level buffer. An empty record has no level and matches nothing.
bool CellSamples::sameGeometry(const CellSamples &o) const
{
    return level && level == o.level && region == o.region && p00 == o.p00 && px == o.px && py == o.py
        && smooth == o.smooth;
}

// Draws the part of the cell that lies within target and leaves the pixels around it alone. Grey
// pictures can reuse the samples in cache from an earlier call; with a null cache, and for colour,
// everything is sampled anew.
void render(RenderSource &source, const DisplayParams &display, const ViewTransform &t, QImage &target,
            bool smooth, quint32 background, RenderCache *cache)
{
    const QRect region = t.cell().intersected(target.rect());
    if (region.isEmpty())
        return;
    const bool rgbOut = target.format() == QImage::Format_RGB32 || target.format() == QImage::Format_ARGB32
        || target.format() == QImage::Format_ARGB32_Premultiplied;
    // Other formats are replaced by RGB32 in the caller's image, since the loops below write
    // either 32-bit or 8-bit pixels.
    if (!rgbOut && target.format() != QImage::Format_Grayscale8)
        target = target.convertToFormat(QImage::Format_RGB32);
    const bool rgb = target.format() != QImage::Format_Grayscale8;
    const PixelBuffer &base = source.pixels();
    const quint8 bgGrey = quint8(qGray(QRgb(background)));
    // Nothing to show: the cell is filled with background, so no older picture stays visible.
    if (base.isNull() || t.imageSize().isEmpty()) {
        for (int y = region.top(); y <= region.bottom(); ++y) {
            if (rgb) {
                auto *o = reinterpret_cast<QRgb *>(target.scanLine(y));
                std::fill(o + region.left(), o + region.right() + 1, QRgb(0xFF000000u | background));
            } else {
                memset(target.scanLine(y) + region.left(), bgGrey, size_t(region.width()));
            }
        }
        return;
    }

    // Level whose effective zoom lies in (0.5, 1] when the picture is reduced.
    const double zoom = t.zoom();
    int lvl = 0;
    // A zoom of 0.3 gives log2(3.33) = 1.74, so level 1 is drawn at an effective 0.6. The 1e-9
    // keeps exact powers of two from ending one level too low through rounding: 0.25 gives level
    // 2.
    if (zoom < 1.0)
        lvl = std::clamp(int(std::floor(std::log2(1.0 / zoom) + 1e-9)), 0, 12);
    auto levelBuf = source.level(display.edgeStrength, display.edgeLength, lvl);
    const PixelBuffer &pb = *levelBuf;
    // Taken from the real sizes, because an odd width does not halve exactly (513 becomes 257) and
    // level() may return a larger picture than asked for.
    const double sx = double(pb.width) / base.width, sy = double(pb.height) / base.height;
    const bool useSmooth = smooth;

    // Image point at the centre of output pixel (ox, oy): affine in ox and oy.
    const QPointF p00 = t.screenToImage(QPointF(region.left() + 0.5, region.top() + 0.5));
    const QPointF px = t.screenToImage(QPointF(region.left() + 1.5, region.top() + 0.5)) - p00;
    const QPointF py = t.screenToImage(QPointF(region.left() + 0.5, region.top() + 1.5)) - p00;
    // Quarter turns: each output direction moves along exactly one image axis.
    const bool xAlongImageX = std::fabs(px.x()) > std::fabs(px.y());
    const int spp = pb.isColour() ? 3 : 1;
    // Strides count buffer elements, not bytes: 3 per pixel for colour, 1 for grey.
    const qint64 strideX = spp, strideY = qint64(pb.width) * spp;
    Axis ax, ay;
    // Run only when needed, since kept samples can be drawn without the tables. In a picture
    // turned by 90 degrees the output columns step through image rows, so ax gets the row stride.
    // A mirrored picture has a negative step.
    auto buildAxes = [&] {
        if (xAlongImageX) {
            buildAxis(ax, region.width(), pb.width, strideX, useSmooth, [&](int k) { return (p00.x() + k * px.x()) * sx; });
            buildAxis(ay, region.height(), pb.height, strideY, useSmooth, [&](int k) { return (p00.y() + k * py.y()) * sy; });
        } else {
            buildAxis(ax, region.width(), pb.height, strideY, useSmooth, [&](int k) { return (p00.y() + k * px.y()) * sy; });
            buildAxis(ay, region.height(), pb.width, strideX, useSmooth, [&](int k) { return (p00.x() + k * py.x()) * sx; });
        }
    };

    const QRgb bg32 = QRgb(0xFF000000u | background);
    if (!pb.isColour()) {
        // The window's table: all that a new window changes.
        std::vector<quint8> lut;
        std::vector<quint32> lut32;
        // Only the table that fits the target's format is built; the other stays empty and is not
        // read.
        if (rgb)
            buildGreyLut32(pb, display.windowCenter, display.windowWidth, source.minValue(), source.maxValue(), lut32);
        else
            buildGreyLut(pb, display.windowCenter, display.windowWidth, source.minValue(), source.maxValue(), lut);
        const quint8 *l8 = lut.data();
        const quint32 *l32 = lut32.data();
        const int w = region.width(), h = region.height();
        // Background outside [xa, xb) of row k, or the whole row when it lies outside the picture.
        auto fillBackground = [&](int k, int xa, int xb, bool wholeRow) {
            uchar *line = target.scanLine(region.top() + k);
            QRgb *o32 = reinterpret_cast<QRgb *>(line) + region.left();
            uchar *o8 = line + region.left();
            if (wholeRow || xa >= xb) {
                if (rgb) std::fill(o32, o32 + w, bg32);
                else memset(o8, bgGrey, size_t(w));
                return;
            }
            if (rgb) {
                std::fill(o32, o32 + xa, bg32);
                std::fill(o32 + xb, o32 + w, bg32);
            } else {
                memset(o8, bgGrey, size_t(xa));
                memset(o8 + xb, bgGrey, size_t(w - xb));
            }
        };

        // The key under which samples are kept: all that decides which samples the cell shows.
        CellSamples geometry;
        geometry.level = levelBuf;
        geometry.region = region;
        geometry.p00 = p00;
        geometry.px = px;
        geometry.py = py;
        geometry.smooth = useSmooth;
        CellSamples *kept = cache ? &cache->cell : nullptr;
        // Skipped when the samples for this geometry are ready. Otherwise the tables are built,
        // and the test further down decides between drawing directly and filling the kept samples
        // first.
        if (!(kept && kept->built && kept->sameGeometry(geometry))) {
            buildAxes();
            int xa, xb, ya, yb;
            insideRun(ax, w, xa, xb);
            insideRun(ay, h, ya, yb);
            std::vector<Tap> taps(static_cast<size_t>(w));
            for (int x = 0; x < w; ++x)
                taps[size_t(x)] = {qint32(ax.off0[size_t(x)]), qint32(ax.off1[size_t(x)]), ax.weight[size_t(x)], 256 - ax.weight[size_t(x)]};
            const Tap *tp = taps.data();
            const quint16 *g = pb.grey.data();
            // A geometry drawn a second time keeps its samples: from then on a new window only maps
            // them through its table. A geometry seen once (a pan or zoom step) is drawn directly.
            if (!kept || !kept->sameGeometry(geometry)) {
                if (kept) {
                    *kept = std::move(geometry);
                    // Only the geometry is remembered for now; built turns true once the samples
                    // have been written for it.
                    kept->built = false;
                }
                for (int k = 0; k < h; ++k) {
                    const bool outside = k < ya || k >= yb;
                    fillBackground(k, xa, xb, outside);
                    // fillBackground() has already painted the whole row in both cases.
                    if (outside || xa >= xb)
                        continue;
                    uchar *line = target.scanLine(region.top() + k);
                    if (rgb) {
                        QRgb *o32 = reinterpret_cast<QRgb *>(line) + region.left();
                        sampleGreyRow(g, ay, tp, k, xa, xb, useSmooth, [&](int x, quint32 v) { o32[x] = l32[v]; });
                    } else {
                        uchar *o8 = line + region.left();
                        sampleGreyRow(g, ay, tp, k, xa, xb, useSmooth, [&](int x, quint32 v) { o8[x] = l8[v]; });
                    }
                }
                return;
            }
            kept->xa = xa;
            kept->xb = std::max(xa, xb);
            kept->ya = ya;
            kept->yb = std::max(ya, yb);
            const int cw = kept->xb - kept->xa;
            // Only the rectangle that the picture covers is stored, without the background around
            // it.
            kept->samples.assign(size_t(cw) * size_t(kept->yb - kept->ya), 0);
            for (int k = kept->ya; k < kept->yb && cw > 0; ++k) {
                // Shifted back by xa so that the sink can index with the cell's column: with xa =
                // 10, row[10] is the first kept sample of the row.
                quint16 *row = kept->samples.data() + size_t(k - kept->ya) * size_t(cw) - xa;
                sampleGreyRow(g, ay, tp, k, xa, xb, useSmooth, [row](int x, quint32 v) { row[x] = quint16(v); });
            }
            kept->built = true;
        }
        // The kept samples through the window's table.
        const int xa = kept->xa, xb = kept->xb, ya = kept->ya, yb = kept->yb, cw = xb - xa;
        // kept cannot be null here: without a cache the direct drawing above has returned.
        for (int k = 0; k < h; ++k) {
            const bool outside = k < ya || k >= yb;
            fillBackground(k, xa, xb, outside);
            if (outside || cw <= 0)
                continue;
            const quint16 *in = kept->samples.data() + size_t(k - ya) * size_t(cw);
            uchar *line = target.scanLine(region.top() + k);
            if (rgb) {
                QRgb *o32 = reinterpret_cast<QRgb *>(line) + region.left() + xa;
                for (int x = 0; x < cw; ++x)
                    o32[x] = l32[in[x]];
            } else {
                uchar *o8 = line + region.left() + xa;
                for (int x = 0; x < cw; ++x)
                    o8[x] = l8[in[x]];
            }
        }
        return;
    }

    // Colour keeps no samples between calls, so the tables are needed every time.
    buildAxes();
    // Colour.
    std::vector<quint8> lut;
    buildColourLut(display.windowCenter, display.windowWidth, lut);
    const quint8 *c = pb.rgb.data();
    const int w = region.width();
    for (int k = 0; k < region.height(); ++k) {
        uchar *line = target.scanLine(region.top() + k);
        QRgb *o32 = reinterpret_cast<QRgb *>(line) + region.left();
        uchar *o8 = line + region.left();
        for (int x = 0; x < w; ++x) {
            // Tested for each pixel, as this path does not work out the inside run first.
            if (!ay.inside[size_t(k)] || !ax.inside[size_t(x)]) {
                if (rgb) o32[x] = bg32; else o8[x] = bgGrey;
                continue;
            }
            quint32 ch[3];
            for (int j = 0; j < 3; ++j) {
                if (!useSmooth) {
                    ch[j] = c[ay.off0[size_t(k)] + ax.off0[size_t(x)] + j];
                } else {
                    const quint32 wx = ax.weight[size_t(x)], wy = ay.weight[size_t(k)];
                    const quint32 top = quint32(c[ay.off0[size_t(k)] + ax.off0[size_t(x)] + j]) * (256 - wx)
                        + quint32(c[ay.off0[size_t(k)] + ax.off1[size_t(x)] + j]) * wx;
                    const quint32 bot = quint32(c[ay.off1[size_t(k)] + ax.off0[size_t(x)] + j]) * (256 - wx)
                        + quint32(c[ay.off1[size_t(k)] + ax.off1[size_t(x)] + j]) * wx;
                    // Same fixed-point rounding as in sampleGreyRow(): the weights multiply up to
                    // 65536.
                    ch[j] = (top * (256 - wy) + bot * wy + 32768u) >> 16;
                }
                // The window is applied after interpolation, with one table for all three
                // channels.
                ch[j] = lut[ch[j]];
            }
            // For a grey target the weights 77, 150 and 29 add up to 256, so white stays 255 after
            // the shift.
            if (rgb) o32[x] = qRgb(int(ch[0]), int(ch[1]), int(ch[2]));
            else o8[x] = quint8((ch[0] * 77 + ch[1] * 150 + ch[2] * 29) >> 8);
        }
    }
}

// Makes the picture as the transform places it in its cell, but in stored sample values: no window
// is applied, so the result can still be windowed later. Unlike render() it covers the whole cell
// and is not clipped to a target.
PixelBuffer resample(RenderSource &source, double edgeStrength, int edgeLength, const ViewTransform &t)
{
    const PixelBuffer &base = source.pixels();
    const QSize outSize = t.cell().size();
    PixelBuffer out;
    out.width = outSize.width();
    out.height = outSize.height();
    out.takeDescriptionOf(base);
    // An empty cell or source returns the description and the size without samples.
    if (out.width <= 0 || out.height <= 0 || base.isNull())
        return out;
    const size_t n = size_t(out.width) * size_t(out.height);
    qint32 lo, hi;
    sampleRange(base, lo, hi);
    // The sample that is shown black. With monochrome1 the high values are the dark ones, so for
    // 12 bits without an offset it is 4095 instead of 0.
    const quint16 blackGrey = quint16(base.monochrome1 ? hi : lo);
    if (base.isColour()) out.rgb.assign(n * 3, 0); else out.grey.assign(n, blackGrey);

    const double zoom = t.zoom();
    // Level choice as in render(), so both take their samples from the same reduced picture at the
    // same zoom and edge setting.
    int lvl = 0;
    if (zoom < 1.0)
        lvl = std::clamp(int(std::floor(std::log2(1.0 / zoom) + 1e-9)), 0, 12);
    auto levelBuf = source.level(edgeStrength, edgeLength, lvl);
    const PixelBuffer &pb = *levelBuf;
    const double sx = double(pb.width) / base.width, sy = double(pb.height) / base.height;
    const QPoint o = t.cell().topLeft();
    const QPointF p00 = t.screenToImage(QPointF(o.x() + 0.5, o.y() + 0.5));
    const QPointF px = t.screenToImage(QPointF(o.x() + 1.5, o.y() + 0.5)) - p00;
    const QPointF py = t.screenToImage(QPointF(o.x() + 0.5, o.y() + 1.5)) - p00;
    // As in render(), the transform must consist of quarter turns and mirroring, so that one table
    // per direction is enough.
    const bool xAlongImageX = std::fabs(px.x()) > std::fabs(px.y());
    const int spp = pb.isColour() ? 3 : 1;
    const qint64 strideX = spp, strideY = qint64(pb.width) * spp;
    // Exact 1:1 copies sample without interpolation.
    const bool exact = lvl == 0 && std::fabs(zoom - 1.0) < 1e-9
        && std::fabs(p00.x() - std::floor(p00.x()) - 0.5) < 1e-6 && std::fabs(p00.y() - std::floor(p00.y()) - 0.5) < 1e-6;
    Axis ax, ay;
    // For an exact copy both tables are built with weight 0, and the formula below then returns
    // each stored value v unchanged: (v * 65536 + 32768) >> 16 is v.
    if (xAlongImageX) {
        buildAxis(ax, out.width, pb.width, strideX, !exact, [&](int k) { return (p00.x() + k * px.x()) * sx; });
        buildAxis(ay, out.height, pb.height, strideY, !exact, [&](int k) { return (p00.y() + k * py.y()) * sy; });
    } else {
        buildAxis(ax, out.width, pb.height, strideY, !exact, [&](int k) { return (p00.y() + k * px.y()) * sy; });
        buildAxis(ay, out.height, pb.width, strideX, !exact, [&](int k) { return (p00.x() + k * py.x()) * sx; });
    }
    for (int y = 0; y < out.height; ++y) {
        // Positions beside the picture keep the fill value set above.
        if (!ay.inside[size_t(y)])
            continue;
        const quint32 wy = ay.weight[size_t(y)], wy0 = 256 - wy;
        for (int x = 0; x < out.width; ++x) {
            if (!ax.inside[size_t(x)])
                continue;
            const qint64 a0 = ax.off0[size_t(x)], a1 = ax.off1[size_t(x)];
            const qint64 b0 = ay.off0[size_t(y)], b1 = ay.off1[size_t(y)];
            const quint32 wx = ax.weight[size_t(x)], wx0 = 256 - wx;
            const size_t oi = size_t(y) * size_t(out.width) + size_t(x);
            if (spp == 1) {
                const quint16 *g = pb.grey.data();
                // Mixes the two neighbours along the output row first, then the two results across
                // the rows. The sums fit into 32 bits for full 16-bit samples.
                const quint32 top = quint32(g[b0 + a0]) * wx0 + quint32(g[b0 + a1]) * wx;
                const quint32 bot = quint32(g[b1 + a0]) * wx0 + quint32(g[b1 + a1]) * wx;
                out.grey[oi] = quint16((top * wy0 + bot * wy + 32768u) >> 16);
            } else {
                const quint8 *c = pb.rgb.data();
                for (int j = 0; j < 3; ++j) {
                    const quint32 top = quint32(c[b0 + a0 + j]) * wx0 + quint32(c[b0 + a1 + j]) * wx;
                    const quint32 bot = quint32(c[b1 + a0 + j]) * wx0 + quint32(c[b1 + a1 + j]) * wx;
                    out.rgb[oi * 3 + size_t(j)] = quint8((top * wy0 + bot * wy + 32768u) >> 16);
                }
            }
        }
    }
    return out;
}

} // namespace ImageRender
