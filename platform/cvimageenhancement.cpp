/*
 * Sharpens and evens out a grey DICOM image, from input file to output file. The parameter file is
 * checked first, then the image is read and compared with the caller's size, and only then does
 * the filter run on the pixel buffer. The filter combines up to three box blurs of the same
 * picture: a small one against noise, a kernel-sized one for detail and a wide one for background.
 * Progress is reported between the passes, and each report is also the point where the run can be
 * cancelled.
 */
#pragma GCC optimize("O3")
#include "platform/cvimageenhancement.h"
#include "platform/imagerender.h"
#include "platform/inifile.h"
#include "platform/liberror.h"
#include "platform/libimage.h"
#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace {

bool readNumber(const QString &path, const char *key, double lo, double hi, double &out)
{
    const QString text = IniFile::GetPrivateProfileString(QStringLiteral("Enhancement"), QString::fromLatin1(key),
                                                          QString(), path).trimmed();
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// The range of grey samples (stored value - valueOffset) that the buffer's bits allow.
void sampleRange(const PixelBuffer &pb, double &lo, double &hi)
{
    // With 12 bits stored and an offset, the range is 30720 to 34815, centred on 32768; without an
    // offset it is 0 to 4095.
    const int bits = std::clamp(pb.bitsStored, 1, 16);
    if (pb.valueOffset != 0) {
        lo = 32768.0 - double(1 << (bits - 1));
        hi = 32768.0 + double(1 << (bits - 1)) - 1.0;
    } else {
        lo = 0;
        hi = double((1 << bits) - 1);
    }
}

bool report(CV_ProgressCallback progress, qint32 done, qint32 total)
{
    return !progress || progress(done, total) == 0;
}

} // namespace

bool EnhancementParameters::read(const QString &path, EnhancementParameters &out)
{
    if (!QFileInfo(path).isFile() || !QFileInfo(path).isReadable())
        return false;
    // Filled on the side, so a file that fails halfway leaves out as it was.
    EnhancementParameters p;
    double kernel = 0;
    if (!readNumber(path, "EdgeGain", 0.0, 10.0, p.EdgeGain) || !readNumber(path, "KernelSize", 3, 101, kernel)
        || !readNumber(path, "NoiseReduction", 0.0, 1.0, p.NoiseReduction)
        || !readNumber(path, "LatitudeCompression", 0.0, 1.0, p.LatitudeCompression))
        return false;
    // Read as a double so that 11.5 is refused here and not cut to 11. An odd size has a centre
    // pixel: 11 gives radius 5, and 5 + 1 + 5 is 11 again.
    if (kernel != std::floor(kernel) || int(kernel) % 2 == 0)
        return false;
    p.KernelSize = int(kernel);
    out = p;
    return true;
}

bool EnhancePixels(const PixelBuffer &in, const EnhancementParameters &parameters, PixelBuffer &out,
                   CV_ProgressCallback progress)
{
    if (in.isNull() || in.isColour() || in.grey.size() < size_t(in.width) * size_t(in.height))
        return false;
    const int w = in.width, h = in.height;
    const size_t n = size_t(w) * size_t(h);
    double lo = 0, hi = 0;
    sampleRange(in, lo, hi);

    // 1. Noise reduction: a share of the 3 x 3 average.
    std::vector<float> smooth(in.grey.begin(), in.grey.begin() + std::ptrdiff_t(n));
    if (parameters.NoiseReduction > 0) {
        std::vector<float> avg;
        ImageRender::boxBlur(in.grey.data(), w, h, 1, avg);
        const float k = float(parameters.NoiseReduction);
        // A share of 0 keeps the pixel, 1 replaces it by the average.
        for (size_t i = 0; i < n; ++i)
            smooth[i] += k * (avg[i] - smooth[i]);
    }
    if (!report(progress, 1, 4))
        return false;

    // 2. Edge gain: the detail above the kernel's average, amplified.
    std::vector<float> detailBase;
    ImageRender::boxBlur(smooth.data(), w, h, parameters.KernelSize / 2, detailBase);
    if (!report(progress, 2, 4))
        return false;

    // 3. Latitude compression: the large-scale background, taken towards its mean.
    std::vector<float> background;
    double mean = 0;
    if (parameters.LatitudeCompression > 0) {
        // Four kernels wide, but at most half the shorter side: kernel 11 gives 44, cut to 30 on a
        // 60 x 80 image. The inner max keeps the upper limit from dropping below 1, which
        // std::clamp requires.
        const int radius = std::clamp(parameters.KernelSize * 4, 1, std::max(1, std::min(w, h) / 2));
        ImageRender::boxBlur(smooth.data(), w, h, radius, background);
        for (float v : background)
            mean += v;
        mean /= double(n);
    }
    if (!report(progress, 3, 4))
        return false;

    // 4. Put together, kept in the value range of the stored bits.
    PixelBuffer result = in;
    const double gain = parameters.EdgeGain, latitude = parameters.LatitudeCompression;
    for (size_t i = 0; i < n; ++i) {
        // With smooth 1000, detail base 900 and gain 1.0 this gives 1100; a background of 1200
        // against a mean of 800 at latitude 0.35 then takes off 140, leaving 960.
        double v = smooth[i] + gain * (double(smooth[i]) - detailBase[i]);
        if (latitude > 0)
            v -= latitude * (background[i] - mean);
        // Clamped before the cast, since a value outside 16 bits would not survive it.
        result.grey[i] = quint16(std::clamp(std::nearbyint(v), lo, hi));
    }
    if (!report(progress, 4, 4))
        return false;
    out = std::move(result);
    return true;
}

qint32 CV_ImageEnhancement(const QString &input, const QString &output, qint32 width, qint32 height,
                           const QString &parameterFile, CV_ProgressCallback progress)
{
    EnhancementParameters parameters;
    if (!EnhancementParameters::read(parameterFile, parameters))
        return CvResult::ParameterFile;

    LibImage image;
    std::shared_ptr<const PixelBuffer> pixels;
    try {
        image.ReadFile(input);
        pixels = image.Pixels();
    } catch (const LibError &) {
        return CvResult::InputUnreadable;
    }
    if (pixels->width != width || pixels->height != height)
        return CvResult::SizeMismatch;
    if (pixels->isColour())
        return CvResult::Unsupported;
    // Step 0 lets the caller cancel before any filtering.
    if (!report(progress, 0, 4))
        return CvResult::Cancelled;

    PixelBuffer enhanced;
    if (!EnhancePixels(*pixels, parameters, enhanced, progress))
        return CvResult::Cancelled;
    try {
        image.SetPixels(enhanced);
        image.WriteFile(output, true);
    } catch (const LibError &) {
        return CvResult::OutputUnwritable;
    }
    return CvResult::Success;
}
